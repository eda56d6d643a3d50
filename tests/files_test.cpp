/*
 * Tests the Platform file helpers on real files in a TTempFolder. ReadWholeFile gives a status, a
 * reason and text for each kind of entry, and FollowLinks resolves symbolic links under a chosen
 * root or from the working folder. ReplaceFileAtomically runs under a file size limit and under a
 * signal, and EditFile removes stale temporaries and reports what an edit did. Helpers build what
 * the tests need: LongText for text longer than one read, TLinkTree for a tree like a machine's
 * /dev and /tmp, TWorkingFolder to change folder for a scope, and EndedProcess for a process id
 * that no process holds.
 */
#include "file_size_limit.h"
#include "files.h"
#include "temp_folder.h"

#include <csignal>
#include <cstring>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Text longer than one read takes (4096 bytes), numbered so that pieces out of order show.
std::string LongText() {
  // Lines "1\n", "2\n" and so on are added until the text reaches 9000 bytes; the check comes
  // before each line, so the text ends with a whole line, just over 9000 bytes.
  std::string text;
  for (int line = 1; text.size() < 9000; ++line)
    text += std::to_string(line) + "\n";
  return text;
}

// Entry says what is made at the path, Text is used only for File, and Reason is the text Reason()
// must give, empty for Read and Missing.
struct TReadCase {
  const char* Name;
  enum TEntry { File, Nothing, Folder, Fifo } Entry;
  std::string Text; // of the file
  std::size_t MaxBytes;
  Platform::TFileRead::TStatus Status;
  const char* Reason;
};

// The size limit is inclusive: 8 bytes against a MaxBytes of 8 is read, while 9 bytes is TooLarge.
// LongerThanOneRead's 10000 leaves room for LongText's just over 9000 bytes.
const TReadCase ReadCases[] = {
    {"Empty", TReadCase::File, "", 8, Platform::TFileRead::Read, ""},
    {"AtTheLimit", TReadCase::File, "12345678", 8, Platform::TFileRead::Read, ""},
    {"OverTheLimit", TReadCase::File, "123456789", 8, Platform::TFileRead::TooLarge,
     "it is too large"},
    {"LongerThanOneRead", TReadCase::File, LongText(), 10000, Platform::TFileRead::Read, ""},
    {"Missing", TReadCase::Nothing, "", 8, Platform::TFileRead::Missing, ""},
    {"Folder", TReadCase::Folder, "", 8, Platform::TFileRead::Folder, "it is a folder"},
    // A fifo must be refused, not waited on.
    {"Fifo", TReadCase::Fifo, "", 8, Platform::TFileRead::NotRegularFile,
     "it is not a regular file"},
};

class ReadWholeFile : public testing::TestWithParam<TReadCase> {};

TEST_P(ReadWholeFile, GivesTheTextOrWhyNot) {
  const TReadCase& c = GetParam();
  TTempFolder folder;
  const std::string path = folder / "entry";
  if (c.Entry == TReadCase::File) folder.Write("entry", c.Text);
  if (c.Entry == TReadCase::Folder) std::filesystem::create_directories(path);
  if (c.Entry == TReadCase::Fifo) {
    ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
  }

  const Platform::TFileRead read = Platform::ReadWholeFile(path, c.MaxBytes);
  EXPECT_EQ(read.Status, c.Status);
  EXPECT_EQ(read.Reason(), c.Reason);
  // Text is expected only on a Read status; every other status must leave it empty.
  EXPECT_EQ(read.Text, c.Status == Platform::TFileRead::Read ? c.Text : "");
}

INSTANTIATE_TEST_SUITE_P(Files, ReadWholeFile, testing::ValuesIn(ReadCases),
                         [](auto& I) { return std::string(I.param.Name); });

TEST(ReadWholeFileFailure, KeepsTheErrno) {
  TTempFolder folder;
  const std::string file = folder.Write("file", "x");
  // A file where a folder should be: the open fails, and not because nothing is there.
  const Platform::TFileRead read = Platform::ReadWholeFile(file + "/below", 8);
  EXPECT_EQ(read.Status, Platform::TFileRead::Failed);
  EXPECT_EQ(read.Error, ENOTDIR);
  EXPECT_EQ(read.Reason(), std::strerror(ENOTDIR));
}

