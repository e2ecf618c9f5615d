/*
 * Tests the main window view end to end: tab changes from menu notifications and sidebar rows,
 * kept in UserDefaults; the toolbar items each tab offers by its model's state; the alerts and the
 * deletion review sheet; recent scans; the cleanup result banner fed from CleanupHistoryStore; and
 * keyboard focus. The MainView fixture builds each view over one PermissionManager whose answer
 * comes from an atomic flag the tests flip, and over the standard defaults, so a second make()
 * reads what the first wrote. Tests drive the models directly (setScanning, setDeleting, scanTask,
 * setError) or through posted menu notifications, and use waitUntil to let the event loop deliver
 * asynchronous results. TearDown cancels a running disk scan, destroys the view and waits for the
 * global thread pool, in that order.
 */
#include "app/MainView.h"

#include "ai/ui/AIHealthChoosers.h"
#include "ai/ui/AIHealthView.h"
#include "ai/ui/AIHealthViewModel.h"
#include "analyzer/ui/DiskAnalyzerView.h"
#include "analyzer/ui/DiskScannerViewModel.h"
#include "analyzer/ui/ScanHistoryManager.h"
#include "analyzer/ui/StatusBar.h"
#include "app/MenuNotifications.h"
#include "app/PermissionPromptBanner.h"
#include "app/ScanHistoryRow.h"
#include "app/SidebarView.h"
#include "archive/ui/ArchiveVerificationViewModel.h"
#include "base/BrimvaleError.h"
#include "base/ByteCountFormatter.h"
#include "cleanup/ui/SystemCleanupViewModel.h"
#include "deletion/CleanupHistoryStore.h"
#include "deletion/CleanupSummary.h"
#include "deletion/ui/CleanupHistoryModel.h"
#include "deletion/ui/CleanupHistoryView.h"
#include "deletion/ui/CleanupResultBanner.h"
#include "deletion/ui/CleanupReviewView.h"
#include "duplicates/ui/DuplicateFinderViewModel.h"
#include "duplicates/ui/DuplicatesView.h"
#include "platform/UserDefaults.h"
#include "services/PermissionManager.h"
#include "services/PermissionProbe.h"
#include "support/Keyboard.h"
#include "support/Keys.h"
#include "support/MainViewToolBar.h"
#include "support/Screenshot.h"
#include "support/TempHome.h"
#include "support/Wait.h"
#include "widgets/ElidedLabel.h"
#include "widgets/FolderChooserDialog.h"
#include "widgets/ProminentButton.h"
#include "widgets/TextStyle.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QDeadlineTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QThread>
#include <QToolBar>
#include <QToolButton>
#include <QTreeView>
#include <algorithm>
#include <atomic>
#include <functional>
#include <gtest/gtest.h>
#include <thread>

namespace bv = brimvale;
namespace fs = std::filesystem;

using brimvale::test::toolBarAction;
using brimvale::test::toolBarItems;
using brimvale::test::waitUntil;

namespace {

// The current screen's accessible name, or an empty string when no screen is shown; tests compare
// it with the sidebar's tab titles.
QString screenTitle(const bv::MainView& view)
{
    return view.currentScreen() ? view.currentScreen()->accessibleName() : QString();
}

// Finds an alert's button by its visible text; with no match it records a non-fatal test failure
// and returns nullptr.
QAbstractButton* alertButton(QMessageBox* alert, const QString& text)
{
    // Standard buttons carry a mnemonic ("Cancel"); compare without it.
    for (auto* button : alert->buttons())
        if (button->text().remove(QLatin1Char('&')) == text)
            return button;
    ADD_FAILURE() << "no button " << text.toStdString();
    return nullptr;
}

/// Records a stop request of a seam model's scan task under `name`.
struct CancelRecorder
{
    // Names in the order their stop callbacks ran; tests may also push their own entries to mark
    // when a model announced its end.
    std::vector<std::string> order;
    // Keeps the stop callbacks alive: a std::stop_callback unregisters when destroyed, so without
    // these the stop requests would go unrecorded.
    std::vector<std::unique_ptr<std::stop_callback<std::function<void()>>>> callbacks;

    // Returns a new task handle whose token, once stop is requested, appends name to order; a
    // token already stopped would run the callback at once, as std::stop_callback does.
    std::shared_ptr<bv::TaskHandle> task(const std::string& name)
    {
        auto handle = std::make_shared<bv::TaskHandle>();
        callbacks.push_back(std::make_unique<std::stop_callback<std::function<void()>>>(
            handle->token(), std::function<void()>([this, name] { order.push_back(name); })));
        return handle;
    }
};

} // namespace

class MainView : public bv::test::TempHomeTest
{
protected:
    // The access answer the PermissionManager's check reads; tests set it false to run without
    // home access and may change it between calls.
    std::atomic<bool> access{true};
    // The lambda reads access on each call, so a change to the flag counts at the next check
    // without rebuilding the manager.
    bv::PermissionManager permissions{[this] { return access.load(); }};
    // The standard defaults are shared by every view made here, which is how a second make() reads
    // the tab chosen in the first.
    bv::UserDefaults& defaults = bv::UserDefaults::standard();
    // Owned by the fixture so a test can destroy the window mid-run with view.reset() and check
    // what survives.
    std::unique_ptr<bv::MainView> view;

    void TearDown() override
    {
        // Let running work end before the temporary home goes.
        if (view && view->scannerViewModel().isScanning()) {
            view->scannerViewModel().cancelScan();
            waitUntil([&] { return !view->scannerViewModel().isScanning(); });
        }
        view.reset();
        // Blocks until background tasks in the global pool finish, then delivers the events they
        // queued while the app is still intact.
        QThreadPool::globalInstance()->waitForDone();
        QApplication::processEvents();
    }

    // Replaces any earlier view, destroying it first, and gives the new one a fixed size of 1100 ×
    // 700.
    bv::MainView& make()
    {
        view = std::make_unique<bv::MainView>(permissions, defaults);
        view->resize(1100, 700);
        return *view;
    }

    // Three subfolders, Photos, Music and Code, each holding one 5,000-byte file, under the
    // scratch folder.
    fs::path folderWithContent(const std::string& name)
    {
        const auto root = tempHome.scratch() / name;
        for (const char* sub : {"Photos", "Music", "Code"})
            bv::test::writeFile(root / sub / "file.bin", std::string(5000, 'x'));
        return root;
    }

    /// Scans `folder` through the disk model and waits for the result.
    void scan(const fs::path& folder)
    {
        // Failing ASSERTs in this void helper end only the helper, not the calling test.
        view->scannerViewModel().scanFolder(folder);
        ASSERT_TRUE(waitUntil([&] { return !view->scannerViewModel().isScanning(); }));
        // On failure the model's error text, if any, is printed with the assertion.
        ASSERT_TRUE(view->scannerViewModel().scanResult())
            << view->scannerViewModel().error().value_or("").toStdString();
    }
};

TEST_F(MainView, SwitchesTabsFromTheMenuAndTheSidebarAndKeepsTheChoice)
{
    auto& main = make();
    // With fresh defaults the first tab, Disk Space, is selected.
    EXPECT_EQ(main.selectedTab(), 0);
    EXPECT_EQ(screenTitle(main), "Disk Space");

    // Each menu command and the tab index it must select, ending back at Disk Space.
    const std::pair<bv::MenuNotification, int> commands[] = {
        {bv::MenuNotification::showDuplicates, 1},     {bv::MenuNotification::showCleanup, 2},
        {bv::MenuNotification::showAIHealth, 3},       {bv::MenuNotification::showLiveDiskWatch, 4},
        {bv::MenuNotification::showCleanupHistory, 5}, {bv::MenuNotification::showVerifyArchive, 6},
        {bv::MenuNotification::showDiskSpace, 0},
    };
    // The checks follow each post directly, so the notification is handled before
    // postMenuNotification returns; the stored key, the title and the checked sidebar row must all
    // agree with the tab.
    for (const auto& [command, tab] : commands) {
        bv::postMenuNotification(command);
        EXPECT_EQ(main.selectedTab(), tab);
        EXPECT_EQ(defaults.integerValue(bv::MainView::selectedTabKey), tab);
        EXPECT_EQ(screenTitle(main), bv::SidebarView::tabTitle(tab));
        EXPECT_TRUE(main.sidebar().tabRow(tab)->isChecked());
    }

    // Clicking a sidebar row selects its tab the same way a menu command does.
    main.sidebar().tabRow(5)->click();
    EXPECT_EQ(screenTitle(main), "Cleanup History");
    main.sidebar().tabRow(6)->click();
    EXPECT_EQ(main.selectedTab(), 6);
    EXPECT_EQ(screenTitle(main), "Verify Archive");
    EXPECT_EQ(defaults.integerValue(bv::MainView::selectedTabKey), 6);
    // Verify Archive offers no toolbar items.
    EXPECT_TRUE(toolBarItems(main).isEmpty());

    // A new view reads the choice back.
    make();
    // The key stored as 6 by the last click is read back by the new view.
    EXPECT_EQ(view->selectedTab(), 6);
}

// The Verify Archive screen is built anew on every visit, but its verification belongs to the window: it
// goes on while another tab is shown and stops when the window goes.
TEST_F(MainView, AVerificationGoesOnAcrossTabSwitchesAndStopsWithTheWindow)
{
    auto& main = make();
    main.selectTab(6);
    auto& verification = main.archiveVerificationViewModel();
    std::atomic<bool> stopped = false;
    // A fake verification: it reports 1 of 40, then polls the stop token every 5 ms, marks that it
    // saw the stop and throws the cancellation error a stopped verification ends with.
    verification.setVerification([&](const fs::path&, const bv::ArchiveVerifier::Progress& progress,
                                     std::stop_token stop) -> bv::ArchiveVerificationReport {
        progress(1, 40);
        while (!stop.stop_requested())
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        stopped = true;
        throw bv::CancellationError();
    });
    verification.startVerification("/nowhere/manifest.json");
    // The progress callback turns (1, 40) into this text; once it shows, the verification is
    // running.
    ASSERT_TRUE(waitUntil([&] { return verification.progressText() == "Checking 1 of 40 files"; }));
    main.selectTab(0);
    // Leaving the tab and coming back builds a new screen, yet the model keeps running and was not
    // stopped.
    main.selectTab(6);
    QApplication::processEvents();
    EXPECT_TRUE(verification.isRunning());
    EXPECT_FALSE(stopped);
    bool shown = false;
    // The rebuilt screen must show the progress it took over, in a label visible within it.
    for (auto* label : main.currentScreen()->findChildren<QLabel*>())
        shown =
            shown || (label->isVisibleTo(main.currentScreen()) && label->text() == "Checking 1 of 40 files");
    EXPECT_TRUE(shown);

    view.reset();
    // Destroying the view requests the stop, and the fake sees it on its next poll.
    EXPECT_TRUE(waitUntil([&] { return stopped.load(); }));
}

