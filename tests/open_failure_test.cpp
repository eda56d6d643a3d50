/*
 * Checks the text that OpenFailure builds from a device path and a Serial::TLineStatus. Permission
 * advice is read from a real file's owner, group and mode, so TDeviceFile makes such files and
 * ForeignGroup finds a group to give them. The other tests feed OS errno values, the line's own
 * TLineError reasons and the port helper's answers. They check that each reason gets its own
 * sentence, that an errno is never read as a line reason, and that the helper's answer follows the
 * failure's own words.
 */
#include "accounts.h"
#include "open_failure.h"
#include "serial_port.h"

#include <cerrno>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A file standing for a device, with the mode and group given.
class TDeviceFile {
public:
  // mkstemp replaces the trailing XXXXXX inside FPath's buffer, so FPath ends up naming the file
  // it made. fchown keeps this user as owner and sets only the group. fchmod then sets the exact
  // mode whatever the umask.
  TDeviceFile(mode_t mode, gid_t group) : FPath(testing::TempDir() + "ups-device-XXXXXX") {
    const int fd = mkstemp(FPath.data());
    if (fd < 0) ADD_FAILURE() << "cannot make " << FPath;
    if (fchown(fd, getuid(), group) != 0) ADD_FAILURE() << "cannot give " << FPath << " a group";
    fchmod(fd, mode);
    close(fd);
  }
  // Removes the file, so no device file outlives its test.
  ~TDeviceFile() { unlink(FPath.c_str()); }
  const std::string& Path() const { return FPath; }

private:
  std::string FPath;
};

// Substring test used by every check below; the messages are matched by part, not whole.
bool Has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// A group this process is not in, to give a file: only root may.
std::optional<gid_t> ForeignGroup() {
  // Only root may give a file a group it is not in; anyone else gets nullopt, and the test skips
  // the part that needs it.
  if (geteuid() != 0) return std::nullopt;
  // Takes the first of these groups that exists on this machine and is not the process's effective
  // group; if none qualifies, it returns nullopt.
  for (const char* name : {"dialout", "uucp", "tty", "nogroup"})
    if (const std::optional<gid_t> gid = Platform::GroupId(name); gid && *gid != getegid())
      return gid;
  return std::nullopt;
}

TEST(OpenFailure, PermissionAdviceNamesAGroupOnlyWhenItMayUseTheDevice) {
  // The device only its owner may use: no group would help.
  TDeviceFile ownerOnly(0600, getegid());
  // The group here is the process's own, yet mode 0600 grants it nothing, so joining a group
  // cannot help and the advice must send the user to the administrator.
  const std::string advice = OpenFailure(ownerOnly.Path(), Serial::OsFailure(EACCES));
  EXPECT_TRUE(Has(advice, "mode 0600")) << advice;
  EXPECT_TRUE(Has(advice, "must be granted by the administrator")) << advice;
  EXPECT_FALSE(Has(advice, "adduser")) << advice;

  const std::optional<gid_t> foreign = ForeignGroup();
  if (!foreign) GTEST_SKIP() << "giving a file a group this process is not in needs root";
  // Expects the group by name, or by its number when it has no name.
  const std::string name = Platform::GroupName(*foreign).value_or(std::to_string(*foreign));
  TDeviceFile groupMayUse(0660, *foreign);
  const std::string join = OpenFailure(groupMayUse.Path(), Serial::OsFailure(EACCES));
  EXPECT_TRUE(Has(join, "sudo adduser $USER " + name)) << join;
  EXPECT_TRUE(Has(join, "mode 0660")) << join;

  // The group may read but not write, so joining it would not make the device usable and no
  // adduser line is expected.
  TDeviceFile groupMayOnlyRead(0640, *foreign);
  EXPECT_FALSE(Has(OpenFailure(groupMayOnlyRead.Path(), Serial::OsFailure(EACCES)), "adduser"));

  // Joining root would grant far more than the device.
  TDeviceFile rootGroup(0660, 0);
  // Checked only when the process is not already in group 0, because for a member of group 0
  // advice to join it would mean nothing.
  if (getegid() != 0) {
    EXPECT_FALSE(Has(OpenFailure(rootGroup.Path(), Serial::OsFailure(EACCES)), "adduser"));
  }
  TDeviceFile rootOnly(0600, 0);
  const std::string root = OpenFailure(rootOnly.Path(), Serial::OsFailure(EACCES));
  // Reached only as root (the skip above), so both the owner and group 0 are expected to print as
  // root.
  EXPECT_TRUE(Has(root, "(owner root, group root, mode 0600)")) << root;
  EXPECT_FALSE(Has(root, "adduser")) << root;
}

// Each errno and line reason has its own sentence naming the path. EIO has none, so it falls back
// to "Cannot open <path>: " followed by the system's own error text.
TEST(OpenFailure, EachReasonHasItsOwnMessage) {
  EXPECT_TRUE(Has(OpenFailure("/dev/x", Serial::OsFailure(ENOENT)), "/dev/x does not exist."));
  EXPECT_TRUE(
      Has(OpenFailure("/dev/x", Serial::OsFailure(ENXIO)), "There is no device behind /dev/x."));
  EXPECT_TRUE(
      Has(OpenFailure("/dev/x", Serial::OsFailure(EBUSY)), "/dev/x is in use by another program."));
  EXPECT_TRUE(
      Has(OpenFailure("/dev/x", Serial::OsFailure(ENOTTY)), "/dev/x is not a serial device."));
  EXPECT_TRUE(Has(OpenFailure("/dev/x", Serial::LineFailure(Serial::TLineError::OwnTerminal)),
                  "/dev/x is the terminal this program runs in"));
  EXPECT_TRUE(
      Has(OpenFailure("/dev/x", Serial::OsFailure(EINVAL)), "does not accept the line settings"));
  EXPECT_TRUE(
      Has(OpenFailure("/dev/x", Serial::OsFailure(EIO)), "Cannot open /dev/x: Input/output error"));
}