// A tree shaped like a machine's /dev and /tmp, with links as udev and the simulator make them.
class TLinkTree {
public:
  // dev/ttyUSB0 is the one real file. Every name is under the temp folder that FollowLinks is
  // given as root, so an absolute target such as "/dev/ttyUSB0" must resolve to that file under
  // the root.
  TLinkTree() {
    FFolder.Write("dev/ttyUSB0", "");
    Link("../../ttyUSB0", "dev/serial/by-id/usb-FTDI-if00-port0"); // relative, as udev makes
    Link("/dev/ttyUSB0", "tmp/ups");                               // absolute, as ups-sim makes
    Link("../../../../dev/ttyUSB0", "tmp/climbing");               // more ".." than folders
    Link("/dev", "tmp/dev");                                       // a folder
    Link("/etc/ups-output/ports.conf", "tmp/dangling");            // to a name not there yet
    Link("loop-b", "tmp/loop-a");
    Link("loop-a", "tmp/loop-b");
  }

  const std::string& Root() const { return FFolder.Path(); }

private:
  // Parent folders are made first because create_symlink needs them; the target is stored as
  // written and need not exist.
  void Link(const std::string& target, const std::string& at) const {
    std::filesystem::create_directories(std::filesystem::path(FFolder / at).parent_path());
    std::filesystem::create_symlink(target, FFolder / at);
  }

  TTempFolder FFolder;
};

struct TFollowCase {
  const char* Name;
  const char* Path;
  const char* Target; // nullptr: nothing
  bool Exists;
};

// The link at /tmp/climbing goes up four levels from /tmp, more than there are, so it stops at the
// root and still reaches /dev/ttyUSB0. A missing name or a dangling link still gives a target,
// with Exists false, while a loop gives no target at all.
const TFollowCase FollowCases[] = {
    {"NoLink", "/dev/ttyUSB0", "/dev/ttyUSB0", true},
    {"RelativeLink", "/dev/serial/by-id/usb-FTDI-if00-port0", "/dev/ttyUSB0", true},
    {"AbsoluteLinkStaysUnderTheRoot", "/tmp/ups", "/dev/ttyUSB0", true},
    {"RelativeLinkCannotClimbOutOfTheRoot", "/tmp/climbing", "/dev/ttyUSB0", true},
    {"DotDotStopsAtTheRoot", "/../../dev/./ttyUSB0", "/dev/ttyUSB0", true},
    // "/tmp/dev/.." is "/", where the link leads, not "/tmp" as the name reads.
    {"DotDotAfterAFolderLinkLeavesWhereItLeads", "/tmp/dev/../tmp/ups", "/dev/ttyUSB0", true},
    {"MissingNameIsKeptAsNamed", "/tmp/none/ports.conf", "/tmp/none/ports.conf", false},
    {"DanglingLinkGivesWhereItLeads", "/tmp/dangling", "/etc/ups-output/ports.conf", false},
    {"Loop", "/tmp/loop-a", nullptr, false},
    {"LoopOnTheWay", "/tmp/loop-b/ttyUSB0", nullptr, false},
};

class FollowLinks : public testing::TestWithParam<TFollowCase> {};

TEST_P(FollowLinks, UnderARoot) {
  const TFollowCase& c = GetParam();
  TLinkTree tree;
  const std::optional<Platform::TLinkTarget> target = Platform::FollowLinks(c.Path, tree.Root());
  ASSERT_EQ(target.has_value(), c.Target != nullptr) << (target ? target->Path : "nothing");
  if (!target) return;
  EXPECT_EQ(target->Path, c.Target);
  EXPECT_EQ(target->Exists, c.Exists);
}

INSTANTIATE_TEST_SUITE_P(Files, FollowLinks, testing::ValuesIn(FollowCases),
                         [](auto& I) { return std::string(I.param.Name); });