TEST_F(MainView, AStoredTabOutsideTheRangeShowsDiskSpaceWithoutItsToolbar)
{
    // 9 lies past the last tab: the value is kept as stored, but Disk Space is shown without its
    // toolbar items and no sidebar row is checked.
    defaults.setInteger(bv::MainView::selectedTabKey, 9);
    auto& main = make();
    EXPECT_EQ(main.selectedTab(), 9);
    EXPECT_EQ(screenTitle(main), "Disk Space");
    EXPECT_TRUE(toolBarItems(main).isEmpty());
    for (int tab = 0; tab < bv::SidebarView::tabCount; ++tab)
        EXPECT_FALSE(main.sidebar().tabRow(tab)->isChecked());
}

TEST_F(MainView, OffersTheDiskActionsByState)
{
    auto& main = make();
    // An idle Disk Space tab with no saved scan offers only the two scan actions.
    EXPECT_EQ(toolBarItems(main), (QStringList{"Scan Entire Disk", "Scan Folder"}));

    auto& scanner = main.scannerViewModel();
    scanner.scanFolder(folderWithContent("data"));
    // scanFolder marks the model as scanning at once, so the toolbar swaps to Cancel before any
    // result arrives.
    EXPECT_EQ(toolBarItems(main), QStringList{"Cancel"});
    bv::postMenuNotification(bv::MenuNotification::showCleanup);
    EXPECT_EQ(toolBarItems(main), QStringList{"Scan System"}); // the tab's own, even while the disk scan runs
    bv::postMenuNotification(bv::MenuNotification::showDiskSpace);
    ASSERT_TRUE(waitUntil([&] { return !scanner.isScanning(); }));

    // A saved index brings the Refresh menu; nothing changed yet, so its first item is disabled.
    ASSERT_TRUE(scanner.hasSavedIndex());
    EXPECT_EQ(toolBarItems(main), (QStringList{"Refresh", "Scan Entire Disk", "Scan Folder"}));
    QStringList refreshItems;
    std::vector<bool> enabled;
    // Separators are skipped so the texts and the enabled flags line up with the four real items.
    for (auto* item : toolBarAction(main, "Refresh")->menu()->actions()) {
        if (item->isSeparator())
            continue;
        refreshItems.append(item->text());
        enabled.push_back(item->isEnabled());
    }
    EXPECT_EQ(refreshItems,
              (QStringList{"Changed folders (0)", "Current folder", "Entire scan", "Forget saved scan…"}));
    // Changed folders is disabled at a count of 0; the other three items are usable.
    EXPECT_EQ(enabled, (std::vector<bool>{false, true, true, true}));

    // Marked items bring Delete Selected, and it opens the review sheet. It comes first, so the other items
    // stay where they were at the trailing end.
    const auto buttonPlaces = [&] {
        QList<QRect> places;
        for (const char* item : {"Refresh", "Scan Entire Disk", "Scan Folder"})
            places.append(main.toolBar().widgetForAction(toolBarAction(main, item))->geometry());
        return places;
    };
    // Shown so the toolbar is laid out and the geometries are real.
    main.show();
    QApplication::processEvents();
    const QList<QRect> before = buttonPlaces();
    // The first top-level folder of the scan is the one marked for deletion.
    const auto marked = scanner.scanResult()->rootNode->children().front();
    scanner.toggleDeletionSelection(marked);
    ASSERT_FALSE(scanner.selectedForDeletion().isEmpty());
    QApplication::processEvents();
    EXPECT_EQ(toolBarItems(main),
              (QStringList{"Delete Selected", "Refresh", "Scan Entire Disk", "Scan Folder"}));
    EXPECT_EQ(buttonPlaces(), before);
    auto* deleteButton = main.toolBar().widgetForAction(toolBarAction(main, "Delete Selected"));
    // The red of destructive actions, deep enough to read on the toolbar.
    const QColor red = deleteButton->palette().color(QPalette::ButtonText);
    // The button's text color must be both readable on the toolbar background and exactly the
    // destructive color derived from that background.
    EXPECT_GE(bv::contrastRatio(red, main.toolBar().palette().color(QPalette::Window)),
              bv::readableTextContrast);
    EXPECT_EQ(red, bv::destructiveTextColor(main.toolBar().palette().color(QPalette::Window)));
    for (const char* item : {"Refresh", "Scan Entire Disk", "Scan Folder", "Delete Selected"}) {
        // Every toolbar button must accept Tab focus, or keyboard users could not reach it.
        EXPECT_TRUE(main.toolBar().widgetForAction(toolBarAction(main, item))->focusPolicy() & Qt::TabFocus)
            << item << " is out of Tab's reach";
    }
    // Triggering sets the confirmation flag at once; the sheet itself appears later, hence the
    // wait.
    toolBarAction(main, "Delete Selected")->trigger();
    EXPECT_TRUE(scanner.showDeleteConfirmation());
    ASSERT_TRUE(waitUntil([&] { return main.deletionReviewSheet() != nullptr; }));
    auto* sheet = qobject_cast<bv::CleanupReviewView*>(main.deletionReviewSheet());
    ASSERT_NE(sheet, nullptr);
    EXPECT_NE(sheet->findChild<QCheckBox*>(), nullptr); // permanent deletion is offered
    // Cancel clears the flag and deletes nothing: the marked folder is still on disk.
    sheet->findChild<QPushButton*>("cancelButton")->click();
    EXPECT_FALSE(scanner.showDeleteConfirmation());
    EXPECT_TRUE(fs::exists(marked->path()));
}

TEST_F(MainView, ForgettingTheSavedScanKeepsTheTreeOnScreen)
{
    auto& main = make();
    scan(folderWithContent("data"));
    auto& scanner = main.scannerViewModel();

    // Forget saved scan is the last item of the Refresh menu.
    auto* forget = toolBarAction(main, "Refresh")->menu()->actions().last();
    forget->trigger();
    // The alert is created as soon as the item is triggered.
    ASSERT_NE(main.forgetIndexAlert(), nullptr);
    EXPECT_EQ(main.forgetIndexAlert()->text(), "Forget saved scan?");
    EXPECT_EQ(
        main.forgetIndexAlert()->informativeText(),
        "This removes the saved file index from this computer. Your files and the current on-screen scan "
        "are preserved.");
    // Cancel keeps the saved index.
    alertButton(main.forgetIndexAlert(), "Cancel")->click();
    QApplication::processEvents();
    EXPECT_TRUE(scanner.hasSavedIndex());

    // Return where the alert opens cancels.
    forget->trigger();
    ASSERT_TRUE(waitUntil([&] { return main.forgetIndexAlert() && main.forgetIndexAlert()->isVisible(); }));
    // Return with the focus where the alert put it answers Cancel, so the default choice keeps the
    // index.
    bv::test::pressReturn(*main.forgetIndexAlert());
    // A closed alert may linger until it is deleted, so either no alert or a hidden one counts as
    // closed.
    ASSERT_TRUE(waitUntil([&] { return !main.forgetIndexAlert() || !main.forgetIndexAlert()->isVisible(); }));
    QApplication::processEvents();
    EXPECT_TRUE(scanner.hasSavedIndex());

    // With the focus on "Forget", Return presses it.
    forget->trigger();
    ASSERT_TRUE(waitUntil([&] { return main.forgetIndexAlert() && main.forgetIndexAlert()->isVisible(); }));
    QAbstractButton* forgetButton = alertButton(main.forgetIndexAlert(), "Forget");
    // Only once Forget has the focus does Return press it and remove the index.
    forgetButton->setFocus();
    bv::test::pressReturn(*main.forgetIndexAlert(), forgetButton);
    ASSERT_TRUE(waitUntil([&] { return !scanner.hasSavedIndex(); }));
    // The scan on screen stays, and with no saved index the Refresh menu leaves the toolbar.
    EXPECT_TRUE(scanner.scanResult());
    EXPECT_EQ(toolBarItems(main), (QStringList{"Scan Entire Disk", "Scan Folder"}));

    // The screen says so where it is seen, not only in a tooltip.
    auto* screen = qobject_cast<bv::DiskAnalyzerView*>(main.currentScreen());
    ASSERT_NE(screen, nullptr);
    // The notice sits in the status bar, where it is visible without hovering.
    const auto* notice = screen->statusBar()->savedIndexNoticeLabel();
    EXPECT_TRUE(notice->isVisibleTo(screen));
    EXPECT_EQ(notice->text(),
              "Saved index removed. The current in-memory scan and your files were preserved.");
    bv::test::saveScreenshot(main, QStringLiteral("disk-space-saved-index-removed.png"));

    // A new scan saves an index again, and the notice gives way.
    scan(folderWithContent("data"));
    // A new scan saves an index again, and the notice is hidden.
    EXPECT_FALSE(screen->statusBar()->savedIndexNoticeLabel()->isVisibleTo(screen));
}

TEST_F(MainView, NewScanChoosesAFolderUnlessADiskScanRuns)
{
    auto& main = make();
    auto& scanner = main.scannerViewModel();
    int chooserCalls = 0;
    const auto folder = folderWithContent("data");
    scanner.setFolderChooser([&]() -> std::optional<fs::path> {
        ++chooserCalls;
        return folder;
    });

    main.selectTab(2);
    // From another tab, New Scan switches to Disk Space and asks the chooser for a folder.
    bv::postMenuNotification(bv::MenuNotification::newScan);
    EXPECT_EQ(main.selectedTab(), 0);
    ASSERT_TRUE(waitUntil([&] { return chooserCalls == 1 && scanner.isScanning(); }));

    main.selectTab(3);
    // While the disk scan runs, New Scan does nothing: the tab stays, the chooser is not asked,
    // and the scan finishes on the first folder.
    bv::postMenuNotification(bv::MenuNotification::newScan);
    EXPECT_EQ(main.selectedTab(), 3);
    ASSERT_TRUE(waitUntil([&] { return !scanner.isScanning(); }));
    EXPECT_EQ(chooserCalls, 1);
    EXPECT_EQ(scanner.scanResult()->rootPath, folder);
}

