#include "open_failure.h"

#include <cerrno>
#include <cstring>
#include <grp.h>
#include <sys/stat.h>
#include <vector>

namespace {

std::string GroupOf(const std::string& path) {
  struct stat info {};
  if (stat(path.c_str(), &info) != 0) return {};
  group entry{};
  group* owner = nullptr;
  std::vector<char> names(4096);
  if (getgrgid_r(info.st_gid, &entry, names.data(), names.size(), &owner) == 0 && owner)
    return owner->gr_name;
  return std::to_string(info.st_gid);
}

} // namespace

std::string OpenFailure(const std::string& path, int error) {
  switch (error) {
  case ENOENT:
  case ENODEV:
  case ENXIO:
    return path + " does not exist. Check that the UPS cable or USB adapter is plugged in; "
                  "serial devices are listed by: ls /dev/ttyS* /dev/ttyUSB* /dev/ttyACM*";
  case EACCES:
  case EPERM: {
    const std::string group = GroupOf(path);
    return "Permission denied on " + path +
           (group.empty() ? "" : ", which belongs to the group " + group) +
           ". Join that group and log in again: sudo adduser $USER " +
           (group.empty() ? "dialout" : group);
  }
  case EBUSY:
    return path + " is in use by another program. Close that program and try again.";
  case ENOTTY:
    return path + " is not a serial device.";
  case EINVAL:
    return path +
           " does not accept the line settings 2400 baud, 8 data bits, no parity, 1 stop bit.";
  default:
    return "Cannot open " + path + ": " + std::strerror(error);
  }
}