// Changes the working folder for the life of the object, then goes back.
class TWorkingFolder {
public:
  // The old folder is taken before the change so the destructor can return to it; copying is
  // deleted so that only one object restores it.
  explicit TWorkingFolder(const std::string& folder) : FOld(std::filesystem::current_path()) {
    std::filesystem::current_path(folder);
  }
  ~TWorkingFolder() { std::filesystem::current_path(FOld); }
  TWorkingFolder(const TWorkingFolder&) = delete;
  TWorkingFolder& operator=(const TWorkingFolder&) = delete;

private:
  std::filesystem::path FOld;
};

TEST(FollowLinksWithoutARoot, ARelativePathStartsInTheWorkingFolder) {
  TTempFolder folder;
  folder.Write("dotfiles/ports.conf", "");
  std::filesystem::create_symlink("dotfiles/ports.conf", folder / "ports.conf");
  // The expected path is built from the canonical temp folder, since FollowLinks is expected to
  // give a path with every link resolved.
  const std::string real = std::filesystem::canonical(folder.Path()).string();
  TWorkingFolder working(folder.Path());
  const std::optional<Platform::TLinkTarget> target = Platform::FollowLinks("ports.conf");
  ASSERT_TRUE(target);
  EXPECT_EQ(target->Path, real + "/dotfiles/ports.conf");
  EXPECT_TRUE(target->Exists);
}

TEST(ReplaceFileAtomically, AWriteFailingPartWayLeavesTheOldFileWhole) {
  TTempFolder folder;
  const std::string old = "# the UPS in the closet\nCOM2 = /dev/ttyUSB1\n";
  const std::string file = folder.Write("ports.conf", old);
  std::string error;
  bool saved = true;
  {
    // The limit holds only inside this block, so the second save further down runs without it.
    TFileSizeLimit limit(16); // the new text is longer than 16 bytes
    saved = Platform::ReplaceFileAtomically(
        file, old + "COM1 = /dev/serial/by-id/usb-FTDI_FT232R-if00-port0\n", error);
  }
  EXPECT_FALSE(saved);
  // The error names EFBIG because TFileSizeLimit ignores SIGXFSZ, so the write fails instead of
  // ending the process.
  EXPECT_NE(error.find(std::strerror(EFBIG)), std::string::npos) << error;
  EXPECT_EQ(ReadText(file), old);
  EXPECT_EQ(folder.Names(), std::vector<std::string>{"ports.conf"})
      << "a partial temporary file was left behind";

  // A later save without the limit must succeed, so the failed one left nothing in its way.
  ASSERT_TRUE(Platform::ReplaceFileAtomically(file, old + "COM1 = /dev/ttyUSB0\n", error)) << error;
  EXPECT_EQ(ReadText(file), old + "COM1 = /dev/ttyUSB0\n");
}

TEST(ReplaceFileAtomically, ALinkToAFileNotThereYetGetsItWhereItLeads) {
  TTempFolder folder;
  std::filesystem::create_directories(folder / "config");
  std::filesystem::create_symlink("../dotfiles/ups/ports.conf", folder / "config/ports.conf");
  std::string error;
  ASSERT_TRUE(
      Platform::ReplaceFileAtomically(folder / "config/ports.conf", "COM1 = /dev/a\n", error))
      << error;
  // The link itself stays, and the text goes to the file it leads to; that file is created in a
  // dotfiles/ups folder that did not exist before the save, and it is the only name there
  // afterwards.
  EXPECT_TRUE(std::filesystem::is_symlink(folder / "config/ports.conf"));
  EXPECT_EQ(ReadText(folder / "dotfiles/ups/ports.conf"), "COM1 = /dev/a\n");
  EXPECT_EQ(folder.Names("dotfiles/ups"), std::vector<std::string>{"ports.conf"});
}

