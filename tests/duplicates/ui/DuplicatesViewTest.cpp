/*
 * Tests for the Duplicates tab. The first three tests check, case by case, the static text and
 * number helpers of the scanning view, the empty view and the group list model. The
 * `DuplicatesView` fixture builds a whole `MainView` over a temporary home and writes a small
 * library with two sets of identical files. It has the disk scanner scan that library, then starts
 * the duplicate search from the toolbar. The tests drive the list by mouse, model calls and
 * keyboard, and check that the toolbar, the content and the review sheet follow the scanning,
 * selection and deletion state.
 */
#include "duplicates/ui/DuplicatesView.h"

#include "analyzer/ui/DiskScannerViewModel.h"
#include "app/MainView.h"
#include "deletion/ui/CleanupReviewView.h"
#include "duplicates/ui/DuplicateFinderViewModel.h"
#include "duplicates/ui/DuplicateGroupDelegate.h"
#include "duplicates/ui/DuplicateGroupListModel.h"
#include "duplicates/ui/DuplicateScanningView.h"
#include "duplicates/ui/DuplicatesEmptyView.h"
#include "duplicates/ui/DuplicatesListView.h"
#include "platform/UserDefaults.h"
#include "services/PermissionManager.h"
#include "support/Keyboard.h"
#include "support/Keys.h"
#include "support/MainViewToolBar.h"
#include "support/Screenshot.h"
#include "support/ShownText.h"
#include "support/TempHome.h"
#include "support/Wait.h"
#include "widgets/GravitationalScanLoadingView.h"
#include "widgets/TextStyle.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QThreadPool>
#include <QToolBar>
#include <QToolButton>
#include <QTreeView>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

namespace bv = brimvale;
namespace fs = std::filesystem;
using bv::test::toolBarAction;
using bv::test::toolBarItems;
using bv::test::waitUntil;
using Group = bv::DuplicateFinder::DuplicateGroup;

namespace {

// Copies the model's selection into a set, so tests compare selections without regard to order.
std::set<fs::path> selected(const bv::DuplicateFinderViewModel& model)
{
    return {model.selectedForDeletion().begin(), model.selectedForDeletion().end()};
}

// Two calls with the same length and seed give byte-identical text, so the files they fill are
// duplicates of each other. Every 101st character is moved by i % 7 so the content is not one
// repeated byte. For example, index 101 gets seed + 3 and index 202 gets seed + 6.
std::string content(std::size_t length, char seed)
{
    std::string text(length, seed);
    for (std::size_t i = 0; i < length; i += 101)
        text[i] = static_cast<char>(seed + i % 7);
    return text;
}

} // namespace

// The table expects "Preparing" and 0.24 while no total is known. With a total it expects at least
// 0.2 before anything is hashed, the plain ratio in between (30 / 40 = 0.75), and 1.0 at or past
// the total, even for 50 of 40.
TEST(DuplicateScanningView, SubtitleTilesAndActivityFollowTheProgress)
{
    struct Case
    {
        std::int64_t current, total;
        QString subtitle, candidates;
        double activity;
    };
    const Case cases[] = {
        {0, 0, "Grouping candidates before hash comparison...", "Preparing", 0.24},
        {0, 40, "0 of 40 likely matches hashed", "40", 0.2},
        {30, 40, "30 of 40 likely matches hashed", "40", 0.75},
        {40, 40, "40 of 40 likely matches hashed", "40", 1.0},
        {50, 40, "50 of 40 likely matches hashed", "40", 1.0},
    };
    for (const auto& c : cases) {
        // All cases go through the same assertions, so the trace labels a failure with the
        // subtitle of its case.
        SCOPED_TRACE(c.subtitle.toStdString());
        EXPECT_EQ(bv::DuplicateScanningView::subtitle(c.current, c.total), c.subtitle);
        EXPECT_DOUBLE_EQ(bv::DuplicateScanningView::activityLevel(c.current, c.total), c.activity);
        const auto metrics = bv::DuplicateScanningView::metrics(c.current, c.total);
        // Asserted rather than expected, so that indexing elements 0 to 2 below stays in range.
        ASSERT_EQ(metrics.size(), 3);
        EXPECT_EQ(metrics[0], (bv::ScanLoaderMetric{"Processed", "Processed", QString::number(c.current)}));
        EXPECT_EQ(metrics[1], (bv::ScanLoaderMetric{"Candidates", "Candidates", c.candidates}));
        EXPECT_EQ(metrics[2], (bv::ScanLoaderMetric{"Mode", "Mode", "SHA-256"}));
    }
    // A live view must pass the same helpers' results to its loader: setProgress(3, 6) gives the
    // 3-of-6 subtitle and an activity of 3 / 6 = 0.5.
    bv::DuplicateScanningView view;
    view.setProgress(3, 6);
    EXPECT_EQ(view.loader().title(), "Cross-checking File Signatures");
    EXPECT_EQ(view.loader().subtitle(), "3 of 6 likely matches hashed");
    EXPECT_DOUBLE_EQ(view.loader().activityLevel(), 0.5);
}