TEST_F(MainView, CancelScanStopsEveryRunningScanInOrder)
{
    auto& main = make();
    auto& scanner = main.scannerViewModel();
    CancelRecorder recorder;
    // Three models are marked as scanning, each with a task whose stop is recorded under its name.
    main.duplicateViewModel().setScanning(true);
    main.duplicateViewModel().scanTask = recorder.task("duplicates");
    main.cleanupViewModel().setScanning(true);
    main.cleanupViewModel().scanTask = recorder.task("cleanup");
    main.aiHealthViewModel().setScanning(true);
    main.aiHealthViewModel().scanTask = recorder.task("ai");
    // Records the AI model's own announcement that it stopped, to place it in the order.
    QObject::connect(&main.aiHealthViewModel(), &bv::AIHealthViewModel::isScanningChanged, &main,
                     [&](bool scanning) {
                         if (!scanning)
                             recorder.order.push_back("ai stopped");
                     });
    // A deletion elsewhere is never stopped.
    auto deletion = recorder.task("a deletion");
    main.duplicateViewModel().setDeleting(true);

    scanner.scanFolder(folderWithContent("data"));
    ASSERT_TRUE(scanner.isScanning());
    main.selectTab(4); // the selected tab plays no part
    bv::postMenuNotification(bv::MenuNotification::cancelScan);
    // All three stops happen before the post returns, in this order, and the AI model announces
    // its end right after its own stop; the disk scan stops too but is not recorded here.
    EXPECT_EQ(recorder.order, (std::vector<std::string>{"duplicates", "cleanup", "ai", "ai stopped"}));
    EXPECT_FALSE(deletion->isCancelled());

    // The disk scan ends at once, with the message the alert shows.
    ASSERT_TRUE(waitUntil([&] { return !scanner.isScanning(); }));
    // The disk scan ends with this error text, which the alert then shows.
    EXPECT_EQ(scanner.error(), QString("Scan was cancelled"));
    ASSERT_TRUE(waitUntil([&] { return main.diskAccessIssueAlert() != nullptr; }));
    EXPECT_EQ(main.diskAccessIssueAlert()->text(), "Disk Access Issue");
    EXPECT_EQ(main.diskAccessIssueAlert()->informativeText(), "Scan was cancelled");
    alertButton(main.diskAccessIssueAlert(), "OK")->click();
    // OK clears the model's error.
    EXPECT_EQ(scanner.error(), std::nullopt);

    // With nothing running, Cancel Scan does nothing.
    recorder.order.clear();
    main.duplicateViewModel().setScanning(false);
    // The model is idle but holds a task: Cancel Scan goes by the scanning flag, so this task is
    // left alone.
    main.duplicateViewModel().scanTask = recorder.task("idle duplicates");
    bv::postMenuNotification(bv::MenuNotification::cancelScan);
    EXPECT_TRUE(recorder.order.empty());
}

// Escape during a scan, with a scan shown before it: the scan shown comes back, at its folder, still the
// current one among the recent scans, with a Refresh menu whose items act on it, and the alert says that the
// scan was cancelled.
TEST_F(MainView, ACancelledScanBringsBackTheScanShownAndSaysSo)
{
    auto& main = make();
    auto& scanner = main.scannerViewModel();
    scanner.scanFolder(folderWithContent("data"));
    ASSERT_TRUE(waitUntil([&] { return !scanner.isScanning(); }));
    ASSERT_TRUE(scanner.scanResult().has_value());
    // The id and the open folder of the scan on screen, to compare after the cancelled one.
    const auto shownId = scanner.scanResult()->id;
    const auto shownFolder = scanner.scanResult()->rootNode->children().front();
    scanner.navigateInto(shownFolder);
    ASSERT_EQ(scanner.currentNode(), shownFolder);
    // A copy of the recent scans before the second scan starts.
    const auto history = main.historyManager().history();

    scanner.scanFolder(folderWithContent("other"));
    ASSERT_TRUE(scanner.isScanning());
    bv::postMenuNotification(bv::MenuNotification::cancelScan);
    ASSERT_TRUE(waitUntil([&] { return !scanner.isScanning(); }));
    QApplication::processEvents();
    ASSERT_NE(main.diskAccessIssueAlert(), nullptr);
    EXPECT_EQ(main.diskAccessIssueAlert()->informativeText(), "Scan was cancelled");
    bv::test::saveScreenshot(main, QStringLiteral("disk-space-scan-cancelled.png"));
    bv::test::saveScreenshot(*main.diskAccessIssueAlert(),
                             QStringLiteral("disk-space-scan-cancelled-alert.png"));
    ASSERT_TRUE(scanner.scanResult().has_value());
    // The shown scan comes back with its id, at the same folder, compared by path.
    EXPECT_EQ(scanner.scanResult()->id, shownId);
    ASSERT_NE(scanner.currentNode(), nullptr);
    EXPECT_EQ(scanner.currentNode()->path(), shownFolder->path());
    // The cancelled scan adds nothing to the recent scans, and the front entry is still the shown
    // scan.
    EXPECT_EQ(main.historyManager().history().size(), history.size());
    EXPECT_EQ(main.historyManager().history().front().id, history.front().id);
    std::vector<bool> enabled;
    for (auto* item : toolBarAction(main, "Refresh")->menu()->actions())
        if (!item->isSeparator())
            enabled.push_back(item->isEnabled());
    // The same Refresh menu as after a finished scan: Changed folders disabled at 0, the rest
    // enabled.
    EXPECT_EQ(enabled, (std::vector<bool>{false, true, true, true}));
}

TEST_F(MainView, ShowsTheLimitedAccessBannerWhileAccessIsMissing)
{
    access = false;
    // Publishing false before the view exists makes the banner show from the start.
    permissions.publish(false);
    auto& main = make();
    EXPECT_TRUE(main.permissionBanner().isVisibleTo(&main));
    // The banner follows each published value while the view runs, including access lost after it
    // was granted.
    permissions.publish(true);
    EXPECT_FALSE(main.permissionBanner().isVisibleTo(&main));
    permissions.publish(false); // revoked while running
    EXPECT_TRUE(main.permissionBanner().isVisibleTo(&main));
    // Nothing to press: no settings pane could grant the access.
    EXPECT_TRUE(main.permissionBanner().findChildren<QAbstractButton*>().isEmpty());
    main.show();
    QApplication::processEvents();
    bv::test::saveScreenshot(main, "permission-banner.png");
}

// With the data folder below a regular file nothing can be saved there: the status bar says so, and no
// "Limited Access" banner speaks of the home folder, which can be read.
TEST_F(MainView, ADataFolderThatCannotBeUsedIsSaidByTheStatusBarAlone)
{
    // A regular file with a data folder set below it: creating that folder fails with ENOTDIR.
    const fs::path file = tempHome.root() / "a-file";
    bv::test::writeFile(file, "x");
    ::setenv("XDG_DATA_HOME", (file / "share").c_str(), 1);
    // Publishes what the probe finds for this home; the test then expects no banner, as the home
    // can be read.
    permissions.publish(bv::detectFullDiskAccess());
    auto& main = make();
    main.show();
    scan(folderWithContent("data"));
    ::setenv("XDG_DATA_HOME", tempHome.dataHome().c_str(), 1);
    EXPECT_FALSE(main.permissionBanner().isVisibleTo(&main));
    auto* screen = qobject_cast<bv::DiskAnalyzerView*>(main.currentScreen());
    ASSERT_NE(screen, nullptr);
    const auto* notice = screen->statusBar()->savedIndexNoticeLabel();
    EXPECT_TRUE(notice->isVisibleTo(screen));
    EXPECT_TRUE(notice->text().startsWith("This scan could not be saved: ")) << notice->text().toStdString();
    // The notice carries the system message for ENOTDIR, the error the data folder below a file
    // gives.
    EXPECT_TRUE(notice->text().contains(bv::SystemError(ENOTDIR).message())) << notice->text().toStdString();
}

TEST_F(MainView, ScanEntireDiskScansWithOrWithoutHomeAccess)
{
    // There is no grant to ask for here: without access the banner says so and the scan goes on.
    access = false;
    auto& main = make();
    auto& scanner = main.scannerViewModel();
    // One round without home access and one with it; the flag is set before each scan starts.
    for (const bool readable : {false, true}) {
        access = readable;
        main.startFullDiskScan();
        ASSERT_TRUE(waitUntil([&] { return scanner.isScanning(); })) << readable;
        // The banner shows only in the round without access, and the scan runs in both.
        EXPECT_EQ(main.permissionBanner().isVisibleTo(&main), !readable);
        // The alert the cancelled round may leave is closed by the new scan; it may await its deletion.
        const auto alerts = main.findChildren<QMessageBox*>();
        EXPECT_TRUE(std::ranges::none_of(alerts, &QWidget::isVisible)) << "no alert before the scan";
        // Each round is cancelled, which leaves a cancelled-scan alert for the next round's scan
        // to close.
        scanner.cancelScan();
        ASSERT_TRUE(waitUntil([&] { return !scanner.isScanning(); }));
    }
}

TEST_F(MainView, RecordsEveryNewScanAndRescansRecentOnes)
{
    auto& main = make();
    const auto first = folderWithContent("first");
    const auto second = folderWithContent("second");
    // Two scans, so the newest, second, is at the front of the recent scans.
    scan(first);
    scan(second);
    auto& history = main.historyManager().history();
    ASSERT_EQ(history.size(), 2u);
    EXPECT_EQ(history[0].rootPath, second);
    EXPECT_TRUE(history[0].bookmarkData); // a chosen folder keeps its bookmark
    EXPECT_EQ(main.sidebar().historyRows().size(), 2u);

    // Rescanning the older one brings it to the front.
    main.rescanFromHistory(history[1]);
    ASSERT_TRUE(waitUntil([&] { return !main.scannerViewModel().isScanning(); }));
    // Still two entries: the rescanned folder moved to the front instead of being added again.
    EXPECT_EQ(history[0].rootPath, first);
    EXPECT_EQ(history.size(), 2u);

    // A folder that cannot be reopened starts no scan and says so.
    auto broken = history[1];
    // Bookmark data that cannot be resolved, on a copy of the older entry.
    broken.bookmarkData = QByteArray("not a bookmark");
    // Output printed while the bookmark fails to resolve is captured and discarded.
    testing::internal::CaptureStdout();
    main.rescanFromHistory(broken);
    testing::internal::GetCapturedStdout();
    // No scan starts, and the disk access alert says the folder must be chosen again.
    EXPECT_FALSE(main.scannerViewModel().isScanning());
    ASSERT_NE(main.diskAccessIssueAlert(), nullptr);
    EXPECT_EQ(main.diskAccessIssueAlert()->informativeText(),
              "This saved folder can no longer be opened. Please select it manually.");
}

