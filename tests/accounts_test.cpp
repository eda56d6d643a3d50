/*
 * Checks the account lookups against this machine's own user and group databases: root's name,
 * home and group as every system has them, the process's effective group read back by name and
 * then by id, and ids or names the databases lack giving an empty result instead of a guess.
 */
#include "accounts.h"

#include <gtest/gtest.h>
#include <unistd.h>

namespace {

// An id that no user or group database gives out.
constexpr uid_t UnknownId = 3999999999u;

TEST(Accounts, RootAsEveryDatabaseHasIt) {
  EXPECT_EQ(Platform::UserName(0), "root");
  EXPECT_EQ(Platform::HomeFolder(0), "/root");
  EXPECT_EQ(Platform::GroupName(0), "root");
  EXPECT_EQ(Platform::GroupId("root"), gid_t(0));
  EXPECT_TRUE(Platform::IsListedInGroup(0, 0)) << "the primary group is not taken for membership";
}

TEST(Accounts, TheProcesssOwnGroupReadsBack) {
  const std::optional<std::string> name = Platform::GroupName(getegid());
  ASSERT_TRUE(name) << "no name for gid " << getegid();
  EXPECT_EQ(Platform::GroupId(*name), getegid());
}

TEST(Accounts, WhatTheDatabasesLackGivesNothing) {
  EXPECT_FALSE(Platform::UserName(UnknownId));
  EXPECT_FALSE(Platform::HomeFolder(UnknownId));
  EXPECT_FALSE(Platform::GroupName(UnknownId));
  EXPECT_FALSE(Platform::GroupId("no-such-group-of-ups-output"));
  // Membership is asked both ways with the unknown id, once as the user and once as the group, and
  // neither may report a listing.
  EXPECT_FALSE(Platform::IsListedInGroup(UnknownId, 0));
  EXPECT_FALSE(Platform::IsListedInGroup(0, UnknownId));
}

} // namespace