// hasScanned decides first: with it set the state is noDuplicates even without a scan result. Only
// nothingLoaded has no button.
TEST(DuplicatesEmptyView, ShowsOneOfThreeStatesAndItsButton)
{
    using State = bv::DuplicatesEmptyView::State;
    struct Case
    {
        bool hasScanResult, hasScanned;
        State state;
        QString title, button;
    };
    const Case cases[] = {
        {false, false, State::nothingLoaded, "Find Duplicate Files", ""},
        {true, false, State::ready, "Find Duplicate Files", "Scan for Duplicates"},
        {true, true, State::noDuplicates, "No Duplicates Found", "Scan Again"},
        {false, true, State::noDuplicates, "No Duplicates Found", "Scan Again"},
    };
    bv::DuplicatesEmptyView view;
    int requests = 0;
    // Counts scanRequested emissions so that each button click below can be checked to emit
    // exactly once.
    QObject::connect(&view, &bv::DuplicatesEmptyView::scanRequested, [&] { ++requests; });
    // The view is shown because isVisible is false for any widget whose window is hidden, which
    // would make the visibility checks meaningless.
    view.resize(700, 500);
    view.show();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title.toStdString() + " / " + c.button.toStdString());
        view.setFlags(c.hasScanResult, c.hasScanned);
        EXPECT_EQ(view.state(), c.state);
        EXPECT_EQ(view.titleLabel()->text(), c.title);
        if (c.button.isEmpty()) {
            EXPECT_EQ(view.button(), nullptr);
            // The nothingLoaded state may keep a hidden push button. The check is that none is
            // visible, not only that button() is null.
            for (auto* button : view.findChildren<QPushButton*>())
                EXPECT_FALSE(button->isVisible());
            continue;
        }
        ASSERT_NE(view.button(), nullptr);
        EXPECT_TRUE(view.button()->isVisible());
        EXPECT_EQ(view.button()->text(), c.button);
        // The counter runs across the loop, so each case compares against its own starting value.
        const int before = requests;
        view.button()->click();
        EXPECT_EQ(requests, before + 1);
    }
    // Back to nothingLoaded, whose message points the user to the Disk Space tab.
    view.setFlags(false, false);
    EXPECT_EQ(view.messageLabel()->text(),
              "First scan a folder in the Disk Space tab, then return here to find duplicates");

    // A search that could not look at every file never gives the all-clear: the headline says how many it
    // examined, of how many, and the line below how to include the rest.
    const struct
    {
        // Coverage pairs the files examined with the files in the tree. The other count in the
        // message is their difference: 201,813 - 50,000 = 151,813. The {1, 2} row checks the
        // singular "File" and "file".
        bv::DuplicatesEmptyView::Coverage coverage;
        QString title, message;
    } partial[] = {
        {{50'000, 201'813},
         "No Duplicates Among the 50,000 Files Examined, of 201,813",
         "The disk scan folded the other 151,813 files into summary rows, which are not compared. To include "
         "every file, scan a smaller folder."},
        {{1, 2},
         "No Duplicates Among the 1 File Examined, of 2",
         "The disk scan folded the other 1 file into summary rows, which are not compared. To include every "
         "file, scan a smaller folder."},
    };
    for (const auto& c : partial) {
        // Coverage is set before the flags. With a coverage and a finished scan, the state is
        // noneAmongExamined instead of noDuplicates.
        view.setCoverage(c.coverage);
        view.setFlags(true, true);
        EXPECT_EQ(view.state(), State::noneAmongExamined);
        EXPECT_EQ(view.titleLabel()->text(), c.title);
        EXPECT_EQ(view.messageLabel()->text(), c.message);
        ASSERT_NE(view.button(), nullptr);
        EXPECT_EQ(view.button()->text(), "Scan Again");
    }
    // Clearing the coverage alone brings back noDuplicates without another setFlags call, so the
    // state is recomputed when the coverage changes.
    view.setCoverage(std::nullopt);
    EXPECT_EQ(view.state(), State::noDuplicates);
}

TEST(DuplicateGroupListModel, GroupRowsReadCopiesAndName)
{
    // A group with no files must still format: "0 copies", and "Unknown" for the name.
    Group empty;
    EXPECT_EQ(bv::DuplicateGroupListModel::copiesText(empty), "0 copies");
    EXPECT_EQ(bv::DuplicateGroupListModel::firstName(empty), "Unknown");

    auto one = bv::DuplicateFinder::makeGroup("20000-ab", {"/d/one.bin"});
    EXPECT_EQ(bv::DuplicateGroupListModel::copiesText(one), "1 copy");

    // The files are passed unsorted. files[0] being /w/a.bin shows that makeGroup orders them by
    // path, and firstName reads that first file.
    auto three = bv::DuplicateFinder::makeGroup("20000-ab", {"/x/b.bin", "/w/a.bin", "/y/c.bin"});
    EXPECT_EQ(bv::DuplicateGroupListModel::copiesText(three), "3 copies");
    EXPECT_EQ(bv::DuplicateGroupListModel::firstName(three), "a.bin");
    EXPECT_EQ(bv::DuplicateGroupListModel::parentFolder(three.files[0]), "/w");
}

