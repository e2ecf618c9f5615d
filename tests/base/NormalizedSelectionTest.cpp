/*
 * Checks how a selection of paths reduces to its outermost members. Paths are compared in a
 * standardized form, lexically normalized with a trailing slash dropped; members equal in that
 * form keep the spelling given last, any member inside another kept member is dropped, and the
 * result runs from shortest standardized form to longest. Two tests rebuild the reduction by hand,
 * comparing each member with every member kept before it, and require the library to agree on
 * hundreds of generated paths and on every pair of odd paths. The last tests cover isSameOrInside
 * and isInNormalForm.
 */
#include "base/NormalizedSelection.h"

#include <algorithm>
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
    // A shared text prefix is no containment: /ab stays beside /a. A relative a holds a/b but not
    // the absolute /a/b.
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
        {"relative paths among themselves", {"a/b", "a", "/a/b"}, {"a", "/a/b"}},
        {"deep members of a deep folder", {"/t/f/d1/x", "/t/f/d2/x", "/t/f", "/t/g/x"}, {"/t/f", "/t/g/x"}},
    };
    for (const auto& test : cases)
        EXPECT_EQ(normalizedSelection(test.given), test.expected) << test.name;
}

TEST(NormalizedSelection, ManyMembersReduceAsComparingEachWithEveryOtherWould)
{
    // Folders and files spread over a few levels, with repeats and prefixes that are not folders ("/d1" and
    // "/d12"): the outermost members, by the same test as one path against every other.
    Paths given;
    // The numbers spread paths over levels: i = 1 gives /d1/e1/f1, i = 15 gives the bare /d2.
    // Multiples of 15 give bare top folders, and since 15k mod 13 runs through every residue for k
    // up to 26, all of /d0 to /d12 appear, so every other path lies inside one of them.
    for (int i = 0; i < 400; ++i) {
        std::string path = "/d" + std::to_string(i % 13);
        if (i % 3)
            path += "/e" + std::to_string(i % 7);
        if (i % 5)
            path += "/f" + std::to_string(i);
        given.push_back(path);
    }
    // One path deeper than any other, inside the /d1 tree, and one more member to drop.
    given.push_back("/d1/e1/f1/deeper");
    Paths expected;
    for (const auto& candidate : normalizedSelection(given))
        expected.push_back(candidate);
    Paths byComparison;
    std::vector<std::string> keys;
    for (const auto& path : given)
        keys.push_back(brimvale::standardizedPath(path).string());
    std::vector<std::size_t> order(given.size());
    for (std::size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    // A stable sort by key length keeps the given order among keys of equal length, matching the
    // library's shortest-first order.
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return keys[a].size() < keys[b].size(); });
    std::vector<std::string> keptKeys;
    for (const auto i : order) {
        // A repeated key is skipped; every path here is built without dots or extra slashes, so
        // equal keys are equal spellings and keeping the first is no different from keeping the
        // last.
        if (std::find(keptKeys.begin(), keptKeys.end(), keys[i]) != keptKeys.end())
            continue;
        const bool inside = std::any_of(keptKeys.begin(), keptKeys.end(), [&](const std::string& folder) {
            return brimvale::isSameOrInsideText(keys[i], folder);
        });
        if (!inside) {
            keptKeys.push_back(keys[i]);
            byComparison.push_back(given[i]);
        }
    }
    EXPECT_EQ(expected, byComparison);
    // The reduction really dropped members, so the agreement above is more than two copies of the
    // input.
    EXPECT_LT(expected.size(), given.size());
}