TEST(ReplaceFileAtomically, ASignalDuringTheWriteEndsTheProcessOnlyOnceItHasCleanedUp) {
  TTempFolder folder;
  const std::string old = "# the UPS in the closet\n";
  const std::string file = folder.Write("ports.conf", old);
  // A write past the limit raises SIGXFSZ, which ends a process by default.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    static_cast<void>(std::signal(SIGXFSZ, SIG_DFL));
    const rlimit noCore{0, 0};
    setrlimit(RLIMIT_CORE, &noCore);
    rlimit limit{};
    getrlimit(RLIMIT_FSIZE, &limit);
    limit.rlim_cur = 16;
    setrlimit(RLIMIT_FSIZE, &limit);
    std::string error;
    Platform::ReplaceFileAtomically(file, old + std::string(100, '#') + "\n", error);
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  // The parent requires the child to have died of SIGXFSZ and still to find only ports.conf, with
  // its old text.
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ)
      << "the signal was lost rather than held";
  EXPECT_EQ(folder.Names(), std::vector<std::string>{"ports.conf"})
      << "the temporary file outlived the process";
  EXPECT_EQ(ReadText(file), old);
}

// A process id that no process has: that of a child that has ended and been waited for.
pid_t EndedProcess() {
  // fork returns 0 in the child, which leaves at once; waitpid reaps it, so its id belongs to no
  // process.
  const pid_t child = fork();
  if (child == 0) _exit(0);
  waitpid(child, nullptr, 0);
  return child;
}

TEST(EditFile, RemovesTheTemporaryFilesOfProcessesThatNoLongerRun) {
  TTempFolder folder;
  const std::string file = folder.Write("ports.conf", "a\n");
  const std::string stale = ".ports.conf.new-" + std::to_string(EndedProcess()) + "-0";
  folder.Write(stale, "half of a");
  folder.Write(".ports.conf.new-1-3", "init runs"); // process 1 always runs
  folder.Write(".ports.conf.new-x-0", "no temporary file of ours");
  folder.Write(".other.conf.new-" + std::to_string(EndedProcess()) + "-0", "another file's");
  std::string error;
  const Platform::TEditOutcome outcome = Platform::EditFile(
      file, 100,
      [](const Platform::TFileRead& read) {
        return Platform::TFileEdit{Platform::TFileEdit::Write, read.Text + "b\n"};
      },
      error);
  ASSERT_EQ(outcome, Platform::TEditOutcome::Changed) << error;
  EXPECT_EQ(ReadText(file), "a\nb\n");
  const std::vector<std::string> names = folder.Names();
  EXPECT_EQ(std::count(names.begin(), names.end(), stale), 0) << "the stale one stays";
  // Five names existed before the edit; removing stale leaves ports.conf and the three other
  // temporaries, so no lock file or temporary of this edit may remain.
  EXPECT_EQ(names.size(), 4u) << "only the stale one was to go, and the lock file after the edit";
}

TEST(EditFile, TellsWhatTheEditDid) {
  TTempFolder folder;
  const std::string file = folder / "sub/f";
  // Each call edits sub/f with a callback that ignores what was read and returns the given answer.
  auto run = [&](Platform::TFileEdit answer, std::string& error) {
    return Platform::EditFile(
        file, 100, [&](const Platform::TFileRead&) { return answer; }, error);
  };
  std::string error;
  // Keep on a missing file creates no folder, and Refuse gives Failed with its text as the error.
  // The first Write of "x" gives Changed, and a second identical Write gives Unchanged because the
  // file already holds "x".
  EXPECT_EQ(run({Platform::TFileEdit::Keep, {}}, error), Platform::TEditOutcome::Unchanged);
  EXPECT_FALSE(std::filesystem::exists(folder / "sub")) << "a folder was made for no file";
  EXPECT_EQ(run({Platform::TFileEdit::Refuse, "no, thanks"}, error),
            Platform::TEditOutcome::Failed);
  EXPECT_EQ(error, "no, thanks");
  EXPECT_EQ(run({Platform::TFileEdit::Write, "x"}, error), Platform::TEditOutcome::Changed)
      << error;
  EXPECT_EQ(run({Platform::TFileEdit::Write, "x"}, error), Platform::TEditOutcome::Unchanged);
  EXPECT_EQ(ReadText(file), "x");
  EXPECT_EQ(folder.Names("sub"), std::vector<std::string>{"f"});
}

} // namespace
