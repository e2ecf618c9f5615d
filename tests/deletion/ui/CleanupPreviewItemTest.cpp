/*
 * Checks how CleanupPreviewItem::displayedItems reduces a selection to the rows a preview shows. A
 * path under another chosen path is dropped, and repeats or other spellings of one path collapse
 * to their first row. The rest are ordered largest first, with equal sizes kept in input order.
 */
#include "deletion/CleanupPreviewItem.h"

#include <gtest/gtest.h>

using brimvale::CleanupPreviewItem;

namespace {

// Rows get a risk of Safe and no retained copy; the reason defaults to empty.
CleanupPreviewItem row(const char* path, std::int64_t bytes, const char* reason = "")
{
    return {path, bytes, QString::fromUtf8(reason), QStringLiteral("Safe"), std::nullopt};
}

std::vector<std::string> shownPaths(const std::vector<CleanupPreviewItem>& items)
{
    std::vector<std::string> paths;
    for (const auto& item : CleanupPreviewItem::displayedItems(items))
        paths.push_back(item.url.string());
    return paths;
}

} // namespace

TEST(CleanupPreviewItem, DisplayedItemsCountEachSelectedItemOnceLargestFirst)
{
    struct Case
    {
        const char* name;
        std::vector<CleanupPreviewItem> items;
        std::vector<std::string> shown;
    };
    // In the nested case the 900-byte file is dropped although it is larger than its 100-byte
    // folder, so nesting is settled before sizes are compared.
    const Case cases[] = {
        {"empty", {}, {}},
        {"a file inside a chosen folder is part of the folder",
         {row("/s/folder/a.txt", 900), row("/s/folder", 100)},
         {"/s/folder"}},
        {"the same path twice is one row",
         {row("/s/a", 5), row("/s/b", 7), row("/s/a", 5)},
         {"/s/b", "/s/a"}},
        {"two spellings of one path are one row", {row("/s/./a", 5), row("/s/a/", 6)}, {"/s/./a"}},
        {"a sibling that shares a prefix is not inside",
         {row("/s/a", 1), row("/s/ab", 2)},
         {"/s/ab", "/s/a"}},
        {"largest first, equal sizes in the given order",
         {row("/s/c", 10), row("/s/a", 30), row("/s/b", 10)},
         {"/s/a", "/s/c", "/s/b"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(shownPaths(c.items), c.shown) << c.name;
}

TEST(CleanupPreviewItem, ARepeatedItemKeepsItsFirstRowAndCountsOnce)
{
    // The second row is both later and larger; only the first survives, so totalBytes gives 5, not
    // 50 or 55.
    const std::vector<CleanupPreviewItem> items{row("/s/a", 5, "first"), row("/s/a", 50, "second")};
    const auto shown = CleanupPreviewItem::displayedItems(items);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].reason, QStringLiteral("first"));
    EXPECT_EQ(CleanupPreviewItem::totalBytes(shown), 5);
    EXPECT_EQ(shown[0].id(), std::filesystem::path("/s/a"));
}
