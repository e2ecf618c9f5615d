#include "platform/FolderArrivalWatch.h"

#include "support/TempHome.h"
#include "support/Wait.h"

#include <gtest/gtest.h>

namespace bv = brimvale;
namespace fs = std::filesystem;
namespace test = brimvale::test;

class FolderArrivalWatch : public test::TempHomeTest
{
protected:
    /// Lets the event loop run a while, so that a report that should not come would have come.
    static void runEventsFor(int milliseconds)
    {
        test::waitUntil([] { return false; }, milliseconds);
    }

    fs::path root = fs::canonical(tempHome.scratch());
    std::vector<fs::path> arrivals;
    bv::FolderArrivalWatch watch{[this](const fs::path& path) { arrivals.push_back(path); }};
};

TEST_F(FolderArrivalWatch, AFolderMadeAgainIsReportedOnceAndAFileOrLinkIsNot)
{
    const fs::path folder = root / "node_modules";
    ASSERT_TRUE(watch.await(folder));
    EXPECT_TRUE(watch.isAwaiting(folder));

    // Something that is not a folder appears at the path, then a link to a folder: neither is the folder.
    test::writeFile(folder, "x");
    runEventsFor(200);
    fs::remove(folder);
    fs::create_directory(root / "elsewhere");
    fs::create_directory_symlink(root / "elsewhere", folder);
    runEventsFor(200);
    EXPECT_TRUE(arrivals.empty());
    EXPECT_TRUE(watch.isAwaiting(folder));

    fs::remove(folder);
    fs::create_directory(folder);
    ASSERT_TRUE(test::waitUntil([&] { return !arrivals.empty(); }));
    EXPECT_EQ(arrivals, std::vector<fs::path>{folder});
    EXPECT_FALSE(watch.isAwaiting(folder));

    // Reported once: a folder made and removed again afterwards is not awaited any more.
    fs::remove(folder);
    fs::create_directory(folder);
    runEventsFor(200);
    EXPECT_EQ(arrivals.size(), 1u);
}

TEST_F(FolderArrivalWatch, FollowsTheMissingFoldersAboveThePathUpAndDown)
{
    // The folder above goes as well while it is waited for, then the whole chain comes back at once.
    const fs::path project = root / "project";
    const fs::path folder = project / "build/cache";
    fs::create_directories(project);
    ASSERT_TRUE(watch.await(folder));
    runEventsFor(100);
    fs::remove_all(project);
    runEventsFor(100);
    EXPECT_TRUE(arrivals.empty());

    fs::create_directories(folder);
    ASSERT_TRUE(test::waitUntil([&] { return !arrivals.empty(); }));
    EXPECT_EQ(arrivals, std::vector<fs::path>{folder});

    // A folder moved back in whole, rather than made, counts too.
    const fs::path moved = root / "moved";
    ASSERT_TRUE(watch.await(moved));
    fs::create_directories(root / "staging/inner");
    fs::rename(root / "staging", moved);
    ASSERT_TRUE(test::waitUntil([&] { return arrivals.size() == 2; }));
    EXPECT_EQ(arrivals.back(), moved);
}

TEST_F(FolderArrivalWatch, AFolderAlreadyThereIsReportedAtOnceUnlessCancelled)
{
    const fs::path there = root / "there";
    fs::create_directory(there);
    ASSERT_TRUE(watch.await(there));
    ASSERT_TRUE(test::waitUntil([&] { return !arrivals.empty(); }));
    EXPECT_EQ(arrivals, std::vector<fs::path>{there});

    // Cancelled before the report reaches the event loop: nothing is reported.
    const fs::path cancelled = root / "cancelled";
    fs::create_directory(cancelled);
    ASSERT_TRUE(watch.await(cancelled));
    watch.cancel(cancelled);
    EXPECT_FALSE(watch.isAwaiting(cancelled));
    const fs::path later = root / "later";
    ASSERT_TRUE(watch.await(later));
    watch.cancelAll();
    fs::create_directory(later);
    runEventsFor(300);
    EXPECT_EQ(arrivals.size(), 1u);
}