TEST_F(MainView, ADamagedRecentScansListSurvivesTheRestoreAtStart)
{
    const auto saved = folderWithContent("saved");
    make();
    scan(saved); // leaves a saved index for the next start
    // The first view is gone; its saved index is what the next start restores.
    view.reset();

    // Five good entries and one of the wrong type.
    QJsonArray entries;
    // Five valid entries built from minimal scan results.
    for (int i = 0; i < 5; ++i) {
        bv::ScanResult result;
        result.id = QUuid::createUuid();
        result.rootPath = "/data/kept" + std::to_string(i);
        result.rootNode = bv::FileNode::makeDirectory(result.rootPath.native());
        result.scanDate = QDateTime::currentDateTimeUtc();
        entries.append(bv::ScanHistoryEntry::from(result, std::nullopt).toJson());
    }
    auto bad = entries[2].toObject();
    // totalSize as a string instead of a number makes this copy unreadable; inserted at 2, the
    // list holds six entries, one bad.
    bad.insert("totalSize", "12");
    entries.insert(2, bad);
    const QByteArray stored = QJsonDocument(entries).toJson(QJsonDocument::Compact);
    // Written straight into the defaults, as a damaged list would be found at start.
    defaults.setData(bv::ScanHistoryManager::historyKey, stored);

    testing::internal::CaptureStdout();
    auto& main = make();
    main.show();
    // The saved scan is restored at start, and the restore scan must finish before the list is
    // checked.
    ASSERT_TRUE(waitUntil([&] { return main.scannerViewModel().scanResult().has_value(); }));
    ASSERT_TRUE(waitUntil([&] { return !main.scannerViewModel().isScanning(); }));
    testing::internal::GetCapturedStdout();
    // Six in memory: the restored folder first, then the five readable entries; the bad one is
    // dropped.
    EXPECT_EQ(main.historyManager().history().size(), 6u) << "the restored folder first, then the five";
    EXPECT_EQ(main.historyManager().history().front().rootPath, saved);
    // Starting up must not rewrite the stored list, damaged entry and all.
    EXPECT_EQ(defaults.dataValue(bv::ScanHistoryManager::historyKey), stored)
        << "nothing the user did changed the list";
    // A fresh manager over the same defaults reads the five readable entries.
    EXPECT_EQ(bv::ScanHistoryManager(defaults).history().size(), 5u);

    // The user's own scan writes the list, with the old value kept aside first.
    scan(folderWithContent("next"));
    // 5 readable + the restored folder + the new scan = 7.
    EXPECT_EQ(bv::ScanHistoryManager(defaults).history().size(), 7u);
    // The damaged original is kept unchanged under its own key before the list is written again.
    EXPECT_EQ(defaults.dataValue(bv::ScanHistoryManager::unreadableHistoryKey), stored);
}

TEST_F(MainView, ShowsTheNewestCleanupOutsideTheHistoryTab)
{
    auto& main = make();
    // No cleanup recorded yet, so no banner.
    EXPECT_EQ(main.resultBanner(), nullptr);

    bv::CleanupOperation operation;
    operation.id = QUuid::createUuid();
    operation.startedAt = operation.finishedAt = QDateTime::currentDateTimeUtc();
    operation.source = QStringLiteral("Disk analysis");
    // One item: path, no Trash location, 10 bytes, no failure.
    operation.items.push_back({"/tmp/x", std::nullopt, 10, std::nullopt});
    // The store is used off the main thread, as the deletion service uses it.
    std::thread([&] { bv::CleanupHistoryStore::shared().appendOperation(operation); }).join();
    // The banner appears once the store's change reaches the view, not at once.
    ASSERT_TRUE(waitUntil([&] { return main.resultBanner() != nullptr; }));
    EXPECT_EQ(main.latestCleanup()->id, operation.id);

    main.selectTab(2);
    // The banner also shows on other tabs.
    EXPECT_NE(main.resultBanner(), nullptr);
    auto* banner = qobject_cast<bv::CleanupResultBanner*>(main.resultBanner());
    ASSERT_NE(banner, nullptr);
    EXPECT_EQ(banner->operations().front().id, operation.id);
    // The banner's button opens Cleanup History, where the banner itself is not shown.
    banner->findChild<QPushButton*>()->click();
    EXPECT_EQ(main.selectedTab(), bv::MainView::cleanupHistoryTab);
    EXPECT_EQ(main.resultBanner(), nullptr);
    main.selectTab(0);
    // Back on another tab the banner returns.
    EXPECT_NE(main.resultBanner(), nullptr);

    std::thread([] { bv::CleanupHistoryStore::shared().clearOperations(); }).join();
    // Clearing the store removes both the banner and the latest cleanup.
    ASSERT_TRUE(waitUntil([&] { return main.resultBanner() == nullptr; }));
    EXPECT_FALSE(main.latestCleanup());
}

TEST_F(MainView, CleanupHistoryKeepsItsPlaceAcrossAChangeOfScreen)
{
    // Enough items to scroll.
    bv::CleanupOperation operation;
    operation.id = QUuid::createUuid();
    operation.startedAt = operation.finishedAt = QDateTime::currentDateTimeUtc();
    operation.source = QStringLiteral("Duplicate cleanup");
    // 40 items, each moved from /s to /t, enough for the list to scroll.
    for (int i = 0; i < 40; ++i) {
        const std::string name = "report-" + std::to_string(i) + ".pdf";
        operation.items.push_back({"/s/" + name, "/t/" + name, 10, std::nullopt});
    }
    std::thread([&] { bv::CleanupHistoryStore::shared().appendOperation(operation); }).join();
    auto& main = make();
    // Active before the screen is shown: its window becoming active later would load the history again.
    ASSERT_TRUE(bv::test::activate(main));
    main.selectTab(bv::MainView::cleanupHistoryTab);
    auto* history = qobject_cast<bv::CleanupHistoryView*>(main.currentScreen());
    ASSERT_NE(history, nullptr);
    ASSERT_TRUE(waitUntil([&] { return !history->isLoading(); }));
    ASSERT_EQ(history->operations().size(), 1u);
    auto* list = history->findChild<QTreeView*>(QStringLiteral("operations"));
    ASSERT_NE(list, nullptr);
    // The operation is opened so its items become rows under it.
    history->setExpanded(operation.id, true);
    const auto& rows = history->rows();
    // Row 30 of the operation's children becomes current and sits at the top of the list.
    const QModelIndex place = rows.index(30, 0, rows.index(0, 0));
    list->setCurrentIndex(place);
    // Row 32 is added to the selection, so two rows are selected.
    list->selectionModel()->select(rows.index(32, 0, rows.index(0, 0)), QItemSelectionModel::Select);
    list->scrollTo(place, QAbstractItemView::PositionAtTop);
    const int scroll = list->verticalScrollBar()->value();
    ASSERT_GT(scroll, 0);
    const auto selected = list->selectionModel()->selectedIndexes();
    ASSERT_EQ(selected.size(), 2);

    // Away to another screen and back: the history did not change, so the place is where the user left it.
    main.selectTab(0);
    main.selectTab(bv::MainView::cleanupHistoryTab);
    // The same screen object is shown again, not a rebuilt one.
    ASSERT_EQ(main.currentScreen(), history);
    EXPECT_TRUE(history->isVisible());
    // Each visit reloads the history, yet the unchanged data keeps expansion, current row,
    // selection and scroll.
    EXPECT_TRUE(history->isLoading()) << "shown again, it reads the history again";
    ASSERT_TRUE(waitUntil([&] { return !history->isLoading(); }));
    EXPECT_TRUE(list->isExpanded(rows.index(0, 0)));
    EXPECT_EQ(list->currentIndex(), place);
    EXPECT_EQ(list->selectionModel()->selectedIndexes().size(), 2);
    for (const auto& index : selected)
        EXPECT_TRUE(list->selectionModel()->isSelected(index));
    EXPECT_EQ(list->verticalScrollBar()->value(), scroll);

    // A clean-up recorded meanwhile is there when the user comes back.
    main.selectTab(0);
    bv::CleanupOperation later = operation;
    later.id = QUuid::createUuid();
    // A second operation with a single item, appended while another tab is shown.
    later.items.resize(1);
    std::thread([&] { bv::CleanupHistoryStore::shared().appendOperation(later); }).join();
    main.selectTab(bv::MainView::cleanupHistoryTab);
    ASSERT_TRUE(waitUntil([&] { return !history->isLoading(); }));
    ASSERT_EQ(history->operations().size(), 2u);
    // The newest operation comes first.
    EXPECT_EQ(history->operations().front().id, later.id);
    // The first operation moved from row 0 to row 1, so it is found by its id, and it stays
    // expanded.
    EXPECT_TRUE(list->isExpanded(rows.operationIndex(operation.id))) << "the open entry stays open";
}

TEST_F(MainView, OffersTheCleanupScanByItsState)
{
    auto& main = make();
    main.selectTab(2);
    auto& cleanup = main.cleanupViewModel();
    EXPECT_EQ(toolBarItems(main), QStringList{"Scan System"});
    toolBarAction(main, "Scan System")->trigger(); // probes access, then scans the (empty) home
    ASSERT_TRUE(waitUntil([&] { return cleanup.hasScanned(); }));
    // After a finished scan Scan System is offered again.
    EXPECT_EQ(toolBarItems(main), QStringList{"Scan System"});

    auto task = std::make_shared<bv::TaskHandle>();
    cleanup.setScanning(true);
    cleanup.scanTask = task;
    // Scanning with a task shows Cancel in place of Scan System.
    EXPECT_EQ(toolBarItems(main), QStringList{"Cancel"});
    toolBarAction(main, "Cancel")->trigger();
    // Cancel requests a stop on the model's task.
    EXPECT_TRUE(task->isCancelled());
    cleanup.scanTask.reset();
    cleanup.setScanning(false);
    cleanup.setDeleting(true);
    // While a deletion runs the tab offers nothing.
    EXPECT_TRUE(toolBarItems(main).isEmpty()) << "nothing while a deletion runs";
    cleanup.setDeleting(false);
}

TEST_F(MainView, OffersTheAIHealthScanByItsState)
{
    auto& main = make();
    auto& ai = main.aiHealthViewModel();
    main.selectTab(3); // the first visit starts a scan
    ASSERT_TRUE(waitUntil([&] { return !ai.isScanning(); }));
    EXPECT_EQ(toolBarItems(main), QStringList{"Scan AI Tools"});
    ai.setScanning(true);
    // Setting the scanning flag alone is enough to show Cancel.
    EXPECT_EQ(toolBarItems(main), QStringList{"Cancel"});
    toolBarAction(main, "Cancel")->trigger();
    // Cancel ends the scan at once, with no task to wait for, and Scan AI Tools comes back.
    EXPECT_FALSE(ai.isScanning());
    EXPECT_EQ(toolBarItems(main), QStringList{"Scan AI Tools"});
}

