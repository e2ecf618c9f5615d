/*
 * Tests the SystemCleaner collectors one by one against real files in a temporary home: listing a
 * folder's children, making a single item, finding old entries, matching a name text or
 * extensions, and cancelling partway through a listing. Each test writes files, calls a collector
 * on a cleaner whose clock is fixed and which sees no running application, then checks names,
 * order, sizes and dates. A cleaner records each path it lists in scannedURLs, and later calls on
 * the same cleaner refuse a recorded path, so calls within one test share that state.
 */
#include "../deletion/MountNamespace.h"
#include "CleanupFixture.h"
#include "cleanup/FolderMeasurer.h"
#include "cleanup/SystemCleaner.h"
#include "deletion/FileDeleter.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;
namespace test = brimvale::test;
using brimvale::CleanupItem;
using brimvale::CleanupLocations;
using brimvale::FileTime;
using brimvale::SafetyLevel;
using Cleaner = brimvale::SystemCleaner;

namespace {

// Keeps the items' order, so comparing the result checks the collector's sorting as well as which
// entries it chose.
std::vector<QString> namesOf(const std::vector<CleanupItem>& items)
{
    std::vector<QString> names;
    for (const auto& item : items)
        names.push_back(item.name);
    return names;
}

// Returns names in the order the cleaner's own directory handle reads them, so tests can state the
// order of equal-size entries without assuming one for the filesystem.
std::vector<std::string> listingOrder(const fs::path& folder)
{
    std::error_code error;
    const auto handle = brimvale::DirectoryHandle::open(folder, error);
    return handle.listNames(error);
}

} // namespace

// The fixture takes the class's name so tests read as SystemCleaner cases; the class itself is
// reached through the Cleaner alias.
class SystemCleaner : public test::TempHomeTest
{
protected:
    fs::path home() const { return tempHome.home(); }
    fs::path folder() const { return home() / "Downloads"; }
    // The clock always returns the fixed test time, 0 threads are asked for, and the
    // running-application list is empty, so processes on the machine play no part.
    Cleaner makeCleaner() const
    {
        return Cleaner(
            CleanupLocations::defaults(home()), [] { return test::fixedNow().toUTC(); }, 0,
            [] { return std::vector<brimvale::RunningApplication>(); });
    }
    // Counts back from the same fixed instant the cleaner's clock returns, so daysAgo(30) lies
    // exactly on a 30-day cutoff.
    QDateTime daysAgo(int days) const { return test::fixedNow().addDays(-days); }

    // One cleaner per test, so a path claimed by an earlier call stays claimed for later calls in
    // that test.
    Cleaner cleaner = makeCleaner();
};

