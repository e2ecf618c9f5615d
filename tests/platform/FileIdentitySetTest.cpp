#include "platform/FileIdentitySet.h"

#include <gtest/gtest.h>

using brimvale::FileIdentity;

// Inode numbers in long runs on two devices, the same numbers on both, through many growths of the table:
// each identity is added once, found again, and told apart from its twin on the other device.
TEST(FileIdentitySet, KeepsEveryIdentityOnceThroughGrowth)
{
    brimvale::FileIdentitySet set;
    constexpr std::uint64_t count = 50'000;
    for (std::uint64_t inode = 1; inode <= count; ++inode) {
        ASSERT_TRUE(set.insert({2049, inode}));
        ASSERT_TRUE(set.insert({66, inode})) << "the same inode on another device is another file";
    }
    EXPECT_EQ(set.size(), 2 * count);
    for (std::uint64_t inode = 1; inode <= count; ++inode) {
        ASSERT_FALSE(set.insert({2049, inode}));
        ASSERT_TRUE(set.contains({66, inode}));
    }
    EXPECT_FALSE(set.contains({2049, count + 1}));
    EXPECT_FALSE(set.contains({67, 1}));
    EXPECT_EQ(set.size(), 2 * count);
}

// The zero identity marks an empty slot inside the table; a file system that reports it still gets it
// counted once, like any other.
TEST(FileIdentitySet, TheZeroIdentityIsAnIdentityLikeAnyOther)
{
    brimvale::FileIdentitySet set;
    EXPECT_FALSE(set.contains({}));
    EXPECT_TRUE(set.insert({}));
    EXPECT_FALSE(set.insert({}));
    EXPECT_TRUE(set.contains({}));
    EXPECT_TRUE(set.insert({0, 1}));
    EXPECT_TRUE(set.insert({1, 0}));
    EXPECT_EQ(set.size(), 3u);

    set.clear();
    EXPECT_EQ(set.size(), 0u);
    EXPECT_FALSE(set.contains({}));
    EXPECT_FALSE(set.contains({0, 1}));
    EXPECT_TRUE(set.insert({0, 1})) << "cleared, so new again";
}

TEST(FileIdentitySet, ReservedRoomKeepsWhatWasThere)
{
    brimvale::FileIdentitySet set;
    set.insert({1, 7});
    set.reserve(100'000);
    EXPECT_TRUE(set.contains({1, 7}));
    EXPECT_FALSE(set.insert({1, 7}));
    set.reserve(10); // less than it has: nothing moves, nothing is lost
    EXPECT_TRUE(set.contains({1, 7}));
}
