/*
 * Checks that DecodeOffers returns the ';'-separated fields after the first, keeps empty ones in
 * place, and returns nothing when no second field exists.
 */
#include "offers.h"
#include "ricomm.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

TEST(SovOffers, AreTheFieldsAfterTheFirst) {
  TRIComm link;
  EXPECT_EQ(DecodeOffers(link, "x;220;230"), (std::vector<std::string>{"220", "230"}));
  EXPECT_EQ(DecodeOffers(link, "x;208;220;230"), (std::vector<std::string>{"208", "220", "230"}));
  EXPECT_TRUE(DecodeOffers(link, "x").empty());
  EXPECT_TRUE(DecodeOffers(link, "").empty());
  EXPECT_EQ(DecodeOffers(link, "x;;abc"), (std::vector<std::string>{"", "abc"}));
}

} // namespace
