// The users and groups of the machine as the user and group databases (/etc/passwd, /etc/group
// or whatever the name service reads) know them.
#pragma once

#include <optional>
#include <string>
#include <sys/types.h>

namespace Platform {

// The home folder of the user uid. Nothing when the database has no such user, gives the user
// no home folder, or cannot be read.
std::optional<std::string> HomeFolder(uid_t uid);

// The name of the user uid, e.g. "root". Nothing when the database has no such user or cannot
// be read.
std::optional<std::string> UserName(uid_t uid);

// The user uid as a message names them: their name, or the number where the database has none
// ("1234").
std::string UserLabel(uid_t uid);

// The group gid as a message names it: its name, or the number where the database has none.
std::string GroupLabel(gid_t gid);

// The name of the group gid, e.g. "dialout". Nothing when the database has no such group or
// cannot be read.
std::optional<std::string> GroupName(gid_t gid);

// The number of the group called name. Nothing when the database has no such group or cannot
// be read.
std::optional<gid_t> GroupId(const std::string& name);

// Whether the databases make the user uid a member of the group gid: as the user's primary
// group, or by naming the user among the group's members. What a login gives; a process that
// started before the user joined does not have the group yet. False when either is not in the
// databases or they cannot be read.
bool IsListedInGroup(uid_t uid, gid_t gid);

} // namespace Platform
