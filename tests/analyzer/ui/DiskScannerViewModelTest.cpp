#include "analyzer/ui/DiskScannerViewModel.h"

#include "analyzer/ui/DiskScannerViewModelOptions.h"
#include "base/BrimvaleError.h"
#include "deletion/MountNamespace.h"
#include "platform/InotifyWatchBudget.h"
#include "platform/ItemRemoval.h"
#include "platform/UserDefaults.h"
#include "platform/Volumes.h"
#include "scan/IndexInspection.h"
#include "scan/ScanChangeTracker.h"
#include "scan/ScanIndexDatabase.h"
#include "scan/SmallStack.h"
#include "support/DiskUsageTool.h"
#include "support/FuseFolder.h"
#include "support/MountNamespaceCopy.h"
#include "support/RunAsNobody.h"
#include "support/TempHome.h"
#include "support/Wait.h"
#include "widgets/FolderChooserDialog.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QThread>
#include <QThreadPool>
#include <QTimer>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <fstream>
#include <future>
#include <gtest/gtest.h>
#include <set>
#include <sys/mount.h>
#include <thread>

using Model = brimvale::DiskScannerViewModel;
using brimvale::FileNodePtr;
using brimvale::ScanIndexDatabase;
namespace fs = std::filesystem;
namespace test = brimvale::test;

using brimvale::test::waitUntil;

namespace {

FileNodePtr childNamed(const FileNodePtr& node, const QString& name)
{
    if (!node)
        return nullptr;
    for (const auto& child : node->children())
        if (child->name() == name)
            return child;
    return nullptr;
}

std::vector<fs::path> companionFiles(const std::string& prefix)
{
    std::vector<fs::path> found;
    const auto folder = ScanIndexDatabase::defaultIndexPath().parent_path();
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator(folder, ignored))
        if (entry.path().filename().string().rfind(prefix, 0) == 0)
            found.push_back(entry.path());
    return found;
}

/// The review items of the model's marks, as the review sheet receives them.
std::vector<brimvale::CleanupPreviewItem> reviewItems(Model& model)
{
    std::optional<std::vector<brimvale::CleanupPreviewItem>> items;
    const auto connection = QObject::connect(&model, &Model::cleanupPreviewReady, &model,
                                             [&](const auto& ready) { items = ready; });
    model.prepareCleanupPreview();
    EXPECT_TRUE(waitUntil([&] { return items.has_value(); }));
    QObject::disconnect(connection);
    return items.value_or(std::vector<brimvale::CleanupPreviewItem>{});
}

} // namespace

/// A temporary home with a small tree to scan:
///   tree/a/one (1,000 bytes), tree/a/two (3,000), tree/b/three (5,000), tree/top (7,000)
class DiskScannerViewModel : public ::testing::Test
{
protected:
    void SetUp() override
    {
        root = home.home() / "tree";
        test::writeFile(root / "a" / "one", std::string(1000, '1'));
        test::writeFile(root / "a" / "two", std::string(3000, '2'));
        test::writeFile(root / "b" / "three", std::string(5000, '3'));
        test::writeFile(root / "top", std::string(7000, 't'));
    }

    void scan(Model& model)
    {
        model.scanFolder(root);
        ASSERT_TRUE(model.isScanning());
        ASSERT_TRUE(waitUntil([&] { return !model.isScanning(); }));
        ASSERT_TRUE(model.scanResult().has_value()) << model.error().value_or(QString()).toStdString();
    }

    test::TempHome home;
    fs::path root;
};

TEST_F(DiskScannerViewModel, AScanPublishesItsResultAndStartsTheTrackerAtZero)
{
    Model model;
    std::vector<int> counts;
    QObject::connect(&model, &Model::changedFolderCountChanged, &model,
                     [&](int count) { counts.push_back(count); });
    scan(model);
    const auto& result = *model.scanResult();
    EXPECT_EQ(result.totalFiles, 4);
    EXPECT_EQ(result.totalDirectories, 3);
    EXPECT_TRUE(model.hasSavedIndex());
    EXPECT_EQ(model.savedScanNotice(),
              QStringLiteral("Saved on this computer. Changes outside a rescan remain a snapshot."));
    EXPECT_EQ(model.changedFolderCount(), 0);
    EXPECT_EQ(model.changeTracker().root(), root);
    EXPECT_TRUE(fs::exists(ScanIndexDatabase::defaultIndexPath()));
    EXPECT_TRUE(model.scanRootBookmarkData().has_value());
    EXPECT_FALSE(model.hasScanTask());
}

TEST_F(DiskScannerViewModel, HiddenFilesFollowThePreferenceInAScanAndAnEntireRefreshAndASecondStartIsIgnored)
{
    test::writeFile(root / ".hidden", std::string(2000, 'h'));
    Model model;
    model.scanFolder(root);
    model.scanFolder(home.home()); // ignored: a scan runs
    model.scanStartupDisk();       // ignored too
    ASSERT_TRUE(waitUntil([&] { return !model.isScanning(); }));
    EXPECT_EQ(model.scanResult()->rootPath, root);
    EXPECT_EQ(model.scanResult()->totalFiles, 4) << "hidden files are skipped while the preference is unset";

    brimvale::UserDefaults::standard().setBool(QStringLiteral("skipHiddenFiles"), false);
    scan(model);
    EXPECT_EQ(model.scanResult()->totalFiles, 5);

    // Refresh → Entire scan takes the preference as it stands now, not as the saved scan recorded it.
    brimvale::UserDefaults::standard().setBool(QStringLiteral("skipHiddenFiles"), true);
    model.refreshEntireScan();
    ASSERT_TRUE(waitUntil([&] { return !model.isScanning(); }));
    ASSERT_TRUE(model.scanResult().has_value()) << model.error().value_or(QString()).toStdString();
    EXPECT_EQ(model.scanResult()->totalFiles, 4) << "hidden files skipped again";
    brimvale::UserDefaults::standard().setBool(QStringLiteral("skipHiddenFiles"), false);
    model.refreshEntireScan();
    ASSERT_TRUE(waitUntil([&] { return !model.isScanning(); }));
    ASSERT_TRUE(model.scanResult().has_value()) << model.error().value_or(QString()).toStdString();
    EXPECT_EQ(model.scanResult()->totalFiles, 5) << "hidden files taken in again";
}

// A cancelled scan says so and brings back the scan shown before it, at the folder shown, with its selected
// row and its marks: a saved scan read back from its index (which the cancelled scan left as it was), a scan
// that could not be saved kept as it was. Cancelling a scan with nothing shown leaves the start.
TEST_F(DiskScannerViewModel, ACancelledScanSaysSoAndBringsBackTheScanShown)
{
    for (const bool saved : {true, false}) {
        SCOPED_TRACE(saved ? "saved" : "not saved");
        const auto index = ScanIndexDatabase::defaultIndexPath();
        fs::remove_all(index);
        if (!saved)
            fs::create_directories(index); // no index can be written there
        Model model;
        scan(model);
        ASSERT_EQ(model.isScanUnsaved(), !saved);
        const auto before = *model.scanResult();
        const auto folder = childNamed(before.rootNode, QStringLiteral("a"));
        model.navigateInto(folder);
        model.setSelectedNode(childNamed(folder, QStringLiteral("two")));
        model.toggleDeletionSelection(childNamed(folder, QStringLiteral("one")));
        const auto indexBefore = saved ? test::readFile(index) : std::string();
        const auto bookmark = model.scanRootBookmarkData();
        for (int i = 0; i < 3000; ++i)
            test::writeFile(root / "many" / std::to_string(i), "x");

        model.scanStartupDisk();
        ASSERT_TRUE(model.isScanning());
        EXPECT_FALSE(model.scanResult().has_value()) << "the scan's progress is shown meanwhile";
        EXPECT_EQ(model.scanScope(), Model::ScanScope::startupDisk);
        model.cancelScan();
        ASSERT_TRUE(waitUntil([&] { return !model.isScanning(); }));
        EXPECT_EQ(model.error(), QStringLiteral("Scan was cancelled"));
        ASSERT_TRUE(model.scanResult().has_value());
        const auto& after = *model.scanResult();
        EXPECT_EQ(after.id, before.id) << "the same scan, no new one for the recent scans";
        EXPECT_EQ(after.totalFiles, 4);
        EXPECT_EQ(after.totalSize, before.totalSize);
        EXPECT_EQ(after.rootNode == before.rootNode, !saved) << "only a tree the index holds is let go of";
        EXPECT_EQ(model.scanScope(), Model::ScanScope::selectedFolder);
        EXPECT_EQ(model.scanRootBookmarkData(), bookmark) << "the recent scan's bookmark stays its own";
        ASSERT_NE(model.currentNode(), nullptr);
        EXPECT_EQ(model.currentNode()->path(), (root / "a").native());
        ASSERT_NE(model.selectedNode(), nullptr);
        EXPECT_EQ(model.selectedNode()->path(), (root / "a" / "two").native());
        ASSERT_EQ(model.selectedForDeletion().size(), 1);
        EXPECT_EQ(childNamed(model.currentNode(), QStringLiteral("one"))->id(),
                  *model.selectedForDeletion().begin());
        EXPECT_EQ(model.hasSavedIndex(), saved);
        if (saved) {
            EXPECT_EQ(test::readFile(index), indexBefore);
        }
        EXPECT_TRUE(waitUntil([] { return companionFiles("scan-").empty(); }))
            << "the cancelled run's worker takes its file away once it has stopped";
        fs::remove_all(root / "many");
    }

    Model fresh;
    fresh.scanFolder(root);
    fresh.cancelScan();
    ASSERT_TRUE(waitUntil([&] { return !fresh.isScanning(); }));
    EXPECT_EQ(fresh.error(), QStringLiteral("Scan was cancelled"));
    EXPECT_FALSE(fresh.scanResult().has_value());
}

