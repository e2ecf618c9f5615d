/*
 * Compares measureDiskUsage with du across hard links, mount points, deep folder chains and stops,
 * and tests the FolderWalk it walks with. A DiskUsageCount passed to several measures shares its
 * hard-link record among them, so a file named in two measured items counts once. Each item's
 * part, the shares moved into another count and the freed total are checked against du's totals
 * before and after the items are removed. The FolderWalk tests check that a walk allowed few open
 * folders still lists every name once, returns to the parent it started from, and fails with
 * ESTALE instead of taking up a folder that moved.
 */
#include "platform/DiskUsage.h"

#include "../deletion/MountNamespace.h"
#include "../scan/SmallStack.h"
#include "platform/FolderWalk.h"
#include "support/DiskUsageTool.h"
#include "support/TempHome.h"

#include <dirent.h>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <set>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;
namespace test = brimvale::test;
using brimvale::measureDiskUsage;

namespace {

/// Lowers the limit of open files for as long as it lives.
class OpenFileLimit
{
public:
    // Only the soft limit changes, and it is never raised: min keeps a current limit that is
    // already lower. The destructor restores the saved limit, also when an ASSERT ends the test
    // early.
    explicit OpenFileLimit(rlim_t limit)
    {
        ::getrlimit(RLIMIT_NOFILE, &m_saved);
        rlimit lowered = m_saved;
        lowered.rlim_cur = std::min(limit, m_saved.rlim_cur);
        EXPECT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
    }
    ~OpenFileLimit() { ::setrlimit(RLIMIT_NOFILE, &m_saved); }

private:
    rlimit m_saved{};
};

} // namespace

class DiskUsage : public test::TempHomeTest
{};

