#include "accounts.h"

#include <cerrno>
#include <cstring>
#include <grp.h>
#include <pwd.h>
#include <vector>

namespace Platform {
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

} // namespace

std::optional<std::string> HomeFolder(uid_t uid) {
  const auto user = UserEntry(uid);
  if (!user || !user->Entry.pw_dir || !*user->Entry.pw_dir) return std::nullopt;
  return user->Entry.pw_dir;
}

std::optional<std::string> UserName(uid_t uid) {
  if (const auto user = UserEntry(uid)) return user->Entry.pw_name;
  return std::nullopt;
}

std::string UserLabel(uid_t uid) {
  return UserName(uid).value_or(std::to_string(uid));
}

std::string GroupLabel(gid_t gid) {
  return GroupName(gid).value_or(std::to_string(gid));
}

std::optional<std::string> GroupName(gid_t gid) {
  if (const auto entry = GroupEntry(gid)) return entry->Entry.gr_name;
  return std::nullopt;
}

std::optional<gid_t> GroupId(const std::string& name) {
  if (const auto entry = LookUp<group>(name.c_str(), getgrnam_r)) return entry->Entry.gr_gid;
  return std::nullopt;
}

bool IsListedInGroup(uid_t uid, gid_t gid) {
  const auto entry = GroupEntry(gid);
  const auto user = UserEntry(uid);
  if (!entry || !user) return false;
  if (user->Entry.pw_gid == gid) return true;
  for (char** member = entry->Entry.gr_mem; member && *member; ++member)
    if (std::strcmp(*member, user->Entry.pw_name) == 0) return true;
  return false;
}

} // namespace Platform
