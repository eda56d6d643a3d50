/*
 * Decides whether a path may be opened as a serial line, opens it, and reads the settings file of
 * the helper that runs as root. CheckPort resolves the path and refuses anything but a character
 * device. It then sorts the device by its kernel numbers, asks the tty class under
 * TRules::SysfsRoot about the rest, and records the device and inode it saw. OpenChecked takes
 * only an allowed TCheck, opens the resolved path and compares the descriptor with those recorded
 * numbers, so a swap between check and open is refused. Each refusal goes through Refuse, whose
 * message passes through Printable.
 */
#include "port_access.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sstream>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace PortAccess {

namespace {

// The kernel's device numbers of the terminals that are never serial lines.
constexpr unsigned TtyMajor = 4;        // tty0..tty63 are virtual terminals, ttyS0 on are UARTs
constexpr unsigned FirstUartMinor = 64; // of TtyMajor
constexpr unsigned AuxMajor = 5;        // 5:0 /dev/tty, 5:1 /dev/console, 5:2 /dev/ptmx
constexpr unsigned FirstPtsMajor = 136, LastPtsMajor = 143; // the pseudo-terminals' slaves

// Gives the errno's symbolic name, then its text; a code without a known name shows as "E?".
std::string Errno(int error) {
  const char* name = strerrorname_np(error);
  return std::string(name ? name : "E?") + ": " + std::strerror(error);
}

TVerdict FromErrno(int error) {
  if (error == ENOENT || error == ENODEV || error == ENXIO) return TVerdict::NoSuchDevice;
  if (error == EBUSY) return TVerdict::Busy;
  return TVerdict::OpenFailed;
}

// Takes the check by value so that Resolved, Device and Inode, when already filled in, stay in the
// refusal; only the verdict and message change.
TCheck Refuse(TCheck check, TVerdict verdict, const std::string& message) {
  check.Verdict = verdict;
  check.Message = Printable(message);
  return check;
}

// Formats as "major:minor", e.g. "4:64", the form SerialDeviceProblem compares with the tty
// class's dev file as strings.
std::string DeviceNumber(dev_t device) {
  return std::to_string(major(device)) + ":" + std::to_string(minor(device));
}

// The first line of a small file of sysfs, without its line break; nothing when it cannot be read.
bool ReadLine(const std::string& path, std::string& line) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char buffer[512];
  // A single read of at most 511 bytes; an empty file gives an empty line and true.
  const ssize_t got = read(fd, buffer, sizeof buffer - 1);
  close(fd);
  if (got < 0) return false;
  line.assign(buffer, static_cast<std::size_t>(got));
  if (const auto end = line.find('\n'); end != std::string::npos) line.resize(end);
  return true;
}

// What the kernel's tty class says of the character device named name: nothing when it is a
// serial device that the console is not written to, else why it is refused.
std::string SerialDeviceProblem(const TRules& rules, const std::string& name, dev_t device) {
  // name is the last component of the resolved path, e.g. ttyS0, so its entry is
  // SysfsRoot/class/tty/ttyS0.
  const std::string tty = rules.SysfsRoot + "/class/tty/";
  std::string listed;
  if (!ReadLine(tty + name + "/dev", listed))
    return "a character device (" + DeviceNumber(device) + ") that the kernel lists as no tty";
  // A node named like a tty entry but with other numbers is refused, so a node called ttyS0 that
  // leads elsewhere is not taken for that port.
  if (listed != DeviceNumber(device))
    return "a character device (" + DeviceNumber(device) + ") named like the kernel's tty " + name +
           ", which is " + listed;
  std::string active;
  // console/active holds names separated by blanks, e.g. "tty0 ttyS0", which refuses ttyS0; when
  // it cannot be read, no console is ruled out.
  if (ReadLine(tty + "console/active", active)) {
    std::istringstream names(active);
    for (std::string console; names >> console;)
      if (console == name) return "the kernel console (" + name + ")";
  }
  struct stat hardware {};
  // stat follows the device link; a tty without one is refused.
  if (stat((tty + name + "/device").c_str(), &hardware) != 0)
    return "a tty with no serial device behind it (" + name + ")";
  return {};
}

} // namespace