/// The Duplicates tab in a whole main window, over a folder with two groups that the disk model scanned.
class DuplicatesView : public bv::test::TempHomeTest
{
protected:
    // The permission callback answers true, so the main view is built as if access had been
    // granted.
    bv::PermissionManager permissions{[] { return true; }};
    std::unique_ptr<bv::MainView> view;
    // Set by loadDiskScan. a, b and c share one content, d and e another.
    fs::path root, a, b, c, d, e;

    // Cancels any running duplicate search and waits until neither scanning nor deleting runs.
    // Only then is the view destroyed and the global pool drained, so no background task finishes
    // against a deleted window. The final processEvents delivers events those tasks queued.
    void TearDown() override
    {
        if (view) {
            auto& duplicates = view->duplicateViewModel();
            if (duplicates.scanTask)
                duplicates.scanTask->cancel();
            waitUntil([&] { return !duplicates.isScanning() && !duplicates.isDeleting(); });
        }
        view.reset();
        QThreadPool::globalInstance()->waitForDone();
        QApplication::processEvents();
    }

    bv::MainView& make()
    {
        // The tab is stored before construction so that the MainView built next opens on the
        // Duplicates tab.
        bv::UserDefaults::standard().setInteger(bv::MainView::selectedTabKey, bv::MainView::duplicatesTab);
        view = std::make_unique<bv::MainView>(permissions, bv::UserDefaults::standard());
        view->resize(1100, 700);
        view->show();
        return *view;
    }

    // Callers use this only while the Duplicates tab is current, because qobject_cast yields null
    // for any other screen.
    bv::DuplicatesView& screen() const { return *qobject_cast<bv::DuplicatesView*>(view->currentScreen()); }
    bv::DuplicateFinderViewModel& model() const { return view->duplicateViewModel(); }

