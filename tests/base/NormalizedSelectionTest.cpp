#include "base/NormalizedSelection.h"

#include <gtest/gtest.h>

using brimvale::normalizedSelection;
using Paths = std::vector<std::filesystem::path>;

TEST(NormalizedSelection, ReducesToOutermostMembersShortestFirst)
{
    struct Case
    {
        const char* name;
        Paths given;
        Paths expected;
    };
    const Case cases[] = {
        {"child dropped", {"/a/b", "/a"}, {"/a"}},
        {"sibling prefix kept", {"/ab", "/a"}, {"/a", "/ab"}},
        {"root holds all", {"/x/y", "/", "/z"}, {"/"}},
        {"dot segments equal, last given kept", {"/a/./b", "/a/b"}, {"/a/b"}},
        {"last given kept as given", {"/a/b", "/a/./b"}, {"/a/./b"}},
        {"trailing slash is the same path", {"/a/", "/a/c"}, {"/a/"}},
        {"dot-dot resolved", {"/a/b/../c", "/a/c/d"}, {"/a/b/../c"}},
        {"empty", {}, {}},
        {"unrelated ordered by length", {"/long/path", "/s"}, {"/s", "/long/path"}},
    };
    for (const auto& test : cases)
        EXPECT_EQ(normalizedSelection(test.given), test.expected) << test.name;
}

TEST(NormalizedSelection, IsSameOrInside)
{
    EXPECT_TRUE(brimvale::isSameOrInside("/a/b", "/a"));
    EXPECT_TRUE(brimvale::isSameOrInside("/a", "/a/"));
    EXPECT_FALSE(brimvale::isSameOrInside("/ab", "/a"));
    EXPECT_TRUE(brimvale::isSameOrInside("/anything", "/"));
}

TEST(NormalizedSelection, IsInNormalForm)
{
    const std::pair<const char*, bool> cases[] = {
        {"/", true},     {"/a", true},       {"/a/b.c/..d", true}, {"/a/.hidden", true}, {"", false},
        {"a/b", false},  {"/a/", false},     {"/a//b", false},     {"//a", false},       {"/a/./b", false},
        {"/a/.", false}, {"/a/b/..", false}, {"/../a", false},     {"/a/../b", false},
    };
    for (const auto& [path, expected] : cases)
        EXPECT_EQ(brimvale::isInNormalForm(path), expected) << path;
}