// A scan of a home that holds the application's data folder meets its own index being written. The index
// it leaves, and so the tree a cancel brings back, a restart restores and a refresh reloads, holds that
// folder and every folder above it as `du` finds them once the index is in place.
TEST_F(DiskScannerViewModel, TheDataFolderInAScannedHomeReadsAsOnDiskAfterACancelARestartAndARefresh)
{
    brimvale::UserDefaults::standard().setBool(QStringLiteral("skipHiddenFiles"), false);
    const fs::path dataFolder = ScanIndexDatabase::defaultIndexPath().parent_path();
    ASSERT_EQ(dataFolder, home.dataHome() / "Brimvale");
    test::writeFile(dataFolder / "cleanup-history.json", std::string(40'000, 'h'));
    test::writeFile(home.home() / "Music" / "song", std::string(9'000, 's'));
    const std::vector<fs::path> chain{home.home(), home.home() / ".local", home.dataHome(), dataFolder};
    const auto expectAsOnDisk = [&](const Model& model, const char* when) {
        SCOPED_TRACE(when);
        ASSERT_TRUE(model.scanResult().has_value()) << model.error().value_or(QString()).toStdString();
        for (const auto& folder : chain) {
            FileNodePtr node = model.scanResult()->rootNode;
            for (const auto& name : folder.lexically_relative(home.home()))
                if (name != ".")
                    node = childNamed(node, QString::fromStdString(name.native()));
            ASSERT_NE(node, nullptr) << folder;
            EXPECT_EQ(node->size(), test::duBytes(folder).value_or(-1)) << folder;
        }
        EXPECT_EQ(model.scanResult()->totalSize, model.scanResult()->rootNode->size());
    };

    Model model;
    model.scanFolder(home.home());
    ASSERT_TRUE(waitUntil([&] { return !model.isScanning(); }));
    // A larger tree makes the next index larger than the one its walk meets.
    for (int i = 0; i < 3000; ++i)
        test::writeFile(home.home() / "Documents" / std::to_string(i), "x");
    model.scanFolder(home.home());
    ASSERT_TRUE(waitUntil([&] { return !model.isScanning(); }));
    expectAsOnDisk(model, "scanned");

    model.scanStartupDisk();
    model.cancelScan();
    ASSERT_TRUE(waitUntil([&] { return !model.isScanning(); }));
    expectAsOnDisk(model, "cancelled");

    Model restarted;
    restarted.restoreSavedScan();
    ASSERT_TRUE(waitUntil([&] { return !restarted.isScanning(); }));
    expectAsOnDisk(restarted, "restored");

    test::writeFile(home.home() / "Music" / "another", std::string(20'000, 'a'));
    restarted.navigateInto(childNamed(restarted.scanResult()->rootNode, QStringLiteral("Music")));
    restarted.refreshChangedFolders(true);
    ASSERT_TRUE(waitUntil([&] { return !restarted.isScanning(); }));
    expectAsOnDisk(restarted, "a folder refreshed");
    EXPECT_EQ(test::duBytes(home.home()), restarted.scanResult()->totalSize);
}

// After a scan the count is what changed once its walk had begun, for a first scan of a folder and for a
// rescan (which keeps the watch going through its walk); a cancelled rescan gives the count back as it was.
// A change made in a folder after the first scan's walk read it and before the folder's watch was in place
// counts too: here the watch of "b" is held back until the whole walk is done, and the change comes in
// between, whatever the speed of the machine.
TEST_F(DiskScannerViewModel, AScanCountsWhatChangedOnceItsWalkBeganAndACancelKeepsTheCount)
{
    for (int i = 0; i < 3000; ++i)
        test::writeFile(root / "many" / std::to_string(i), "x");
    Model model;
    std::promise<void> walked;
    const std::shared_future<void> walkDone = walked.get_future().share();
    model.changeTracker().setBeforeWatch([&root = root, walkDone](const fs::path& folder) {
        if (folder == root / "b")
            walkDone.wait();
    });
    // Lets the watch go on every way out of the test, before the model waits for the stream's thread.
    struct Release
    {
        std::promise<void>& promise;
        bool done = false;
        void operator()()
        {
            if (!std::exchange(done, true))
                promise.set_value();
        }
        ~Release() { (*this)(); }
    } release{walked};
    scan(model);
    test::writeFile(root / "b" / "four", "w");
    release();
    ASSERT_TRUE(waitUntil([&] { return model.changedFolderCount() == 1; }));
    EXPECT_EQ(model.changeTracker().dirty(), std::set<fs::path>{root / "b"}) << "nothing else changed";
    // From here on the scans below keep this watch, whole: every change reaches it.
    ASSERT_TRUE(waitUntil([&] { return model.changeTracker().coverage().watchedFolders == 4; }));

    const auto writeDuringTheWalk = [&](const fs::path& file) {
        auto written = std::make_shared<bool>(false);
        QObject::connect(&model, &Model::progressChanged, &model, [&model, file, written] {
            if (!*written && model.isScanning() && model.progress().filesScanned > 0) {
                test::writeFile(file, "w");
                *written = true;
            }
        });
        return written;
    };
    model.scanFolder(root);
    model.cancelScan();
    ASSERT_TRUE(waitUntil([&] { return !model.isScanning(); }));
    EXPECT_EQ(model.changeTracker().dirty(), std::set<fs::path>{root / "b"});

    const auto duringRescan = writeDuringTheWalk(root / "a" / "during");
    scan(model);
    ASSERT_TRUE(*duringRescan);
    EXPECT_TRUE(waitUntil([&] { return model.changedFolderCount() == 1; }));
    EXPECT_EQ(model.changeTracker().dirty(), std::set<fs::path>{root / "a"}) << "b was scanned again";
}

// A scan whose folder cannot be scanned says which folder and why, and brings back the scan shown before
// it, as a cancel does. Root reads every folder, so the model runs as an unprivileged user.
TEST_F(DiskScannerViewModel, AFailedScanNamesTheFolderAndWhyAndBringsBackTheScanShown)
{
    fs::create_directories(home.home() / "locked");
    test::runAsNobody({home.root()}, [&] {
        fs::permissions(home.home() / "locked", fs::perms::none);
        struct Case
        {
            fs::path folder;
            int error;
        };
        for (const auto& [folder, error] :
             {Case{home.home() / "locked", EACCES}, Case{home.home() / "missing", ENOENT}}) {
            SCOPED_TRACE(folder.native());
            Model model;
            scan(model);
            const auto before = *model.scanResult();
            model.navigateInto(childNamed(before.rootNode, QStringLiteral("b")));
            model.scanFolder(folder);
            ASSERT_TRUE(waitUntil([&] { return !model.isScanning(); }));
            EXPECT_EQ(model.error(), QStringLiteral("“%1” could not be scanned: %2.")
                                         .arg(QString::fromStdString(folder.native()),
                                              brimvale::SystemError(error).message()));
            ASSERT_TRUE(model.scanResult().has_value());
            EXPECT_EQ(model.scanResult()->id, before.id);
            ASSERT_NE(model.currentNode(), nullptr);
            EXPECT_EQ(model.currentNode()->path(), (root / "b").native());
            EXPECT_EQ(model.changeTracker().root(), root) << "the scan shown is still watched";
        }
        fs::permissions(home.home() / "locked", fs::perms::owner_all);
    });
}

TEST_F(DiskScannerViewModel, RestoreBringsTheTreeBackWithTheRootMarkedChanged)
{
    {
        Model first;
        scan(first);
    }
    Model model;
    model.restoreSavedScan();
    ASSERT_TRUE(model.isScanning());
    ASSERT_TRUE(waitUntil([&] { return !model.isScanning(); }));
    ASSERT_TRUE(model.scanResult().has_value());
    EXPECT_EQ(model.scanResult()->totalFiles, 4);
    EXPECT_EQ(model.changedFolderCount(), 1);
    EXPECT_TRUE(model.hasSavedIndex());
    EXPECT_TRUE(model.savedScanNotice()->startsWith(QStringLiteral("Saved snapshot from ")));
    EXPECT_EQ(model.scanScope(), Model::ScanScope::selectedFolder);

    // Without an index nothing happens and nothing is said.
    fs::remove(ScanIndexDatabase::defaultIndexPath());
    Model empty;
    empty.restoreSavedScan();
    EXPECT_FALSE(empty.isScanning());
    EXPECT_FALSE(empty.error().has_value());
}

TEST_F(DiskScannerViewModel, ADamagedSavedIndexAtStartSaysSoInPlainWordsAndStaysAsItIs)
{
    const auto index = ScanIndexDatabase::defaultIndexPath();
    const std::string damaged(8192, 'x');
    test::writeFile(index, damaged);
    Model model;
    model.restoreSavedScan();
    ASSERT_TRUE(waitUntil([&] { return !model.isScanning(); }));
    EXPECT_FALSE(model.scanResult().has_value());
    EXPECT_FALSE(model.hasSavedIndex());
    EXPECT_EQ(model.error(),
              QStringLiteral("The saved scan could not be read: %1 is damaged or unreadable (file "
                             "is not a database). It was left as it is; the next scan replaces it.")
                  .arg(QString::fromStdString(index.string())));
    EXPECT_EQ(test::readFile(index), damaged);
}

TEST_F(DiskScannerViewModel, ASavedIndexOfAnEarlierFormatGetsItsOwnNoticeAndStaysByteForByte)
{
    // The earlier format named every row by its whole path. Not damaged, only outdated: a notice, no error,
    // and the file as it was until a scan replaces it.
    const auto index = ScanIndexDatabase::defaultIndexPath();
    ScanIndexDatabase(index, true); // the file, then what an earlier version wrote in it
    {
        ScanIndexDatabase database(index, false);
        database.exec("DROP TABLE IF EXISTS nodes; DROP TABLE IF EXISTS meta; "
                      "PRAGMA user_version=0; CREATE TABLE nodes(path TEXT PRIMARY KEY,parent TEXT,name TEXT,"
                      "directory INTEGER,size INTEGER,logical INTEGER,modified REAL); "
                      "CREATE TABLE meta(key TEXT PRIMARY KEY,value TEXT); "
                      "INSERT INTO meta VALUES('root','/r'); "
                      "INSERT INTO nodes VALUES('/r','/','r',1,10,0,NULL),('/r/a','/r','a',0,10,10,NULL);");
    }
    const std::string before = test::readFile(index);
    Model model;
    model.restoreSavedScan();
    ASSERT_TRUE(waitUntil([&] { return !model.isScanning(); }));
    EXPECT_FALSE(model.error().has_value()) << model.error().value_or(QString()).toStdString();
    EXPECT_EQ(model.savedScanNotice(), QStringLiteral("The saved scan was made by an earlier version of "
                                                      "Brimvale. Scan again to replace it."));
    EXPECT_TRUE(model.isSavedScanOutdated());
    EXPECT_FALSE(model.scanResult().has_value());
    EXPECT_FALSE(model.hasSavedIndex());
    EXPECT_EQ(test::readFile(index), before);

    // The next scan replaces it, and its notice replaces the outdated one.
    scan(model);
    EXPECT_FALSE(model.isSavedScanOutdated());
    EXPECT_TRUE(model.hasSavedIndex());
    EXPECT_NE(test::readFile(index), before);
}

TEST_F(DiskScannerViewModel, TheRootFolderChosenAsAFolderIsTheStartupDiskScan)
{
    for (const char* chosen : {"/", "//.", "/tmp/.."}) {
        Model model;
        model.scanFolder(chosen);
        ASSERT_TRUE(model.isScanning());
        EXPECT_EQ(model.scanScope(), Model::ScanScope::startupDisk) << chosen;
        EXPECT_FALSE(model.scanRootBookmarkData().has_value()) << "the whole disk keeps no bookmark";
        // The disk itself is not walked here: the route is what counts.
        model.cancelScan();
        ASSERT_TRUE(waitUntil([&] { return !model.isScanning(); }));
    }
}

// A scan whose index cannot be written is shown as it is and says why; the index in place stays, nothing is
// read back from it, and any Refresh rescans the whole root, which saves it once it can.
TEST_F(DiskScannerViewModel, AScanThatCannotBeSavedIsShownAndRefreshSavesItWhole)
{
    const auto index = ScanIndexDatabase::defaultIndexPath();
    fs::create_directories(index);
    Model model;
    scan(model);
    EXPECT_FALSE(model.error().has_value()) << model.error()->toStdString();
    EXPECT_EQ(model.scanResult()->totalFiles, 4);
    EXPECT_FALSE(model.hasSavedIndex());
    EXPECT_TRUE(model.isScanUnsaved());
    EXPECT_EQ(model.savedScanNotice(),
              QStringLiteral("This scan could not be saved: Is a directory (%1). Refresh rescans the whole "
                             "folder.")
                  .arg(QString::fromStdString(index.string())));
    EXPECT_EQ(model.changedFolderCount(), 1) << "Refresh is offered at once";
    EXPECT_TRUE(fs::is_directory(index));
    EXPECT_TRUE(companionFiles("scan-").empty());

    // Current folder too rescans the whole root: there is no index to merge a folder into. The refresh
    // starts once the watch has reported the file written before it, which it then covers.
    fs::remove(index);
    model.changeTracker().takeDirty();
    test::writeFile(root / "b" / "four", "4");
    ASSERT_TRUE(waitUntil([&] { return model.changedFolderCount() == 1; }));
    model.navigateInto(childNamed(model.scanResult()->rootNode, QStringLiteral("a")));
    model.refreshChangedFolders(true);
    ASSERT_TRUE(waitUntil([&] { return !model.isScanning(); }));
    ASSERT_FALSE(model.error().has_value()) << model.error()->toStdString();
    EXPECT_EQ(model.scanResult()->totalFiles, 5);
    EXPECT_TRUE(model.hasSavedIndex());
    EXPECT_FALSE(model.isScanUnsaved());
    EXPECT_EQ(model.changedFolderCount(), 0);
    EXPECT_EQ(indexRows(index).size(), 8u);
}

// A Refresh whose changes the index has no room for (its volume at the free-space floor) still shows them:
// the whole tree is scanned again and shown as it is, the index left as it was.
TEST_F(DiskScannerViewModel, ARefreshTheIndexHasNoRoomForIsShownAndSaysSo)
{
    const auto index = ScanIndexDatabase::defaultIndexPath();
    QThreadPool::globalInstance()->waitForDone(); // the child starts its own work on the pool
    const auto outcome = test::inPrivateMountNamespace({index.parent_path()}, [&] {
        std::string failures;
        if (::mount("brimvale-small", index.parent_path().c_str(), "tmpfs", MS_REMOUNT, "size=512k") != 0)
            return std::string("the small volume could not be made");
        Model model;
        model.scanFolder(root);
        test::expectIn(failures, waitUntil([&] { return !model.isScanning(); }), "the scan did not end");
        test::expectIn(failures, model.hasSavedIndex(), "the first scan was not saved");
        const auto saved = test::readFile(index);
        // Fill the volume to below its floor.
        std::string filler;
        for (std::size_t free = brimvale::volumeCapacity(index.parent_path())->available; free > 8192;
             free = brimvale::volumeCapacity(index.parent_path())->available) {
            filler.append(free / 2, 'f');
            test::writeFile(index.parent_path() / "filler", filler);
        }
        test::writeFile(root / "a" / "new", std::string(20'000, 'n'));
        model.changeTracker().record(root / "a");
        model.refreshChangedFolders(false);
        test::expectIn(failures, waitUntil([&] { return !model.isScanning(); }), "the refresh did not end");
        test::expectIn(failures, !model.error(), "error: " + model.error().value_or("").toStdString());
        test::expectIn(failures,
                       model.scanResult() && childNamed(childNamed(model.scanResult()->rootNode, "a"), "new"),
                       "the change is not shown");
        test::expectIn(failures, model.isScanUnsaved() && !model.hasSavedIndex(), "the tree counts as saved");
        test::expectIn(failures,
                       model.savedScanNotice().value_or("").startsWith(
                           "This scan could not be saved: There is not enough free space on "),
                       "the notice is " + model.savedScanNotice().value_or("").toStdString());
        test::expectIn(failures, test::readFile(index) == saved, "the index changed");
        test::expectIn(failures, model.changedFolderCount() == 1, "Refresh is not offered again");
        return failures;
    });
    if (outcome.skipped)
        GTEST_SKIP() << outcome.failures;
    EXPECT_EQ(outcome.failures, "");
}

TEST_F(DiskScannerViewModel, RefreshUpdatesOnlyTheChangedFolderAndRemovesVanishedOnes)
{
    Model model;
    scan(model);
    test::writeFile(root / "a" / "one", std::string(9000, '1'));
    fs::remove_all(root / "b");
    // The refresh starts once the watch has reported these changes (b's removal records the root): none
    // is left to arrive after it. The folders named are what it refreshes.
    ASSERT_TRUE(waitUntil([&] { return model.changeTracker().dirty() == std::set<fs::path>{root}; }));
    model.changeTracker().takeDirty();
    model.changeTracker().record(root / "a");
    model.changeTracker().record(root / "b");
    model.refreshChangedFolders(false);
    ASSERT_TRUE(model.isRefreshingIndex());
    ASSERT_TRUE(waitUntil([&] { return !model.isScanning(); }));
    ASSERT_FALSE(model.error().has_value()) << model.error()->toStdString();
    const auto rootNode = model.scanResult()->rootNode;
    EXPECT_EQ(childNamed(rootNode, QStringLiteral("b")), nullptr);
    const auto a = childNamed(rootNode, QStringLiteral("a"));
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(childNamed(a, QStringLiteral("one"))->logicalSize(), 9000);
    EXPECT_EQ(model.savedScanNotice(),
              QStringLiteral("Updated 2 changed folders; other folders retain their previous scan."));
    EXPECT_TRUE(companionFiles("refresh-").empty());
    EXPECT_FALSE(model.isRefreshingIndex());

    // Nothing recorded: nothing to do.
    model.refreshChangedFolders(false);
    EXPECT_FALSE(model.isScanning());
}

// In a tree of thousands of items, two small changed folders are scanned alone and merged (the tree comes
// from the index: no scan time), and a changed folder holding most of the tree has the whole tree scanned.
TEST_F(DiskScannerViewModel, RefreshScansFewSmallFoldersAloneAndTheWholeTreeWhenThatCostsLess)
{
    for (int i = 0; i < 12'000; ++i)
        test::writeFile(root / "bulk" / ("f" + std::to_string(i)), "x");
    test::writeFile(root / "c" / "inner" / "file", "c");
    Model model;
    scan(model);
    ASSERT_TRUE(waitUntil([&] { return model.watchCoverage().totalFolders > 0; }, 10'000));
    // What the live watch recorded of the changes gives way to the folders named: the watch would record
    // the root for c, which holds every other folder.
    const auto refresh = [&](std::initializer_list<fs::path> folders) {
        ASSERT_TRUE(waitUntil([&] { return model.changedFolderCount() > 0; }, 10'000));
        waitUntil([] { return false; }, 1500);
        model.changeTracker().takeDirty();
        for (const auto& folder : folders)
            model.changeTracker().record(folder);
        model.refreshChangedFolders(false);
        ASSERT_TRUE(waitUntil([&] { return !model.isScanning(); }, 30'000));
        ASSERT_FALSE(model.error().has_value()) << model.error()->toStdString();
    };

    test::writeFile(root / "a" / "one", std::string(9000, '1'));
    fs::remove_all(root / "c");
    test::writeFile(root / "c", "now a file");
    refresh({root / "a", root / "c"});
    const auto& merged = *model.scanResult();
    EXPECT_EQ(merged.scanDuration, 0) << "read back from the index, not scanned whole";
    EXPECT_EQ(
        childNamed(childNamed(merged.rootNode, QStringLiteral("a")), QStringLiteral("one"))->logicalSize(),
        9000);
    EXPECT_EQ(childNamed(merged.rootNode, QStringLiteral("c")), nullptr) << "the folder's rows are gone";
    EXPECT_EQ(merged.totalFiles, 12'004);
    EXPECT_EQ(model.changedFolderCount(), 1) << "the root, to pick up the file that stands where c was";
    EXPECT_TRUE(companionFiles("refresh-").empty());

    test::writeFile(root / "bulk" / "late", "y");
    refresh({root / "bulk"});
    EXPECT_GT(model.scanResult()->scanDuration, 0) << "the whole tree scanned again";
    EXPECT_EQ(model.scanResult()->totalFiles, 12'006) << "c as a file now, and the late one";
    EXPECT_TRUE(companionFiles("refresh-").empty());
}

// A budget of one watch covers the root alone: the model publishes the coverage, a change in a folder
// beyond the budget is not recorded, and a refresh of the entire scan brings it in.
TEST_F(DiskScannerViewModel, APartlyWatchedScanSaysSoAndTheEntireRefreshBringsTheRestIn)
{
    Model model;
    model.changeTracker().setWatchBudget(
        std::make_shared<brimvale::InotifyWatchBudget>(brimvale::InotifyWatchBudget::Readings{
            [] { return std::optional<std::size_t>(4); }, [] { return std::optional<std::size_t>(0); }}));
    int coverageChanges = 0;
    QObject::connect(&model, &Model::watchCoverageChanged, &model, [&] { ++coverageChanges; });
    scan(model);
    ASSERT_TRUE(waitUntil([&] { return model.watchCoverage().totalFolders == 3; }));
    EXPECT_EQ(model.watchCoverage().watchedFolders, 1u);
    EXPECT_GE(coverageChanges, 1);

    test::writeFile(root / "b" / "unseen", std::string(2000, 'u'));
    waitUntil([] { return false; }, 1500);
    EXPECT_EQ(model.changedFolderCount(), 0);

    model.refreshEntireScan();
    ASSERT_TRUE(model.isRefreshingIndex());
    ASSERT_TRUE(waitUntil([&] { return !model.isScanning(); }));
    ASSERT_FALSE(model.error().has_value()) << model.error()->toStdString();
    EXPECT_EQ(model.scanResult()->totalFiles, 5);
    EXPECT_NE(
        childNamed(childNamed(model.scanResult()->rootNode, QStringLiteral("b")), QStringLiteral("unseen")),
        nullptr);
    EXPECT_EQ(model.savedScanNotice(),
              QStringLiteral("Updated 1 changed folder; other folders retain their previous scan."));

    model.forgetSavedIndex();
    ASSERT_TRUE(waitUntil([&] { return !model.hasSavedIndex(); }));
    EXPECT_FALSE(model.watchCoverage().isPartial());
    model.refreshEntireScan();
    EXPECT_FALSE(model.isScanning()) << "nothing is watched or refreshed once the index is forgotten";
}

// A chain of 20,000 folders below the scanned folder, removed from the bottom up as "rm -rf" removes it while
// the scan is watched: the event loop answers all along, the count says that one folder changed (the one
// that held the chain), the watches of the chain go with it, and a Refresh brings the tree to what is on
// disk.
TEST_F(DiskScannerViewModel, AChainOf20000FoldersRemovedFromAShellLeavesTheWindowAnsweringAndIsRefreshed)
{
    constexpr int depth = 20'000;
    const auto chain = root / "deep" / "chain";
    makeFolderChain(chain, depth, [](int fd, int level) {
        if (level % 1000 == 999)
            ::close(::openat(fd, "f", O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
    });
    const struct RemoveChain
    {
        fs::path top;
        ~RemoveChain()
        {
            removeFolderChain(top, depth);
            std::error_code ignored;
            fs::remove(top, ignored);
        }
    } removeChain{chain};
    Model model;
    scan(model);
    ASSERT_NE(model.changeTracker().stream(), nullptr);
    ASSERT_TRUE(model.changeTracker().stream()->waitUntilWatching(std::chrono::seconds(60)));
    ASSERT_EQ(model.changedFolderCount(), 0);

    // The longest the event loop goes without running a short timer while the chain goes and its changes
    // come in: a bound far above what a busy machine needs, far below the minutes the window once froze.
    QElapsedTimer sinceTick;
    qint64 longestGapMs = 0;
    QTimer ticks;
    QObject::connect(&ticks, &QTimer::timeout, &model,
                     [&] { longestGapMs = std::max(longestGapMs, sinceTick.restart()); });
    sinceTick.start();
    ticks.start(10);
    std::atomic<bool> removed{false};
    std::thread remover([&] {
        removeFolderChain(chain, depth);
        fs::remove(chain);
        removed = true;
    });
    const std::set<fs::path> deepAlone{root / "deep"};
    const bool settled =
        waitUntil([&] { return removed && model.changeTracker().dirty() == deepAlone; }, 120'000);
    remover.join();
    ticks.stop();
    ASSERT_TRUE(settled) << model.changedFolderCount();
    EXPECT_LT(longestGapMs, 5'000);
    EXPECT_EQ(model.changedFolderCount(), 1);
    EXPECT_TRUE(waitUntil([&] {
        return model.watchCoverage() == brimvale::FileSystemEventStream::Coverage{4, 4, {}};
    })) << model.watchCoverage().watchedFolders
        << " of " << model.watchCoverage().totalFolders;

    model.refreshChangedFolders(false);
    ASSERT_TRUE(waitUntil([&] { return !model.isScanning(); }));
    ASSERT_FALSE(model.error().has_value()) << model.error()->toStdString();
    const auto deep = childNamed(model.scanResult()->rootNode, QStringLiteral("deep"));
    ASSERT_NE(deep, nullptr);
    EXPECT_TRUE(deep->children().empty());
    EXPECT_EQ(model.scanResult()->rootNode->size(), test::duBytes(root).value_or(-1));
    EXPECT_EQ(model.changedFolderCount(), 0);
}

// A cancelled refresh says that it did not finish. One of changed folders keeps the tree shown (it never let
// go of it) and records its folders again; one of the entire scan lets go of the tree while the whole tree
// is scanned and, cancelled, reads the same scan back from the index, at the folder shown.
TEST_F(DiskScannerViewModel, ACancelledRefreshRecordsItsFoldersAgainAndKeepsTheTreeShown)
{
    const QString cancelledRefresh = QStringLiteral("Refresh did not finish: The operation was cancelled.");
    Model model;
    scan(model);
    for (int i = 0; i < 3000; ++i)
        test::writeFile(root / "a" / ("new" + std::to_string(i)), "x");
    auto before = *model.scanResult();
    model.navigateInto(childNamed(before.rootNode, QStringLiteral("a")));

    model.changeTracker().record(root / "a");
    model.changeTracker().record(root / "b");
    model.refreshChangedFolders(false);
    EXPECT_EQ(model.changedFolderCount(), 0);
    EXPECT_EQ(model.scanResult()->rootNode, before.rootNode) << "the tree stays on screen while it runs";
    model.cancelScan();
    ASSERT_TRUE(waitUntil([&] { return !model.isScanning(); }));
    EXPECT_EQ(model.error(), cancelledRefresh);
    model.setError(std::nullopt);
    EXPECT_EQ(model.scanResult()->rootNode, before.rootNode);
    EXPECT_EQ(model.currentNode()->path(), (root / "a").native());
    EXPECT_EQ(model.changedFolderCount(), 2);
    EXPECT_TRUE(waitUntil([] { return companionFiles("refresh-").empty(); }))
        << "the cancelled run's worker takes its file away once it has stopped";

    const std::weak_ptr<brimvale::FileNode> oldTree = std::exchange(before.rootNode, nullptr);
    model.refreshEntireScan();
    // Cancelled before the main thread takes in anything of the rescan, however quick the rescan is.
    model.cancelScan();
    ASSERT_TRUE(waitUntil([&] { return !model.isScanning(); }));
    EXPECT_EQ(model.error(), cancelledRefresh);
    // Let go of as the rescan started, freed beside the main thread: what comes back is read from the index.
    EXPECT_TRUE(waitUntil([&] { return oldTree.expired(); }))
        << "no second tree beside the one the rescan builds";
    ASSERT_TRUE(model.scanResult().has_value()) << "the old tree comes back";
    const auto& after = *model.scanResult();
    EXPECT_EQ(after.totalFiles, 4);
    EXPECT_EQ(after.totalSize, before.totalSize);
    EXPECT_EQ(after.id, before.id) << "the same scan, not a new one for the recent scans";
    EXPECT_EQ(after.scanDate, before.scanDate);
    ASSERT_NE(model.currentNode(), nullptr);
    EXPECT_EQ(model.currentNode()->path(), (root / "a").native()) << "the folder shown stays";
    EXPECT_EQ(model.changedFolderCount(), 1) << "the root";
    EXPECT_TRUE(waitUntil([] { return companionFiles("refresh-").empty(); }))
        << "the cancelled run's worker takes its file away once it has stopped";
}

// After a refresh the folder shown is shown again, in the new tree, with its selected row; a folder that
// went gives way to its nearest remaining ancestor. So for a refresh of a few folders (merged into the
// index) and for one that scans the whole tree.
TEST_F(DiskScannerViewModel, RefreshKeepsTheFolderShownAndItsSelection)
{
    test::writeFile(root / "a" / "sub" / "deep" / "file", "d");
    Model model;
    scan(model);
    const auto show = [&](const fs::path& folder, const fs::path& selected) {
        model.navigateInto(brimvale::diskmodel::nodeAt(model.scanResult()->rootNode, folder.native()));
        ASSERT_EQ(model.currentNode()->path(), folder.native());
        model.setSelectedNode(brimvale::diskmodel::nodeAt(model.scanResult()->rootNode, selected.native()));
        ASSERT_NE(model.selectedNode(), nullptr);
    };
    const auto refresh = [&](bool entire) {
        const auto before = model.scanResult()->rootNode;
        if (entire)
            model.refreshEntireScan();
        else
            model.refreshChangedFolders(false);
        ASSERT_TRUE(waitUntil([&] { return !model.isScanning(); }));
        ASSERT_FALSE(model.error().has_value()) << model.error()->toStdString();
        ASSERT_NE(model.scanResult()->rootNode, before) << "a new tree";
    };

    for (const bool entire : {false, true}) {
        SCOPED_TRACE(entire ? "entire scan" : "changed folder");
        show(root / "a", root / "a" / "two");
        test::writeFile(root / "a" / "one", std::string(entire ? 4000 : 5000, '1'));
        model.changeTracker().record(root / "a");
        refresh(entire);
        EXPECT_EQ(model.scanResult()->scanDuration > 0, entire) << "merged, or scanned whole";
        ASSERT_NE(model.currentNode(), nullptr);
        EXPECT_EQ(model.currentNode()->path(), (root / "a").native());
        ASSERT_NE(model.selectedNode(), nullptr);
        EXPECT_EQ(model.selectedNode()->path(), (root / "a" / "two").native());
        EXPECT_EQ(model.navigationStack().front()->parent(), model.scanResult()->rootNode)
            << "the stack is made of the new tree's nodes";
        EXPECT_EQ(childNamed(model.currentNode(), QStringLiteral("one"))->logicalSize(),
                  entire ? 4000 : 5000);
    }

    show(root / "a" / "sub" / "deep", root / "a" / "sub" / "deep" / "file");
    fs::remove_all(root / "a" / "sub");
    model.changeTracker().record(root / "a");
    refresh(false);
    EXPECT_EQ(model.currentNode()->path(), (root / "a").native()) << "the nearest remaining ancestor";
    EXPECT_EQ(model.selectedNode(), nullptr);
}

TEST_F(DiskScannerViewModel, ForgetRemovesTheIndexAndKeepsTheTree)
{
    Model model;
    scan(model);
    model.forgetSavedIndex();
    ASSERT_TRUE(waitUntil([&] { return !model.hasSavedIndex(); }));
    EXPECT_FALSE(fs::exists(ScanIndexDatabase::defaultIndexPath()));
    EXPECT_TRUE(model.scanResult().has_value());
    EXPECT_EQ(model.changedFolderCount(), 0);
    EXPECT_EQ(
        model.savedScanNotice(),
        QStringLiteral("Saved index removed. The current in-memory scan and your files were preserved."));
}

TEST_F(DiskScannerViewModel, NavigationIsThePathFromTheRoot)
{
    test::writeFile(root / "a" / "deep" / "file", "x");
    Model model;
    scan(model);
    const auto rootNode = model.scanResult()->rootNode;
    const auto a = childNamed(rootNode, QStringLiteral("a"));
    const auto deep = childNamed(a, QStringLiteral("deep"));
    model.navigateInto(childNamed(rootNode, QStringLiteral("top"))); // a file: nothing
    EXPECT_TRUE(model.navigationStack().empty());
    model.navigateInto(deep);
    ASSERT_EQ(model.navigationStack().size(), 2u);
    EXPECT_EQ(model.navigationStack()[0], a);
    EXPECT_EQ(model.currentNode(), deep);
    model.navigateInto(deep); // the folder shown: nothing changes
    EXPECT_EQ(model.navigationStack().size(), 2u);
    model.navigateBack();
    EXPECT_EQ(model.currentNode(), a);
    EXPECT_EQ(model.selectedNode(), deep);
    model.navigateBack();
    EXPECT_EQ(model.selectedNode(), a);
    model.navigateBack();
    EXPECT_EQ(model.currentNode(), rootNode);
    EXPECT_EQ(model.selectedNode(), a) << "at the root, back changes nothing";
    model.navigateInto(deep);
    EXPECT_EQ(model.selectedNode(), nullptr);
    model.navigateToRoot();
    EXPECT_EQ(model.currentNode(), rootNode);
    EXPECT_EQ(model.selectedNode(), a);
}

TEST_F(DiskScannerViewModel, MarkingRefusesTheRootAggregatesAndProtectedFolders)
{
    test::writeFile(home.home() / ".ssh" / "id", "key");
    Model model;
    model.scanFolder(home.home());
    ASSERT_TRUE(waitUntil([&] { return !model.isScanning(); }));
    const auto rootNode = model.scanResult()->rootNode;
    model.toggleDeletionSelection(rootNode);
    EXPECT_TRUE(model.selectedForDeletion().isEmpty());

    const auto top = childNamed(childNamed(rootNode, QStringLiteral("tree")), QStringLiteral("top"));
    ASSERT_NE(top, nullptr);
    model.toggleDeletionSelection(top);
    EXPECT_TRUE(model.selectedForDeletion().contains(top->id()));
    model.toggleDeletionSelection(top);
    EXPECT_TRUE(model.selectedForDeletion().isEmpty());

    const auto aggregate = brimvale::FileNode::makeAggregate(root.string(), QStringLiteral("Other"), 10, 2);
    EXPECT_FALSE(model.canSelectForDeletion(*aggregate));

    const auto protectedFile = brimvale::FileNode::makeFile((home.home() / ".ssh" / "id").string(), 3, 3, {});
    EXPECT_FALSE(model.canSelectForDeletion(*protectedFile));

    // A symbolic link is never offered alone (the deletion service refuses it); the folder holding it is.
    fs::create_symlink("top", root / "link");
    model.refreshEntireScan();
    ASSERT_TRUE(waitUntil([&] { return !model.isScanning(); }));
    const auto tree = childNamed(model.scanResult()->rootNode, QStringLiteral("tree"));
    const auto link = childNamed(tree, QStringLiteral("link"));
    ASSERT_NE(link, nullptr);
    EXPECT_TRUE(link->isSymbolicLink());
    EXPECT_FALSE(model.canSelectForDeletion(*link));
    EXPECT_TRUE(model.canSelectForDeletion(*tree));
}

// Many rows marked at once are checked against the deletion service's rules read once: the result is the
// same as asking for each node on its own.
TEST_F(DiskScannerViewModel, MarkingManyNodesAtOnceTakesExactlyWhatMarkingEachWould)
{
    test::writeFile(home.home() / ".ssh" / "id", "key");
    test::writeFile(home.home() / ".ssh" / "keys" / "old", "key");
    for (int i = 0; i < 20; ++i)
        test::writeFile(root / "c" / ("file" + std::to_string(i)), "x");
    brimvale::UserDefaults::standard().setBool(QStringLiteral("skipHiddenFiles"), false);
    Model model;
    model.scanFolder(home.home());
    ASSERT_TRUE(waitUntil([&] { return !model.isScanning(); }));
    ASSERT_TRUE(model.scanResult().has_value());

    QList<FileNodePtr> every;
    std::vector<FileNodePtr> stack{model.scanResult()->rootNode};
    while (!stack.empty()) {
        const auto node = stack.back();
        stack.pop_back();
        every.append(node);
        for (const auto& child : node->children())
            stack.push_back(child);
    }
    every.append(brimvale::FileNode::makeAggregate(root.string(), QStringLiteral("Other"), 10, 2));
    every.append(nullptr);

    QList<FileNodePtr> oneByOne;
    for (const auto& node : every)
        if (node && model.canSelectForDeletion(*node))
            oneByOne.append(node);
    const auto atOnce = model.selectableForDeletion(every);
    EXPECT_EQ(atOnce, oneByOne);
    int protectedNodes = 0;
    int inC = 0;
    for (const auto& node : every) {
        if (!node)
            continue;
        if (node->path().find("/.ssh") != std::string::npos) {
            ++protectedNodes;
            EXPECT_FALSE(atOnce.contains(node)) << node->path();
        }
        if (node->path().starts_with((root / "c" / "").native())) {
            ++inC;
            EXPECT_TRUE(atOnce.contains(node)) << node->path();
        }
    }
    EXPECT_EQ(protectedNodes, 4);
    EXPECT_EQ(inC, 20);
    EXPECT_FALSE(atOnce.contains(model.scanResult()->rootNode));
}

TEST_F(DiskScannerViewModel, DeletingPatchesTheTreeAndAnItemGoneMeanwhileLeavesItAndItsMark)
{
    Model model;
    scan(model);
    const auto rootNode = model.scanResult()->rootNode;
    const auto a = childNamed(rootNode, QStringLiteral("a"));
    const auto one = childNamed(a, QStringLiteral("one"));
    const auto three = childNamed(childNamed(rootNode, QStringLiteral("b")), QStringLiteral("three"));
    const auto sizeBefore = rootNode->size();
    const auto aBefore = a->size();
    model.toggleDeletionSelection(one);
    model.toggleDeletionSelection(three);
    const auto items = reviewItems(model);
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0].reason, QStringLiteral("Manually selected in disk analysis"));
    EXPECT_EQ(items[0].risk, QStringLiteral("Review"));

    const auto threeSize = three->size();
    fs::remove(root / "b" / "three"); // gone before the deletion runs: that item fails, and leaves the tree
    std::optional<int> deleted;
    QObject::connect(&model, &Model::deletionFinished, &model, [&](int count) { deleted = count; });
    model.navigateInto(a);
    model.deleteSelected(false);
    ASSERT_TRUE(waitUntil([&] { return deleted.has_value(); }));
    EXPECT_EQ(*deleted, 1);
    EXPECT_FALSE(model.isDeleting());
    EXPECT_EQ(childNamed(a, QStringLiteral("one")), nullptr);
    EXPECT_EQ(a->size(), aBefore - one->size());
    EXPECT_TRUE(model.navigationStack().empty());
    ASSERT_TRUE(waitUntil([&] {
        return childNamed(childNamed(model.scanResult()->rootNode, QStringLiteral("b")),
                          QStringLiteral("three")) == nullptr;
    })) << "a failed item that is gone is no longer listed";
    EXPECT_EQ(model.scanResult()->rootNode->size(), sizeBefore - one->size() - threeSize);
    EXPECT_EQ(model.scanResult()->totalFiles, 2);
    EXPECT_TRUE(model.selectedForDeletion().isEmpty()) << "nor marked";
    ASSERT_TRUE(model.error().has_value());
    EXPECT_TRUE(model.error()->startsWith(QStringLiteral("three: "))) << model.error()->toStdString();
    EXPECT_FALSE(model.error()->contains(QLatin1Char('\n')));
    EXPECT_FALSE(fs::exists(root / "a" / "one"));
    EXPECT_TRUE(fs::exists(home.dataHome() / "Trash" / "files" / "one"));
}

TEST_F(DiskScannerViewModel, ADeletedItemDoesNotComeBackWhenItsFolderIsReloaded)
{
    // More files than the budget would keep are not needed: a folder with a summary node is reloaded from
    // the index when entered, so the index must have lost the deleted rows.
    Model model;
    scan(model);
    const auto rootNode = model.scanResult()->rootNode;
    const auto a = childNamed(rootNode, QStringLiteral("a"));
    model.toggleDeletionSelection(childNamed(a, QStringLiteral("two")));
    bool finished = false;
    QObject::connect(&model, &Model::deletionFinished, &model, [&](int) { finished = true; });
    model.deleteSelected(true);
    ASSERT_TRUE(waitUntil([&] { return finished; }));

    const auto rows = indexRowsByPath(ScanIndexDatabase::defaultIndexPath());
    EXPECT_EQ(rows.count((root / "a" / "two").string()), 0u);
    EXPECT_EQ(rows.at((root / "a").string()).size, a->size());
}

TEST_F(DiskScannerViewModel, AnUnreadableEntryFailsARefreshOnlyWhenTheIndexKnewWhatIsBelowIt)
{
    // Root reads every folder, so the model runs as an unprivileged user.
    test::writeFile(root / "a" / "locked" / "secret", std::string(4000, 's'));
    test::runAsNobody({home.root()}, [&] {
        Model model;
        scan(model);

        // The index holds rows below "locked": refreshing "a" while it cannot be read would lose them.
        fs::permissions(root / "a" / "locked", fs::perms::none);
        model.changeTracker().record(root / "a");
        model.refreshChangedFolders(false);
        ASSERT_TRUE(waitUntil([&] { return !model.isScanning(); }));
        ASSERT_TRUE(model.error().has_value());
        EXPECT_EQ(*model.error(),
                  QStringLiteral("Refresh did not finish: Scan index: The changed folder could not be "
                                 "fully read. Its previous index was preserved."));
        EXPECT_EQ(model.changedFolderCount(), 1);

        // A folder that was never readable has nothing to lose: the refresh merges it with its error.
        fs::permissions(root / "a" / "locked", fs::perms::owner_all);
        fs::remove_all(root / "a" / "locked");
        fs::create_directories(root / "b" / "never");
        fs::permissions(root / "b" / "never", fs::perms::none);
        model.setError(std::nullopt);
        model.changeTracker().takeDirty();
        model.changeTracker().record(root / "b");
        model.refreshChangedFolders(false);
        ASSERT_TRUE(waitUntil([&] { return !model.isScanning(); }));
        EXPECT_FALSE(model.error().has_value()) << model.error()->toStdString();
        fs::permissions(root / "b" / "never", fs::perms::owner_all);
    });
}

TEST(DiskScannerViewModelOptions, AWholeDiskRefreshLeavesOutWhatTheScanLeftOut)
{
    brimvale::StartupDisk disk;
    disk.excludedPathPrefixes = {"/proc", "/run", "/media/usb"};
    const auto options = brimvale::diskmodel::startupDiskOptions(disk);
    EXPECT_EQ(brimvale::diskmodel::foldersTheScanCovers({"/run/user/1000", "/home/x", "/media/usb/photos/",
                                                         "/media/usb", "/media/usb2", "/", "/proc"},
                                                        options),
              (std::vector<fs::path>{"/home/x", "/media/usb2", "/"}));
    EXPECT_EQ(
        brimvale::diskmodel::foldersTheScanCovers({"/run/x"}, brimvale::diskmodel::folderOptions(false)),
        (std::vector<fs::path>{"/run/x"}));
}

TEST_F(DiskScannerViewModel, AFolderThatCannotBeLookedAtIsNotTakenForGone)
{
    // Root looks into every folder, so the model runs as an unprivileged user.
    test::writeFile(root / "a" / "inner" / "kept", std::string(4000, 'k'));
    test::runAsNobody({home.root()}, [&] {
        Model model;
        scan(model);

        // "a" can no longer be searched: whether "a/inner" is still there cannot be told.
        fs::permissions(root / "a", fs::perms::none);
        model.changeTracker().record(root / "a" / "inner");
        model.refreshChangedFolders(false);
        ASSERT_TRUE(waitUntil([&] { return !model.isScanning(); }));
        fs::permissions(root / "a", fs::perms::owner_all);
        ASSERT_TRUE(model.error().has_value()) << "the refresh reported success";
        EXPECT_EQ(*model.error(),
                  QStringLiteral("Refresh did not finish: ") + brimvale::SystemError(EACCES).message());
        EXPECT_EQ(model.changedFolderCount(), 1);
        EXPECT_EQ(indexRowsByPath(ScanIndexDatabase::defaultIndexPath())
                      .count((root / "a" / "inner" / "kept").string()),
                  1u);
    });
}

namespace {

void drainWorkers()
{
    QThreadPool::globalInstance()->waitForDone();
    QCoreApplication::processEvents();
}

} // namespace

TEST_F(DiskScannerViewModel, AFolderReloadMeetingADeletionDoesNotBringTheDeletedItemBack)
{
    writeIndexWithSummary(root, 50'100);
    Model model;
    model.restoreSavedScan();
    ASSERT_TRUE(waitUntil([&] { return !model.isScanning(); }));
    ASSERT_TRUE(model.scanResult().has_value()) << model.error().value_or(QString()).toStdString();
    const auto big = childNamed(model.scanResult()->rootNode, QStringLiteral("big"));
    ASSERT_NE(big, nullptr);
    ASSERT_TRUE(std::any_of(big->children().begin(), big->children().end(),
                            [](const FileNodePtr& child) { return child->isAggregate(); }));
    model.toggleDeletionSelection(childNamed(big, QStringLiteral("victim")));
    ASSERT_EQ(model.selectedForDeletion().size(), 1);

    // Entering "big" reloads it from the index while the deletion runs; the reload read the index before
    // the deletion took the item out of it.
    model.navigateInto(big);
    std::optional<int> deleted;
    QObject::connect(&model, &Model::deletionFinished, &model, [&](int count) { deleted = count; });
    model.deleteSelected(false);
    ASSERT_TRUE(waitUntil([&] { return deleted.has_value(); }));
    drainWorkers();
    EXPECT_EQ(*deleted, 1);
    EXPECT_FALSE(fs::exists(root / "big" / "victim"));
    EXPECT_EQ(childNamed(big, QStringLiteral("victim")), nullptr) << "the deleted file is still on screen";
}

TEST_F(DiskScannerViewModel, DestroyingTheModelWhileItsWorkRunsIsSafe)
{
    for (int i = 0; i < 2000; ++i)
        test::writeFile(root / "many" / std::to_string(i), "x");
    const auto scanned = [&] {
        auto model = std::make_unique<Model>();
        model->scanFolder(root);
        EXPECT_TRUE(waitUntil([&] { return !model->isScanning(); }));
        return model;
    };

    {
        auto model = std::make_unique<Model>();
        model->scanFolder(root);
        model.reset();
        drainWorkers();
    }
    {
        auto model = scanned();
        model->changeTracker().record(root / "many");
        model->refreshChangedFolders(false);
        model.reset();
        drainWorkers();
        EXPECT_TRUE(companionFiles("refresh-").empty());
    }
    {
        auto model = scanned();
        model->toggleDeletionSelection(childNamed(model->scanResult()->rootNode, QStringLiteral("top")));
        model->deleteSelected(true);
        model.reset();
        drainWorkers();
        EXPECT_FALSE(fs::exists(root / "top")) << "a deletion that began is carried out";
    }
    {
        auto model = std::make_unique<Model>();
        model->restoreSavedScan();
        model.reset();
        drainWorkers();
    }
    {
        auto model = scanned();
        model->forgetSavedIndex();
        model.reset();
        drainWorkers();
    }
    {
        writeIndexWithSummary(root, 50'100);
        auto model = std::make_unique<Model>();
        model->restoreSavedScan();
        ASSERT_TRUE(waitUntil([&] { return !model->isScanning(); }));
        model->navigateInto(childNamed(model->scanResult()->rootNode, QStringLiteral("big")));
        model.reset();
        drainWorkers();
    }
}

TEST_F(DiskScannerViewModel, ItemsRemovedElsewhereLeaveTheTreeTheMarksAndTheIndex)
{
    Model model;
    scan(model);
    const auto tree = model.scanResult()->rootNode;
    const auto a = childNamed(tree, "a");
    const auto b = childNamed(tree, "b");
    model.navigateInto(b);
    model.toggleDeletionSelection(childNamed(b, "three"));
    model.toggleDeletionSelection(childNamed(tree, "top"));
    const QUuid id = model.scanResult()->id;
    int published = 0;
    QObject::connect(&model, &Model::scanResultChanged, &model, [&] { ++published; });

    // A file of one folder and a whole other folder went elsewhere; paths outside the tree, and the root
    // itself, are no part of it.
    fs::remove(root / "a" / "two");
    fs::remove_all(root / "b");
    model.removeDeletedItems({root / "a" / "two", root / "b/", home.home() / "elsewhere", root, "/tree"});
    const auto& result = *model.scanResult();
    EXPECT_EQ(result.id, id);
    EXPECT_EQ(result.totalFiles, 2);
    EXPECT_EQ(result.totalDirectories, 2);
    EXPECT_EQ(result.totalSize, tree->size());
    EXPECT_EQ(childNamed(tree, "b"), nullptr);
    EXPECT_EQ(a->children().size(), 1u);
    EXPECT_TRUE(model.navigationStack().empty()) << "the folder shown went away";
    EXPECT_EQ(model.selectedForDeletion().size(), 1) << "only the mark of what is still there";
    EXPECT_EQ(published, 1);

    // Nothing in the tree: nothing republished. The index forgets the removed items too.
    model.removeDeletedItems({home.home() / "elsewhere"});
    EXPECT_EQ(published, 1);
    ASSERT_TRUE(waitUntil([&] { return published == 2; })) << "the volume figures are read again";
    QThreadPool::globalInstance()->waitForDone();
    std::int64_t left = 0;
    for (const auto& [path, row] : indexRowsByPath(ScanIndexDatabase::defaultIndexPath()))
        left += path == (root / "a" / "two").string() || path == (root / "b").string() ||
                path.starts_with((root / "b").string() + "/");
    EXPECT_EQ(left, 0);
}

namespace {

/// The rows the saved index holds for `path`.
std::int64_t indexRowsAt(const fs::path& path)
{
    std::int64_t rows = 0;
    for (const auto& row : indexRows(ScanIndexDatabase::defaultIndexPath()))
        rows += row.path == path.string();
    return rows;
}

} // namespace

// Another screen's deletion that arrives while Disk Space refreshes or restores: the tree that run brings
// was read before the items went (the file stays on disk here, as if it went after the refresh read its
// folder) and must not put them back, nor may the index keep them.
TEST_F(DiskScannerViewModel, ItemsRemovedElsewhereDuringARefreshOrRestoreStayOut)
{
    for (const bool restore : {false, true}) {
        SCOPED_TRACE(restore ? "restore" : "refresh");
        test::writeFile(root / "a" / "two", std::string(3000, '2'));
        auto model = std::make_unique<Model>();
        scan(*model);
        if (restore) {
            model = std::make_unique<Model>();
            model->restoreSavedScan();
        } else {
            model->refreshChangedFolders(true);
        }
        ASSERT_TRUE(model->isScanning());
        model->removeDeletedItems({root / "a" / "two"});
        ASSERT_TRUE(waitUntil([&] { return !model->isScanning(); }));
        drainWorkers();
        ASSERT_TRUE(model->scanResult().has_value()) << model->error().value_or(QString()).toStdString();
        const auto a = childNamed(model->scanResult()->rootNode, QStringLiteral("a"));
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(childNamed(a, QStringLiteral("two")), nullptr);
        EXPECT_EQ(model->scanResult()->totalFiles, 3);
        EXPECT_EQ(model->scanResult()->totalSize, model->scanResult()->rootNode->size());
        EXPECT_EQ(indexRowsAt(root / "a" / "two"), 0);
    }
}

// A folder reload reads the index off the main thread; a removal from elsewhere that takes an item out of
// the index meanwhile (one folded into the folder's summary node, which the tree patch cannot reach) must
// not be undone by it, whichever starts first. The folder is still reloaded, from the index without it.
TEST_F(DiskScannerViewModel, AFolderReloadRacingARemovalFromElsewhereDoesNotBringItBack)
{
    for (const bool removalFirst : {false, true}) {
        SCOPED_TRACE(removalFirst ? "removal first" : "reload first");
        fs::remove(ScanIndexDatabase::defaultIndexPath());
        writeIndexWithSummary(root, 50'100);
        Model model;
        model.restoreSavedScan();
        ASSERT_TRUE(waitUntil([&] { return !model.isScanning(); }));
        ASSERT_TRUE(model.scanResult().has_value()) << model.error().value_or(QString()).toStdString();
        const auto big = childNamed(model.scanResult()->rootNode, QStringLiteral("big"));
        ASSERT_NE(big, nullptr);
        ASSERT_EQ(big->countFilesAndDirectories().first, 50'101);
        QSet<QString> shown;
        for (const auto& child : big->children())
            shown.insert(child->name());
        int folded = 0;
        while (shown.contains(QStringLiteral("small%1").arg(folded)))
            ++folded;
        ASSERT_LT(folded, 50'100);
        const auto gone = root / "big" / ("small" + std::to_string(folded));

        int reloaded = 0;
        const auto count = [&] { ++reloaded; };
        if (removalFirst) {
            model.removeDeletedItems({gone});
            model.navigateInto(big);
        } else {
            model.navigateInto(big);
            model.removeDeletedItems({gone});
        }
        // A reload that lands republishes the folder shown.
        const auto connection = QObject::connect(&model, &Model::navigationStackChanged, &model, count);
        ASSERT_TRUE(waitUntil([&] { return reloaded > 0; })) << "the folder is reloaded all the same";
        drainWorkers();
        QObject::disconnect(connection);
        EXPECT_EQ(big->countFilesAndDirectories().first, 50'100);
        EXPECT_EQ(indexRowsAt(gone), 0);
    }
}

TEST_F(DiskScannerViewModel, AFileHeldInItsFoldersSummaryAndRemovedElsewhereLeavesTheSummary)
{
    // Another screen (System Cleanup, Duplicates, an AI clean-up) removes a file that the tree holds only in
    // its folder's summary: the summary loses it, its count and its size from its index row, and so do the
    // folder, every folder above it and the totals; "Items" of the folder follows.
    writeIndexWithSummary(root, 50'100);
    Model model;
    model.restoreSavedScan();
    ASSERT_TRUE(waitUntil([&] { return !model.isScanning(); }));
    ASSERT_TRUE(model.scanResult().has_value()) << model.error().value_or(QString()).toStdString();
    const FileNodePtr tree = model.scanResult()->rootNode;
    const FileNodePtr big = childNamed(tree, "big");
    ASSERT_TRUE(big);
    const auto summaryOf = [&] {
        for (const auto& child : big->children())
            if (child->isAggregate())
                return child;
        return FileNodePtr();
    };
    ASSERT_TRUE(summaryOf());
    ASSERT_EQ(summaryOf()->representedFileCount(), 101) << "the files the load left out";
    ASSERT_EQ(big->itemCount(), 50'101);
    const auto before = *model.scanResult();
    const std::int64_t bigSize = big->size();
    int published = 0;
    QObject::connect(&model, &Model::scanResultChanged, &model, [&] { ++published; });

    const fs::path folded = root / "big" / "small50050";
    model.removeDeletedItems({folded});
    ASSERT_TRUE(waitUntil([&] { return published >= 1; }));
    ASSERT_TRUE(summaryOf());
    EXPECT_EQ(summaryOf()->representedFileCount(), 100);
    EXPECT_EQ(summaryOf()->size(), 100) << "its index row's size";
    EXPECT_EQ(big->size(), bigSize - 1);
    EXPECT_EQ(big->itemCount(), 50'100);
    EXPECT_EQ(model.scanResult()->totalSize, before.totalSize - 1);
    EXPECT_EQ(model.scanResult()->totalFiles, before.totalFiles - 1);
    EXPECT_EQ(model.scanResult()->id, before.id);
    EXPECT_EQ(indexRowsAt(folded), 0);
}

TEST_F(DiskScannerViewModel, RemovingTheNameThatCountsAFileLetsAnotherNameCountIt)
{
    // A file with two names in two folders counts in the first; once that name goes (deleted here, or by
    // another screen), the other name counts it: every folder then has the size `du -B1` gives it. The
    // saved index tells which names the file has; once it is forgotten, the tree's own names do.
    if (test::duFolderSizes(root).empty())
        GTEST_SKIP() << "du cannot be run here";
    struct Case
    {
        bool here;
        bool indexed;
    };
    for (const auto [here, indexed] :
         {Case{true, true}, Case{false, true}, Case{true, false}, Case{false, false}}) {
        SCOPED_TRACE(here ? "deleted on this screen" : "removed by another screen");
        SCOPED_TRACE(indexed ? "with the saved index" : "without a saved index");
        fs::remove_all(root);
        test::writeFile(root / "a" / "x", std::string(80'000, 'x'));
        fs::create_directories(root / "b");
        fs::create_hard_link(root / "a" / "x", root / "b" / "x");
        Model model;
        scan(model);
        if (!indexed) {
            model.forgetSavedIndex();
            ASSERT_TRUE(waitUntil([&] { return !model.hasSavedIndex(); }));
        }
        const FileNodePtr tree = model.scanResult()->rootNode;
        const FileNodePtr a = childNamed(tree, "a");
        const FileNodePtr b = childNamed(tree, "b");
        ASSERT_TRUE(a && b);
        const FileNodePtr other = childNamed(b, "x");
        ASSERT_TRUE(childNamed(a, "x")->isCountedElsewhere() != other->isCountedElsewhere());
        const FileNodePtr counting = other->isCountedElsewhere() ? childNamed(a, "x") : other;
        const FileNodePtr kept = other->isCountedElsewhere() ? other : childNamed(a, "x");
        EXPECT_EQ(model.scanResult()->totalSize, test::duFolderSizes(root).at(root.native()));

        int published = 0;
        QObject::connect(&model, &Model::scanResultChanged, &model, [&] { ++published; });
        if (here) {
            model.toggleDeletionSelection(counting);
            bool finished = false;
            QObject::connect(&model, &Model::deletionFinished, &model, [&](int) { finished = true; });
            model.deleteSelected(true);
            ASSERT_TRUE(waitUntil([&] { return finished; }));
        } else {
            fs::remove(counting->path());
            // Gone for good: nothing moved to a trash.
            model.removeDeletedItems({counting->path()}, std::map<std::string, fs::path>{});
            ASSERT_TRUE(waitUntil([&] { return published >= 2; })) << "the tree, then what the index knew";
            ASSERT_TRUE(waitUntil([&] { return !kept->isCountedElsewhere(); }));
        }
        EXPECT_FALSE(kept->isCountedElsewhere());
        const auto du = test::duFolderSizes(root);
        EXPECT_EQ(model.scanResult()->totalSize, du.at(root.native()));
        EXPECT_EQ(a->size(), du.at((root / "a").native()));
        EXPECT_EQ(b->size(), du.at((root / "b").native()));
    }
}

// Without a saved index, a counting name moved into the Trash that the tree shows goes on counting there:
// the name left behind is not made to count too.
TEST_F(DiskScannerViewModel, WithoutAnIndexACountingNameMovedIntoTheTrashShownCountsThereOnly)
{
    brimvale::UserDefaults::standard().setBool(QStringLiteral("skipHiddenFiles"), false);
    test::writeFile(home.home() / "a" / "x", std::string(80'000, 'x'));
    fs::create_directories(home.home() / "b");
    fs::create_hard_link(home.home() / "a" / "x", home.home() / "b" / "x");
    Model model;
    model.scanFolder(home.home());
    ASSERT_TRUE(waitUntil([&] { return !model.isScanning(); }));
    ASSERT_TRUE(model.scanResult().has_value());
    model.forgetSavedIndex();
    ASSERT_TRUE(waitUntil([&] { return !model.hasSavedIndex(); }));
    const auto tree = model.scanResult()->rootNode;
    const auto first = childNamed(childNamed(tree, "a"), "x");
    const auto second = childNamed(childNamed(tree, "b"), "x");
    ASSERT_TRUE(first && second);
    const auto counting = first->isCountedElsewhere() ? second : first;
    const auto kept = first->isCountedElsewhere() ? first : second;

    model.toggleDeletionSelection(counting);
    bool finished = false;
    QObject::connect(&model, &Model::deletionFinished, &model, [&](int) { finished = true; });
    model.deleteSelected(false);
    ASSERT_TRUE(waitUntil([&] { return finished; }));
    const auto trashed = home.dataHome() / "Trash" / "files" / "x";
    ASSERT_TRUE(fs::exists(trashed));
    const auto inTrash = [&] {
        FileNodePtr node = model.scanResult()->rootNode;
        for (const auto& part : trashed.lexically_relative(home.home()))
            node = childNamed(node, QString::fromStdString(part.string()));
        return node;
    };
    ASSERT_TRUE(waitUntil([&] { return inTrash() != nullptr; })) << "the Trash takes the item in";
    drainWorkers();
    EXPECT_TRUE(kept->isCountedElsewhere()) << "the name moved into the Trash counts the file";
    EXPECT_EQ(inTrash()->countedSize(), kept->size());
}

// The index cannot let go of what was deleted (here it was damaged meanwhile): the folders that held the
// items count as changed, so that Refresh is offered for them and brings the index up to date.
TEST_F(DiskScannerViewModel, AnIndexThatCannotLetGoOfDeletedItemsHasTheirFoldersOfferedForRefresh)
{
    for (const bool here : {true, false}) {
        SCOPED_TRACE(here ? "deleted on this screen" : "removed by another screen");
        Model model;
        scan(model);
        ASSERT_EQ(model.changedFolderCount(), 0);
        test::writeFile(ScanIndexDatabase::defaultIndexPath(), std::string(8192, 'x'));
        const auto one = childNamed(childNamed(model.scanResult()->rootNode, "a"), "one");
        ASSERT_NE(one, nullptr);
        if (here) {
            model.toggleDeletionSelection(one);
            bool finished = false;
            QObject::connect(&model, &Model::deletionFinished, &model, [&](int) { finished = true; });
            model.deleteSelected(true);
            ASSERT_TRUE(waitUntil([&] { return finished; }));
            EXPECT_FALSE(fs::exists(root / "a" / "one"));
        } else {
            fs::remove(root / "a" / "one");
            model.removeDeletedItems({root / "a" / "one"});
        }
        EXPECT_TRUE(waitUntil([&] { return model.changedFolderCount() == 1; }));
        EXPECT_EQ(model.changeTracker().takeDirty(), std::vector<fs::path>{root / "a"});
        test::writeFile(root / "a" / "one", std::string(1000, '1'));
    }
}

// System Cleanup purges an item of the Trash with its record; Disk Space does the same when it deletes one
// for good. The tree and the index let go of both, so the Trash's "info" folder counts what remains.
TEST_F(DiskScannerViewModel, ARecordDeletedWithItsTrashedItemLeavesTheTreeAndTheIndex)
{
    brimvale::UserDefaults::standard().setBool(QStringLiteral("skipHiddenFiles"), false);
    const auto trash = home.dataHome() / "Trash";
    for (const char* name : {"old.txt", "older.txt", "kept.txt"}) {
        test::writeFile(trash / "files" / name, std::string(5'000, 'o'));
        test::writeFile(trash / "info" / (std::string(name) + ".trashinfo"),
                        std::string("[Trash Info]\nPath=/x/") + name +
                            "\nDeletionDate=2026-01-01T00:00:00\n");
    }
    Model model;
    model.scanFolder(home.home());
    ASSERT_TRUE(waitUntil([&] { return !model.isScanning(); }));
    ASSERT_TRUE(model.scanResult().has_value());
    const auto folderAt = [&](const fs::path& path) {
        FileNodePtr node = model.scanResult()->rootNode;
        for (const auto& part : path.lexically_relative(home.home()))
            node = childNamed(node, QString::fromStdString(part.string()));
        return node;
    };
    ASSERT_EQ(folderAt(trash / "info")->children().size(), 3u);

    // Another screen purged one: its record went with it.
    fs::remove(trash / "files" / "old.txt");
    fs::remove(trash / "info" / "old.txt.trashinfo");
    model.removeDeletedItems({trash / "files" / "old.txt"});
    EXPECT_EQ(childNamed(folderAt(trash / "info"), "old.txt.trashinfo"), nullptr);
    EXPECT_EQ(folderAt(trash / "info")->children().size(), 2u);

    // This screen deletes one for good: the deletion service takes its record along, and so does the tree.
    model.toggleDeletionSelection(childNamed(folderAt(trash / "files"), "older.txt"));
    bool finished = false;
    QObject::connect(&model, &Model::deletionFinished, &model, [&](int) { finished = true; });
    model.deleteSelected(true);
    ASSERT_TRUE(waitUntil([&] { return finished; }));
    ASSERT_FALSE(fs::exists(trash / "files" / "older.txt"))
        << model.error().value_or(QString()).toStdString();
    ASSERT_FALSE(fs::exists(trash / "info" / "older.txt.trashinfo"));
    const auto info = folderAt(trash / "info");
    ASSERT_EQ(info->children().size(), 1u);
    EXPECT_EQ(info->children().front()->name(), QStringLiteral("kept.txt.trashinfo"));
    EXPECT_EQ(info->itemCount(), 1);

    // The index holds what the tree holds.
    QThreadPool::globalInstance()->waitForDone();
    EXPECT_EQ(indexRowsAt(trash / "info" / "old.txt.trashinfo"), 0);
    EXPECT_EQ(indexRowsAt(trash / "info" / "older.txt.trashinfo"), 0);
    EXPECT_EQ(indexRowsAt(trash / "info" / "kept.txt.trashinfo"), 1);
}

// A scan of the whole home, hidden items included, holds the application's own folders and the Trash. What
// the application writes there (a refresh's index, its settings) and what its deletions change (the item
// that goes, the Trash that takes it) raise no count; the Trash in the tree grows by what moved in, as a new
// scan of it measures it, and the home total does not drop for a move.
TEST_F(DiskScannerViewModel, TheApplicationsOwnWritesAndDeletionsRaiseNoCountAndTheTrashGrows)
{
    brimvale::UserDefaults::standard().setBool(QStringLiteral("skipHiddenFiles"), false);
    const auto documents = home.home() / "Documents";
    test::writeFile(documents / "report.pdf", std::string(60'000, 'r'));
    test::writeFile(documents / "notes.txt", std::string(2'000, 'n'));
    fs::create_directories(home.home() / "Music");
    // Folders deeper than a path can name cannot be watched: they are left out of the live updates, and
    // nothing in them changed.
    constexpr int depth = PATH_MAX / 2 + 10;
    makeFolderChain(home.home() / "deep", depth);
    const struct RemoveChain
    {
        fs::path top;
        ~RemoveChain() { removeFolderChain(top, depth); }
    } removeChain{home.home() / "deep"};
    Model model;
    model.scanFolder(home.home());
    ASSERT_TRUE(waitUntil([&] { return !model.isScanning(); }));
    ASSERT_TRUE(model.scanResult().has_value());
    ASSERT_NE(model.changeTracker().stream(), nullptr);
    ASSERT_TRUE(model.changeTracker().stream()->waitUntilWatching(std::chrono::seconds(60)));
    const auto settle = [] { waitUntil([] { return false; }, 2500); };

    model.refreshEntireScan();
    ASSERT_TRUE(waitUntil([&] { return !model.isScanning(); }));
    brimvale::UserDefaults::standard().setInteger(QStringLiteral("selectedMainTab"), 3);
    settle();
    EXPECT_EQ(model.changedFolderCount(), 0) << "the index and the settings are the application's own";

    const auto totalBefore = model.scanResult()->totalSize;
    const auto report = childNamed(childNamed(model.scanResult()->rootNode, "Documents"), "report.pdf");
    ASSERT_NE(report, nullptr);
    model.toggleDeletionSelection(report);
    bool deleted = false;
    QObject::connect(&model, &Model::deletionFinished, &model, [&](int) { deleted = true; });
    model.deleteSelected(false);
    ASSERT_TRUE(waitUntil([&] { return deleted; }));
    const auto trash = home.dataHome() / "Trash";
    ASSERT_TRUE(fs::exists(trash / "files" / "report.pdf"));
    const auto trashNode = [&] {
        const auto share = childNamed(childNamed(model.scanResult()->rootNode, ".local"), "share");
        return share ? childNamed(share, "Trash") : nullptr;
    };
    ASSERT_TRUE(waitUntil([&] { return trashNode() != nullptr; })) << "the Trash never reached the tree";
    drainWorkers();
    settle();
    EXPECT_EQ(model.changedFolderCount(), 0) << "the deletion is the application's own";

    brimvale::DiskScanner fresh(std::nullopt);
    const auto measured = fresh.scan(trash, brimvale::diskmodel::folderOptions(false), {});
    EXPECT_EQ(trashNode()->size(), measured.rootNode->size());
    EXPECT_NE(childNamed(childNamed(trashNode(), "files"), "report.pdf"), nullptr);
    EXPECT_GE(model.scanResult()->totalSize, totalBefore) << "a move into the Trash frees nothing";
    EXPECT_EQ(model.scanResult()->totalSize, model.scanResult()->rootNode->size());

    // The user's own changes count, a folder each, and a refresh of them clears the count: its own writes
    // raise none.
    test::writeFile(documents / "new.txt", "n");
    test::writeFile(home.home() / "Music" / "song", "s");
    test::writeFile(root / "b" / "four", "4");
    EXPECT_TRUE(waitUntil([&] { return model.changedFolderCount() == 3; }, 10'000))
        << model.changedFolderCount();
    model.refreshChangedFolders(false);
    ASSERT_TRUE(waitUntil([&] { return !model.isScanning(); }));
    EXPECT_FALSE(model.error().has_value()) << model.error()->toStdString();
    settle();
    EXPECT_EQ(model.changedFolderCount(), 0);
}

// Hundreds of marks across the tree, some of them nested, one a summary node, one the root and one that the
// deletion service refuses on disk: the review lists each allowed mark once with its size and, for a folder,
// the items below it that the tree shows; deleting them takes every allowed one out of the tree and drops
// every mark.
TEST_F(DiskScannerViewModel, ManyMarksAreFoundInOneWalkAndOnlyAllowedOnesAreReviewedAndDeleted)
{
    const auto many = home.home() / "many";
    for (int folder = 0; folder < 20; ++folder)
        for (int file = 0; file < 15; ++file)
            test::writeFile(many / ("f" + std::to_string(folder)) / ("x" + std::to_string(file)),
                            std::string(100 + folder, 'm'));
    test::writeFile(home.home() / ".ssh" / "id", "key");
    brimvale::UserDefaults::standard().setBool(QStringLiteral("skipHiddenFiles"), false);
    Model model;
    model.scanFolder(home.home());
    ASSERT_TRUE(waitUntil([&] { return !model.isScanning(); }));
    const auto tree = model.scanResult()->rootNode;
    const auto manyNode = childNamed(tree, "many");
    ASSERT_NE(manyNode, nullptr);

    QSet<QUuid> marks;
    std::set<std::string> expected;
    for (const auto& folder : manyNode->children()) {
        // Every file of the even folders; the odd folders whole, with one of their files inside as well.
        if (folder->name().mid(1).toInt() % 2 == 0) {
            for (const auto& file : folder->children()) {
                marks.insert(file->id());
                expected.insert(file->path());
            }
        } else {
            marks.insert(folder->id());
            marks.insert(folder->children().front()->id());
            expected.insert(folder->path());
        }
    }
    marks.insert(tree->id());
    marks.insert(childNamed(childNamed(tree, ".ssh"), "id")->id());
    marks.insert(QUuid::createUuid()); // a node no longer in the tree
    ASSERT_EQ(marks.size(), 173);
    model.setSelectedForDeletion(marks);

    const auto items = brimvale::CleanupPreviewItem::displayedItems(reviewItems(model));
    std::set<std::string> reviewed;
    for (const auto& item : items) {
        reviewed.insert(item.url.native());
        if (item.url.filename().native()[0] == 'f') {
            EXPECT_EQ(item.shownItemCount, 15) << item.url;
            EXPECT_EQ(item.estimatedBytes,
                      childNamed(manyNode, QString::fromStdString(item.url.filename()))->size());
        }
    }
    EXPECT_EQ(reviewed, expected);

    bool finished = false;
    QObject::connect(&model, &Model::deletionFinished, &model, [&](int) { finished = true; });
    model.deleteSelected(true);
    ASSERT_TRUE(waitUntil([&] { return finished; }));
    EXPECT_FALSE(model.error().has_value()) << model.error()->toStdString();
    EXPECT_TRUE(model.selectedForDeletion().isEmpty());
    EXPECT_TRUE(fs::exists(home.home() / ".ssh" / "id"));
    for (const auto& path : expected)
        EXPECT_FALSE(fs::exists(path)) << path;
    EXPECT_EQ(model.scanResult()->totalSize, model.scanResult()->rootNode->size());
    for (const auto& folder : manyNode->children())
        EXPECT_TRUE(folder->children().empty()) << folder->path() << ": its files stayed in the tree";
    EXPECT_EQ(manyNode->children().size(), 10u) << "the odd folders left the tree";
}

// A folder on a volume of its own (a tmpfs), scanned without hidden items: a move to the Trash puts the item
// into the volume's own trash (".Trash-0" at its top), which the tree leaves out as it leaves out every
// hidden item. Scanned with hidden items, the trash is in the tree, and a move takes in what it added, the
// item and its record, and nothing else that lies in the trash.
TEST_F(DiskScannerViewModel, AMoveToTheTrashOfAnotherVolumeFollowsTheHiddenItemsChoice)
{
    if (test::rerunInPrivateMountNamespace())
        return;
    const fs::path volume = fs::canonical(home.scratch()) / "volume";
    if (!test::mountTmpfs(volume))
        GTEST_SKIP() << "cannot mount a tmpfs: " << std::strerror(errno);
    test::writeFile(volume / "big", std::string(60'000, 'b'));
    test::writeFile(volume / "keep", std::string(20'000, 'k'));
    test::writeFile(volume / "folder" / "inner", std::string(9'000, 'i'));
    const auto trash = volume / ".Trash-0";
    test::writeFile(trash / "files" / "old", std::string(30'000, 'o'));
    test::writeFile(trash / "info" / "old.trashinfo", "[Trash Info]\n");

    Model model;
    const auto scanVolume = [&] {
        model.scanFolder(volume);
        ASSERT_TRUE(waitUntil([&] { return !model.isScanning(); }));
        ASSERT_TRUE(model.scanResult().has_value()) << model.error().value_or(QString()).toStdString();
    };
    const auto moveToTrash = [&](const char* name) {
        model.toggleDeletionSelection(childNamed(model.scanResult()->rootNode, QString::fromUtf8(name)));
        bool deleted = false;
        const auto connection =
            QObject::connect(&model, &Model::deletionFinished, &model, [&](int) { deleted = true; });
        model.deleteSelected(false);
        ASSERT_TRUE(waitUntil([&] { return deleted; }));
        QObject::disconnect(connection);
        ASSERT_TRUE(fs::exists(trash / "files" / name)) << "moved to the volume's own trash";
        drainWorkers();
    };

    brimvale::UserDefaults::standard().setBool(QStringLiteral("skipHiddenFiles"), true);
    scanVolume();
    moveToTrash("big");
    EXPECT_EQ(childNamed(model.scanResult()->rootNode, QStringLiteral(".Trash-0")), nullptr);
    brimvale::DiskScanner fresh(std::nullopt);
    EXPECT_EQ(model.scanResult()->totalSize,
              fresh.scan(volume, brimvale::diskmodel::folderOptions(true), {}).rootNode->size());

    brimvale::UserDefaults::standard().setBool(QStringLiteral("skipHiddenFiles"), false);
    scanVolume();
    // In the trash on disk, not moved there by this screen: not what the move added.
    test::writeFile(trash / "files" / "unseen", std::string(40'000, 'u'));
    moveToTrash("keep");
    const auto trashNode = childNamed(model.scanResult()->rootNode, QStringLiteral(".Trash-0"));
    ASSERT_NE(trashNode, nullptr);
    const auto files = childNamed(trashNode, QStringLiteral("files"));
    EXPECT_NE(childNamed(files, QStringLiteral("keep")), nullptr);
    EXPECT_NE(childNamed(files, QStringLiteral("old")), nullptr);
    EXPECT_EQ(childNamed(files, QStringLiteral("unseen")), nullptr)
        << "the rest of the trash is not rescanned";
    EXPECT_NE(childNamed(childNamed(trashNode, QStringLiteral("info")), QStringLiteral("keep.trashinfo")),
              nullptr);
    EXPECT_EQ(model.scanResult()->totalSize, model.scanResult()->rootNode->size());
}

TEST_F(DiskScannerViewModel, AnItemRemovedOnlyInPartStaysInTheTreeAtWhatRemains)
{
    for (int i = 0; i < 5; ++i)
        test::writeFile(root / "c" / ("f" + std::to_string(i)), std::string(1000, 'c'));
    Model model;
    scan(model);
    const auto rootNode = model.scanResult()->rootNode;
    model.toggleDeletionSelection(childNamed(rootNode, QStringLiteral("c")));
    // The system refuses the third entry after the check passed: two files go, three remain.
    int seen = 0;
    brimvale::setRemovalFaultForTesting([&](const std::string&) { return ++seen == 3 ? EIO : 0; });
    bool finished = false;
    QObject::connect(&model, &Model::deletionFinished, &model, [&](int) { finished = true; });
    model.deleteSelected(true);
    ASSERT_TRUE(waitUntil([&] { return finished; }));
    brimvale::setRemovalFaultForTesting({});

    ASSERT_TRUE(model.error().has_value());
    EXPECT_TRUE(model.error()->contains(QStringLiteral("partly deleted: 2 files")))
        << model.error()->toStdString();
    const auto remains = test::duBytes(root / "c");
    ASSERT_TRUE(remains);
    ASSERT_TRUE(waitUntil([&] {
        const auto c = childNamed(model.scanResult()->rootNode, QStringLiteral("c"));
        return c && c->size() == *remains;
    })) << "the tree shows what remains of it";
    EXPECT_TRUE(model.selectedForDeletion().isEmpty());
    EXPECT_EQ(model.scanResult()->totalFiles, 7);
}

TEST_F(DiskScannerViewModel, ItemsFoundGoneFromWhereTheyWereLeaveTheTreeAndThosePutBackStay)
{
    Model model;
    scan(model);
    const auto rootNode = model.scanResult()->rootNode;
    const auto a = childNamed(rootNode, QStringLiteral("a"));
    const auto b = childNamed(rootNode, QStringLiteral("b"));
    const auto sizeBefore = rootNode->size();
    const auto aSize = a->size();
    model.toggleDeletionSelection(childNamed(b, QStringLiteral("three")));
    // A finish found "a" gone from where it was left (removed in part, then taken away), and put "three"
    // back under its name.
    fs::remove_all(root / "a");
    model.dropVanishedItems({root / "a", root / "b" / "three"});
    ASSERT_TRUE(waitUntil([&] {
        return childNamed(model.scanResult()->rootNode, QStringLiteral("a")) == nullptr;
    })) << "an item gone from where it was is no longer listed";
    EXPECT_EQ(model.scanResult()->rootNode->size(), sizeBefore - aSize) << "its folders' sizes with it";
    EXPECT_NE(
        childNamed(childNamed(model.scanResult()->rootNode, QStringLiteral("b")), QStringLiteral("three")),
        nullptr)
        << "one put back stays";
    EXPECT_EQ(model.selectedForDeletion().size(), 1);
}

// After the scanned volume is unmounted, its mount point is an empty folder, and another volume may be
// mounted in its place: a Refresh of any kind says so instead of scanning that, leaves the index as it was
// and keeps the tree on screen, and so does a restore at the next start. Once the volume itself is back,
// Refresh works again.
TEST_F(DiskScannerViewModel, ARefreshAfterTheVolumeWentAwaySaysSo)
{
    if (test::rerunInPrivateMountNamespace())
        return;
    // The volume: a folder of the test's own disk, mounted in place as a disk is.
    const fs::path source = fs::canonical(home.scratch()) / "disk";
    const fs::path volume = fs::canonical(home.scratch()) / "volume";
    test::writeFile(source / "photos" / "one", std::string(60'000, 'o'));
    test::writeFile(source / "photos" / "two", std::string(20'000, 't'));
    fs::create_directories(volume);
    const auto mountDisk = [&] {
        return ::mount(source.c_str(), volume.c_str(), nullptr, MS_BIND, nullptr) == 0;
    };
    if (!mountDisk())
        GTEST_SKIP() << "cannot bind-mount: " << std::strerror(errno);

    Model model;
    model.scanFolder(volume / "photos");
    ASSERT_TRUE(waitUntil([&] { return !model.isScanning(); }));
    ASSERT_TRUE(model.scanResult().has_value()) << model.error().value_or(QString()).toStdString();
    const auto before = *model.scanResult();
    const auto index = test::readFile(ScanIndexDatabase::defaultIndexPath());
    ASSERT_EQ(::umount2(volume.c_str(), MNT_DETACH), 0) << std::strerror(errno);
    fs::create_directories(volume / "photos"); // what stands where the volume was

    const auto refreshes = [&](Model& shown, const QString& expected) {
        const std::vector<std::pair<const char*, std::function<void()>>> kinds = {
            {"changed folders", [&] { shown.refreshChangedFolders(false); }},
            {"current folder", [&] { shown.refreshChangedFolders(true); }},
            {"entire scan", [&] { shown.refreshEntireScan(); }},
        };
        for (const auto& [name, refresh] : kinds) {
            SCOPED_TRACE(name);
            shown.setError(std::nullopt);
            shown.changeTracker().record(volume / "photos");
            refresh();
            ASSERT_TRUE(waitUntil([&] { return !shown.isScanning(); }));
            EXPECT_EQ(shown.error(), QStringLiteral("Refresh did not finish: ") + expected);
            ASSERT_TRUE(shown.scanResult().has_value());
            EXPECT_EQ(shown.scanResult()->totalFiles, 2) << "the tree shown stays";
            EXPECT_EQ(shown.scanResult()->totalSize, before.totalSize);
            EXPECT_EQ(test::readFile(ScanIndexDatabase::defaultIndexPath()), index);
            EXPECT_GE(shown.changedFolderCount(), 1) << "offered again for when the volume is back";
        }
    };
    // A start in that state: the saved scan knows its volume, says what became of it, and a Refresh does not
    // scan what it finds there.
    const auto restart = [&](const QString& expected) {
        Model restarted;
        restarted.restoreSavedScan();
        ASSERT_TRUE(waitUntil([&] { return !restarted.isScanning(); }));
        ASSERT_TRUE(restarted.scanResult().has_value());
        EXPECT_TRUE(restarted.savedScanNotice().value_or(QString()).contains(expected))
            << restarted.savedScanNotice().value_or(QString()).toStdString();
        refreshes(restarted, expected);
    };

    const auto gone =
        QStringLiteral("The volume at “%1” is no longer mounted. Mount it again to refresh this scan.")
            .arg(QString::fromStdString(volume.native()));
    refreshes(model, gone);
    restart(gone);

    // Another volume mounted at the same place, holding a folder of the same name.
    ASSERT_TRUE(test::mountTmpfs(volume));
    test::writeFile(volume / "photos" / "other", std::string(8'000, 'o'));
    const auto another =
        QStringLiteral(
            "The volume now at “%1” is not the one this scan was made on. Scan it again to replace "
            "this scan.")
            .arg(QString::fromStdString(volume.native()));
    refreshes(model, another);
    restart(another);
    ASSERT_EQ(::umount2(volume.c_str(), MNT_DETACH), 0) << std::strerror(errno);

    // The volume itself back: Refresh works again.
    ASSERT_TRUE(mountDisk());
    test::writeFile(volume / "photos" / "three", std::string(8'000, 'h'));
    model.setError(std::nullopt);
    model.refreshEntireScan();
    ASSERT_TRUE(waitUntil([&] { return !model.isScanning(); }));
    EXPECT_FALSE(model.error().has_value()) << model.error()->toStdString();
    EXPECT_EQ(model.scanResult()->totalFiles, 3);
}

// Scan Folder scans the folder typed into the chooser's path field, not the row the list highlights (the
// home folder's first folder when nothing was chosen before).
// The folder typed into the chooser is scanned, also when the look at it takes long (a network mount slow
// to answer) and Return is pressed while the chooser says so: the press waits for the look, never cancels.
TEST_F(DiskScannerViewModel, ScanFolderScansTheFolderTypedIntoTheChooser)
{
    for (const bool slowLook : {false, true}) {
        SCOPED_TRACE(slowLook ? "a look that takes long, and Return meanwhile" : "a look at once");
        std::promise<void> answer;
        if (slowLook)
            brimvale::FolderChooserDialog::setCheckHoldForTesting(
                [answered = answer.get_future().share()] { answered.wait(); });
        Model model;
        bool typed = false;
        QTimer::singleShot(0, &model, [&] {
            auto* chooser = qobject_cast<brimvale::FolderChooserDialog*>(QApplication::activeModalWidget());
            ASSERT_NE(chooser, nullptr);
            QLineEdit* field = chooser->pathField();
            field->setFocus();
            QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
            QTest::keyClicks(field, QStringLiteral("~/tree/b"));
            QTest::mouseClick(chooser->acceptButton(), Qt::LeftButton);
            if (slowLook) {
                ASSERT_TRUE(
                    waitUntil([&] { return chooser->notice().startsWith(QStringLiteral("Looking at")); }));
                QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
                EXPECT_TRUE(chooser->isVisible()) << "Return waits for the look";
                answer.set_value();
            }
            typed = true;
        });
        model.chooseFolderAndScan();
        brimvale::FolderChooserDialog::setCheckHoldForTesting({});
        ASSERT_TRUE(typed);
        ASSERT_TRUE(waitUntil([&] { return !model.isScanning(); }));
        ASSERT_TRUE(model.scanResult().has_value());
        EXPECT_EQ(model.scanResult()->rootNode->path(), (root / "b").native());
        EXPECT_EQ(model.scanResult()->totalFiles, 1);
    }
}

TEST_F(DiskScannerViewModel, TheScanFolderChooserOpensByTheFolderLastScannedFromIt)
{
    const std::unique_ptr<brimvale::FolderChooserDialog> first(Model::makeFolderChooser(nullptr));
    EXPECT_FALSE(first->options().allowsSeveral);
    EXPECT_EQ(first->folder(), home.home());
    first->selectFolder(root / "a");
    first->accept();

    const std::unique_ptr<brimvale::FolderChooserDialog> second(Model::makeFolderChooser(nullptr));
    EXPECT_EQ(second->folder(), root);
    EXPECT_EQ(second->chosenFolders(), std::vector<fs::path>{root / "a"});
}

// A volume whose server stopped answering (a network or USB disk that hung; here bindfs, stopped) holds a
// scan, a restore and a refresh in the kernel. Cancel ends each at once all the same, saying so: a scan and
// an entire refresh bring back the tree shown before (read back from the index, at the folder shown), a
// refresh of changed folders keeps it and offers its folders again, a cancelled restore leaves the start.
// Once the server answers again, what the abandoned runs bring changes nothing: no tree, no index, no word,
// no file left.
TEST_F(DiskScannerViewModel, CancelEndsAtOnceARunThatAFolderWhichDoesNotAnswerHolds)
{
    if (test::rerunInPrivateMountNamespace())
        return;
    const auto source = home.scratch() / "disk";
    for (int folder = 0; folder < 4; ++folder)
        for (int file = 0; file < 50; ++file)
            test::writeFile(source / ("d" + std::to_string(folder)) / ("f" + std::to_string(file)),
                            std::string(1000, 'x'));
    const auto point = home.home() / "Disk";
    test::FuseFolder disk(source, point);
    if (!disk.mounted())
        GTEST_SKIP() << disk.why();

    Model model;
    model.scanFolder(point);
    ASSERT_TRUE(waitUntil([&] { return !model.isScanning(); }));
    ASSERT_TRUE(model.scanResult().has_value()) << model.error().value_or(QString()).toStdString();
    const auto shown = *model.scanResult();
    model.navigateInto(childNamed(shown.rootNode, QStringLiteral("d1")));
    const auto index = ScanIndexDatabase::defaultIndexPath();
    const auto indexBefore = test::readFile(index);
    ASSERT_TRUE(model.changeTracker().stream()) << "the scanned folder is watched";
    ASSERT_TRUE(model.changeTracker().stream()->waitUntilWatching(std::chrono::seconds(20)));

    disk.stopAnswering();
    const QString cancelledScan = QStringLiteral("Scan was cancelled");
    const QString cancelledRefresh = QStringLiteral("Refresh did not finish: The operation was cancelled.");
    const auto expectShownAgain = [&](const char* what, const QString& saying) {
        SCOPED_TRACE(what);
        ASSERT_TRUE(waitUntil([&] { return !model.isScanning(); }, 10'000)) << "the run ended at once";
        EXPECT_FALSE(model.isRefreshingIndex());
        EXPECT_EQ(model.error(), saying);
        ASSERT_TRUE(model.scanResult().has_value());
        EXPECT_EQ(model.scanResult()->id, shown.id) << "the same scan";
        EXPECT_EQ(model.scanResult()->totalFiles, shown.totalFiles);
        ASSERT_NE(model.currentNode(), nullptr);
        EXPECT_EQ(model.currentNode()->path(), (point / "d1").native()) << "at the folder shown";
        EXPECT_TRUE(model.hasSavedIndex());
    };
    const auto cancelWhileHeld = [&] {
        ASSERT_TRUE(model.isScanning());
        // The run waits in the kernel for the stopped server (when it has started by now: a cancel must end
        // it either way).
        waitUntil([] { return test::waitsForAFuseServer(); }, 5000);
        model.cancelScan();
    };

    // A scan of another folder of the volume: its walk and the watch placed beside it both wait.
    model.rescanSavedFolder(point / "d2", std::nullopt);
    cancelWhileHeld();
    expectShownAgain("a scan", cancelledScan);

    // The entire scan again: the tree it let go of comes back from the index.
    model.refreshEntireScan();
    ASSERT_TRUE(model.isRefreshingIndex());
    cancelWhileHeld();
    expectShownAgain("an entire refresh", cancelledRefresh);

    // Changed folders: the tree stays, and the folders are offered again.
    model.changeTracker().takeDirty();
    model.changeTracker().record(point / "d0");
    model.changeTracker().record(point / "d3");
    model.refreshChangedFolders(false);
    ASSERT_TRUE(model.isRefreshingIndex());
    const auto treeShown = model.scanResult()->rootNode;
    cancelWhileHeld();
    expectShownAgain("a refresh of changed folders", cancelledRefresh);
    EXPECT_EQ(model.scanResult()->rootNode, treeShown) << "never let go of";
    EXPECT_EQ(model.changedFolderCount(), 2);

    // The next start: the saved scan's volume does not answer the restore's look at it.
    Model restarted;
    restarted.restoreSavedScan();
    ASSERT_TRUE(restarted.isScanning());
    ASSERT_TRUE(restarted.hasScanTask()) << "Cancel can reach it";
    waitUntil([] { return test::waitsForAFuseServer(); }, 5000);
    restarted.cancelScan();
    ASSERT_TRUE(waitUntil([&] { return !restarted.isScanning(); }, 10'000));
    EXPECT_FALSE(restarted.scanResult().has_value()) << "the start shows";
    EXPECT_EQ(restarted.error(), cancelledScan);

    // The server answers again: the runs let go of end, and nothing of theirs reaches the screen.
    disk.answerAgain();
    drainWorkers();
    QTest::qWait(200);
    expectShownAgain("after the server answered", cancelledRefresh);
    EXPECT_EQ(model.changedFolderCount(), 2);
    EXPECT_FALSE(restarted.scanResult().has_value());
    EXPECT_EQ(test::readFile(index), indexBefore) << "the index as it was";
    EXPECT_TRUE(
        waitUntil([] { return companionFiles("scan-").empty() && companionFiles("refresh-").empty(); }));
}