std::string Printable(std::string_view text) {
  // Reads bytes as unsigned so comparisons with 0x80 and above hold where char is signed.
  const auto at = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  // The length of the well-formed UTF-8 sequence at i, or 0: the second byte's range leaves out
  // overlong forms, surrogates and what lies above U+10FFFF.
  auto sequence = [&](std::size_t i) -> std::size_t {
    const unsigned char lead = at(i);
    if (lead < 0x80) return 1;
    const std::size_t length = lead >= 0xc2 && lead <= 0xdf   ? 2
                               : lead >= 0xe0 && lead <= 0xef ? 3
                               : lead >= 0xf0 && lead <= 0xf4 ? 4
                                                              : 0;
    if (length == 0 || i + length > text.size()) return 0;
    // Worked: after lead E0 the second byte must be at least A0, so E0 80 80 fails; 80 is no lead
    // byte either, so all three come out as \xe0\x80\x80.
    const unsigned char low = lead == 0xe0 ? 0xa0 : lead == 0xf0 ? 0x90 : 0x80;
    const unsigned char high = lead == 0xed ? 0x9f : lead == 0xf4 ? 0x8f : 0xbf;
    if (at(i + 1) < low || at(i + 1) > high) return 0;
    for (std::size_t k = 2; k < length; ++k)
      if ((at(i + k) & 0xc0) != 0x80) return 0;
    return length;
  };
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    // Control characters and DEL are escaped although valid one-byte UTF-8, e.g. an escape byte
    // becomes \x1b.
    const std::size_t length = at(i) < 0x20 || at(i) == 0x7f ? 0 : sequence(i);
    if (length == 0) {
      static const char digits[] = "0123456789abcdef";
      out += "\\x";
      // High nibble first, so a lone C3 becomes \xc3.
      out += digits[at(i) >> 4];
      out += digits[at(i) & 15];
      ++i;
    } else {
      out.append(text.substr(i, length));
      i += length;
    }
  }
  return out;
}

const char* ErrorName(TVerdict verdict) {
  switch (verdict) {
  case TVerdict::Allowed:
    break;
  case TVerdict::NotASerialDevice:
    return "invalid.ups_output.PortHelper1.Error.NotASerialDevice";
  case TVerdict::NoSuchDevice:
    return "invalid.ups_output.PortHelper1.Error.NoSuchDevice";
  case TVerdict::Busy:
    return "invalid.ups_output.PortHelper1.Error.Busy";
  case TVerdict::OpenFailed:
    return "invalid.ups_output.PortHelper1.Error.OpenFailed";
  }
  return "";
}

TCheck CheckPort(const std::string& path, const TRules& rules) {
  TCheck check;
  if (path.empty() || path[0] != '/')
    return Refuse(check, TVerdict::NotASerialDevice, "not an absolute path: \"" + path + "\"");
  char resolved[PATH_MAX];
  // realpath follows every link and fails on a missing target, which FromErrno turns into
  // NoSuchDevice.
  if (!realpath(path.c_str(), resolved))
    return Refuse(check, FromErrno(errno), path + " cannot be resolved: " + Errno(errno));
  check.Resolved = resolved;
  struct stat info {};
  // lstat, not stat: realpath's result holds no links, so a link found here was put in place
  // since.
  if (lstat(resolved, &info) != 0)
    return Refuse(check, FromErrno(errno), check.Resolved + ": " + Errno(errno));
  const std::string kind = S_ISREG(info.st_mode)    ? "a file"
                           : S_ISDIR(info.st_mode)  ? "a folder"
                           : S_ISFIFO(info.st_mode) ? "a FIFO"
                           : S_ISSOCK(info.st_mode) ? "a socket"
                           : S_ISBLK(info.st_mode)  ? "a block device"
                           : S_ISLNK(info.st_mode)  ? "a link put there while it was resolved"
                           : !S_ISCHR(info.st_mode) ? "not a device"
                                                    : "";
  if (!kind.empty())
    return Refuse(check, TVerdict::NotASerialDevice, check.Resolved + " is " + kind);
  // Recorded for OpenChecked, which refuses a descriptor whose fstat shows other numbers.
  check.Device = info.st_rdev;
  check.Inode = info.st_ino;

  const unsigned deviceMajor = major(info.st_rdev), deviceMinor = minor(info.st_rdev);
  std::string problem;
  // An allowed pseudo-terminal skips the sysfs check entirely.
  const bool pseudoTerminal = deviceMajor >= FirstPtsMajor && deviceMajor <= LastPtsMajor;
  if (pseudoTerminal) {
    if (!rules.AllowPseudoTerminals) problem = "a pseudo-terminal";
  } else if (deviceMajor == AuxMajor && deviceMinor == 0) {
    problem = "the controlling terminal of whoever opens it";
  } else if (deviceMajor == AuxMajor && deviceMinor == 1) {
    problem = "the console";
  } else if (deviceMajor == AuxMajor && deviceMinor == 2) {
    problem = "the pseudo-terminal multiplexer";
  } else if (deviceMajor == TtyMajor && deviceMinor < FirstUartMinor) {
    problem = "a virtual terminal";
  } else {
    // realpath returns an absolute path, so rfind finds a slash.
    const std::string name = check.Resolved.substr(check.Resolved.rfind('/') + 1);
    problem = SerialDeviceProblem(rules, name, info.st_rdev);
  }
  if (!problem.empty())
    return Refuse(check, TVerdict::NotASerialDevice, check.Resolved + " is " + problem);
  check.Verdict = TVerdict::Allowed;
  return check;
}