TEST_F(DiskUsage, EqualsWhatDuPrintsForFoldersAndHardLinks)
{
    const auto root = tempHome.scratch() / "root";
    // Several names of one file in one folder, in two folders, and a name outside the measured folder.
    test::writeFile(root / "one" / "a", std::string(70'000, 'a'));
    // a2 is a second name in the same folder, and du counts that file's blocks once.
    fs::create_hard_link(root / "one" / "a", root / "one" / "a2");
    test::writeFile(root / "two" / "deep" / "er" / "b", std::string(9'000, 'b'));
    // b-again places a name of two's file under one. Measuring root counts the file once, while
    // one and two, each measured alone, both count it.
    fs::create_hard_link(root / "two" / "deep" / "er" / "b", root / "one" / "b-again");
    test::writeFile(tempHome.scratch() / "outside", std::string(30'000, 'o'));
    // outside-again is the only name of outside within root, so root counts its blocks as du does.
    fs::create_hard_link(tempHome.scratch() / "outside", root / "two" / "outside-again");
    // Hidden items, empty folders, an empty file, a link (never followed) and a folder of many entries,
    // whose own blocks grow.
    test::writeFile(root / ".hidden" / ".h", "h");
    fs::create_directories(root / "empty" / "emptier");
    test::writeFile(root / "zero", "");
    // Only the link's own blocks count; its target is never followed.
    fs::create_symlink(tempHome.scratch() / "outside", root / "link");
    for (int i = 0; i < 300; ++i)
        test::writeFile(root / "many" / ("file-with-a-long-name-" + std::to_string(i)), "x");

    // Each item measured alone must match du, including a single file, a symlink and an empty
    // file.
    for (const fs::path& item : {root, root / "one", root / "two", root / "empty", root / "many",
                                 root / "one" / "a", root / "link", root / "zero"}) {
        const auto usage = measureDiskUsage(AT_FDCWD, item.native());
        EXPECT_TRUE(usage.complete) << item;
        EXPECT_EQ(usage.bytes, test::duBytes(item)) << item;
    }
    const auto usage = measureDiskUsage(AT_FDCWD, root.native());
    // The count is of names. one/a, one/a2, one/b-again, two/deep/er/b, two/outside-again,
    // .hidden/.h, zero and link make 8, and with the 300 in many that gives 308.
    EXPECT_EQ(usage.files, 1 + 1 + 1 + 1 + 1 + 1 + 1 + 1 + 300) << "every name is an item, counted once";
    // The measured root itself is not counted among the folders.
    EXPECT_EQ(usage.folders, 8) << "one, two, deep, er, .hidden, empty, emptier, many";

    // Measures that share a count share its hard links: the second name adds nothing.
    brimvale::DiskUsageCount shared;
    // one is measured first, so the file behind b-again is counted there. When two is then
    // measured, its b is already in shared and adds nothing.
    const auto first = measureDiskUsage(AT_FDCWD, (root / "one").native(), {}, {}, &shared);
    const auto second = measureDiskUsage(AT_FDCWD, (root / "two").native(), {}, {}, &shared);
    struct stat b
    {};
    ASSERT_EQ(::lstat((root / "one" / "b-again").c_str(), &b), 0);
    EXPECT_EQ(first.bytes, test::duBytes(root / "one"));
    // second is du of two minus b's blocks. lstat of b-again reads them, since both names share
    // one inode.
    EXPECT_EQ(second.bytes, *test::duBytes(root / "two") - static_cast<std::int64_t>(b.st_blocks) * 512);
    // The shared count's bytes are the sum of both measures, so no block is counted twice.
    EXPECT_EQ(shared.bytes(), first.bytes + second.bytes);
}

namespace {

/// A folder `store` of `count` files of `bytes` each, and `names` more names of each of them in every
/// folder of `linked`.
void makeLinkedStore(const fs::path& store, int count, std::size_t bytes, const std::vector<fs::path>& linked)
{
    for (int i = 0; i < count; ++i) {
        const auto file = store / ("pkg-" + std::to_string(i)) / "index.js";
        test::writeFile(file, std::string(bytes, static_cast<char>('a' + i % 26)));
        for (const auto& folder : linked) {
            fs::create_directories(folder / ("pkg-" + std::to_string(i)));
            // Each linked folder gets a pkg-i subfolder holding one more name of the store's file.
            // With two linked folders, every file has three names.
            fs::create_hard_link(file, folder / ("pkg-" + std::to_string(i)) / "index.js");
        }
    }
}

/// `cp -al source target`: the same folders, every file a new name of the same file.
void copyAsLinks(const fs::path& source, const fs::path& target)
{
    // create_hard_links makes copy add a name for each file instead of copying its data. The
    // folders themselves are new.
    fs::copy(source, target, fs::copy_options::recursive | fs::copy_options::create_hard_links);
}

} // namespace

TEST_F(DiskUsage, WhatASetOfItemsFreesIsWhatDuShowsGoneAfterTheirRemoval)
{
    // One arrangement of hard links, and the items that are removed from it together.
    struct Layout
    {
        const char* name;
        std::function<void(const fs::path&)> make;
        std::vector<std::string> items; ///< below the parent, removed together
    };
    const std::vector<Layout> layouts = {
        {"every name inside one item",
         [](const fs::path& root) {
             test::writeFile(root / "a" / "f", std::string(70'000, 'f'));
             fs::create_hard_link(root / "a" / "f", root / "a" / "f2");
         },
         {"a"}},
        {"a file named twice inside one item, in two of its folders",
         [](const fs::path& root) {
             test::writeFile(root / "a" / "one" / "f", std::string(50'000, 'f'));
             fs::create_directories(root / "a" / "two" / "deeper");
             fs::create_hard_link(root / "a" / "one" / "f", root / "a" / "two" / "deeper" / "f");
             test::writeFile(root / "a" / "plain", std::string(9'000, 'p'));
         },
         {"a"}},
        {"some names outside",
         [](const fs::path& root) {
             test::writeFile(root / "a" / "kept", std::string(80'000, 'k'));
             test::writeFile(root / "a" / "gone", std::string(20'000, 'g'));
             fs::create_directories(root / "keep");
             fs::create_hard_link(root / "a" / "kept", root / "keep" / "kept");
         },
         {"a"}},
        {"names in two items of the set",
         [](const fs::path& root) {
             test::writeFile(root / "a" / "f", std::string(60'000, 'f'));
             fs::create_directories(root / "b");
             fs::create_hard_link(root / "a" / "f", root / "b" / "f");
         },
         {"a", "b"}},
        {"a store alone, its projects kept",
         [](const fs::path& root) {
             // Both projects are kept, so each store file still has two names outside the set. The
             // du difference after removal shows what removing the store alone frees.
             makeLinkedStore(root / "store", 12, 30'000,
                             {root / "p1" / "node_modules", root / "p2" / "node_modules"});
         },
         {"store"}},
        {"one project's node_modules",
         [](const fs::path& root) {
             makeLinkedStore(root / "store", 12, 30'000,
                             {root / "p1" / "node_modules", root / "p2" / "node_modules"});
             test::writeFile(root / "p1" / "node_modules" / ".modules.yaml", std::string(5'000, 'y'));
         },
         {"p1/node_modules"}},
        {"a store with all its projects",
         [](const fs::path& root) {
             // Every name of every file is in the set, so removing the set frees the files' blocks
             // as well.
             makeLinkedStore(root / "store", 12, 30'000,
                             {root / "p1" / "node_modules", root / "p2" / "node_modules"});
         },
         {"p2/node_modules", "store", "p1/node_modules"}},
        {"one of three snapshots",
         [](const fs::path& root) {
             test::writeFile(root / "data" / "x" / "big", std::string(200'000, 'b'));
             test::writeFile(root / "data" / "small", std::string(12'000, 's'));
             // Each snapshot is a linked copy, so big and small end up with four names each: data
             // and the three snapshots.
             for (const char* snapshot : {"snap1", "snap2", "snap3"})
                 copyAsLinks(root / "data", root / snapshot);
         },
         {"snap1"}},
        {"three snapshots and the data",
         [](const fs::path& root) {
             test::writeFile(root / "data" / "x" / "big", std::string(200'000, 'b'));
             test::writeFile(root / "data" / "small", std::string(12'000, 's'));
             for (const char* snapshot : {"snap1", "snap2", "snap3"})
                 copyAsLinks(root / "data", root / snapshot);
         },
         {"snap1", "snap2", "snap3", "data"}},
    };
    for (const auto& layout : layouts) {
        const auto root = tempHome.scratch() / "layout";
        // Each layout starts from an empty root, so nothing of the previous layout remains.
        fs::remove_all(root);
        fs::create_directories(root);
        layout.make(root);

        brimvale::DiskUsageCount set;
        std::vector<brimvale::DiskUsageShare> shares;
        std::int64_t together = 0;
        for (const auto& item : layout.items) {
            // beginItem opens a new item before its measure, so itemBytes(itemCount() - 1) reads
            // the item just measured.
            set.beginItem();
            const auto usage = measureDiskUsage(AT_FDCWD, (root / item).native(), {}, {}, &set);
            together += usage.bytes;
            // An item's own bytes match du of that item alone, even when earlier items of the set
            // already counted some of its files.
            EXPECT_EQ(set.itemBytes(set.itemCount() - 1), test::duBytes(root / item)) << layout.name << item;
            // Each measured on its own, as a screen keeps its items, and added up later.
            brimvale::DiskUsageCount alone;
            measureDiskUsage(AT_FDCWD, (root / item).native(), {}, {}, &alone);
            // A count holding only this item gives its share, which the test combines later
            // without measuring again.
            shares.push_back(alone.shareForOtherSets(0));
        }
        // The bytes of each measure into set leave out blocks an earlier item already counted, so
        // their sum is the set's total.
        EXPECT_EQ(set.bytes(), together) << layout.name;
        std::int64_t parts = 0;
        for (std::size_t i = 0; i < set.itemCount(); ++i)
            parts += set.freedAsPartOfSet(i);
        EXPECT_EQ(parts, set.freedBytes()) << layout.name << ": the items' parts add up to the whole";
        brimvale::DiskUsageCount combined;
        for (const auto& share : shares)
            combined.addShare(share);
        // The separately measured shares, once combined, must give the same freed and total bytes
        // as measuring all the items into one count.
        EXPECT_EQ(combined.freedBytes(), set.freedBytes()) << layout.name;
        EXPECT_EQ(combined.bytes(), set.bytes()) << layout.name;
        if (layout.items.size() == 1) {
            // With a single item, what it frees alone is what the set frees.
            EXPECT_EQ(shares.front().freedBytes, set.freedBytes()) << layout.name;
        }

        const auto before = test::duBytes(root);
        for (const auto& item : layout.items)
            fs::remove_all(root / item);
        const auto after = test::duBytes(root);
        ASSERT_TRUE(before && after);
        // du of root before and after the removal is the reference: its difference is what the set
        // truly freed.
        EXPECT_EQ(set.freedBytes(), *before - *after) << layout.name;
    }
}

TEST_F(DiskUsage, MeasuresAChainDeeperThanTheOpenFileLimitOnASmallStack)
{
    const auto top = tempHome.scratch() / "chain";
    // 3000 levels exceed the open-file limit of 256 set below.
    constexpr int depth = 3000;
    // A file is made at every level divisible by 500, and the test expects depth / 500 + 1 = 7 of
    // them.
    makeFolderChain(top, depth, [](int fd, int level) {
        if (level % 500 == 0)
            ::close(::openat(fd, "f", O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
    });
    brimvale::DiskUsage usage;
    {
        // A walk that kept one folder open per level would run out of descriptors long before
        // level 3000. runOnSmallStack also bounds the stack the walk may use.
        OpenFileLimit limit(256);
        runOnSmallStack([&] { usage = measureDiskUsage(AT_FDCWD, top.native()); });
    }
    EXPECT_TRUE(usage.complete);
    EXPECT_EQ(usage.folders, depth);
    EXPECT_EQ(usage.files, depth / 500 + 1);
    EXPECT_EQ(usage.bytes, test::duBytes(top));
    removeFolderChain(top, depth);
}

TEST_F(DiskUsage, AStopEndsTheWalkAndAnUnreadableItemIsNoUsage)
{
    test::writeFile(tempHome.scratch() / "tree" / "sub" / "f", "f");
    std::stop_source stop;
    // The stop is requested before the call, so the walk reports stopped and not complete.
    stop.request_stop();
    const auto stopped = measureDiskUsage(AT_FDCWD, (tempHome.scratch() / "tree").native(), stop.get_token());
    EXPECT_TRUE(stopped.stopped);
    EXPECT_FALSE(stopped.complete);
    const auto missing = measureDiskUsage(AT_FDCWD, (tempHome.scratch() / "missing").native());
    // A path that cannot be read gives readable false and zero bytes; the call does not throw.
    EXPECT_FALSE(missing.readable);
    EXPECT_EQ(missing.bytes, 0);
}

TEST_F(DiskUsage, NeverEntersAnotherFileSystemOrABindMountUnlessAskedTo)
{
    const auto root = tempHome.scratch() / "root";
    test::writeFile(root / "own", std::string(10'000, 'o'));
    fs::create_directories(root / "tmpfs");
    fs::create_directories(root / "bound" / "below");
    test::writeFile(tempHome.scratch() / "shown" / "big", std::string(300'000, 'b'));
    const auto blocks = [](const fs::path& item) {
        struct stat info
        {};
        // lstat reports the item's own blocks, without following a link, or -1 when it cannot be
        // read.
        return ::lstat(item.c_str(), &info) == 0 ? static_cast<std::int64_t>(info.st_blocks) * 512 : -1;
    };
    // A mount point is another file system's root: nothing of it counts, its own blocks neither.
    const auto ownFileSystem = *test::duBytes(root) - blocks(root / "tmpfs") - *test::duBytes(root / "bound");
    for (const bool withOpenat2 : {true, false}) {
        // The checks run in a private mount namespace given root/tmpfs, so the bind mount made
        // inside stays there. Failures come back as text, because the checks run inside the
        // namespace.
        const auto outcome = test::inPrivateMountNamespace({root / "tmpfs"}, [&] {
            std::string failures;
            // Each way of opening folders must give the same results.
            brimvale::setFolderWalkOpenat2Enabled(withOpenat2);
            // Written inside the namespace, so the file lands on what is mounted at root/tmpfs
            // there.
            test::writeFile(root / "tmpfs" / "on-tmpfs", std::string(200'000, 't'));
            // Binds shown over bound, so below is hidden and big is seen in its place.
            if (::mount((tempHome.scratch() / "shown").c_str(), (root / "bound").c_str(), nullptr, MS_BIND,
                        nullptr) != 0)
                return std::string("bind mount failed");
            const auto kept = measureDiskUsage(AT_FDCWD, root.native());
            test::expectIn(failures, kept.bytes == ownFileSystem, "only the folder's own file system counts");
            test::expectIn(failures, kept.complete, "a mount point left out is no failure");
            // As plain du: into both, each counted with what it holds.
            brimvale::DiskUsageOptions across;
            across.sameFileSystem = false;
            const auto all = measureDiskUsage(AT_FDCWD, root.native(), {}, across);
            // Across file systems, each mount point counts with its root's blocks and its
            // contents, all read inside the namespace.
            test::expectIn(failures,
                           all.bytes == ownFileSystem + blocks(root / "tmpfs") +
                                            blocks(root / "tmpfs" / "on-tmpfs") + blocks(root / "bound") +
                                            blocks(root / "bound" / "big"),
                           "across file systems everything counts");
            return failures;
        });
        // Where no private mount namespace can be made, the test is skipped instead of failing.
        if (outcome.skipped)
            GTEST_SKIP() << "no private mount namespace here";
        EXPECT_EQ(outcome.failures, "") << (withOpenat2 ? "openat2" : "a plain open");
    }
}

TEST(FolderWalk, ListsEveryNameOnceWhenAFolderIsClosedHalfwayThroughItsListing)
{
    // A folder whose listing takes several reads, with short chains of folders among its files: entering
    // one closes the wide folder (the walk keeps one or two open), which must then go on where it was.
    test::TempHome home;
    const auto wide = home.scratch() / "wide";
    std::set<std::string> expected;
    for (int i = 0; i < 3'000; ++i) {
        const std::string name = "an-entry-with-a-rather-long-name-" + std::to_string(i);
        // Entries with i % 150 == 75 are two-deep chains ending in a file, which makes 20 chains;
        // every other entry is a plain file.
        if (i % 150 == 75) {
            fs::create_directories(wide / name / "d" / "d");
            test::writeFile(wide / name / "d" / "d" / "f", "f");
            // Each chain adds four names: itself, d, d/d and d/d/f.
            for (const auto* below : {"", "/d", "/d/d", "/d/d/f"})
                expected.insert(name + below);
        } else {
            test::writeFile(wide / name, "x");
            expected.insert(name);
        }
    }
    const int parent = ::open(home.scratch().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(parent, 0);
    // With a limit of 1, entering any chain closes wide itself. With 2, entering the second level
    // closes it.
    for (const std::size_t limit : {1u, 2u}) {
        brimvale::FolderWalk walk(parent, limit);
        brimvale::FileStat opened;
        // enter and leave give a false value on success, as ASSERT_FALSE requires here.
        ASSERT_FALSE(walk.enter("wide", opened, true));
        std::multiset<std::string> seen;
        std::string path;
        while (walk.depth() > 0) {
            const auto* entry = walk.next();
            // When there are no more entries, leave goes back up, and path loses its last
            // component to match.
            if (!entry) {
                EXPECT_FALSE(walk.listingError());
                ASSERT_FALSE(walk.leave());
                // The path is cut at its last '/', or emptied at the top level.
                path.resize(path.find_last_of('/') == std::string::npos ? 0 : path.find_last_of('/'));
                continue;
            }
            const std::string item = path.empty() ? entry->name : path + "/" + entry->name;
            // A multiset, so a name listed twice after wide is reopened shows up as a mismatch.
            seen.insert(item);
            if (entry->type == DT_DIR) {
                ASSERT_FALSE(walk.enter(entry->name, opened, true)) << item;
                // The walk never keeps more folders open than its limit.
                EXPECT_LE(walk.openCount(), limit);
                path = item;
            }
        }
        EXPECT_EQ(seen, std::multiset<std::string>(expected.begin(), expected.end())) << "limit " << limit;
    }
    ::close(parent);
}

TEST(FolderWalk, KeepsFewFoldersOpenAndTakesUpOnlyTheFolderItEntered)
{
    test::TempHome home;
    const auto top = home.scratch() / "chain";
    constexpr int depth = 40;
    makeFolderChain(top, depth);
    const int parent = ::open(home.scratch().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(parent, 0);
    // statAt returns a false value on success. The identity it reads is what enter and the later
    // checks compare against.
    const auto identityOf = [](int folder, const char* name) {
        brimvale::FileStat stat;
        EXPECT_FALSE(brimvale::statAt(folder, name, stat));
        return stat.identity;
    };
    {
        // Down to the bottom with at most four folders open, and back up again through the closed ones.
        brimvale::FolderWalk walk(parent, 4);
        ASSERT_FALSE(walk.enter("chain", identityOf(parent, "chain")));
        std::size_t mostOpen = 0;
        // Each level holds only its next d, so next() keeps finding one down to the bottom. There
        // the walk holds chain plus 40 levels, which is depth + 1.
        while (const auto* entry = walk.next()) {
            const std::string name = entry->name;
            ASSERT_FALSE(walk.enter(name, identityOf(walk.fd(), name.c_str())));
            mostOpen = std::max(mostOpen, walk.openCount());
        }
        EXPECT_EQ(walk.depth(), depth + 1u);
        EXPECT_LE(mostOpen, 4u);
        while (walk.depth() > 0) {
            // Each folder taken up again on the way back is the one that was entered: "." read
            // through its descriptor has the identity recorded on entry.
            EXPECT_EQ(identityOf(walk.fd(), "."), walk.identity());
            ASSERT_FALSE(walk.leave());
        }
        // After the last leave, the walk's descriptor is the parent it was given.
        EXPECT_EQ(walk.fd(), parent);
    }
    {
        // A folder moved elsewhere while the walk is inside it: its old parent is not taken up again by "..".
        brimvale::FolderWalk walk(parent, 2);
        ASSERT_FALSE(walk.enter("chain", identityOf(parent, "chain")));
        // chain and five d levels make depth 6, with at most two folders open.
        for (int level = 0; level < 5; ++level)
            ASSERT_FALSE(walk.enter("d", identityOf(walk.fd(), "d")));
        // Moves the fourth d, with the fifth inside it, out of the chain while the walk is in the
        // fifth.
        fs::rename(top / "d/d/d/d", home.scratch() / "moved");
        ASSERT_FALSE(walk.leave()) << "the fifth level's parent is still open";
        // The third level was closed. ".." of the moved fourth level is now the scratch folder,
        // whose identity differs from the third level's, so leave reports ESTALE.
        EXPECT_EQ(walk.leave().value(), ESTALE) << "the fourth level's parent is not the one left";
        // After that failure the walk holds no folder: fd is -1, and enter fails with
        // bad_file_descriptor.
        EXPECT_EQ(walk.fd(), -1);
        EXPECT_EQ(walk.enter("d", {}), std::errc::bad_file_descriptor);
        // Moved back so that removeFolderChain finds the whole chain.
        fs::rename(home.scratch() / "moved", top / "d/d/d/d");
    }
    ::close(parent);
    removeFolderChain(top, depth);
}