TEST_F(MainView, TheAIFolderChoosersStayOpenAcrossTabChanges)
{
    auto& main = make();
    main.selectTab(bv::MainView::aiHealthTab);
    auto* screen = qobject_cast<bv::AIHealthView*>(main.currentScreen());
    ASSERT_NE(screen, nullptr);
    // The screen uses the choosers the main view owns, not a set of its own.
    EXPECT_EQ(&screen->choosers(), &main.aiHealthChoosers());
    screen->choosers().chooseProjectFolders();
    // A QPointer becomes null if the dialog is deleted, which is what the loop checks for.
    const QPointer<bv::FolderChooserDialog> chooser = main.aiHealthChoosers().openChooser();
    ASSERT_TRUE(chooser);

    // Away to tab 4 and back; the chooser must stay open and visible throughout.
    for (const int tab : {4, bv::MainView::aiHealthTab}) {
        main.selectTab(tab);
        QApplication::processEvents();
        ASSERT_TRUE(chooser) << "tab " << tab;
        EXPECT_TRUE(chooser->isVisible());
    }
    // The screen was rebuilt on the way back, yet the chooser it opened lives on.
    EXPECT_NE(main.currentScreen(), screen);
    chooser->reject();
}

TEST_F(MainView, DisablesOnlyTheScreenWhoseModelDeletes)
{
    auto& main = make();
    main.selectTab(bv::MainView::cleanupTab);
    EXPECT_TRUE(main.currentScreen()->isEnabled());
    main.cleanupViewModel().setDeleting(true);
    // The deleting model's screen is disabled.
    EXPECT_FALSE(main.currentScreen()->isEnabled());
    // The other screens stay usable while it runs.
    for (int tab : {0, 1, 4, 5}) {
        main.selectTab(tab);
        EXPECT_TRUE(main.currentScreen()->isEnabled()) << tab;
    }
    // A second model deleting disables only its own screen.
    main.duplicateViewModel().setDeleting(true);
    main.selectTab(bv::MainView::duplicatesTab);
    EXPECT_FALSE(main.currentScreen()->isEnabled());
    main.duplicateViewModel().setDeleting(false);
    EXPECT_TRUE(main.currentScreen()->isEnabled());
    main.selectTab(bv::MainView::cleanupTab);
    EXPECT_FALSE(main.currentScreen()->isEnabled());
    // The sidebar and the toolbar stay usable while a screen is held still.
    EXPECT_TRUE(main.sidebar().isEnabled());
    EXPECT_TRUE(main.toolBar().isEnabled());
    main.cleanupViewModel().setDeleting(false);
    EXPECT_TRUE(main.currentScreen()->isEnabled());
}

