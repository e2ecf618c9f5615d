/*
 * Checks that a bookmark resolves to the folder it was made for, returned as the plain path even
 * when a "." was given. It becomes stale once that name holds another folder or nothing at all.
 * Data that is not a bookmark, including empty data, resolves to nothing, and creating a bookmark
 * for a missing path throws SystemError.
 */
#include "platform/Bookmark.h"

#include "base/BrimvaleError.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

namespace test = brimvale::test;
using brimvale::Bookmark;

TEST(Bookmark, ResolvesWhileThePathNamesTheSameItem)
{
    test::TempHome home;
    const auto folder = home.scratch() / "a folder \xff";
    std::filesystem::create_directories(folder);
    const auto data = Bookmark::create(home.scratch() / "." / "a folder \xff");

    auto resolved = Bookmark::resolve(data);
    ASSERT_TRUE(resolved.has_value());
    EXPECT_EQ(resolved->url, folder);
    EXPECT_FALSE(resolved->isStale);

    // Another folder under the same name is not the bookmarked one.
    std::filesystem::rename(folder, home.scratch() / "moved");
    std::filesystem::create_directories(folder);
    resolved = Bookmark::resolve(data);
    ASSERT_TRUE(resolved.has_value());
    // The recreated folder has the same path but is a different item, so the bookmark still
    // resolves but is marked stale.
    EXPECT_TRUE(resolved->isStale);

    std::filesystem::remove(folder);
    // With nothing left at the path, resolve still returns a value, and that value is stale.
    EXPECT_TRUE(Bookmark::resolve(data)->isStale);
}

TEST(Bookmark, RejectsDataThatIsNotABookmarkAndMissingItems)
{
    test::TempHome home;
    EXPECT_FALSE(Bookmark::resolve(QByteArray("not a bookmark")).has_value());
    EXPECT_FALSE(Bookmark::resolve(QByteArray()).has_value());
    EXPECT_THROW(Bookmark::create(home.scratch() / "missing"), brimvale::SystemError);
}
