#include "open_failure.h"

#include "serial_port.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <grp.h>
#include <optional>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// An entry of the user or group database, looked up with the reentrant calls: the entry's
// strings live in Buffer. It is moved, never copied: a move keeps Buffer's storage, which
// Entry points into, where a copy would leave Entry pointing into the original.
template <typename TEntry> struct TDatabaseEntry {
  TDatabaseEntry() = default;
  TDatabaseEntry(TDatabaseEntry&&) noexcept = default;
  TDatabaseEntry& operator=(TDatabaseEntry&&) noexcept = default;
  TDatabaseEntry(const TDatabaseEntry&) = delete;
  TDatabaseEntry& operator=(const TDatabaseEntry&) = delete;
  ~TDatabaseEntry() = default;

  TEntry Entry{};
  std::vector<char> Buffer;
};

// Calls lookUp(key, entry, buffer, size, result) with a buffer grown until the entry fits;
// nothing when the database has no such entry or cannot be read.
template <typename TEntry, typename TKey, typename TLookUp>
std::optional<TDatabaseEntry<TEntry>> LookUp(TKey key, TLookUp lookUp) {
  TDatabaseEntry<TEntry> found;
  for (std::size_t size = 1024; size <= (std::size_t(1) << 20); size *= 2) {
    found.Buffer.resize(size);
    TEntry* result = nullptr;
    const int error = lookUp(key, &found.Entry, found.Buffer.data(), size, &result);
    if (error == ERANGE) continue;
    if (error != 0 || !result) return std::nullopt;
    return found;
  }
  return std::nullopt;
}

std::optional<TDatabaseEntry<passwd>> UserEntry(uid_t uid) {
  return LookUp<passwd>(uid, getpwuid_r);
}

std::optional<TDatabaseEntry<group>> GroupEntry(gid_t gid) {
  return LookUp<group>(gid, getgrgid_r);
}

std::string UserName(uid_t uid) {
  if (const auto user = UserEntry(uid)) return user->Entry.pw_name;
  return std::to_string(uid);
}

} // namespace

std::string GroupName(gid_t gid) {
  if (const auto entry = GroupEntry(gid)) return entry->Entry.gr_name;
  return std::to_string(gid);
}

std::optional<gid_t> GroupId(const std::string& name) {
  if (const auto entry = LookUp<group>(name.c_str(), getgrnam_r)) return entry->Entry.gr_gid;
  return std::nullopt;
}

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

// Whether the group database lists the user as a member of gid: the membership then takes
// effect at the next login.
bool ListedInGroup(gid_t gid) {
  const auto entry = GroupEntry(gid);
  const auto user = UserEntry(getuid());
  if (!entry || !user) return false;
  if (user->Entry.pw_gid == gid) return true;
  for (char** member = entry->Entry.gr_mem; member && *member; ++member)
    if (std::strcmp(*member, user->Entry.pw_name) == 0) return true;
  return false;
}

std::string PermissionAdvice(const std::string& path) {
  struct stat info {};
  if (stat(path.c_str(), &info) != 0)
    return "Permission denied on " + path +
           ". Access must be granted by the administrator, for instance with a udev rule.";
  char mode[8];
  std::snprintf(mode, sizeof mode, "%04o", unsigned(info.st_mode & 07777));
  const std::string group = GroupName(info.st_gid);
  const std::string denied = "Permission denied on " + path + " (owner " + UserName(info.st_uid) +
                             ", group " + group + ", mode " + mode + ").";
  // Joining the root group would grant far more than this device.
  const bool groupMayUse = info.st_gid != 0 && (info.st_mode & S_IRGRP) && (info.st_mode & S_IWGRP);
  if (groupMayUse && !InGroupNow(info.st_gid)) {
    if (ListedInGroup(info.st_gid))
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
  default:
    return "Cannot open " + path + ": " + std::strerror(error);
  }
}