// The system's errors keep their own meaning: none is taken for one of the line's own reasons,
// as a borrowed errno number would be.
TEST(OpenFailure, TheSystemsErrorIsNotTakenForTheLinesOwn) {
  // Told must appear in the message. NotTold, when not empty, must not appear: it is the wording
  // of the line reason that the errno in the same case could be mistaken for.
  struct TCase {
    std::string Path;
    Serial::TLineStatus Status;
    const char* Told;
    const char* NotTold;
  };
  // A network name, so the generic fallback speaks of "the RFC 2217 line" rather than a device
  // file.
  const std::string url = "rfc2217://ups-room:3333";
  const TCase cases[] = {
      {url, Serial::LineFailure(Serial::TLineError::NotRfc2217), "does not speak RFC 2217", ""},
      {url, Serial::OsFailure(EPROTONOSUPPORT),
       "Cannot open the RFC 2217 line rfc2217://ups-room:3333: Protocol not supported",
       "does not speak RFC 2217"},
      {url, Serial::LineFailure(Serial::TLineError::UnknownHost), "does not resolve", ""},
      {url, Serial::OsFailure(ENODATA), "Cannot open the RFC 2217 line", "does not resolve"},
      {url, Serial::LineFailure(Serial::TLineError::TimedOut), "does not answer", ""},
      {url, Serial::OsFailure(ETIMEDOUT), "Connection timed out", "does not answer"},
      {"/dev/x", Serial::OsFailure(ENOLINK), "Cannot open /dev/x: Link has been severed",
       "went away"},
      {"/dev/x", Serial::LineFailure(Serial::TLineError::HungUp), "/dev/x went away", ""},
      {"/dev/x", Serial::OsFailure(EDEADLK), "Cannot open /dev/x: Resource deadlock avoided",
       "terminal this program runs in"},
      {"/dev/x", Serial::LineFailure(Serial::TLineError::NoSuchPort), "/dev/x does not exist.", ""},
  };
  for (const TCase& c : cases) {
    const std::string told = OpenFailure(c.Path, c.Status);
    EXPECT_TRUE(Has(told, c.Told)) << c.Status << ": " << told;
    // An empty NotTold excludes nothing; its first character is tested because the field is never
    // null.
    if (*c.NotTold) {
      EXPECT_FALSE(Has(told, c.NotTold)) << c.Status << ": " << told;
    }
  }
}

// What the port helper answered follows the failure's own words, which stay as they were: a
// refusal keeps the permission advice, a device the helper found held is in use.
TEST(OpenFailure, TellsWhatThePortHelperAnswered) {
  using Serial::THelperAnswer;
  // Own is the failure's own sentence and must open the message. Helper is the text that must come
  // after it for that answer.
  struct TCase {
    int Errno;
    THelperAnswer Answer;
    const char* Own;
    const char* Helper;
  };
  const TCase cases[] = {
      {EACCES, THelperAnswer::NotAuthorized, "Permission denied on /dev/x.",
       " The port helper was asked to open it and refused: this user was not authorised"},
      {EACCES, THelperAnswer::NotASerialDevice, "Permission denied on /dev/x.",
       " The port helper was asked to open it and refused: it opens serial devices only"},
      {EACCES, THelperAnswer::NoSuchDevice, "Permission denied on /dev/x.",
       " The port helper was asked to open it and found no device there."},
      {EBUSY, THelperAnswer::Busy, "/dev/x is in use by another program.",
       " The port helper was asked to open it and found it in use."},
      {EACCES, THelperAnswer::OpenFailed, "Permission denied on /dev/x.",
       " The port helper was asked to open it, and its open failed."},
      {EACCES, THelperAnswer::NoAnswer, "Permission denied on /dev/x.",
       " The port helper was asked to open it and gave no usable answer."},
      {EBUSY, THelperAnswer::Opened, "/dev/x is in use by another program.",
       " /dev/x was opened through the port helper."},
  };
  for (const TCase& c : cases) {
    // Starts from a plain OS failure and sets only the helper's answer, so each case differs in
    // that answer and its errno alone.
    Serial::TLineStatus status = Serial::OsFailure(c.Errno);
    status.Helper = c.Answer;
    const std::string told = OpenFailure("/dev/x", status);
    // rfind at position 0 tests for a prefix: the failure's own words come first and unchanged.
    EXPECT_EQ(told.rfind(c.Own, 0), 0u) << status << ": " << told;
    EXPECT_TRUE(Has(told, c.Helper)) << status << ": " << told;
  }
  // A line that came through the helper and then went away says so too.
  Serial::TLineStatus gone = Serial::LineFailure(Serial::TLineError::HungUp);
  // A hang-up after the helper opened the line must report both the loss during detection and that
  // the helper opened it.
  gone.Helper = THelperAnswer::Opened;
  EXPECT_TRUE(Has(OpenFailure("/dev/x", gone), "went away during the detection"));
  EXPECT_TRUE(Has(OpenFailure("/dev/x", gone), "/dev/x was opened through the port helper."));
  // Not asked: nothing about it.
  EXPECT_FALSE(Has(OpenFailure("/dev/x", Serial::OsFailure(EACCES)), "port helper"));
}

} // namespace
