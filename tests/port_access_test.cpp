// What the port helper opens: every kind of path it is given, resolved and checked against a
// small sysfs tree of the test's own; the open and its second look at what was opened; and the
// settings file that lets it open pseudo-terminals.
#include "port_access.h"
#include "temp_folder.h"

#include <cstdlib>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <tuple>
#include <unistd.h>

using PortAccess::TVerdict;

namespace {

bool Root() {
  return geteuid() == 0;
}

// Skips a test that needs root where it is not root, except in CI, where the tests run as root.
#define NEEDS_ROOT()                                                                               \
  do {                                                                                             \
    if (!Root()) {                                                                                 \
      if (std::getenv("CI")) FAIL() << "CI runs the tests as root";                                \
      GTEST_SKIP() << "needs root";                                                                \
    }                                                                                              \
  } while (false)

// A pseudo-terminal: the master end, and the path of the slave.
struct TPseudoTerminal {
  int Master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  std::string Slave;
  TPseudoTerminal() {
    if (Master >= 0 && grantpt(Master) == 0 && unlockpt(Master) == 0) Slave = ptsname(Master);
  }
  ~TPseudoTerminal() { close(Master); }
};

// A folder with nodes of every kind, and a tty class beside them that lists ttyS0 (4:64, behind
// a UART), ttyUSB0 (188:0, behind a USB adapter, and the kernel console), tty5 (no device behind
// it) and ttyNULL, which is the character device 1:3 that /dev/null is.
class TPaths {
public:
  TPaths() {
    Folder.Write("file", "text");
    std::filesystem::create_directories(Folder / "folder/sub");
    mkfifo((Folder / "fifo").c_str(), 0600);
    const int sock = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{.sun_family = AF_UNIX};
    const std::string socketPath = Folder / "socket";
    socketPath.copy(address.sun_path, sizeof address.sun_path - 1);
    EXPECT_EQ(bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    close(sock);
    Link("file", "link-to-file");
    Link("link-to-file", "link-to-link");
    Link("nowhere", "dangling");
    Link("loop-b", "loop-a");
    Link("loop-a", "loop-b");
    Link(Pty.Slave, "link-to-pty");
    Link("/dev/null", "link-to-null");

    for (const auto& [name, number, device] :
         {std::tuple{"ttyS0", "4:64", true}, std::tuple{"ttyUSB0", "188:0", true},
          std::tuple{"tty5", "4:5", false}, std::tuple{"ttyNULL", "1:3", true},
          std::tuple{"ttyLIAR", "4:64", true}}) {
      Folder.Write(std::string("sys/class/tty/") + name + "/dev", std::string(number) + "\n");
      if (device)
        std::filesystem::create_directories(Folder /
                                            ("sys/class/tty/" + std::string(name) + "/device"));
    }
    Folder.Write("sys/class/tty/console/active", "tty0 ttyUSB0\n");
    if (Root()) {
      // Nodes only root may make, named as the kernel names them.
      for (const auto& [name, type, major, minor] :
           {std::tuple{"ttyS0", S_IFCHR, 4, 64}, std::tuple{"ttyUSB0", S_IFCHR, 188, 0},
            std::tuple{"tty5", S_IFCHR, 4, 5}, std::tuple{"ttyNULL", S_IFCHR, 1, 3},
            std::tuple{"ttyLIAR", S_IFCHR, 4, 65}, std::tuple{"tty1", S_IFCHR, 4, 1},
            std::tuple{"console", S_IFCHR, 5, 1}, std::tuple{"loop0", S_IFBLK, 7, 0},
            std::tuple{"ttyUNLISTED", S_IFCHR, 4, 70}})
        mknod((Folder / name).c_str(), type | 0600, makedev(major, minor));
    }
  }

  PortAccess::TRules Rules(bool pseudoTerminals = false) const {
    return {.SysfsRoot = Folder / "sys", .AllowPseudoTerminals = pseudoTerminals};
  }
  std::string operator/(const std::string& relative) const { return Folder / relative; }

  TTempFolder Folder;
  TPseudoTerminal Pty;

private:
  void Link(const std::string& target, const std::string& name) const {
    std::filesystem::create_symlink(target, Folder / name);
  }
};

struct TCase {
  std::string Path; // below the folder when relative, else as it is
  TVerdict Verdict;
  std::string Message;  // a part of the message; "" for none
  std::string Resolved; // below the folder, or absolute; "" to leave unchecked
  bool NeedsRoot = false;
};

void ExpectCases(const TPaths& paths, const std::vector<TCase>& cases, bool pseudoTerminals) {
  for (const TCase& c : cases) {
    if (c.NeedsRoot && !Root()) continue;
    // "<pty>" is the pseudo-terminal, "<relative>" and "<empty>" paths that are not absolute.
    const std::string path = c.Path == "<pty>"         ? paths.Pty.Slave
                             : c.Path == "<relative>"  ? "dev/ttyS0"
                             : c.Path == "<empty>"     ? ""
                             : c.Path.starts_with("/") ? c.Path
                                                       : paths / c.Path;
    const PortAccess::TCheck check = PortAccess::CheckPort(path, paths.Rules(pseudoTerminals));
    SCOPED_TRACE(path + ": " + check.Message);
    EXPECT_EQ(check.Verdict, c.Verdict);
    EXPECT_NE(check.Message.find(c.Message), std::string::npos);
    if (!c.Resolved.empty()) {
      EXPECT_EQ(check.Resolved, c.Resolved.starts_with("/") ? c.Resolved : paths / c.Resolved);
    }
  }
}

TEST(PortAccess, OpensOnlyWhatResolvesToAListedSerialDevice) {
  const TPaths paths;
  ASSERT_FALSE(paths.Pty.Slave.empty());
  ExpectCases(
      paths,
      {
          // What resolves to no device at all, links and ".." resolved first.
          {"file", TVerdict::NotASerialDevice, "is a file", "file"},
          {"link-to-link", TVerdict::NotASerialDevice, "is a file", "file"},
          {"folder/sub/../../file", TVerdict::NotASerialDevice, "is a file", "file"},
          {"folder", TVerdict::NotASerialDevice, "is a folder", "folder"},
          {"folder/sub/..", TVerdict::NotASerialDevice, "is a folder", "folder"},
          {"fifo", TVerdict::NotASerialDevice, "is a FIFO"},
          {"socket", TVerdict::NotASerialDevice, "is a socket"},
          {"loop0", TVerdict::NotASerialDevice, "is a block device", "", true},
          {"missing", TVerdict::NoSuchDevice, "ENOENT"},
          {"dangling", TVerdict::NoSuchDevice, "ENOENT"},
          {"file/below", TVerdict::OpenFailed, "ENOTDIR: "},
          {"loop-a", TVerdict::OpenFailed, "ELOOP: "},
          {"<relative>", TVerdict::NotASerialDevice, "not an absolute path"},
          {"<empty>", TVerdict::NotASerialDevice, "not an absolute path"},
          // Character devices that are no serial line.
          {"/dev/null", TVerdict::NotASerialDevice, "lists as no tty", "/dev/null"},
          {"link-to-null", TVerdict::NotASerialDevice, "lists as no tty", "/dev/null"},
          {"/dev/tty", TVerdict::NotASerialDevice, "controlling terminal"},
          {"/dev/ptmx", TVerdict::NotASerialDevice, "multiplexer"},
          {"/dev/pts/../ptmx", TVerdict::NotASerialDevice, "multiplexer", "/dev/ptmx"},
          {"<pty>", TVerdict::NotASerialDevice, "a pseudo-terminal"},
          {"link-to-pty", TVerdict::NotASerialDevice, "a pseudo-terminal"},
          {"console", TVerdict::NotASerialDevice, "the console", "", true},
          {"tty1", TVerdict::NotASerialDevice, "a virtual terminal", "", true},
          {"tty5", TVerdict::NotASerialDevice, "a virtual terminal", "", true},
          {"ttyUSB0", TVerdict::NotASerialDevice, "the kernel console (ttyUSB0)", "", true},
          {"ttyUNLISTED", TVerdict::NotASerialDevice, "lists as no tty", "", true},
          {"ttyLIAR", TVerdict::NotASerialDevice,
           "named like the kernel's tty ttyLIAR, which is 4:64", "", true},
          // A serial device behind a UART, and a listed device that the open looks at again.
          {"ttyS0", TVerdict::Allowed, "", "ttyS0", true},
          {"ttyNULL", TVerdict::Allowed, "", "ttyNULL", true},
      },
      false);
  // The setting lets pseudo-terminals through, and nothing else.
  ExpectCases(paths,
              {
                  {"<pty>", TVerdict::Allowed, "", paths.Pty.Slave},
                  {"link-to-pty", TVerdict::Allowed, "", paths.Pty.Slave},
                  {"/dev/ptmx", TVerdict::NotASerialDevice, "multiplexer"},
                  {"/dev/tty", TVerdict::NotASerialDevice, "controlling terminal"},
                  {"/dev/null", TVerdict::NotASerialDevice, "lists as no tty"},
                  {"file", TVerdict::NotASerialDevice, "is a file"},
                  {"console", TVerdict::NotASerialDevice, "the console", "", true},
              },
              true);
}

TEST(PortAccess, TheOpenHandsOverTheDeviceCheckedAndATerminal) {
  const TPaths paths;
  ASSERT_FALSE(paths.Pty.Slave.empty());
  const PortAccess::TOpened opened =
      PortAccess::OpenChecked(PortAccess::CheckPort(paths / "link-to-pty", paths.Rules(true)));
  ASSERT_GE(opened.Descriptor, 0) << opened.Check.Message;
  const int flags = fcntl(opened.Descriptor, F_GETFL);
  EXPECT_EQ(flags & O_ACCMODE, O_RDWR);
  EXPECT_TRUE(flags & O_NONBLOCK);
  EXPECT_TRUE(fcntl(opened.Descriptor, F_GETFD) & FD_CLOEXEC);
  ASSERT_EQ(write(opened.Descriptor, "Q1\r", 3), 3);
  pollfd ready{.fd = paths.Pty.Master, .events = POLLIN};
  ASSERT_EQ(poll(&ready, 1, 5000), 1);
  char got[8] = {};
  EXPECT_EQ(read(paths.Pty.Master, got, sizeof got), 3);
  EXPECT_STREQ(got, "Q1\r");
  close(opened.Descriptor);

  // A refused check opens nothing.
  const PortAccess::TOpened refused =
      PortAccess::OpenChecked(PortAccess::CheckPort(paths.Pty.Slave, paths.Rules(false)));
  EXPECT_EQ(refused.Descriptor, -1);
  EXPECT_EQ(refused.Check.Verdict, TVerdict::NotASerialDevice);
}

TEST(PortAccess, WhatIsOpenedIsLookedAtAgain) {
  NEEDS_ROOT();
  const TPaths paths;
  // Listed as a tty, but the device opened is no terminal.
  PortAccess::TOpened opened =
      PortAccess::OpenChecked(PortAccess::CheckPort(paths / "ttyNULL", paths.Rules()));
  EXPECT_EQ(opened.Descriptor, -1);
  EXPECT_EQ(opened.Check.Verdict, TVerdict::NotASerialDevice);
  EXPECT_NE(opened.Check.Message.find("no terminal"), std::string::npos) << opened.Check.Message;

  // Replaced after its check by another node of the same name and number.
  const PortAccess::TCheck check = PortAccess::CheckPort(paths / "ttyNULL", paths.Rules());
  ASSERT_TRUE(check.Allowed()) << check.Message;
  // Made while the first is still there, so that it is another inode.
  mknod((paths / "ttyNULL.new").c_str(), S_IFCHR | 0600, makedev(1, 3));
  std::filesystem::rename(paths / "ttyNULL.new", paths / "ttyNULL");
  opened = PortAccess::OpenChecked(check);
  EXPECT_EQ(opened.Check.Verdict, TVerdict::NotASerialDevice);
  EXPECT_NE(opened.Check.Message.find("replaced"), std::string::npos) << opened.Check.Message;
  unlink((paths / "ttyNULL").c_str());
  std::filesystem::create_symlink("/dev/null", paths / "ttyNULL");
  opened = PortAccess::OpenChecked(check);
  EXPECT_EQ(opened.Check.Verdict, TVerdict::OpenFailed) << opened.Check.Message; // ELOOP: a link

  // Gone after its check.
  unlink((paths / "ttyNULL").c_str());
  opened = PortAccess::OpenChecked(check);
  EXPECT_EQ(opened.Check.Verdict, TVerdict::NoSuchDevice);
  EXPECT_NE(opened.Check.Message.find("ENOENT: "), std::string::npos) << opened.Check.Message;
}

TEST(PortAccess, MessagesAreValidUtf8WithoutControlCharacters) {
  // A D-Bus string must be valid UTF-8: a path that leads to a name which is not would otherwise
  // leave the caller without an answer.
  for (const auto& [text, printable] : std::vector<std::pair<std::string, std::string>>{
           {"/dev/ttyÜ€😀", "/dev/ttyÜ€😀"},
           {"a\nb\x1b[2Jc\x7f", "a\\x0ab\\x1b[2Jc\\x7f"},
           {"\xff\xfe", "\\xff\\xfe"},
           {"\xc0\xaf", "\\xc0\\xaf"},                   // an overlong "/"
           {"\xed\xa0\x80", "\\xed\\xa0\\x80"},          // a surrogate
           {"\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"}, // above U+10FFFF
           {"x\xe2\x82", "x\\xe2\\x82"},                 // cut short
       })
    EXPECT_EQ(PortAccess::Printable(text), printable);

  const TTempFolder folder;
  const std::string path = folder.Write("bad\xff\nname", "");
  const PortAccess::TCheck check = PortAccess::CheckPort(path, {});
  EXPECT_EQ(check.Message, folder.Path() + "/bad\\xff\\x0aname is a file");
  EXPECT_EQ(check.Resolved, path);
}

TEST(PortAccess, TheSettingCountsOnlyInAFileAndFolderOnlyRootMayWrite) {
  struct TSetting {
    std::string Text;
    mode_t FileMode = 0644, FolderMode = 0755;
    uid_t FileOwner = 0, FolderOwner = 0;
    bool Allowed;
    bool Problem;
  };
  const std::vector<TSetting> settings = {
      {.Text = "allow-pseudo-terminals = yes\n", .Allowed = true, .Problem = false},
      {.Text = "# tests\n  allow-pseudo-terminals=yes   # on this machine\n\n",
       .Allowed = true,
       .Problem = false},
      {.Text = "allow-pseudo-terminals = no\n", .Allowed = false, .Problem = false},
      {.Text = "allow-pseudo-terminals = YES\n", .Allowed = false, .Problem = true},
      {.Text = "allow-pseudo-terminals = yes\nallow-files = yes\n",
       .Allowed = true,
       .Problem = true},
      {.Text = "allow-pseudo-terminals = yes\n",
       .FileMode = 0664,
       .Allowed = false,
       .Problem = true},
      {.Text = "allow-pseudo-terminals = yes\n",
       .FileMode = 0646,
       .Allowed = false,
       .Problem = true},
      {.Text = "allow-pseudo-terminals = yes\n",
       .FolderMode = 0775,
       .Allowed = false,
       .Problem = true},
      {.Text = "allow-pseudo-terminals = yes\n",
       .FolderMode = 0757,
       .Allowed = false,
       .Problem = true},
      {.Text = "allow-pseudo-terminals = yes\n", .FileOwner = 1, .Allowed = false, .Problem = true},
      {.Text = "allow-pseudo-terminals = yes\n",
       .FolderOwner = 1,
       .Allowed = false,
       .Problem = true},
  };
  for (const TSetting& setting : settings) {
    const TTempFolder folder;
    const std::string path = folder.Write("etc/helper.conf", setting.Text);
    const std::string etc = folder / "etc";
    chmod(path.c_str(), setting.FileMode);
    chmod(etc.c_str(), setting.FolderMode);
    // Not root, every file is another user's: only the refusals can be shown.
    if (!Root() && setting.Allowed) continue;
    if (Root()) {
      ASSERT_EQ(chown(path.c_str(), setting.FileOwner, 0), 0);
      ASSERT_EQ(chown(etc.c_str(), setting.FolderOwner, 0), 0);
    }
    const PortAccess::TSettings read = PortAccess::ReadSettings(path);
    SCOPED_TRACE(setting.Text + " " + read.Problem);
    EXPECT_EQ(read.AllowPseudoTerminals, setting.Allowed);
    EXPECT_EQ(!read.Problem.empty(), setting.Problem || !Root());
  }

  // Missing: nothing allowed, nothing wrong. A link, even to a good file, and a folder: ignored.
  const TTempFolder folder;
  EXPECT_EQ(PortAccess::ReadSettings(folder / "helper.conf").Problem, "");
  EXPECT_FALSE(PortAccess::ReadSettings(folder / "helper.conf").AllowPseudoTerminals);
  const std::string good = folder.Write("good.conf", "allow-pseudo-terminals = yes\n");
  std::filesystem::create_symlink(good, folder / "link.conf");
  std::filesystem::create_directories(folder / "folder.conf");
  for (const std::string name : {"link.conf", "folder.conf"}) {
    const PortAccess::TSettings read = PortAccess::ReadSettings(folder / name);
    EXPECT_FALSE(read.AllowPseudoTerminals) << name;
    EXPECT_NE(read.Problem.find("not a plain file"), std::string::npos) << read.Problem;
  }
}

} // namespace
