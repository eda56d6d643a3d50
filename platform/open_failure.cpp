#include "open_failure.h"

#include "accounts.h"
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
    return "Permission denied on " + path +
           ". Access must be granted by the administrator, for instance with a udev rule.";
  char mode[8];
  std::snprintf(mode, sizeof mode, "%04o", unsigned(info.st_mode & 07777));
  const std::string group = Platform::GroupLabel(info.st_gid);
  const std::string denied = "Permission denied on " + path + " (owner " +
                             Platform::UserLabel(info.st_uid) + ", group " + group + ", mode " +
                             mode + ").";
  // Joining the root group would grant far more than this device.
  const bool groupMayUse = info.st_gid != 0 && (info.st_mode & S_IRGRP) && (info.st_mode & S_IWGRP);
  if (groupMayUse && !InGroupNow(info.st_gid)) {
    // Listed in the group database, the membership takes effect at the next login.
    if (Platform::IsListedInGroup(getuid(), info.st_gid))
      return denied + " You are a member of the group " + group +
             ", but not yet in this session: log out and in again.";
    return denied + " Members of the group " + group +
           " may use it: join it with sudo adduser $USER " + group + ", then log out and in again.";
  }
  return denied +
         " Access must be granted by the administrator, for instance with a udev rule for it.";
}

} // namespace

std::string OpenFailure(const std::string& path, int error) {
  if (Serial::IsNetworkName(path)) return Serial::NetworkOpenFailure(path, error);
  switch (error) {
  case ENOENT:
  case ENODEV:
    return path + " does not exist. Check that the UPS cable or USB adapter is plugged in; "
                  "serial devices are listed by: ls /dev/ttyS* /dev/ttyUSB* /dev/ttyACM*";
  case ENXIO:
    return "There is no device behind " + path +
           ". Check that the UPS cable or USB adapter is plugged in; serial devices are listed "
           "by: ls /dev/ttyS* /dev/ttyUSB* /dev/ttyACM*";
  case EACCES:
  case EPERM:
    return PermissionAdvice(path);
  case EBUSY:
    return path + " is in use by another program. Close that program and try again.";
  case ENOTTY:
    return path + " is not a serial device.";
  case Serial::ErrorOwnTerminal:
    return path + " is the terminal this program runs in, not a line to a UPS; give the serial "
                  "device the UPS is on.";
  case EINVAL:
    return path +
           " does not accept the line settings 2400 baud, 8 data bits, no parity, 1 stop bit.";
  case Serial::ErrorHungUp:
    return path +
           " went away during the detection: the device was unplugged, or the other end of the "
           "line was closed. Check the cable or USB adapter, then try again.";
  default:
    return "Cannot open " + path + ": " + std::strerror(error);
  }
}