TEST_F(MainView, AfterADeletionTheFocusGoesBackToTheList)
{
    auto& main = make();
    // The window is made active so focus changes are real.
    ASSERT_TRUE(bv::test::activate(main));
    const auto library = tempHome.scratch() / "library";
    // Three identical 20,000-byte files, one duplicate group.
    for (const char* name : {"a", "b", "c"})
        bv::test::writeFile(library / name / "copy.bin", std::string(20'000, 'd'));
    // Two caches for the System Cleanup tab.
    for (const char* cache : {"thumbnails/big.png", "fontconfig/cache-1"})
        bv::test::writeFile(tempHome.cacheHome() / cache, std::string(50'000, 'c'));
    scan(library);

    // The screen is held still while its model deletes, which sends the focus on to the sidebar; once the
    // deletion ends it comes back to the list, on its current row.
    const auto deleteFromTheList = [&](int tab, const std::function<void()>& remove,
                                       const std::function<bool()>& deleting) {
        // The screen's item view, with row 0 current and the focus on it before the deletion
        // starts.
        auto* list = main.currentScreen()->findChild<QAbstractItemView*>();
        ASSERT_NE(list, nullptr) << tab;
        ASSERT_TRUE(list->model()->rowCount() > 0) << tab;
        list->setCurrentIndex(list->model()->index(0, 0));
        list->setFocus(Qt::TabFocusReason);
        ASSERT_EQ(QApplication::focusWidget(), list);
        remove();
        // The focus is checked only after the model ends its deletion and the queued events are
        // delivered.
        ASSERT_TRUE(waitUntil([&] { return !deleting(); })) << tab;
        QApplication::processEvents();
        QWidget* focused = QApplication::focusWidget();
        ASSERT_NE(focused, nullptr) << tab;
        EXPECT_FALSE(main.sidebar().isAncestorOf(focused)) << tab << ": the focus stayed in the sidebar";
        EXPECT_TRUE(main.currentScreen()->isAncestorOf(focused)) << tab;
        EXPECT_TRUE(qobject_cast<QAbstractItemView*>(focused))
            << tab << ": " << focused->metaObject()->className();
    };

    main.selectTab(bv::MainView::duplicatesTab);
    auto& duplicates = main.duplicateViewModel();
    main.startDuplicateScan();
    ASSERT_TRUE(waitUntil([&] { return duplicates.hasScanned() && !duplicates.isScanning(); }));
    // One copy of three goes: the group stays, with two.
    duplicates.toggleSelection(library / "c" / "copy.bin");
    deleteFromTheList(
        bv::MainView::duplicatesTab, [&] { duplicates.deleteSelected(false); },
        [&] { return duplicates.isDeleting(); });
    EXPECT_FALSE(fs::exists(library / "c" / "copy.bin"));

    main.selectTab(bv::MainView::cleanupTab);
    auto& cleanup = main.cleanupViewModel();
    cleanup.scan(false, true);
    ASSERT_TRUE(waitUntil([&] { return cleanup.hasScanned() && !cleanup.isScanning(); }));
    // One cache of two goes: the other stays listed.
    ASSERT_FALSE(cleanup.categories().empty());
    // The first item of the first category is the one deleted.
    cleanup.toggleItem(cleanup.categories().front().items.front().id);
    ASSERT_EQ(cleanup.selectedItems().size(), 1);
    deleteFromTheList(
        bv::MainView::cleanupTab, [&] { cleanup.deleteSelected(false); },
        [&] { return cleanup.isDeleting(); });
}

TEST_F(MainView, AMixedCleanupSaysWhatWentForGoodAndWhatWentToTheTrash)
{
    // Two Trash entries (purged for good, as anything already in a trash) and two caches (moved to the
    // Trash), in one run.
    const auto trash = tempHome.dataHome() / "Trash";
    // Two Trash entries with their info files, both recording the same original path.
    for (const char* name : {"PANORAMA_0001.jpg", "PANORAMA_0001.2.jpg"}) {
        bv::test::writeFile(trash / "files" / name, std::string(300'000, 'p'));
        bv::test::writeFile(
            trash / "info" / (std::string(name) + ".trashinfo"),
            "[Trash Info]\nPath=" + (tempHome.home() / "Pictures/PANORAMA_0001.jpg").string() +
                "\nDeletionDate=2026-12-14T09:30:00\n");
    }
    // Three caches; the one named Yarn cache below is left alone.
    bv::test::writeFile(tempHome.cacheHome() / "google-chrome/Cache/data", std::string(2'000'000, 'c'));
    bv::test::writeFile(tempHome.cacheHome() / "pip/http/wheel", std::string(500'000, 'w'));
    bv::test::writeFile(tempHome.cacheHome() / "yarn/v6/left-alone", std::string(100'000, 'y'));

    auto& main = make();
    main.show();
    main.selectTab(bv::MainView::cleanupTab);
    auto& cleanup = main.cleanupViewModel();
    cleanup.scan(false, true);
    ASSERT_TRUE(waitUntil([&] { return cleanup.hasScanned(); }));
    // Everything but that one item: 2 Trash entries + 2 caches = 4.
    for (const auto& category : cleanup.categories()) {
        for (const auto& item : category.items) {
            if (item.name != QStringLiteral("Yarn cache"))
                cleanup.toggleItem(item.id);
        }
    }
    ASSERT_EQ(cleanup.selectedItems().size(), 4);
    cleanup.deleteSelected(false);

    ASSERT_TRUE(
        waitUntil([&] { return !cleanup.isDeleting() && main.latestCleanupOperations().size() == 1; }));
    // The run is not flagged permanent, though its Trash entries went for good.
    EXPECT_FALSE(main.latestCleanupOperations()[0].permanent);
    auto* banner = qobject_cast<bv::CleanupResultBanner*>(main.resultBanner());
    ASSERT_NE(banner, nullptr);
    // Worked: 2 Trash entries deleted, 2 caches moved, nothing skipped.
    const QString headline = QStringLiteral("2 items deleted, 2 moved to Trash · 0 skipped or failed");
    EXPECT_EQ(bv::CleanupResultBanner::headline(bv::CleanupSummary::of(banner->operations())), headline);
    const auto labels = banner->findChildren<QLabel*>(QStringLiteral("headline"));
    ASSERT_EQ(labels.size(), 1);
    EXPECT_EQ(labels.front()->text(), headline);
    // The screen's own line says the same.
    const auto* success = main.currentScreen()->findChild<QLabel*>(QStringLiteral("successText"));
    ASSERT_NE(success, nullptr);
    EXPECT_EQ(success->text(), QStringLiteral("2 items deleted, 2 moved to Trash"));
    // The run stays in the history as written.
    EXPECT_EQ(bv::CleanupHistoryStore::shared().loadOperations().size(), 1u);
    QApplication::processEvents();
    bv::test::saveScreenshot(main, QStringLiteral("banner-mixed-cleanup.png"));

    // A new scan clears the screen's line about the last deletion.
    cleanup.scan(false, true);
    // The counts from the last deletion clear as soon as the new scan starts.
    EXPECT_EQ(cleanup.lastDeletedCount(), 0);
    EXPECT_TRUE(cleanup.lastCleanup().empty());
    ASSERT_TRUE(waitUntil([&] { return !cleanup.isScanning(); }));
}

TEST_F(MainView, AnAISafeCleanOfSeveralFoldersGivesOneBanner)
{
    auto& main = make();
    // What a Safe Clean of three folders records: one run each, 23 entries in all.
    std::vector<bv::CleanupOperation> runs;
    // 20 + 2 + 1 = 23 entries over three runs.
    const std::pair<const char*, int> folders[] = {{"Cursor", 20}, {"Codex", 2}, {"OpenCode", 1}};
    for (const auto& [tool, entries] : folders) {
        bv::CleanupOperation run;
        run.id = QUuid::createUuid();
        run.startedAt = run.finishedAt = QDateTime::currentDateTimeUtc();
        run.source = QString::fromUtf8(tool) + QStringLiteral(" cache cleanup");
        for (int entry = 0; entry < entries; ++entry)
            run.items.push_back({"/h/cache/" + std::to_string(entry), "/t/" + std::to_string(entry),
                                 1'200'000, std::nullopt});
        // Two equal figures for the volume, which the detail line reads as a free-space change of
        // 0 bytes.
        run.volumes = {{"/", 1'000, 1'000}};
        runs.push_back(run);
    }
    std::thread([&] {
        for (const auto& run : runs)
            bv::CleanupHistoryStore::shared().appendOperation(run);
    }).join();
    // The model's finish signal with all three runs brings one banner for them all.
    Q_EMIT main.aiHealthViewModel().cleanupFinished(runs);

    ASSERT_TRUE(waitUntil([&] { return main.latestCleanupOperations().size() == 3; }));
    auto* banner = qobject_cast<bv::CleanupResultBanner*>(main.resultBanner());
    ASSERT_NE(banner, nullptr);
    const auto summary = bv::CleanupSummary::of(banner->operations());
    EXPECT_EQ(bv::CleanupResultBanner::headline(summary),
              QStringLiteral("23 items moved to Trash · 0 skipped or failed"));
    EXPECT_EQ(bv::CleanupResultBanner::detailLine(summary),
              QStringLiteral("Data processed: 27.6 MB · Free-space change: 0 bytes"));
}

TEST_F(MainView, ADeletionThatEndsWhileAnotherScreenCleansBringsItsOwnBanner)
{
    auto& main = make();
    scan(folderWithContent("data"));
    auto& scanner = main.scannerViewModel();
    auto& cleanup = main.cleanupViewModel();
    // A clean-up of several runs goes on on the System Cleanup tab meanwhile.
    cleanup.setDeleting(true);
    const auto marked = scanner.scanResult()->rootNode->children().front();
    scanner.toggleDeletionSelection(marked);
    // Deletes the marked folder without the permanent option.
    main.confirmDeletion(false);

    // The Disk Space deletion is a whole clean-up of its own: the banner reports it at once.
    ASSERT_TRUE(waitUntil([&] { return main.resultBanner() != nullptr; }));
    ASSERT_EQ(main.latestCleanupOperations().size(), 1u);
    EXPECT_EQ(main.latestCleanupOperations().front().source, "Disk analysis");
    const QUuid diskSpaceRun = main.latestCleanupOperations().front().id;

    // The other clean-up's first run alone is not reported; all its runs are, once it ends.
    const auto record = [](const char* source) {
        bv::CleanupOperation run;
        run.id = QUuid::createUuid();
        run.startedAt = run.finishedAt = QDateTime::currentDateTimeUtc();
        run.source = QString::fromUtf8(source);
        run.items.push_back({"/h/.cache/pip", "/t/pip", 1'000, std::nullopt});
        return run;
    };
    const auto append = [](const bv::CleanupOperation& run) {
        // The store is written from another thread, and join waits for it.
        std::thread([&] { bv::CleanupHistoryStore::shared().appendOperation(run); }).join();
    };
    const std::vector<bv::CleanupOperation> runs{record("System cleanup"), record("System cleanup")};
    const bv::CleanupOperation aiRun = record("Cursor cache cleanup");
    append(aiRun);
    append(runs[0]);
    // latestCleanup follows the newest record, runs[0], while the banner still shows the Disk
    // Space run.
    ASSERT_TRUE(waitUntil([&] { return main.latestCleanup()->id == runs[0].id; }));
    EXPECT_EQ(main.latestCleanupOperations().front().id, diskSpaceRun);

    // A third clean-up (an AI Safe Clean) that ends meanwhile is reported, though its record is no longer
    // the newest.
    Q_EMIT main.aiHealthViewModel().cleanupFinished({aiRun});
    // The AI run alone is shown, replacing the Disk Space run.
    ASSERT_TRUE(waitUntil([&] { return main.latestCleanupOperations().front().id == aiRun.id; }));
    EXPECT_EQ(main.latestCleanupOperations().size(), 1u);
    append(runs[1]);
    cleanup.setDeleting(false);
    Q_EMIT cleanup.cleanupFinished(runs);
    ASSERT_TRUE(waitUntil([&] { return main.latestCleanupOperations().size() == 2; }));
    // Once the deletion ends and its runs are announced, the banner shows both, in the order
    // given.
    EXPECT_EQ(main.latestCleanupOperations(), runs);
}

TEST_F(MainView, ConfirmingTheReviewDeletesTheMarkedItemsAndBringsTheResultBanner)
{
    auto& main = make();
    scan(folderWithContent("data"));
    auto& scanner = main.scannerViewModel();
    const auto marked = scanner.scanResult()->rootNode->children().front();
    scanner.toggleDeletionSelection(marked);
    // Return on the sheet cancels it and deletes nothing.
    toolBarAction(main, "Delete Selected")->trigger();
    ASSERT_TRUE(waitUntil([&] { return main.deletionReviewSheet() != nullptr; }));
    // Return on the sheet cancels it and deletes nothing.
    bv::test::pressReturn(*main.deletionReviewSheet());
    ASSERT_TRUE(waitUntil([&] { return !scanner.showDeleteConfirmation(); }));
    QApplication::processEvents();
    EXPECT_TRUE(fs::exists(marked->path()));

    toolBarAction(main, "Delete Selected")->trigger();
    ASSERT_TRUE(
        waitUntil([&] { return main.deletionReviewSheet() && main.deletionReviewSheet()->isVisible(); }));
    // Confirm goes on at once once the sheet knows which rows lie in a trash already.
    auto* sheet = qobject_cast<bv::CleanupReviewView*>(main.deletionReviewSheet());
    ASSERT_TRUE(sheet && waitUntil([&] { return !sheet->isLookingForTrashedRows(); }));
    // Confirm clears the confirmation flag at once, before the deletion ends.
    sheet->findChild<QPushButton*>("confirmButton")->click();
    EXPECT_FALSE(scanner.showDeleteConfirmation());

    ASSERT_TRUE(waitUntil([&] { return main.resultBanner() != nullptr; }));
    EXPECT_FALSE(fs::exists(marked->path()));
    // The run is recorded as a Disk analysis cleanup, not permanent.
    EXPECT_EQ(main.latestCleanup()->source, "Disk analysis");
    EXPECT_FALSE(main.latestCleanup()->permanent);
    // The tree is patched in place: no new scan to record.
    EXPECT_EQ(main.historyManager().history().size(), 1u);
}

TEST_F(MainView, ADeletionWhoseHistoryWasSetAsideSaysSoInItsBanner)
{
    auto& main = make();
    scan(folderWithContent("data"));
    auto& scanner = main.scannerViewModel();
    // Location of the cleanup history file.
    const auto history = bv::CleanupHistoryStore::shared().url();
    fs::create_directories(history.parent_path());
    // Unreadable JSON where the history belongs.
    bv::test::writeFile(history, "[{damaged");
    scanner.toggleDeletionSelection(scanner.scanResult()->rootNode->children().front());
    scanner.deleteSelected(false);

    const auto setAsideLine = [&]() -> QLabel* {
        return main.resultBanner() ? main.resultBanner()->findChild<QLabel*>("setAside") : nullptr;
    };
    ASSERT_TRUE(waitUntil([&] { return setAsideLine() && !setAsideLine()->isHidden(); }));
    // The first copy the store keeps of an unreadable history.
    const auto kept = bv::CleanupHistoryStore::shared().unreadableCopyFile(1);
    EXPECT_EQ(
        setAsideLine()->text(),
        QStringLiteral("The cleanup history could not be read; it was kept as %1 and a new one started.")
            .arg(QString::fromStdString(kept.native())));
    // The copy holds the damaged bytes unchanged.
    EXPECT_EQ(bv::test::readFile(kept), "[{damaged");
    // A little taller for the screenshot, with the extra line shown.
    main.resize(1100, 720);
    bv::test::saveScreenshot(main, QStringLiteral("result-banner-history-set-aside.png"));

    // The next clean-up finds a readable history: its banner has no such line.
    scanner.toggleDeletionSelection(scanner.scanResult()->rootNode->children().front());
    // The id before the second deletion, to wait for the new run.
    const auto first = main.latestCleanup()->id;
    scanner.deleteSelected(false);
    ASSERT_TRUE(waitUntil([&] { return main.latestCleanup() && main.latestCleanup()->id != first; }));
    ASSERT_TRUE(waitUntil([&] { return main.resultBanner() != nullptr; }));
    // The new banner hides the set-aside line.
    EXPECT_TRUE(setAsideLine()->isHidden());
}

TEST_F(MainView, RebuildingTheToolbarLeavesNoOldItemsBehind)
{
    auto& main = make();
    scan(folderWithContent("data"));
    // Delivers deleteLater requests so old toolbar items are really gone before counting.
    const auto settle = [] { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); };
    settle();
    // The toolbar's child count after a scan, the baseline.
    const auto before = main.toolBar().findChildren<QObject*>().size();
    // The changed-folder count alone rebuilds it, and the change tracker reports often.
    for (int round = 0; round < 20; ++round) {
        // Each round rebuilds the toolbar twice, 40 rebuilds in all.
        main.selectTab(1);
        main.selectTab(0);
    }
    settle();
    // No children pile up across the rebuilds.
    EXPECT_EQ(main.toolBar().findChildren<QObject*>().size(), before);
}

TEST_F(MainView, ClosingWithAnAlertAndASheetOpenWhileWorkRunsIsSafe)
{
    access = false;
    auto& main = make();
    scan(folderWithContent("data"));
    auto& scanner = main.scannerViewModel();
    scanner.toggleDeletionSelection(scanner.scanResult()->rootNode->children().front());
    // The review sheet is open and the error alert is up while the view goes.
    scanner.setShowDeleteConfirmation(true);
    ASSERT_TRUE(waitUntil([&] { return main.deletionReviewSheet() != nullptr; }));
    scanner.setError(QStringLiteral("Something failed"));
    ASSERT_NE(main.diskAccessIssueAlert(), nullptr);
    main.startFullDiskScan(); // the access check is still out when the view goes
    // Reloading the latest cleanup runs in the background, still out when the view is destroyed.
    main.reloadLatestCleanup();
    scanner.scanFolder(folderWithContent("other"));
    // The test passes if destroying the view now, and draining the pool, events and deferred
    // deletes, crashes nothing.
    view.reset();
    QThreadPool::globalInstance()->waitForDone();
    QApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

TEST_F(MainView, AnAlertOrSheetAskedForAgainWhileTheOldOneClosesStillShows)
{
    auto& main = make();
    scan(folderWithContent("data"));
    auto& scanner = main.scannerViewModel();

    // A new error right after the last one was cleared, before the closed alert is gone.
    scanner.setError(QStringLiteral("First failure"));
    scanner.setError(std::nullopt);
    scanner.setError(QStringLiteral("Second failure"));
    ASSERT_NE(main.diskAccessIssueAlert(), nullptr);
    EXPECT_TRUE(main.diskAccessIssueAlert()->isVisible());
    // The visible alert shows the second failure, not the first.
    EXPECT_EQ(main.diskAccessIssueAlert()->informativeText(), "Second failure");
    alertButton(main.diskAccessIssueAlert(), "OK")->click();
    EXPECT_EQ(scanner.error(), std::nullopt);

    scanner.toggleDeletionSelection(scanner.scanResult()->rootNode->children().front());
    scanner.setShowDeleteConfirmation(true);
    ASSERT_TRUE(waitUntil([&] { return main.deletionReviewSheet() != nullptr; }));
    scanner.setShowDeleteConfirmation(false);
    // Hiding the sheet and asking for it again at once still leaves a visible sheet.
    scanner.setShowDeleteConfirmation(true);
    ASSERT_TRUE(waitUntil([&] { return main.deletionReviewSheet() != nullptr; }));
    EXPECT_TRUE(main.deletionReviewSheet()->isVisible());
}

TEST_F(MainView, AModelThatPublishesWhileItIsTornDownReachesNoHalfGoneView)
{
    auto& main = make();
    // A model whose teardown cancels its run and announces the end at once, as a model may.
    auto& duplicates = main.duplicateViewModel();
    duplicates.setDeleting(true);
    duplicates.setScanning(true);
    duplicates.scanTask = std::make_shared<bv::TaskHandle>();
    // On the stop request the model announces the end of both its scan and its deletion.
    std::stop_callback announceEnd(duplicates.scanTask->token(), [&duplicates] {
        duplicates.setScanning(false);
        duplicates.setDeleting(false);
    });
    // Destroying the view stops the task, so the model publishes during the teardown; the test
    // passes if nothing crashes.
    view.reset();
}

TEST_F(MainView, TabGoesThroughTheToolbarTheSidebarOnceAndTheScreen)
{
    auto& main = make();
    ASSERT_TRUE(bv::test::activate(main));
    scan(folderWithContent("library"));
    auto& sidebar = main.sidebar();
    // A finished scan gives the sidebar largest-folder rows and a recent-scan row, more stops Tab
    // must pass over.
    ASSERT_FALSE(sidebar.largestFolderRows().empty());
    ASSERT_FALSE(sidebar.historyRows().empty());

    // With nothing focused, Tab enters at the toolbar (not at whatever was made first).
    if (QWidget* focused = QApplication::focusWidget())
        focused->clearFocus();
    QApplication::processEvents(); // the toolbar lays its new items out
    bv::test::press(Qt::Key_Tab);
    // Tab with no focus enters at the toolbar.
    EXPECT_TRUE(main.toolBar().isAncestorOf(QApplication::focusWidget()));

    // One round of Tab from the toolbar's first button: the toolbar, one stop in the sidebar (the selected
    // tab), then the screen, and back to the start.
    ASSERT_TRUE(bv::test::tabUntil([&](QWidget* widget) { return main.toolBar().isAncestorOf(widget); }));
    QWidget* start = QApplication::focusWidget();
    QList<QWidget*> round{start};
    // At most 80 Tabs; the loop stops as soon as the focus comes back to the start.
    for (int step = 0; step < 80; ++step) {
        bv::test::press(Qt::Key_Tab);
        if (QApplication::focusWidget() == start)
            break;
        round.append(QApplication::focusWidget());
    }
    // The round closed within the 80 steps.
    ASSERT_EQ(QApplication::focusWidget(), start);
    QList<int> parts;
    // tabPart numbers each widget's area; a sorted list means the toolbar comes first, then the
    // sidebar, then the screen, with no jump back.
    for (QWidget* widget : round)
        parts.append(main.tabPart(widget));
    EXPECT_TRUE(std::is_sorted(parts.begin(), parts.end())) << "parts out of order";
    // The sidebar is one stop, its selected tab row.
    EXPECT_EQ(parts.count(1), 1);
    EXPECT_TRUE(round.contains(sidebar.tabRow(0)));
    EXPECT_GE(parts.count(0), 2); // Scan Entire Disk, Scan Folder
    EXPECT_GE(parts.count(3), 1);
    // Shift+Tab goes the same way back.
    for (qsizetype index = round.size() - 1; index >= 0; --index) {
        bv::test::press(Qt::Key_Backtab, Qt::ShiftModifier);
        EXPECT_EQ(QApplication::focusWidget(), round[index]);
    }

    // Inside the sidebar the arrows move; on the tabs the selection follows, past them it does not.
    ASSERT_TRUE(bv::test::tabUntil([&](QWidget* widget) { return widget == sidebar.tabRow(0); }));
    bv::test::press(Qt::Key_Down);
    // Down on the first tab row selects tab 1 and moves the focus with it.
    EXPECT_EQ(main.selectedTab(), 1);
    EXPECT_EQ(QApplication::focusWidget(), sidebar.tabRow(1));
    bv::test::saveScreenshot(main, "keyboard-sidebar.png");
    bv::test::press(Qt::Key_End);
    // End moves the focus to the last sidebar row, a recent scan, but past the tabs the selection
    // stays on tab 1.
    EXPECT_EQ(main.selectedTab(), 1);
    auto* recent = qobject_cast<bv::ScanHistoryRow*>(QApplication::focusWidget());
    ASSERT_NE(recent, nullptr);
    // The focused recent-scan row shows its rescan button.
    EXPECT_TRUE(recent->rescanButton()->isVisible());
    bv::test::press(Qt::Key_Up);
    EXPECT_TRUE(sidebar.isAncestorOf(QApplication::focusWidget()));
    // Tab leaves the sidebar from any of its rows, and Shift+Tab comes back to the selected tab.
    bv::test::press(Qt::Key_Tab);
    // Tab from that row leaves the sidebar for the screen.
    EXPECT_GT(main.tabPart(QApplication::focusWidget()), 1);
    bv::test::press(Qt::Key_Backtab, Qt::ShiftModifier);
    // Shift+Tab comes back to the selected tab row, not to the recent-scan row the focus left.
    EXPECT_EQ(QApplication::focusWidget(), sidebar.tabRow(1));
    // A tab chosen by its shortcut takes the focus along: one row is the current one, not two.
    bv::postMenuNotification(bv::MenuNotification::showCleanup);
    EXPECT_EQ(QApplication::focusWidget(), sidebar.tabRow(2));
}

TEST_F(MainView, TheToolbarKeepsItsHeightOnEveryTab)
{
    auto& main = make();
    main.show();
    QApplication::processEvents();
    const int height = main.toolBar().height();
    // A real height, above 20, taken while Disk Space is shown.
    EXPECT_GT(height, 20);
    for (int tab = 0; tab < bv::SidebarView::tabCount; ++tab) {
        main.selectTab(tab);
        QApplication::processEvents();
        EXPECT_EQ(main.toolBar().height(), height) << "tab " << tab;
        // Each screen starts right below the toolbar.
        EXPECT_EQ(main.currentScreen()->mapTo(&main, QPoint(0, 0)).y(), height) << "tab " << tab;
    }
}

TEST_F(MainView, ADuplicatesDeletionTakesTheCopiesOutOfDiskSpaceAndTheRecentScan)
{
    auto& main = make();
    const auto root = tempHome.scratch() / "home";
    // Three identical 200,000-byte copies and one song: 4 files.
    const std::string photo(200'000, 'p');
    for (const char* copy : {"Photos/trip.jpg", "Photos/trip copy.jpg", "Photos/Old/trip.jpg"})
        bv::test::writeFile(root / copy, photo);
    bv::test::writeFile(root / "Music/song.mp3", std::string(50'000, 's'));
    scan(root);
    auto& scanner = main.scannerViewModel();
    const auto before = *scanner.scanResult();
    ASSERT_EQ(before.totalFiles, 4);
    // The user looks inside the folder that loses the copies.
    for (const auto& child : before.rootNode->children())
        if (child->name() == "Photos")
            scanner.navigateInto(child);
    // The view is one level down, inside Photos.
    ASSERT_EQ(scanner.navigationStack().size(), 1u);

    main.selectTab(bv::MainView::duplicatesTab);
    main.startDuplicateScan();
    auto& duplicates = main.duplicateViewModel();
    ASSERT_TRUE(waitUntil([&] { return duplicates.hasScanned() && !duplicates.isScanning(); }));
    ASSERT_EQ(duplicates.duplicateGroups().size(), 1u);
    duplicates.selectAllDuplicates();
    // Selecting all duplicates keeps one copy of the group: 2 of the 3 are marked.
    ASSERT_EQ(duplicates.selectedForDeletion().size(), 2u);
    duplicates.deleteSelected(false);
    ASSERT_TRUE(waitUntil([&] { return !duplicates.isDeleting(); }));
    ASSERT_FALSE(duplicates.error()) << duplicates.error()->toStdString();

    // The tree lost the two copies at once, with the same scan's identity and no rescan.
    const auto& after = *scanner.scanResult();
    // Same scan id, 4 − 2 = 2 files, and the same folder count.
    EXPECT_EQ(after.id, before.id);
    EXPECT_EQ(after.totalFiles, 2);
    EXPECT_EQ(after.totalDirectories, before.totalDirectories);
    EXPECT_LT(after.totalSize, before.totalSize);
    // The total stays equal to the root node's size after the patch.
    EXPECT_EQ(after.totalSize, after.rootNode->size());
    std::int64_t photosSize = -1;
    for (const auto& child : after.rootNode->children())
        if (child->name() == "Photos")
            photosSize = child->size();
    EXPECT_GT(photosSize, 0);
    // Photos keeps at most one copy: above 0 but below 2 × 200,000 bytes.
    EXPECT_LT(photosSize, 2 * static_cast<std::int64_t>(photo.size()));
    EXPECT_EQ(scanner.navigationStack().size(), 1u) << "the folder shown is still there";
    // The sidebar's current scan and the recent scan follow, and the stored list too.
    ASSERT_EQ(main.historyManager().history().size(), 1u);
    EXPECT_EQ(main.historyManager().history().front().totalFiles, 2);
    EXPECT_EQ(main.historyManager().history().front().totalSize, after.totalSize);
    EXPECT_EQ(bv::ScanHistoryManager(defaults).history().front().totalFiles, 2);
    // Name, size and file count of the current scan in the sidebar.
    EXPECT_EQ(main.sidebar().currentScanLines(),
              (QStringList{"home", bv::formatByteCount(after.totalSize), "2 files"}));

    main.selectTab(0);
    scanner.navigateToRoot();
    main.show();
    QApplication::processEvents();
    bv::test::saveScreenshot(main, QStringLiteral("disk-space-after-duplicates.png"));
}

TEST_F(MainView, TheResultBannerClosesAndANewCleanupPutsItAway)
{
    auto& main = make();
    main.show();
    // Records one 1,000-byte duplicate run from another thread and returns it.
    const auto record = [] {
        bv::CleanupOperation run;
        run.id = QUuid::createUuid();
        run.startedAt = run.finishedAt = QDateTime::currentDateTimeUtc();
        run.source = QStringLiteral("Duplicate cleanup");
        run.items.push_back({"/h/copy", "/t/copy", 1'000, std::nullopt});
        std::thread([&] { bv::CleanupHistoryStore::shared().appendOperation(run); }).join();
        return run;
    };
    // The banner's close button, or nullptr while no banner is shown.
    const auto closeButton = [&] {
        return main.resultBanner() ? main.resultBanner()->findChild<QToolButton*>("closeButton") : nullptr;
    };

    // The close button: the banner goes, on this tab and the others, until another clean-up.
    const auto first = record();
    ASSERT_TRUE(waitUntil([&] { return main.resultBanner() != nullptr; }));
    ASSERT_NE(closeButton(), nullptr);
    // The close button carries an accessible name.
    EXPECT_EQ(closeButton()->accessibleName(), "Close");
    closeButton()->click();
    EXPECT_EQ(main.resultBanner(), nullptr);
    main.selectTab(bv::MainView::cleanupTab);
    main.selectTab(0);
    EXPECT_EQ(main.resultBanner(), nullptr);
    main.reloadLatestCleanup();
    QThreadPool::globalInstance()->waitForDone();
    QApplication::processEvents();
    // A reload with no new cleanup does not bring a closed banner back.
    EXPECT_EQ(main.resultBanner(), nullptr);

    // Escape while the banner has the focus.
    const auto second = record();
    ASSERT_TRUE(waitUntil([&] { return main.resultBanner() != nullptr; }));
    EXPECT_EQ(main.latestCleanup()->id, second.id);
    closeButton()->setFocus();
    // Escape on the focused close button closes the banner.
    bv::test::pressKey(main, Qt::Key_Escape, closeButton());
    EXPECT_EQ(main.resultBanner(), nullptr);

    // A clean-up that starts puts the last result away; its own result comes when it ends.
    const auto third = record();
    ASSERT_TRUE(waitUntil([&] { return main.resultBanner() != nullptr; }));
    main.cleanupViewModel().setDeleting(true);
    // A clean-up that starts puts the banner away at once.
    EXPECT_EQ(main.resultBanner(), nullptr);
    const auto fourth = record();
    main.cleanupViewModel().setDeleting(false);
    Q_EMIT main.cleanupViewModel().cleanupFinished({fourth});
    ASSERT_TRUE(waitUntil(
        [&] { return main.resultBanner() && main.latestCleanupOperations().front().id == fourth.id; }));
    (void)first;
    (void)third;
}

TEST_F(MainView, TheRefreshButtonCountsTheFoldersChangedSinceTheScan)
{
    auto& main = make();
    main.show();
    const auto root = folderWithContent("data");
    scan(root);
    auto& scanner = main.scannerViewModel();
    ASSERT_NE(toolBarAction(main, "Refresh"), nullptr);
    // With no changes the button's tooltip is plain Refresh.
    EXPECT_EQ(toolBarAction(main, "Refresh")->toolTip(), "Refresh");
    QApplication::processEvents();
    // Where Scan Folder sits, to check the longer Refresh label moves nothing.
    const auto scanFolderAt = [&] {
        return main.toolBar().widgetForAction(toolBarAction(main, "Scan Folder"))->geometry();
    };
    const QRect before = scanFolderAt();

    // Something new in two folders after the scan, once they are watched (the watches are placed after the
    // scan has landed).
    ASSERT_TRUE(waitUntil([&] {
        // Waits until every scanned folder is watched, so the writes below are seen.
        const auto& coverage = scanner.watchCoverage();
        return coverage.totalFolders > 0 && coverage.watchedFolders == coverage.totalFolders;
    }));
    bv::test::writeFile(root / "Photos" / "new.bin", std::string(40'000, 'n'));
    bv::test::writeFile(root / "Music" / "new.bin", std::string(40'000, 'n'));
    // At least the two written folders must be counted.
    ASSERT_TRUE(waitUntil([&] { return scanner.changedFolderCount() >= 2; }, 10'000));
    QTest::qWait(300); // anything else the writes stirred up
    const QString count = QString::number(scanner.changedFolderCount());
    // The item's text carries the count, e.g. "Refresh · 2" for two changed folders.
    auto* refresh = toolBarAction(main, QStringLiteral("Refresh · ") + count);
    ASSERT_NE(refresh, nullptr) << toolBarItems(main).join(", ").toStdString();
    EXPECT_EQ(refresh->toolTip(),
              count + QStringLiteral(" folders changed since the scan — Refresh updates them"));
    EXPECT_EQ(refresh->menu()->actions().front()->text(), "Changed folders (" + count + ")");
    QApplication::processEvents();
    EXPECT_EQ(scanFolderAt(), before) << "the other items stay where they were";
    bv::test::saveScreenshot(main, QStringLiteral("disk-space-changed-folders.png"));

    // Refreshing them clears the count.
    refresh->menu()->actions().front()->trigger();
    ASSERT_TRUE(waitUntil([&] { return !scanner.isScanning(); }));
    EXPECT_EQ(scanner.changedFolderCount(), 0);
    EXPECT_NE(toolBarAction(main, "Refresh"), nullptr);
    // The count is 0 and the item is plain Refresh again.
    EXPECT_EQ(toolBarAction(main, "Refresh")->toolTip(), "Refresh");
}

TEST_F(MainView, DuplicatesNameTheScanTheyCameFromAndSayWhenItIsAnEarlierOne)
{
    auto& main = make();
    main.show();
    const auto first = tempHome.scratch() / "first";
    // Two identical 20,000-byte files, one duplicate group.
    for (const char* copy : {"a.bin", "b.bin"})
        bv::test::writeFile(first / copy, std::string(20'000, 'd'));
    scan(first);
    main.selectTab(bv::MainView::duplicatesTab);
    auto& duplicates = main.duplicateViewModel();
    main.startDuplicateScan();
    ASSERT_TRUE(waitUntil([&] { return duplicates.hasScanned() && !duplicates.isScanning(); }));
    auto* screen = qobject_cast<bv::DuplicatesView*>(main.currentScreen());
    ASSERT_NE(screen, nullptr);
    EXPECT_FALSE(screen->sourceLine().isHidden());
    EXPECT_EQ(screen->sourceText().text(),
              QStringLiteral("From the scan of ") + QString::fromStdString(first));
    // Scan again is hidden while the groups come from the current scan.
    EXPECT_TRUE(screen->scanAgainButton().isHidden());
    EXPECT_FALSE(screen->hiddenItemsText().isHidden()) << "the disk scan left hidden items out";
    EXPECT_TRUE(screen->hiddenItemsText().toolTip().contains(QStringLiteral("Skip hidden files")));

    // A newer disk scan of another folder: the groups say they are from the earlier one.
    main.selectTab(0);
    const auto second = folderWithContent("second");
    scan(second);
    main.selectTab(bv::MainView::duplicatesTab);
    screen = qobject_cast<bv::DuplicatesView*>(main.currentScreen());
    ASSERT_NE(screen, nullptr);
    EXPECT_EQ(duplicates.duplicateGroups().size(), 1u) << "the groups stay until a new search";
    // The groups now name the earlier scan, and the line ends in a dash before Scan again.
    EXPECT_EQ(screen->sourceText().text(), QStringLiteral("From an earlier scan of ") +
                                               QString::fromStdString(first) + QStringLiteral(" —"));
    ASSERT_FALSE(screen->scanAgainButton().isHidden());
    // Scan again searches the newest scan, of the second folder.
    screen->scanAgainButton().click();
    ASSERT_TRUE(waitUntil([&] { return duplicates.hasScanned() && !duplicates.isScanning(); }));
    EXPECT_EQ(duplicates.sourceScan()->rootPath, second);
    EXPECT_EQ(screen->sourceText().text(),
              QStringLiteral("From the scan of ") + QString::fromStdString(second));
    EXPECT_TRUE(screen->scanAgainButton().isHidden());
}

// A refresh shows the scanning view for a while and brings the tree back: the focus stays where it was,
// on the list or on the toolbar's Refresh button, not in the sidebar.
TEST_F(MainView, AfterARefreshTheFocusStaysWhereItWas)
{
    auto& main = make();
    ASSERT_TRUE(bv::test::activate(main));
    scan(folderWithContent("data"));
    auto& scanner = main.scannerViewModel();
    // Focuses a widget, refreshes the whole scan, waits for it to end and returns what then has
    // the focus.
    const auto refreshed = [&](QWidget* focused) {
        focused->setFocus(Qt::TabFocusReason);
        EXPECT_EQ(QApplication::focusWidget(), focused);
        scanner.refreshEntireScan();
        EXPECT_TRUE(waitUntil([&] { return !scanner.isScanning(); }));
        QApplication::processEvents();
        return QApplication::focusWidget();
    };
    auto* list = main.currentScreen()->findChild<QAbstractItemView*>();
    ASSERT_NE(list, nullptr);
    QWidget* focused = refreshed(list);
    // The class name of the widget holding the focus is printed if it is not the list.
    EXPECT_EQ(focused, list) << (focused ? focused->metaObject()->className() : "nothing");

    QWidget* refreshButton = main.toolBar().widgetForAction(toolBarAction(main, "Refresh"));
    focused = refreshed(refreshButton);
    ASSERT_NE(focused, nullptr);
    // The Refresh button is looked up again after the refresh, so a rebuilt button also counts.
    EXPECT_EQ(focused, main.toolBar().widgetForAction(toolBarAction(main, "Refresh")))
        << focused->metaObject()->className();
}