TOpened OpenChecked(const TCheck& check) {
  // A refusal keeps the check's resolved path and numbers; Descriptor stays -1 unless every step
  // passes.
  TOpened opened{check};
  if (!check.Allowed()) return opened;
  // The resolved path holds no links; one put in its place since is not followed.
  const int fd =
      open(check.Resolved.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) {
    opened.Check = Refuse(check, FromErrno(errno), check.Resolved + ": " + Errno(errno));
    return opened;
  }
  struct stat info {};
  std::string problem;
  if (fstat(fd, &info) != 0)
    problem = "cannot be looked at once opened: " + Errno(errno);
  else if (!S_ISCHR(info.st_mode) || info.st_rdev != check.Device || info.st_ino != check.Inode)
    problem = "was replaced between its check and its opening";
  else if (!isatty(fd))
    problem = "is a character device that is no terminal";
  if (!problem.empty()) {
    // Closed on every refusal, so the caller only ever owns a descriptor that passed all checks.
    close(fd);
    opened.Check = Refuse(check, TVerdict::NotASerialDevice, check.Resolved + " " + problem);
    return opened;
  }
  opened.Descriptor = fd;
  return opened;
}

TSettings ReadSettings(const std::string& path) {
  TSettings settings;
  // Each way of ignoring the file records why and leaves pseudo-terminals refused.
  auto ignored = [&](const std::string& why) {
    settings.Problem = Printable(path + " is ignored: " + why);
    settings.AllowPseudoTerminals = false;
    return settings;
  };
  auto unsafe = [](const struct stat& info) {
    // The same test serves the file, its folder and the opened descriptor.
    return info.st_uid != 0 || (info.st_mode & (S_IWGRP | S_IWOTH)) != 0;
  };
  struct stat info {};
  if (lstat(path.c_str(), &info) != 0) {
    // A missing file is no problem: defaults, and Problem stays empty.
    if (errno == ENOENT) return settings;
    return ignored(Errno(errno));
  }
  if (!S_ISREG(info.st_mode)) return ignored("it is not a plain file");
  if (unsafe(info)) return ignored("root does not own it, or others may write it");
  // Worked: "/etc/ups-output/helper.conf" gives "/etc/ups-output", "/helper.conf" gives "/"
  // because max keeps one character, "helper.conf" gives ".".
  const std::string folder = path.find('/') == std::string::npos
                                 ? std::string(".")
                                 : path.substr(0, std::max<std::size_t>(path.rfind('/'), 1));
  struct stat folderInfo {};
  if (stat(folder.c_str(), &folderInfo) != 0) return ignored("its folder: " + Errno(errno));
  if (unsafe(folderInfo)) return ignored("root does not own its folder, or others may write it");

  // O_NOFOLLOW, with the inode and device compared below, refuses a file swapped after lstat.
  const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return ignored(Errno(errno));
  struct stat opened {};
  std::string text;
  if (fstat(fd, &opened) == 0 && opened.st_ino == info.st_ino && opened.st_dev == info.st_dev &&
      !unsafe(opened)) {
    char buffer[4096];
    ssize_t got = 0;
    // Stops once 65536 bytes are gathered, so at most 65536 + 4095 are kept; a failed read empties
    // the text, leaving the defaults.
    while (text.size() < 65536 && (got = read(fd, buffer, sizeof buffer)) > 0)
      text.append(buffer, static_cast<std::size_t>(got));
    if (got < 0) text.clear();
  } else {
    close(fd);
    return ignored("it was replaced while it was read");
  }
  close(fd);

  std::istringstream lines(text);
  auto trim = [](const std::string& word) {
    const auto first = word.find_first_not_of(" \t\r");
    if (first == std::string::npos) return std::string();
    return word.substr(first, word.find_last_not_of(" \t\r") - first + 1);
  };
  int number = 0;
  for (std::string line; std::getline(lines, line);) {
    ++number;
    // A '#' starts a comment anywhere; blank lines are skipped but still counted for line numbers.
    line = trim(line.substr(0, line.find('#')));
    if (line.empty()) continue;
    const auto equals = line.find('=');
    const std::string key = trim(line.substr(0, equals));
    const std::string value = equals == std::string::npos ? "" : trim(line.substr(equals + 1));
    // Only exactly "yes" or "no" is understood; a later line overrides an earlier one.
    if (key == "allow-pseudo-terminals" && (value == "yes" || value == "no"))
      settings.AllowPseudoTerminals = value == "yes";
    else {
      std::string problem = path + ":" + std::to_string(number) + ": not understood: ";
      problem += line;
      // Each line not understood replaces the previous problem, so only the last is reported.
      settings.Problem = Printable(problem);
    }
  }
  return settings;
}

} // namespace PortAccess
