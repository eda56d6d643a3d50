#include "open_failure.h"

#include "accounts.h"
#include "language.h"
#include "network_line.h"
#include "serial_port.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

bool InGroupNow(gid_t gid) {
  if (getegid() == gid) return true;
  const int count = getgroups(0, nullptr);
  if (count <= 0) return false;
  std::vector<gid_t> groups(std::size_t(count), 0);
  const int got = getgroups(count, groups.data());
  for (int i = 0; i < got; ++i)
    if (groups[std::size_t(i)] == gid) return true;
  return false;
}

std::string PermissionAdvice(const std::string& path) {
  struct stat info {};
  if (stat(path.c_str(), &info) != 0)
    return Language::Fill("Permission denied on %s. Access must be granted by the administrator, "
                          "for instance with a udev rule.",
                          {path});
  char mode[8];
  std::snprintf(mode, sizeof mode, "%04o", unsigned(info.st_mode & 07777));
  const std::string owner = Platform::UserLabel(info.st_uid);
  const std::string group = Platform::GroupLabel(info.st_gid);
  // Joining the root group would grant far more than this device.
  const bool groupMayUse = info.st_gid != 0 && (info.st_mode & S_IRGRP) && (info.st_mode & S_IWGRP);
  if (groupMayUse && !InGroupNow(info.st_gid)) {
    // Listed in the group database, the membership takes effect at the next login.
    if (Platform::IsListedInGroup(getuid(), info.st_gid)) {
      // Translators: the device, its owner, its group, its mode in octal (0660), then the group
      // again.
      return Language::Fill("Permission denied on %s (owner %s, group %s, mode %s). You are a "
                            "member of the group %s, but not yet in this session: log out and "
                            "in again.",
                            {path, owner, group, mode, group});
    }
    // Translators: the device, its owner, its group, its mode in octal (0660), then the group
    // twice; "sudo adduser $USER GROUP" is a command, kept as it is.
    return Language::Fill("Permission denied on %s (owner %s, group %s, mode %s). Members of the "
                          "group %s may use it: join it with sudo adduser $USER %s, then log out "
                          "and in again.",
                          {path, owner, group, mode, group, group});
  }
  // Translators: the device, its owner, its group, then its mode in octal (0660).
  return Language::Fill("Permission denied on %s (owner %s, group %s, mode %s). Access must be "
                        "granted by the administrator, for instance with a udev rule for it.",
                        {path, owner, group, mode});
}

} // namespace

std::string OpenFailure(const std::string& path, int error) {
  if (Serial::IsNetworkName(path)) return Serial::NetworkOpenFailure(path, error);
  switch (error) {
  case ENOENT:
  case ENODEV:
    // Translators: the device; "ls /dev/ttyS* /dev/ttyUSB* /dev/ttyACM*" is a command, kept as
    // it is.
    return Language::Fill("%s does not exist. Check that the UPS cable or USB adapter is plugged "
                          "in; serial devices are listed by: ls /dev/ttyS* /dev/ttyUSB* "
                          "/dev/ttyACM*",
                          {path});
  case ENXIO:
    // Translators: the device; "ls /dev/ttyS* /dev/ttyUSB* /dev/ttyACM*" is a command, kept as
    // it is.
    return Language::Fill("There is no device behind %s. Check that the UPS cable or USB adapter "
                          "is plugged in; serial devices are listed by: ls /dev/ttyS* "
                          "/dev/ttyUSB* /dev/ttyACM*",
                          {path});
  case EACCES:
  case EPERM:
    return PermissionAdvice(path);
  case EBUSY:
    return Language::Fill("%s is in use by another program. Close that program and try again.",
                          {path});
  case ENOTTY:
    return Language::Fill("%s is not a serial device.", {path});
  case Serial::ErrorOwnTerminal:
    return Language::Fill("%s is the terminal this program runs in, not a line to a UPS; give "
                          "the serial device the UPS is on.",
                          {path});
  case EINVAL:
    return Language::Fill(
        "%s does not accept the line settings 2400 baud, 8 data bits, no parity, 1 stop bit.",
        {path});
  case Serial::ErrorHungUp:
    return Language::Fill("%s went away during the detection: the device was unplugged, or the "
                          "other end of the line was closed. Check the cable or USB adapter, "
                          "then try again.",
                          {path});
  default:
    // Translators: the device, then the system's reason.
    return Language::Fill("Cannot open %s: %s", {path, std::strerror(error)});
  }
}