    /// Photos [a, b, c] of 40,000 bytes and [d, e] of 12,000 bytes, scanned by the disk model.
    void loadDiskScan()
    {
        // notes.txt has a size of its own, so the scan finds exactly two groups: the three
        // 40,000-byte photos and the two 12,000-byte songs.
        root = tempHome.scratch() / "library";
        a = root / "Photos/holiday.jpg";
        b = root / "Backup/holiday.jpg";
        c = root / "Old/holiday copy.jpg";
        d = root / "Music/song.mp3";
        e = root / "Backup/song.mp3";
        for (const auto& path : {a, b, c})
            bv::test::writeFile(path, content(40'000, 'h'));
        for (const auto& path : {d, e})
            bv::test::writeFile(path, content(12'000, 's'));
        bv::test::writeFile(root / "notes.txt", "unique");
        // The duplicate search works on the scanner's tree, so the disk scan must finish and leave
        // a result first.
        auto& scanner = view->scannerViewModel();
        scanner.scanFolder(root);
        ASSERT_TRUE(waitUntil([&] { return !scanner.isScanning(); }));
        ASSERT_TRUE(scanner.scanResult());
    }

    void scanForDuplicates()
    {
        // Starts the search the way a user would, through the toolbar action found by its text.
        QAction* scan = toolBarAction(*view, "Scan for Duplicates");
        ASSERT_NE(scan, nullptr);
        scan->trigger();
        ASSERT_TRUE(waitUntil([&] { return !model().isScanning(); }));
        ASSERT_EQ(model().duplicateGroups().size(), 2u);
    }

    /// Clicks the control `target` of the copy row of `copy`.
    void clickCopy(const fs::path& copy, bv::DuplicateGroupDelegate::Target target)
    {
        // Group rows have no copy, so rows.copy returns null for them and they are skipped.
        auto* list = screen().listView();
        ASSERT_NE(list, nullptr);
        auto& tree = list->tree();
        auto& rows = list->listModel();
        for (int r = 0; r < rows.rowCount(); ++r) {
            const auto index = rows.index(r, 0);
            const auto* file = rows.copy(index);
            if (!file || *file != copy)
                continue;
            // The row is scrolled into view first so that visualRect, and therefore the click
            // point, lies inside the viewport.
            tree.scrollTo(index);
            // The click point comes from the delegate's own layout functions, so it lands where
            // the delegate draws the toggle or Keep Only control.
            const QRect rect = bv::DuplicateGroupDelegate::copyRowRect(tree.visualRect(index));
            const auto layout = bv::DuplicateGroupDelegate::copyRowLayout(rect, tree.font());
            const QRect control =
                target == bv::DuplicateGroupDelegate::Target::toggle ? layout.toggle : layout.keepOnly;
            QTest::mouseClick(tree.viewport(), Qt::LeftButton, {}, control.center());
            return;
        }
        // Reached only when no row shows this copy, for example when its group is collapsed.
        FAIL() << "no row for " << copy;
    }
};

TEST_F(DuplicatesView, TheToolbarAndTheContentFollowTheModels)
{
    auto& main = make();
    EXPECT_EQ(screen().content(), bv::DuplicatesView::Content::empty);
    EXPECT_EQ(screen().emptyView().state(), bv::DuplicatesEmptyView::State::nothingLoaded);
    // Before any disk scan there is nothing to search, so the toolbar has no items.
    EXPECT_TRUE(toolBarItems(main).isEmpty());
    bv::test::saveScreenshot(main, "duplicates-empty.png");

    loadDiskScan();
    EXPECT_EQ(screen().emptyView().state(), bv::DuplicatesEmptyView::State::ready);
    EXPECT_EQ(toolBarItems(main), QStringList{"Scan for Duplicates"});

    // While scanning: only Cancel, and the loader.
    model().setScanning(true);
    EXPECT_EQ(toolBarItems(main), QStringList{"Cancel"});
    EXPECT_EQ(screen().content(), bv::DuplicatesView::Content::scanning);
    // Passes the model's current scan ID with a 12-of-40 progress value, which the loader's
    // subtitle then shows.
    model().reportProgress(model().scanID(), {12, 40});
    EXPECT_EQ(screen().scanningView().loader().subtitle(), "12 of 40 likely matches hashed");
    bv::test::saveScreenshot(main, "duplicates-scanning.png");
    model().setScanning(false);

    scanForDuplicates();
    // The duplicate model takes its deletion roots from the disk scanner, so it cannot delete
    // outside what that scan covered.
    EXPECT_EQ(model().allowedDeletionRoots(), view->scannerViewModel().allowedDeletionRoots());
    EXPECT_EQ(screen().content(), bv::DuplicatesView::Content::list);
    EXPECT_EQ(toolBarItems(main), QStringList{"Scan for Duplicates"});
    // Delete Selected appears only while something is selected. Toggling b twice shows it appear
    // and go away.
    model().toggleSelection(b);
    EXPECT_EQ(toolBarItems(main), (QStringList{"Delete Selected", "Scan for Duplicates"}));
    model().toggleSelection(b);
    EXPECT_EQ(toolBarItems(main), QStringList{"Scan for Duplicates"});

    // During a deletion the content is disabled under its progress line, and the toolbar offers nothing
    // that could not start until it ends; its items come back after.
    model().toggleSelection(b);
    // b is selected again first, so the test can show that Delete Selected comes back when the
    // deletion ends.
    model().setDeleting(true);
    EXPECT_FALSE(screen().isEnabled());
    EXPECT_FALSE(screen().deletionLine().isHidden());
    EXPECT_EQ(toolBarItems(main), QStringList());
    model().setDeleting(false);
    EXPECT_EQ(toolBarItems(main), (QStringList{"Delete Selected", "Scan for Duplicates"}));
    EXPECT_TRUE(screen().isEnabled());
    EXPECT_TRUE(screen().deletionLine().isHidden());

    // A tab change rebuilds the screen from the models.
    main.selectTab(0);
    main.selectTab(bv::MainView::duplicatesTab);
    EXPECT_EQ(screen().content(), bv::DuplicatesView::Content::list);
}

TEST_F(DuplicatesView, APartialSearchThatFindsNothingSaysSoInItsHeadline)
{
    // The tree is built by hand and given straight to the model's scan, without a disk scan.
    auto& main = make();
    // 50,000 file nodes, and a summary row standing for 151,813 more files that were never compared.
    std::vector<bv::FileNodePtr> files;
    for (int i = 0; i < 50'000; ++i)
        files.push_back(bv::FileNode::makeFile("/nowhere/f" + std::to_string(i), 1, 1, std::nullopt));
    files.push_back(
        bv::FileNode::makeAggregate("/nowhere", QStringLiteral("151,813 files"), 151'813, 151'813));
    auto root = bv::FileNode::makeDirectory("/nowhere");
    for (auto& file : files)
        root->appendChild(std::move(file));
    // Totals are computed before the scan so that the aggregate's 151,813 files count toward the
    // 201,813.
    root->calculateSize();
    model().scan(root);
    ASSERT_TRUE(waitUntil([&] { return model().hasScanned(); }));

    EXPECT_EQ(screen().content(), bv::DuplicatesView::Content::empty);
    const auto& empty = screen().emptyView();
    EXPECT_EQ(empty.state(), bv::DuplicatesEmptyView::State::noneAmongExamined);
    EXPECT_EQ(empty.titleLabel()->text(), "No Duplicates Among the 50,000 Files Examined, of 201,813");
    // No visible label anywhere on the screen may give the all-clear wording of a full search.
    for (const auto* label : screen().findChildren<QLabel*>()) {
        if (!label->isVisible())
            continue;
        EXPECT_FALSE(label->text().contains("No Duplicates Found")) << label->text().toStdString();
        EXPECT_FALSE(label->text().contains("Great news")) << label->text().toStdString();
    }
    EXPECT_FALSE(screen().coverageNote().isVisible()) << "the headline says it; no side line repeats it";
    bv::test::saveScreenshot(main, "duplicates-partial-empty.png");
}

// 94 KB comes from (2 × 40,960 + 12,288) = 94,208 bytes of allocated space, divided by 1,000.
TEST_F(DuplicatesView, TheListShowsTheGroupsAndItsControlsCallTheModel)
{
    auto& main = make();
    loadDiskScan();
    scanForDuplicates();
    auto* list = screen().listView();
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->countLabel().text(), "2 duplicate groups found");
    EXPECT_EQ(bv::DuplicatesListView::countText(1), "1 duplicate group found");
    EXPECT_EQ(bv::DuplicatesListView::countText(1000), "1,000 duplicate groups found");
    // On disk: two extra copies of 40,000 bytes in 40,960 and one of 12,000 in 12,288.
    EXPECT_EQ(list->wastedLabel().text(), "Wasted space: 94 KB");
    // Nothing is selected after a search, so Deselect starts disabled.
    EXPECT_FALSE(list->deselectButton().isEnabled());
    // Group rows are sorted with the holiday group first. It starts expanded: 2 group rows + 5
    // copy rows.
    const auto first = list->listModel().groupIndex(0);
    EXPECT_EQ(first.data().toString(), "3 copies - holiday.jpg");
    EXPECT_TRUE(list->listModel().isExpanded(first));
    EXPECT_EQ(list->listModel().rowCount(), 2 + 5);

    // The toggle selects a copy; the last unselected copy of a group is refused.
    clickCopy(b, bv::DuplicateGroupDelegate::Target::toggle);
    EXPECT_EQ(selected(model()), (std::set<fs::path>{b}));
    EXPECT_TRUE(list->deselectButton().isEnabled());
    // Checks that the text on the shown window is legible against its background, with one line
    // per problem.
    const QStringList faint = bv::test::contrastProblems(main);
    EXPECT_TRUE(faint.isEmpty()) << faint.join('\n').toStdString();
    bv::test::saveScreenshot(main, "duplicates-list.png");
    // d is selected first. Selecting e as well would leave the song group with no kept copy, so
    // the model refuses it and sets its error.
    clickCopy(d, bv::DuplicateGroupDelegate::Target::toggle);
    clickCopy(e, bv::DuplicateGroupDelegate::Target::toggle);
    EXPECT_EQ(selected(model()), (std::set<fs::path>{b, d}));
    EXPECT_EQ(model().error(), "Keep at least one file in each duplicate group.");

    // The alert shows the message; closing it clears the model's error.
    ASSERT_TRUE(waitUntil([&] { return main.duplicatesAlert() != nullptr; }));
    EXPECT_EQ(main.duplicatesAlert()->text(), "Duplicate Files");
    EXPECT_EQ(main.duplicatesAlert()->informativeText(), "Keep at least one file in each duplicate group.");
    main.duplicatesAlert()->button(QMessageBox::Ok)->click();
    EXPECT_FALSE(model().error());
    EXPECT_EQ(main.duplicatesAlert(), nullptr);

    // Keep Only: that copy stays, the rest of its group is selected, the other group keeps its choice.
    clickCopy(c, bv::DuplicateGroupDelegate::Target::keepOnly);
    EXPECT_EQ(selected(model()), (std::set<fs::path>{a, b, d}));

    // Clicking a group's line closes it; it stays closed while the selection changes.
    QTest::mouseClick(list->tree().viewport(), Qt::LeftButton, {}, list->tree().visualRect(first).center());
    EXPECT_FALSE(list->listModel().isExpanded(list->listModel().groupIndex(0)));
    EXPECT_EQ(list->listModel().rowCount(), 2 + 2);
    // Clearing the selection redraws the rows but must not open the collapsed group again.
    model().setSelectedForDeletion({});
    EXPECT_FALSE(list->listModel().isExpanded(list->listModel().groupIndex(0)));
    EXPECT_FALSE(list->deselectButton().isEnabled());

    // Auto-Select from the header's menu.
    auto* menu = list->autoSelectButton().menu();
    ASSERT_NE(menu, nullptr);
    ASSERT_EQ(menu->actions().size(), 3);
    EXPECT_EQ(menu->actions().at(0)->text(), "Select All Duplicates");
    // The menu keeps the first copy by path in each group: Backup < Old < Photos, and Backup <
    // Music.
    menu->actions().at(0)->trigger();
    // Every copy but the first by path: the groups are [b, c, a] and [e, d].
    EXPECT_EQ(selected(model()), (std::set<fs::path>{a, c, d}));
}

TEST_F(DuplicatesView, AConfirmedReviewMovesTheCopiesToTheTrashAndBringsTheBanner)
{
    auto& main = make();
    loadDiskScan();
    scanForDuplicates();
    auto& rows = screen().listView()->listModel();
    // The holiday group is collapsed before deleting so the test can check that it stays collapsed
    // once the list is rebuilt.
    rows.setExpanded(rows.groupIndex(0), false);
    model().toggleSelection(b);
    model().toggleSelection(e);

    // Return on the sheet cancels it and moves nothing.
    toolBarAction(main, "Delete Selected")->trigger();
    ASSERT_NE(main.duplicatesReviewSheet(), nullptr);
    // processEvents below lets queued work run, so a mistaken move would show before the existence
    // checks.
    bv::test::pressReturn(*main.duplicatesReviewSheet());
    ASSERT_TRUE(waitUntil([&] { return !model().showDeleteConfirmation(); }));
    QApplication::processEvents();
    EXPECT_TRUE(fs::exists(b));
    EXPECT_TRUE(fs::exists(e));

    toolBarAction(main, "Delete Selected")->trigger();
    ASSERT_TRUE(
        waitUntil([&] { return main.duplicatesReviewSheet() && main.duplicatesReviewSheet()->isVisible(); }));
    auto* sheet = qobject_cast<bv::CleanupReviewView*>(main.duplicatesReviewSheet());
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->displayedItems().size(), 2u);
    bv::test::saveScreenshot(*sheet, "duplicates-review.png");
    // The sheet is still checking whether the rows are already trashed. Confirming only after that
    // check ends keeps the click from racing it.
    ASSERT_TRUE(waitUntil([&] { return !sheet->isLookingForTrashedRows(); }));
    sheet->findChild<QPushButton*>("confirmButton")->click();
    EXPECT_FALSE(model().showDeleteConfirmation());

    ASSERT_TRUE(waitUntil([&] { return !model().isDeleting() && main.resultBanner() != nullptr; }));
    EXPECT_FALSE(fs::exists(b));
    EXPECT_FALSE(fs::exists(e));
    // b lands in the freedesktop trash layout under the temporary data home.
    EXPECT_TRUE(fs::exists(tempHome.dataHome() / "Trash/files/holiday.jpg"));
    EXPECT_EQ(main.latestCleanup()->source, "Duplicate cleanup");
    EXPECT_TRUE(model().selectedForDeletion().empty());
    EXPECT_FALSE(model().error());
    // The song's group lost its last extra copy; the other group keeps two copies and stays collapsed.
    ASSERT_EQ(model().duplicateGroups().size(), 1u);
    // The song group had only d left and is dropped. The holiday group keeps c and a in path order
    // and, still collapsed, is the only row.
    EXPECT_EQ(model().duplicateGroups()[0].files, (std::vector<fs::path>{c, a}));
    EXPECT_FALSE(rows.isExpanded(rows.groupIndex(0)));
    EXPECT_EQ(rows.rowCount(), 1);
}

TEST_F(DuplicatesView, NoDeletionOrScanIsOfferedWhileTheCopiesAreDeleted)
{
    auto& main = make();
    loadDiskScan();
    scanForDuplicates();
    model().toggleSelection(b);
    model().toggleSelection(e);
    EXPECT_EQ(toolBarItems(main), (QStringList{"Delete Selected", "Scan for Duplicates"}));

    // A second review opened now would move nothing: the model refuses a deletion while one runs.
    model().deleteSelected(false);
    ASSERT_TRUE(model().isDeleting());
    EXPECT_EQ(toolBarItems(main), QStringList());
    ASSERT_TRUE(waitUntil([&] { return !model().isDeleting(); }));
    // The selection is cleared after deleting, so only the scan action comes back.
    EXPECT_EQ(toolBarItems(main), QStringList{"Scan for Duplicates"});

    // The Disk Space screen's Delete Selected is away while its own deletion runs, the same way.
    main.selectTab(0);
    auto& scanner = view->scannerViewModel();
    // Selects the first item under the scanner's root so that the Disk Space toolbar offers its
    // own Delete Selected.
    scanner.toggleDeletionSelection(scanner.scanResult()->rootNode->children().front());
    ASSERT_NE(toolBarAction(main, "Delete Selected"), nullptr);
    scanner.deleteSelected(false);
    ASSERT_TRUE(scanner.isDeleting());
    EXPECT_EQ(toolBarAction(main, "Delete Selected"), nullptr);
    ASSERT_TRUE(waitUntil([&] { return !scanner.isDeleting(); }));
}

TEST_F(DuplicatesView, DeletingTheLastCopiesLeavesNoDisabledLookBehind)
{
    auto& main = make();
    main.show();
    loadDiskScan();
    scanForDuplicates();
    // Selects every extra copy in both groups, so the deletion leaves no group.
    screen().listView()->autoSelectButton().menu()->actions().at(0)->trigger(); // every extra copy
    model().deleteSelected(false);
    // The list empties while the screen is still disabled; the empty state must not keep that look.
    ASSERT_TRUE(waitUntil([&] { return !model().isDeleting(); }));
    EXPECT_TRUE(screen().isEnabled());
    ASSERT_EQ(screen().content(), bv::DuplicatesView::Content::empty);
    auto& empty = screen().emptyView();
    EXPECT_EQ(empty.titleLabel()->text(), "No Duplicates Found");
    EXPECT_TRUE(empty.titleLabel()->isEnabled());
    // The message must get the secondary grey back in the active palette, and that grey must
    // differ from the disabled colour, not stay at it.
    const QPalette shown = empty.messageLabel()->palette();
    EXPECT_EQ(shown.color(QPalette::Active, QPalette::WindowText),
              bv::secondaryTextColor(QApplication::palette()))
        << "the message keeps the grey it was given while disabled";
    EXPECT_NE(shown.color(QPalette::Active, QPalette::WindowText),
              shown.color(QPalette::Disabled, QPalette::WindowText));
}

TEST_F(DuplicatesView, AfterADeletionThePartialHeadlineCountsTheTreeAsItIsNow)
{
    auto& main = make();
    main.show();
    // One more file than the disk scan keeps: one of them is folded into a summary row, never compared. It
    // is the one the walk meets last of those that take no blocks, and it is as long as a copy could be
    // (sparse): the search is partial.
    root = tempHome.scratch() / "library";
    // With retainedFileBudget - 2 empty files, the three photos bring the tree to one file past
    // the budget. The expected coverage of 50,000 of 50,001 below shows that.
    for (const char* copy : {"Photos/holiday.jpg", "Backup/holiday.jpg", "Old/holiday copy.jpg"})
        bv::test::writeFile(root / copy, content(40'000, 'h'));
    const fs::path many = root / "many";
    fs::create_directories(many);
    for (int i = 0; i < bv::DiskScannerViewModel::retainedFileBudget - 2; ++i) {
        // The empty files are made with plain open and close calls. No content is written, so the
        // large count is quick to create.
        const int fd =
            ::open((many / ("f" + std::to_string(i))).c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
        ::close(fd);
    }
    fs::path lastListed;
    // directory_iterator returns entries in the file system's order. The test takes the last entry
    // it lists instead of assuming which name comes last.
    for (const auto& entry : fs::directory_iterator(many))
        lastListed = entry.path();
    fs::resize_file(lastListed, 20'000);
    auto& scanner = view->scannerViewModel();
    scanner.scanFolder(root);
    // The longer timeouts allow for scanning and hashing around fifty thousand files.
    ASSERT_TRUE(waitUntil([&] { return !scanner.isScanning(); }, 120'000));
    ASSERT_TRUE(scanner.scanResult());
    QAction* scan = toolBarAction(main, "Scan for Duplicates");
    ASSERT_NE(scan, nullptr);
    scan->trigger();
    ASSERT_TRUE(waitUntil([&] { return model().hasScanned(); }, 60'000));
    ASSERT_EQ(model().duplicateGroups().size(), 1u);
    ASSERT_EQ(model().coverage(), (bv::DuplicateFinderViewModel::Coverage{50'000, 50'001}));

    model().selectAllDuplicates();
    model().deleteSelected(false);
    ASSERT_TRUE(waitUntil([&] { return !model().isDeleting(); }, 60'000));
    ASSERT_FALSE(model().error()) << model().error()->toStdString();
    // The two deleted copies leave 50,001 - 2 = 49,999 files in the tree. They also leave 50,000 -
    // 2 = 49,998 examined, the counts the headline must use.
    ASSERT_EQ(scanner.scanResult()->totalFiles, 49'999);
    // The two copies left the tree: neither examined nor among its files any more.
    ASSERT_EQ(screen().content(), bv::DuplicatesView::Content::empty);
    EXPECT_EQ(screen().emptyView().titleLabel()->text().toStdString(),
              "No Duplicates Among the 49,998 Files Examined, of 49,999");
}

TEST_F(DuplicatesView, TheListWorksFromTheKeyboardAlone)
{
    using bv::test::press;
    auto& main = make();
    // The window is activated first so that key presses reach it and its focus widget.
    ASSERT_TRUE(bv::test::activate(main));
    loadDiskScan();
    scanForDuplicates();
    auto* list = screen().listView();
    ASSERT_NE(list, nullptr);
    auto& tree = list->tree();
    auto& rows = list->listModel();
    // Returns an empty path when the current row is a group row.
    const auto currentCopy = [&]() -> fs::path {
        const auto* file = rows.copy(tree.currentIndex());
        return file ? *file : fs::path();
    };

    // Tab reaches the list; its first row becomes the current one. Rows: [b, c, a] and [e, d].
    ASSERT_TRUE(bv::test::tabUntil([&](QWidget* widget) { return widget == &tree; }));
    // Tab lands on the list with the first group row current. Down moves to b, the first copy by
    // path.
    EXPECT_EQ(tree.currentIndex(), rows.groupIndex(0));

    // Down to a copy; Space selects it and Space again lets it go.
    press(Qt::Key_Down);
    EXPECT_EQ(currentCopy(), b);
    press(Qt::Key_Space);
    EXPECT_EQ(selected(model()), (std::set<fs::path>{b}));
    press(Qt::Key_Space);
    EXPECT_TRUE(selected(model()).empty());
    // A third Space selects b again, so it is selected before Keep Only runs below.
    press(Qt::Key_Space);
    EXPECT_EQ(selected(model()), (std::set<fs::path>{b}));

    // The row's menu (the Menu key) has "Keep Only": a is kept, the rest of its group selected.
    press(Qt::Key_Down);
    // Two Downs pass c and reach a. Keep Only there selects the other two copies, b and c.
    press(Qt::Key_Down);
    EXPECT_EQ(currentCopy(), a);
    press(Qt::Key_Menu);
    const auto entries = bv::test::openMenuEntries();
    ASSERT_TRUE(entries);
    EXPECT_EQ(*entries, (QStringList{"Select", "Keep Only", "Show in File Manager"}));
    bv::test::saveScreenshot(main, "keyboard-duplicates.png");
    ASSERT_TRUE(bv::test::chooseMenuEntry("Keep Only"));
    // Choosing an entry closes the menu, so no popup stays open.
    EXPECT_EQ(QApplication::activePopupWidget(), nullptr);
    EXPECT_EQ(selected(model()), (std::set<fs::path>{b, c}));
    // Shift+F10 opens the same menu; Escape closes it and changes nothing.
    press(Qt::Key_F10, Qt::ShiftModifier);
    ASSERT_NE(QApplication::activePopupWidget(), nullptr);
    press(Qt::Key_Escape);
    EXPECT_EQ(QApplication::activePopupWidget(), nullptr);
    EXPECT_EQ(selected(model()), (std::set<fs::path>{b, c}));

    // Left goes up to the group and closes it, Right and Return open and close it; the current row stays.
    press(Qt::Key_Left);
    EXPECT_EQ(tree.currentIndex(), rows.groupIndex(0));
    press(Qt::Key_Left);
    EXPECT_FALSE(rows.isExpanded(rows.groupIndex(0)));
    EXPECT_EQ(rows.rowCount(), 2 + 2);
    press(Qt::Key_Return);
    EXPECT_TRUE(rows.isExpanded(rows.groupIndex(0)));
    EXPECT_EQ(tree.currentIndex(), rows.groupIndex(0));

    // Delete from the toolbar, reached with Tab, and confirm the review sheet from the keyboard.
    ASSERT_TRUE(bv::test::tabUntil([](QWidget* widget) {
        auto* button = qobject_cast<QToolButton*>(widget);
        return button && button->defaultAction() && button->defaultAction()->text() == "Delete Selected";
    }));
    // Space on the focused toolbar button triggers its Delete Selected action.
    press(Qt::Key_Space);
    ASSERT_TRUE(waitUntil([&] { return main.duplicatesReviewSheet() != nullptr; }));
    auto* sheet = main.duplicatesReviewSheet();
    // Focus must move into the sheet before tabbing; otherwise Tab would go through the main
    // window.
    ASSERT_TRUE(waitUntil([&] { return sheet->isAncestorOf(QApplication::focusWidget()); }));
    ASSERT_TRUE(bv::test::tabUntil(
        [](QWidget* widget) { return widget->objectName() == QLatin1String("confirmButton"); }));
    press(Qt::Key_Space);
    // b and c, the copies selected by Keep Only, are moved. a, the one kept, stays on disk.
    ASSERT_TRUE(waitUntil([&] { return !model().isDeleting() && main.resultBanner() != nullptr; }));
    EXPECT_FALSE(fs::exists(b));
    EXPECT_FALSE(fs::exists(c));
    EXPECT_TRUE(fs::exists(a));
    // The holiday group is gone; the current row stays in the list.
    ASSERT_EQ(model().duplicateGroups().size(), 1u);
    EXPECT_TRUE(tree.currentIndex().isValid());
}