namespace {

/// The standard form as it is defined: the path taken apart and put together again, trailing "/" dropped.
std::string standardizedByParts(const std::filesystem::path& path)
{
    // lexically_normal resolves "." and ".." and merges repeated separators but can keep a
    // trailing slash, as in "a/"; the loop strips it while leaving a lone "/" intact.
    auto text = path.lexically_normal().string();
    while (text.size() > 1 && text.back() == '/')
        text.pop_back();
    return text;
}

/// The reduction as it is defined: each member, shortest first, against every member kept before it.
Paths reducedByComparison(const Paths& paths)
{
    // Pairs of standardized key and the spelling that stands for it, in order of first appearance.
    std::vector<std::pair<std::string, std::filesystem::path>> members;
    for (const auto& path : paths) {
        auto key = standardizedByParts(path);
        const auto same = std::find_if(members.begin(), members.end(),
                                       [&](const auto& member) { return member.first == key; });
        // A repeat replaces the spelling with the later one but keeps the place of the first.
        if (same != members.end())
            same->second = path;
        else
            members.emplace_back(std::move(key), path);
    }
    // A stable sort by key length puts containers before what they may contain while equal lengths
    // keep their order.
    std::stable_sort(members.begin(), members.end(),
                     [](const auto& a, const auto& b) { return a.first.size() < b.first.size(); });
    Paths kept;
    std::vector<std::string> keptKeys;
    for (const auto& [key, given] : members) {
        // A member is kept only when no key kept before it holds it; equal keys were merged above,
        // so only strict containment drops one.
        if (std::none_of(keptKeys.begin(), keptKeys.end(), [&](const std::string& folder) {
                return brimvale::isSameOrInsideText(key, folder);
            })) {
            keptKeys.push_back(key);
            kept.push_back(given);
        }
    }
    return kept;
}

} // namespace

TEST(NormalizedSelection, OddPathsStandardizeAndReduceAsTheirDefinitionSays)
{
    // Forms a caller may hand over: relative ones, the root written several ways, "." and "..", trailing
    // slashes, bytes that are no UTF-8, and members that are one another once standardised.
    const Paths odd = {"",
                       "/",
                       "//",
                       "///",
                       ".",
                       "..",
                       "./",
                       "../a",
                       "a",
                       "a/",
                       "a/b",
                       "a/./b/",
                       "a/..",
                       "/a",
                       "/a/",
                       "//a",
                       "/a//b",
                       "/a/b",
                       "/a/b/.",
                       "/a/b/..",
                       "/a/../a/b",
                       "/..",
                       "/../a",
                       "/ab",
                       "/a b/c",
                       std::string("/\xff\xfe/x"),
                       std::string("/\xff\xfe"),
                       std::string("/a/\xc3"),
                       "/a/.hidden",
                       "/a/...",
                       "/a/b/c/d/e"};
    // For every odd form the standardized path must match the definition taken apart and put
    // together again.
    for (const auto& path : odd)
        EXPECT_EQ(brimvale::standardizedPath(path).native(), standardizedByParts(path)) << path;
    EXPECT_EQ(normalizedSelection(odd), reducedByComparison(odd)) << "all at once";
    // Every ordered pair, a path with itself included: 31 forms give 961 pairs.
    for (const auto& first : odd) {
        for (const auto& second : odd) {
            const Paths pair = {first, second};
            EXPECT_EQ(normalizedSelection(pair), reducedByComparison(pair)) << first << " and " << second;
        }
    }
}

TEST(NormalizedSelection, IsSameOrInside)
{
    EXPECT_TRUE(brimvale::isSameOrInside("/a/b", "/a"));
    // A trailing slash on the folder side still holds the same path.
    EXPECT_TRUE(brimvale::isSameOrInside("/a", "/a/"));
    // Containment goes by whole components, so a text prefix alone is not enough.
    EXPECT_FALSE(brimvale::isSameOrInside("/ab", "/a"));
    EXPECT_TRUE(brimvale::isSameOrInside("/anything", "/"));
}

TEST(NormalizedSelection, IsInNormalForm)
{
    // Normal form means absolute, with no empty, "." or ".." component and no trailing slash other
    // than the root itself; names that merely hold dots, such as "..d" or ".hidden", are fine.
    const std::pair<const char*, bool> cases[] = {
        {"/", true},     {"/a", true},       {"/a/b.c/..d", true}, {"/a/.hidden", true}, {"", false},
        {"a/b", false},  {"/a/", false},     {"/a//b", false},     {"//a", false},       {"/a/./b", false},
        {"/a/.", false}, {"/a/b/..", false}, {"/../a", false},     {"/a/../b", false},
    };
    for (const auto& [path, expected] : cases)
        EXPECT_EQ(brimvale::isInNormalForm(path), expected) << path;
}
