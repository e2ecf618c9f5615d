#include "livewatch/LiveDiskEventStream.h"

#include "support/TempHome.h"
#include "support/Wait.h"

#include <gtest/gtest.h>

namespace bv = brimvale;
namespace fs = std::filesystem;
namespace test = brimvale::test;
using namespace std::chrono_literals;

// The live watch's source on the real inotify stream: what a folder that goes and comes back is reported as.
class LiveDiskEventStream : public test::TempHomeTest
{
protected:
    void SetUp() override
    {
        fs::create_directories(a);
        fs::create_directories(b);
    }

    bool start(std::vector<bv::LiveDiskWatchedPath> folders)
    {
        const bool started = source.start(std::move(folders),
                                          [this](bv::LiveDiskEventMatch match) { matches.push_back(match); });
        return started && source.stream().waitUntilWatching(10s);
    }

    /// Waits for a match that names `id` with `path` as its first path inside it; drops the matches before.
    bool waitForMatch(const QUuid& id, const fs::path& path)
    {
        const QString text = QString::fromStdString(path.native());
        bool found = false;
        return test::waitUntil([&] {
            while (!found && !matches.empty()) {
                found = matches.front().firstPaths.value(id) == text;
                matches.erase(matches.begin());
            }
            return found;
        });
    }

    /// Waits until the stream that replaced the one running has placed its watches.
    bool waitUntilWatchingAgain()
    {
        return test::waitUntil([&] { return source.stream().waitUntilWatching(0ms); });
    }

    const fs::path root = fs::canonical(tempHome.scratch());
    const fs::path a = root / "project/node_modules";
    const fs::path b = root / "Downloads";
    const QUuid aId = QUuid::createUuid();
    const QUuid bId = QUuid::createUuid();
    bv::LiveDiskEventStream source;
    std::vector<bv::LiveDiskEventMatch> matches;
};

TEST_F(LiveDiskEventStream, AFolderRemovedAndMadeAgainIsWatchedAgain)
{
    ASSERT_TRUE(start({{aId, a}, {bId, b}}));

    fs::remove_all(a);
    ASSERT_TRUE(test::waitUntil([&] { return source.isAwaiting(aId); })) << "its removal is read";
    EXPECT_FALSE(source.isAwaiting(bId));
    test::waitUntil([] { return false; }, 100);
    matches.clear(); // the removal's own

    // Made again: reported once with its own path, then watched below as before.
    fs::create_directory(a);
    ASSERT_TRUE(waitForMatch(aId, a));
    EXPECT_FALSE(source.isAwaiting(aId));
    ASSERT_TRUE(waitUntilWatchingAgain());
    test::writeFile(a / "left-pad/index.js", "x");
    EXPECT_TRUE(waitForMatch(aId, a / "left-pad"));

    // The other folder is watched throughout, and a row of one folder never gets the other's path.
    test::writeFile(b / "dataset.bin", "x");
    ASSERT_TRUE(waitForMatch(bId, b / "dataset.bin"));
}

TEST_F(LiveDiskEventStream, AFolderNotThereAtTheStartOrALinkInItsPlaceIsWaitedFor)
{
    const fs::path elsewhere = root / "elsewhere";
    fs::create_directory(elsewhere);
    fs::remove(b);
    fs::create_directory_symlink(elsewhere, b);
    fs::remove(a);
    ASSERT_TRUE(start({{aId, a}, {bId, b}}));
    EXPECT_TRUE(source.isAwaiting(aId));
    EXPECT_TRUE(source.isAwaiting(bId));

    // The link is not followed: what changes where it points is no change of the watched folder.
    test::writeFile(elsewhere / "x", "x");
    test::waitUntil([] { return false; }, 1500);
    EXPECT_TRUE(matches.empty());

    fs::remove(b);
    fs::create_directory(b);
    ASSERT_TRUE(waitForMatch(bId, b));
    EXPECT_TRUE(source.isAwaiting(aId));
    fs::create_directories(a);
    ASSERT_TRUE(waitForMatch(aId, a));
}

TEST_F(LiveDiskEventStream, AFolderGoneWithTheFolderAboveItIsWaitedForWhenAsked)
{
    ASSERT_TRUE(start({{aId, a}, {bId, b}}));
    // Moving the folder above says nothing to the folder's own watch; the model finds it gone and asks.
    fs::rename(root / "project", root / "project-old");
    test::waitUntil([] { return false; }, 100);
    matches.clear();
    source.awaitFolder(aId);
    EXPECT_TRUE(source.isAwaiting(aId));
    source.awaitFolder(QUuid::createUuid()); // not watched: nothing

    fs::rename(root / "project-old", root / "project");
    ASSERT_TRUE(waitForMatch(aId, a));
    ASSERT_TRUE(waitUntilWatchingAgain());
    test::writeFile(a / "new.txt", "x");
    EXPECT_TRUE(waitForMatch(aId, a / "new.txt"));

    // Stopped: nothing is waited for any more.
    fs::remove_all(a);
    source.awaitFolder(aId);
    source.stop();
    EXPECT_FALSE(source.isAwaiting(aId));
}