TEST_F(SystemCleaner, MissingFoldersAndLinksListNothing)
{
    // The content lies outside the home, so a collector that followed a link would find something
    // to list or measure.
    test::writeSizedFile(tempHome.scratch() / "real/sub/file", 10'000);
    fs::create_directory_symlink(tempHome.scratch() / "real", home() / "linked");
    fs::create_directories(home() / "through");
    fs::create_directory_symlink(tempHome.scratch() / "real", home() / "through/link");

    // Each path here is missing or is reached through a directory link, and each yields nothing.
    EXPECT_TRUE(cleaner.collectChildren(home() / "missing", {}, SafetyLevel::safe).empty());
    EXPECT_TRUE(cleaner.collectChildren(home() / "linked", {}, SafetyLevel::safe).empty());
    EXPECT_TRUE(cleaner.collectChildren(home() / "linked/sub", {}, SafetyLevel::safe).empty());
    EXPECT_TRUE(cleaner.collectChildren(home() / "through/link", {}, SafetyLevel::safe).empty());
    EXPECT_FALSE(cleaner.makeItem(home() / "linked", QStringLiteral("Link"), SafetyLevel::safe))
        << "a link measures as itself, which holds nothing";
    EXPECT_FALSE(cleaner.makeItem(home() / "linked/sub", QStringLiteral("Via link"), SafetyLevel::safe));
    EXPECT_FALSE(cleaner.makeItem(home() / "missing", QStringLiteral("Missing"), SafetyLevel::safe));
    // Nothing outside the home folder, nor the home folder itself, is ever listed.
    EXPECT_TRUE(cleaner.collectChildren(tempHome.scratch(), {}, SafetyLevel::safe).empty());
    EXPECT_TRUE(cleaner.collectChildren(home(), {}, SafetyLevel::safe).empty());
    // None of the refused calls recorded a path, so none of them blocks a later collector.
    EXPECT_TRUE(cleaner.scannedURLs().empty());
}

TEST_F(SystemCleaner, AnUnreadableFolderListsNothing)
{
    // Both folders hold a file, so an empty result for the closed one comes from refused reading,
    // not from emptiness.
    test::writeSizedFile(home() / "open/file", 10'000);
    test::writeSizedFile(home() / "closed/file", 10'000);
    test::openUp(tempHome.root(), home());
    fs::permissions(home(), fs::perms::others_read, fs::perm_options::add);
    // Gives the home, the open folder and its file to uid 65534; the closed folder stays with the
    // test's user.
    for (const auto& path : {home(), home() / "open", home() / "open/file"})
        ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
    // Replaces the mode with owner-only access, leaving the other user no way into the folder.
    fs::permissions(home() / "closed", fs::perms::owner_all);
    // The lambda's result comes back as status, 0 when both checks held; 77 means switching to the
    // other user was not possible.
    const int status = test::runAsNobody([&] {
        // Built inside the lambda so it is created and used under the other user's identity.
        auto nobody = makeCleaner();
        return nobody.collectChildren(home() / "closed", {}, SafetyLevel::safe).empty() &&
               nobody.collectChildren(home() / "open", {}, SafetyLevel::safe).size() == 1;
    });
    if (status == 77)
        GTEST_SKIP() << "cannot drop to an unprivileged user here";
    EXPECT_EQ(status, 0);
}

TEST_F(SystemCleaner, HiddenEntriesAreListedAndCounted)
{
    // Sizes of 40,000, 20,000 and 10,000 bytes fix the expected order, largest first.
    test::writeSizedFile(folder() / ".cache/blob", 40'000);
    test::writeSizedFile(folder() / "onlyHidden/.inner/blob", 20'000);
    test::writeSizedFile(folder() / "visible", 10'000);
    const auto items = cleaner.collectChildren(folder(), {}, SafetyLevel::safe);
    ASSERT_EQ(namesOf(items), (std::vector<QString>{".cache", "onlyHidden", "visible"}));
    // Sizes are allocated bytes, so the check compares with what the disk holds; the lower bound
    // catches a measurer that skipped the hidden file.
    EXPECT_EQ(items[1].size, test::allocatedBytes(folder() / "onlyHidden"));
    EXPECT_GT(items[1].size, 20'000 - 1) << "hidden content counts: removing the folder frees it too";
}

TEST_F(SystemCleaner, AVolumesOwnTrashInAListedFolderIsNeverListed)
{
    // A listed folder that is a mount point gets its volume's trash inside once one of its entries is
    // trashed; that trash is no entry to clean, on this run or any later one.
    const auto cache = folder() / "cache";
    // The user's per-volume trash folder is named ".Trash-" followed by this uid.
    const auto uid = std::to_string(::getuid());
    const auto outcome = test::inPrivateMountNamespace({cache}, [&] {
        // Checks inside the namespace append messages here; the string comes back in outcome, and
        // an empty string means every check held.
        std::string failures;
        test::writeSizedFile(cache / "old.bin", 10'000);
        test::writeSizedFile(cache / "new.bin", 10'000);
        test::writeSizedFile(cache / ".Trash-7", 10'000); // a plain file of that name is an entry like any
        brimvale::FileDeleter deleter(nullptr);
        const auto moved = deleter.deleteItems({cache / "old.bin"}, false, {home()}, {},
                                               QStringLiteral("System cleanup"), false);
        test::expectIn(failures, moved.successfulDeletions.size() == 1,
                       "an entry went to the volume's trash");
        test::expectIn(failures, fs::is_directory(cache / (".Trash-" + uid) / "files"),
                       "the volume's trash is inside the listed folder");
        // Adds a shared ".Trash" folder with a per-user subfolder, made sticky below, the layout
        // another user's trash on this volume would have.
        test::writeSizedFile(cache / ".Trash/1000/files/other-user", 10'000);
        fs::permissions(cache / ".Trash", fs::perms::sticky_bit, fs::perm_options::add);

        // Starts with no claimed paths, as a later run would.
        Cleaner fresh = makeCleaner();
        const auto names = namesOf(fresh.collectChildren(cache, {}, SafetyLevel::safe));
        // old.bin has moved away and both trash folders are left out, while the plain file with a
        // trash-like name stays.
        test::expectIn(failures, names == (std::vector<QString>{".Trash-7", "new.bin"}),
                       "listed: " + QStringList(names.begin(), names.end()).join(u',').toStdString());
        return failures;
    });
    // Skipped when the namespace could not be set up; failures then holds the reason.
    if (outcome.skipped)
        GTEST_SKIP() << outcome.failures;
    EXPECT_EQ(outcome.failures, "");
}

TEST_F(SystemCleaner, EmptyItemsAreNeitherListedNorClaimed)
{
    test::writeFile(folder() / "emptyFile", "");
    fs::create_directories(folder() / "emptyFolder");
    test::writeFile(folder() / "emptyFiles/a", "");
    test::writeFile(folder() / "emptyFiles/.b", "");
    // A zero-byte file, an empty folder and a folder of zero-byte files, hidden one included, all
    // measure as nothing, so none is listed or claimed.
    EXPECT_TRUE(cleaner.collectChildren(folder(), {}, SafetyLevel::safe).empty());
    EXPECT_TRUE(cleaner.scannedURLs().empty());
    // Still free for a later row once it holds something.
    test::writeSizedFile(folder() / "emptyFolder/now", 5'000);
    EXPECT_TRUE(cleaner.makeItem(folder() / "emptyFolder", QStringLiteral("Now"), SafetyLevel::safe));
}

TEST_F(SystemCleaner, APathIsListedOnceAcrossCollectors)
{
    test::writeSizedFile(folder() / "a/file", 10'000);
    test::writeSizedFile(folder() / "b/file", 20'000);
    // makeItem keeps the given name and level and returns the item already selected.
    const auto first = cleaner.makeItem(folder() / "a", QStringLiteral("A"), SafetyLevel::caution);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->name, QStringLiteral("A"));
    EXPECT_EQ(first->safetyLevel, SafetyLevel::caution);
    EXPECT_TRUE(first->isSelected);
    // Claims compare normalised paths, so b/../a is refused as a.
    EXPECT_FALSE(cleaner.makeItem(folder() / "b/../a", QStringLiteral("Again"), SafetyLevel::safe))
        << "the same path, spelled otherwise";
    // a is already claimed, so listing the parent yields only b.
    EXPECT_EQ(namesOf(cleaner.collectChildren(folder(), {}, SafetyLevel::safe)), std::vector<QString>{"b"});
    // Holds each path once, in its plain spelling, from both calls.
    EXPECT_EQ(cleaner.scannedURLs(),
              (std::unordered_set<std::string>{(folder() / "a").string(), (folder() / "b").string()}));
}

TEST_F(SystemCleaner, ExcludedNamesMatchExactlyAndEqualSizesKeepListingOrder)
{
    for (const char* name : {"Foo", "foo", "Foo2", "bar"})
        test::writeSizedFile(folder() / name / "file", 10'000);
    std::vector<QString> expected;
    // All four folders are the same size, so listing order decides ties; the expectation is that
    // order minus the excluded name.
    for (const auto& name : listingOrder(folder())) {
        if (name != "Foo")
            expected.push_back(QString::fromStdString(name));
    }
    // Only the exact name "Foo" is dropped; "foo" and "Foo2" stay.
    EXPECT_EQ(namesOf(cleaner.collectChildren(folder(), {"Foo"}, SafetyLevel::safe)), expected);
}

TEST_F(SystemCleaner, OldMeansStrictlyBeforeTheCutoff)
{
    const QDateTime cutoff = daysAgo(30);
    const auto exact = test::writeSizedFile(folder() / "exactly-at-cutoff", 10'000);
    const auto before = test::writeSizedFile(folder() / "a-moment-before", 20'000);
    const auto young = test::writeSizedFile(folder() / "yesterday", 30'000);
    // Exactly on the cutoff is not old; one millisecond earlier is.
    test::setModified(exact, cutoff);
    test::setModified(before, cutoff.addMSecs(-1));
    test::setModified(young, daysAgo(1));
    // A folder is as old as the newest thing in it.
    test::writeSizedFile(folder() / "oldFolder/inner/file", 40'000);
    // The file is set after writing, and the folders after that, since writing into a folder
    // changes its time; oldFolder then dates from its newest content, 45 days back, not its own
    // 700.
    test::setModified(folder() / "oldFolder/inner/file", daysAgo(45));
    test::setModified(folder() / "oldFolder/inner", daysAgo(50));
    test::setModified(folder() / "oldFolder", daysAgo(700));
    // stillUsed holds a file one day old, so as a whole it is not old despite its own and its
    // other file's age.
    test::writeSizedFile(folder() / "stillUsed/old", 50'000);
    test::writeSizedFile(folder() / "stillUsed/fresh", 5'000);
    test::setModified(folder() / "stillUsed/old", daysAgo(700));
    test::setModified(folder() / "stillUsed/fresh", daysAgo(1));
    test::setModified(folder() / "stillUsed", daysAgo(700));

    const auto items = cleaner.collectOldFiles(folder(), 30, SafetyLevel::caution);
    // oldFolder's 40,000 bytes put it ahead of the 20,000-byte file.
    ASSERT_EQ(namesOf(items), (std::vector<QString>{"oldFolder", "a-moment-before"}));
    EXPECT_EQ(items[0].lastModified, daysAgo(45).toUTC()) << "the folder's date is its newest content's";
    EXPECT_EQ(items[1].lastModified, cutoff.addMSecs(-1).toUTC());
    EXPECT_EQ(items[0].safetyLevel, SafetyLevel::caution);
    EXPECT_TRUE(items[0].lastAccessed);

    const FileTime at{cutoff.toSecsSinceEpoch(), 0};
    EXPECT_FALSE(Cleaner::isOlderThan(at, at));
    // The largest sub-second part of the previous second still counts as before, so the comparison
    // keeps sub-second precision.
    EXPECT_TRUE(Cleaner::isOlderThan(FileTime{at.seconds - 1, 999'999'999}, at));
    EXPECT_FALSE(Cleaner::isOlderThan(std::nullopt, at)) << "an entry without a date is never old";
}

TEST_F(SystemCleaner, NameTextIsACaseSensitiveSubstring)
{
    const auto desktop = home() / "Desktop";
    for (const char* name : {"My Screenshot 1.png", "screenshot 2.png", "Screenshot_3.png", "Other.png"})
        test::setModified(test::writeSizedFile(desktop / name, 10'000), daysAgo(60));
    // Matches the text but is two days old, so age alone keeps it out.
    test::setModified(test::writeSizedFile(desktop / "Screenshot new.png", 10'000), daysAgo(2));
    const auto items =
        cleaner.collectPrefixedOldFiles(desktop, QStringLiteral("Screenshot"), 30, SafetyLevel::caution);
    // A set, because the two matches are the same size and their order is not under test.
    std::set<QString> names;
    for (const auto& item : items)
        names.insert(item.name);
    // "screenshot 2.png" fails on case; "My Screenshot 1.png" shows the text may appear anywhere
    // in the name.
    EXPECT_EQ(names, (std::set<QString>{"My Screenshot 1.png", "Screenshot_3.png"}));
}

TEST_F(SystemCleaner, ExtensionsMatchFilesAndFoldersWithoutRegardToCase)
{
    test::writeSizedFile(folder() / "Installer.DMG", 30'000);
    test::writeSizedFile(folder() / "Disk.dmg/contents", 20'000);
    test::writeSizedFile(folder() / "tool.deb", 10'000);
    // None of these has ".dmg" or ".deb" as its extension: a bare name, a hidden name, a last
    // extension of ".part", and two extensions not asked for.
    for (const char* name : {"dmg", ".dmg", "x.dmg.part", "app.AppImage", "distro.iso"})
        test::writeSizedFile(folder() / name, 10'000);
    const auto items = cleaner.collectByExtension(folder(), {"DMG", "deb"}, SafetyLevel::safe);
    // A folder named with the extension counts like a file; order is largest first.
    EXPECT_EQ(namesOf(items), (std::vector<QString>{"Installer.DMG", "Disk.dmg", "tool.deb"}));
}

TEST_F(SystemCleaner, CancellingBeforeAChildReturnsWhatWasFoundSorted)
{
    for (int i = 0; i < 5; ++i)
        test::writeSizedFile(folder() / ("child" + std::to_string(i)) / "file", 10'000 * (i + 1));
    const auto order = listingOrder(folder());
    ASSERT_EQ(order.size(), 5u);
    std::stop_source stop;
    // The hook runs as the measurer opens each folder; stopping when the third child in listing
    // order opens cancels its measurement.
    brimvale::FolderMeasurer::setFolderOpenedHook([&](const std::string& name) {
        if (name == order[2])
            stop.request_stop();
    });
    const auto items = cleaner.collectChildren(folder(), {}, SafetyLevel::safe, stop.get_token());
    // The hook is set on the class, not on this cleaner, so it is cleared before any later
    // measurement.
    brimvale::FolderMeasurer::setFolderOpenedHook({});

    // Sizes grow with the child's number, so the larger of the two comes first.
    std::vector<QString> expected{QString::fromStdString(std::max(order[0], order[1])),
                                  QString::fromStdString(std::min(order[0], order[1]))};
    EXPECT_EQ(namesOf(items), expected) << "the child being measured is dropped, the rest is never reached";
    ASSERT_EQ(items.size(), 2u);
    EXPECT_GT(items[0].size, items[1].size);
    // Only the two finished children are claimed; the dropped one stays free.
    EXPECT_EQ(cleaner.scannedURLs().size(), 2u);
}
