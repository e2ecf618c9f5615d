/*
 * Exercises the system cleanup screen on top of a real view model whose scan reports one progress
 * text and then returns the fixture's canned CleanupResult. The fixture builds model and view for
 * every test. A shared Gate can hold the scan on its worker so the loading screen can be checked
 * mid-scan, and the PermissionManager reads the fixture's access flag, which tests flip to reach
 * the no-access state. Tests drive the screen with clicks, keys and model calls, then check which
 * content is shown, the tree's roles, the buttons, the deletion overlay and the review sheet. They
 * also save screenshots and run contrast checks in light and dark palettes. Deletions use a real
 * FileDeleter over the temporary home, with no running applications.
 */
#include "cleanup/ui/SystemCleanupView.h"

#include "../CleanupFixture.h"
#include "base/BrimvaleError.h"
#include "cleanup/ui/CleanupEmptyView.h"
#include "cleanup/ui/CleanupListDelegate.h"
#include "cleanup/ui/CleanupListModel.h"
#include "cleanup/ui/CleanupListView.h"
#include "cleanup/ui/CleanupScanningView.h"
#include "cleanup/ui/DeletionProgressOverlay.h"
#include "cleanup/ui/SystemCleanupViewModel.h"
#include "deletion/CleanupHistoryStore.h"
#include "deletion/FileDeleter.h"
#include "deletion/ui/CleanupReviewModel.h"
#include "services/PermissionManager.h"
#include "support/Keyboard.h"
#include "support/Keys.h"
#include "support/Palettes.h"
#include "support/Screenshot.h"
#include "support/ShownText.h"
#include "support/Wait.h"
#include "widgets/GravitationalScanLoadingView.h"

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTreeView>
#include <condition_variable>
#include <gtest/gtest.h>
#include <mutex>

namespace fs = std::filesystem;
namespace test = brimvale::test;
using brimvale::CleanupCategory;
using brimvale::CleanupEmptyView;
using brimvale::CleanupItem;
using brimvale::CleanupListDelegate;
using brimvale::CleanupListModel;
using brimvale::CleanupResult;
using brimvale::DeletionProgressOverlay;
using brimvale::PermissionManager;
using brimvale::SafetyLevel;
using brimvale::SystemCleaner;
using brimvale::SystemCleanupViewModel;
using View = brimvale::SystemCleanupView;

namespace {

/// Holds a scan on its worker until it is opened, so the screen can be looked at while it scans.
struct Gate
{
    // Sets the flag under the lock before notifying, so any waiter that checks afterwards finds
    // the gate open.
    void open()
    {
        std::lock_guard lock(mutex);
        opened = true;
        changed.notify_all();
    }
    // Blocks until open has been called; the predicate form returns at once if open came first and
    // survives spurious wakeups.
    void wait()
    {
        std::unique_lock lock(mutex);
        changed.wait(lock, [this] { return opened; });
    }
    std::mutex mutex;
    std::condition_variable changed;
    // Once opened, the gate stays open for every later wait; tests reset the shared pointer to
    // scan without waiting.
    bool opened = false;
};

// Test item with an age in days; -1 is used below for an item that shows no age.
CleanupItem item(const fs::path& url, const char* name, std::int64_t size, int daysOld,
                 SafetyLevel level = SafetyLevel::safe)
{
    return test::makeTestItem(url, name, size, level, daysOld);
}

// Category with its own description and icon name, as the screen shows them.
CleanupCategory category(const char* name, const char* description, const char* icon, SafetyLevel level,
                         std::vector<CleanupItem> items)
{
    return {QUuid::createUuid(),
            QString::fromUtf8(name),
            QString::fromUtf8(description),
            QString::fromUtf8(icon),
            level,
            std::move(items)};
}

/// The share of the pixels of two pictures of one size that a user would see differ.
double differingPixelShare(const QImage& a, const QImage& b)
{
    // Pictures of different sizes, or a null one, count as wholly different.
    if (a.size() != b.size() || a.isNull())
        return 1;
    // Both are converted to ARGB32 so pixelColor compares like with like.
    const QImage first = a.convertToFormat(QImage::Format_ARGB32);
    const QImage second = b.convertToFormat(QImage::Format_ARGB32);
    int differing = 0;
    for (int y = 0; y < first.height(); ++y) {
        for (int x = 0; x < first.width(); ++x) {
            const QColor p = first.pixelColor(x, y);
            const QColor q = second.pixelColor(x, y);
            // A pixel counts as differing when the summed absolute difference of red, green and
            // blue exceeds 48 out of 765; alpha is ignored.
            if (std::abs(p.red() - q.red()) + std::abs(p.green() - q.green()) +
                    std::abs(p.blue() - q.blue()) >
                48)
                ++differing;
        }
    }
    // The share over all pixels; for example, 3,000 differing pixels out of 10,000 give 0.3.
    return static_cast<double>(differing) / (first.width() * first.height());
}

} // namespace

class SystemCleanupView : public test::TempHomeTest
{
protected:
    // Builds a model and a 900 by 640 view for each test, sharing the fixture's permissions and
    // history.
    SystemCleanupView()
    {
        SystemCleanupViewModel::Dependencies dependencies;
        // The scan reports one progress text, then waits on the gate if one is set. A stop request
        // seen after the wait throws CancellationError; otherwise the fixture's result is returned
        // as it stands at that moment.
        dependencies.scan = [this](const SystemCleaner::Progress& progress, std::stop_token stop) {
            progress(QStringLiteral("Scanning Trash..."));
            if (gate)
                gate->wait();
            if (stop.stop_requested())
                throw brimvale::CancellationError();
            return result;
        };
        // The deleter sees no running applications, so no item is refused for being in use.
        dependencies.deleter = std::make_shared<brimvale::FileDeleter>(
            &history, [] { return std::vector<brimvale::RunningApplication>(); });
        dependencies.clock = [] { return test::fixedNow().toUTC(); };
        model = std::make_unique<SystemCleanupViewModel>(std::move(dependencies));
        // The view gets the permissions as well, which lets a published change reach it without a
        // new scan.
        view = std::make_unique<View>(*model, permissions);
        view->resize(900, 640);
    }

    /// Categories like those of a lived-in home.
    CleanupResult sampleResult() const
    {
        const auto home = tempHome.home();
        const auto cache = tempHome.cacheHome();
        CleanupResult sample;
        // Five categories with sizes in bytes and ages in days; the container storage has age -1,
        // meaning no age.
        sample.categories = {
            category(
                "Trash", "Items already in the Trash folder", "trash", SafetyLevel::caution,
                {item(home / ".local/share/Trash/files/holiday-videos", "Holiday videos", 2'340'000'000, 45),
                 item(home / ".local/share/Trash/files/report-draft.pdf", "report-draft.pdf", 1'200'000, 3)}),
            category("Browser Caches", "Web browser cache files", "globe", SafetyLevel::safe,
                     {item(cache / "google-chrome", "Chrome cache", 1'480'000'000, 0),
                      item(cache / "mozilla/firefox", "Firefox cache", 612'000'000, 1)}),
            category("Package Manager Caches",
                     "npm, Yarn, Homebrew, Cargo, Gradle, and other package manager caches", "shippingbox",
                     SafetyLevel::safe,
                     {item(home / "go/pkg/mod", "Go module cache", 3'100'000'000, 200, SafetyLevel::caution),
                      item(home / ".npm", "npm cache", 1'050'000'000, 12),
                      item(cache / "pip", "pip cache", 420'000'000, 34),
                      item(home / ".cargo/registry", "Cargo registry", 380'000'000, 800)}),
            category("Old Downloads", "Files in Downloads folder older than 30 days", "arrow.down.circle",
                     SafetyLevel::caution,
                     {item(home / "Downloads/ubuntu-24.04.iso", "ubuntu-24.04.iso", 6'100'000'000, 400,
                           SafetyLevel::caution)}),
            category("Docker", "Docker images, containers, and volumes (use docker prune instead)",
                     "shippingbox.fill", SafetyLevel::risky,
                     {item(home / ".local/share/containers/storage", "Podman storage", 8'200'000'000, -1,
                           SafetyLevel::risky)}),
        };
        // The total is summed from the items, so it always agrees with them.
        for (const auto& shown : sample.categories) {
            for (const auto& member : shown.items)
                sample.totalCleanableSize += member.size;
        }
        return sample;
    }

    void scanAndWait(bool smart = false)
    {
        // Records the scan id first and waits until the id changes and scanning has ended, so a
        // scan finishing from before is not taken for this one.
        const QUuid before = model->scanID();
        // Scans through the view's static startScan, which takes the permissions as well as the
        // model.
        View::startScan(permissions, *model, smart);
        ASSERT_TRUE(test::waitUntil([&] { return model->scanID() != before && !model->isScanning(); }));
    }

    // Read by the permission manager whenever it asks, so flipping it changes the outcome of the
    // next scan.
    bool access = true;
    PermissionManager permissions{[this] { return access; }};
    brimvale::CleanupHistoryStore history{tempHome.dataHome() / "test-history.json"};
    CleanupResult result;
    // Null by default, so scans return at once.
    std::shared_ptr<Gate> gate;
    std::unique_ptr<SystemCleanupViewModel> model;
    std::unique_ptr<View> view;
};

TEST_F(SystemCleanupView, ShowsTheLoaderWhileScanningAndTheListOrAnEmptyStateAfter)
{
    view->show();
    // Before any scan, the screen shows the empty view in its intro state.
    EXPECT_EQ(view->currentContent(), &view->emptyView());
    EXPECT_EQ(view->emptyView().state(), CleanupEmptyView::State::intro);
    test::saveScreenshot(*view, QStringLiteral("cleanup-intro.png"));

    // Scanning: the loader, before and after the first text.
    gate = std::make_shared<Gate>();
    // The gate holds the scan after its first progress text, so the scanning screen can be
    // checked.
    result = sampleResult();
    auto& loader = view->scanningView().loader();
    // With an empty path, the loader shows its starting texts and a lower activity level than
    // while scanning.
    view->scanningView().setCurrentPath(QString());
    EXPECT_EQ(loader.subtitle(),
              QStringLiteral("Inspecting caches, logs, and leftovers across the system..."));
    EXPECT_EQ(loader.metrics()[1].value, QStringLiteral("Starting"));
    EXPECT_DOUBLE_EQ(loader.activityLevel(), 0.22);
    View::startScan(permissions, *model, false);
    // Waits for the progress text to reach the model, which shows the worker has reached the gate.
    ASSERT_TRUE(
        test::waitUntil([&] { return model->currentScanPath() == QStringLiteral("Scanning Trash..."); }));
    EXPECT_EQ(view->currentContent(), &view->scanningView());
    EXPECT_EQ(loader.title(), QStringLiteral("Surveying Cleanup Zones"));
    EXPECT_EQ(loader.subtitle(), QStringLiteral("Scanning Trash..."));
    EXPECT_EQ(loader.metrics(), (QList<brimvale::ScanLoaderMetric>{{"Mode", "Mode", "Cleanup"},
                                                                   {"Zone", "Zone", "Scanning Trash..."},
                                                                   {"Status", "Status", "Scanning"}}));
    // Activity rises once a zone is reported.
    EXPECT_DOUBLE_EQ(loader.activityLevel(), 0.58);
    // The tiles grow to their new texts over a few layout passes; picture them settled.
    EXPECT_TRUE(test::waitUntil([&] {
        const auto labels = loader.findChildren<QLabel*>();
        return std::all_of(labels.begin(), labels.end(),
                           [](const QLabel* label) { return label->width() >= label->sizeHint().width(); });
    }));
    test::saveScreenshot(*view, QStringLiteral("cleanup-scanning.png"));
    // Opening the gate lets the scan return the sample result, which the list view then shows.
    gate->open();
    ASSERT_TRUE(test::waitUntil([&] { return !model->isScanning(); }));
    EXPECT_EQ(view->currentContent(), &view->listView());
    // Dropped so that later scans in this test do not wait.
    gate.reset();

    // Nothing found with access: clean. Without it: no access, until access is reported.
    result = CleanupResult{};
    scanAndWait();
    EXPECT_EQ(view->emptyView().state(), CleanupEmptyView::State::clean);
    EXPECT_TRUE(view->emptyView().button("Scan Again"));
    // With nothing found and no access, the empty view asks for access and offers only a retry
    // button.
    access = false;
    scanAndWait();
    EXPECT_EQ(view->emptyView().state(), CleanupEmptyView::State::noAccess);
    EXPECT_TRUE(view->emptyView().button("Try Again"));
    EXPECT_FALSE(view->emptyView().button("System Settings")) << "no button that does nothing here";
    permissions.publish(true);
    EXPECT_EQ(view->emptyView().state(), CleanupEmptyView::State::clean) << "no new scan needed";

    // A cancelled scan goes back to the intro.
    gate = std::make_shared<Gate>();
    View::startScan(permissions, *model, false);
    ASSERT_TRUE(test::waitUntil([&] { return model->isScanning(); }));
    // Cancelling before the gate opens means the worker, once released, sees the stop request and
    // throws.
    View::cancelScan(*model);
    gate->open();
    ASSERT_TRUE(test::waitUntil([&] { return !model->isScanning(); }));
    EXPECT_EQ(view->emptyView().state(), CleanupEmptyView::State::intro);
}

TEST_F(SystemCleanupView, SmartScanFromTheIntroSelectsOnlySafeItemsOfSafeCategories)
{
    result = sampleResult();
    view->show();
    // The intro's Smart Scan button starts a scan that also selects items.
    view->emptyView().button("Smart Scan")->click();
    ASSERT_TRUE(test::waitUntil([&] { return model->hasScanned(); }));
    QSet<QUuid> expected;
    // The expected set is rebuilt from the model: items that are safe and belong to safe
    // categories.
    for (const auto& shown : model->categories()) {
        for (const auto& member : shown.items) {
            if (shown.safetyLevel == SafetyLevel::safe && member.safetyLevel == SafetyLevel::safe)
                expected.insert(member.id);
        }
    }
    EXPECT_EQ(model->selectedItems(), expected);
    // In the sample these are the two browser caches and three of the four package caches; the
    // fourth is caution.
    EXPECT_EQ(expected.size(), 5);
}

TEST_F(SystemCleanupView, ARunningToolsItemShowsALockThatNoClickSelects)
{
    const auto cache = tempHome.cacheHome();
    // The item is marked as locked by hand, because the canned result bypasses the cleaner's
    // detection.
    auto locked = item(cache / "claude-cli-nodejs", "claude-cli-nodejs", 48'000'000, 2);
    locked.lockedBy = QStringLiteral("Claude Code");
    result.categories = {category("Other App Caches", "Cache files from other applications", "app.badge",
                                  SafetyLevel::safe,
                                  {locked, item(cache / "thumbnails", "thumbnails", 96'000'000, 5),
                                   item(cache / "fontconfig", "fontconfig", 2'000'000, 40)})};
    // 48M + 96M + 2M gives the 146M total.
    result.totalCleanableSize = 146'000'000;
    scanAndWait(true); // Smart Scan
    view->show();
    // Smart Scan selects the two free items and not the locked one.
    EXPECT_EQ(model->selectedItems().size(), 2);
    EXPECT_FALSE(model->selectedItems().contains(locked.id));

    QTreeView& tree = view->listView().tree();
    const QModelIndex category = tree.model()->index(0, 0);
    const QModelIndex row = tree.model()->index(0, 0, category);
    ASSERT_EQ(row.data(CleanupListModel::NameRole).toString(), QStringLiteral("claude-cli-nodejs"));
    EXPECT_EQ(row.data(CleanupListModel::DetailRole).toString(),
              QStringLiteral("Close Claude Code to clean · 2 days old"));
    // Clicks the check mark at the spot where the delegate draws it; the locked row does not take
    // the click.
    QTest::mouseClick(tree.viewport(), Qt::LeftButton, {},
                      CleanupListDelegate::checkMarkRect(tree.visualRect(row)).center());
    EXPECT_FALSE(model->selectedItems().contains(locked.id));
    EXPECT_TRUE(category.data(CleanupListModel::CheckedRole).toBool()) << "all it can select is selected";
    test::saveScreenshot(*view, QStringLiteral("cleanup-locked.png"));
}

TEST_F(SystemCleanupView, TheListFollowsTheModelAndItsButtonsTheSelection)
{
    result = sampleResult();
    scanAndWait();
    view->show();
    auto& list = view->listView();
    QTreeView& tree = list.tree();
    // A plain scan selects nothing, so the three selection actions start disabled.
    EXPECT_FALSE(list.deselectButton().isEnabled());
    EXPECT_FALSE(list.moveToTrashButton().isEnabled());
    EXPECT_FALSE(list.deletePermanentlyAction().isEnabled());
    // Picture of the disabled button, compared later with its enabled look.
    const QImage disabledLook = list.moveToTrashButton().grab().toImage();

    // The category's check mark selects its items; the body of the row collapses it.
    const QModelIndex packages = tree.model()->index(2, 0);
    QTest::mouseClick(tree.viewport(), Qt::LeftButton, {},
                      CleanupListDelegate::checkMarkRect(tree.visualRect(packages)).center());
    // All four of its items are selected, the caution one included, since a category click does
    // not filter by item safety.
    EXPECT_EQ(model->selectedItems().size(), 4);
    EXPECT_TRUE(tree.model()->data(packages, CleanupListModel::CheckedRole).toBool());
    EXPECT_TRUE(list.deselectButton().isEnabled());
    EXPECT_TRUE(list.moveToTrashButton().isEnabled());
    EXPECT_TRUE(list.deletePermanentlyAction().isEnabled());
    // More than a fifth of the button's pixels must change between its disabled and enabled looks.
    EXPECT_GT(differingPixelShare(list.moveToTrashButton().grab().toImage(), disabledLook), 0.2)
        << "a disabled \"Move to Trash\" looks like an enabled one";
    // Second item row inside the category; unchecking it leaves three selected and the category
    // partial.
    const QModelIndex npm = tree.model()->index(1, 0, packages);
    QTest::mouseClick(tree.viewport(), Qt::LeftButton, {},
                      CleanupListDelegate::checkMarkRect(tree.visualRect(npm)).center());
    EXPECT_EQ(model->selectedItems().size(), 3);
    EXPECT_FALSE(tree.model()->data(packages, CleanupListModel::CheckedRole).toBool()) << "partly selected";
    // A click on the row's centre, away from the check mark, collapses the category in both the
    // model and the tree.
    QTest::mouseClick(tree.viewport(), Qt::LeftButton, {}, tree.visualRect(packages).center());
    EXPECT_FALSE(model->isExpanded(model->categories()[2].id));
    EXPECT_FALSE(tree.isExpanded(packages));

    // setDeleting is called directly, to check the buttons without running a deletion.
    model->setDeleting(true);
    EXPECT_FALSE(list.moveToTrashButton().isEnabled()) << "disabled while deleting, even with a selection";
    EXPECT_FALSE(list.deletePermanentlyAction().isEnabled());
    model->setDeleting(false);
    list.deselectButton().click();
    EXPECT_TRUE(model->selectedItems().isEmpty());

    // Select Safe is offered only while it would add an item.
    EXPECT_TRUE(list.selectSafeButton().isEnabled());
    list.selectSafeButton().click();
    const QSet<QUuid> safe = model->selectedItems();
    ASSERT_FALSE(safe.isEmpty());
    EXPECT_FALSE(list.selectSafeButton().isEnabled()) << "every safe item is selected already";
    // Unselecting one safe item makes Select Safe useful again.
    model->toggleItem(*safe.begin());
    EXPECT_TRUE(list.selectSafeButton().isEnabled());
    list.deselectButton().click();

    // Collapse All, then one category opened again, for the picture.
    model->collapseAll();
    // After collapseAll, every category row in the tree is closed.
    for (int row = 0; row < tree.model()->rowCount(); ++row)
        EXPECT_FALSE(tree.isExpanded(tree.model()->index(row, 0)));
    model->toggleExpanded(model->categories()[2].id);
    EXPECT_TRUE(tree.isExpanded(packages));
    // Two package items are ticked for the picture, which leaves the category partly checked.
    model->toggleItem(model->categories()[2].items[1].id);
    model->toggleItem(model->categories()[2].items[2].id);
    const QStringList faint = test::contrastProblems(*view);
    EXPECT_TRUE(faint.isEmpty()) << faint.join('\n').toStdString();
    test::saveScreenshot(*view, QStringLiteral("cleanup-list.png"));
    // The same state is saved under a second name.
    test::saveScreenshot(*view, QStringLiteral("system-cleanup-badges-light.png"));
}

TEST_F(SystemCleanupView, TheListReadsInADarkPalette)
{
    const test::ScopedPalette dark(test::darkPalette());
    view = std::make_unique<View>(*model, permissions); // made in the dark palette
    view->resize(900, 640);
    result = sampleResult();
    scanAndWait();
    view->show();
    // Some rows ticked, one category open: the marks of both states show.
    model->collapseAll();
    model->toggleExpanded(model->categories()[2].id);
    model->toggleItem(model->categories()[2].items[1].id);
    model->toggleItem(model->categories()[2].items[2].id);
    // Lets pending layout and paint events run before the contrast check.
    QApplication::processEvents();
    const QStringList faint = test::contrastProblems(*view);
    EXPECT_TRUE(faint.isEmpty()) << faint.join('\n').toStdString();
    test::saveScreenshot(*view, QStringLiteral("cleanup-list-dark.png"));
    test::saveScreenshot(*view, QStringLiteral("system-cleanup-badges-dark.png"));
}

TEST_F(SystemCleanupView, TheReviewSheetOpensOnTheSelection)
{
    // The Trash the rows were found in (the sheet knows it by its folders on disk).
    fs::create_directories(tempHome.dataHome() / "Trash/files");
    // Both Trash folders must exist for the sheet to know the Trash rows.
    fs::create_directories(tempHome.dataHome() / "Trash/info");
    result = sampleResult();
    scanAndWait();
    view->show();
    auto& list = view->listView();
    model->toggleCategory(model->categories()[0]); // the Trash: purged whatever is chosen
    // Adds one browser cache, for three items in all.
    model->toggleItem(model->categories()[1].items[0].id);
    list.moveToTrashButton().click();
    ASSERT_TRUE(list.reviewSheet());
    EXPECT_EQ(list.reviewSheet()->displayedItems().size(), 3u);
    // The sheet looks up the Trash rows asynchronously; afterwards the two Trash items count as
    // permanent rows even in a Trash review.
    ASSERT_TRUE(test::waitUntil([&] { return !list.reviewSheet()->isLookingForTrashedRows(); }));
    EXPECT_EQ(list.reviewSheet()->rows().permanentRowCount(), 2);
    // Rejecting closes the sheet; the wait lets it go before the next one opens.
    list.reviewSheet()->reject();
    ASSERT_TRUE(test::waitUntil([&] { return !list.reviewSheet(); }));
    list.deletePermanentlyAction().trigger();
    ASSERT_TRUE(list.reviewSheet());
    auto* sheet = list.reviewSheet();
    EXPECT_TRUE(sheet->isPermanent()) << "\"Delete Permanently…\" opens the permanent review";
    // The sheet's controls are found by their object names.
    auto* toggle = sheet->findChild<QCheckBox*>(QStringLiteral("permanentToggle"));
    ASSERT_TRUE(toggle);
    EXPECT_TRUE(toggle->isChecked());
    EXPECT_EQ(sheet->findChild<QPushButton*>(QStringLiteral("confirmButton"))->text(),
              QStringLiteral("Review permanent deletion…"));
    EXPECT_EQ(sheet->findChild<QLabel*>(QStringLiteral("note"))->text(),
              QStringLiteral("Permanent deletion cannot be undone."));
    sheet->reject();
    ASSERT_TRUE(test::waitUntil([&] { return !list.reviewSheet(); }));
    list.moveToTrashButton().click();
    ASSERT_TRUE(list.reviewSheet());
    EXPECT_FALSE(list.reviewSheet()->isPermanent()) << "\"Move to Trash\" opens the Trash review";
    list.reviewSheet()->reject();
}

TEST_F(SystemCleanupView, AgesReadAsDaysMonthsAndYears)
{
    // Below 30 days, ages count days. From 30, they count 30-day months (59 is still 1 month, 364
    // gives 12); from 365, they count 365-day years. Negative numbers are printed as days.
    const std::pair<int, const char*> cases[] = {
        {0, "Today"},        {1, "Yesterday"},    {2, "2 days old"},    {29, "29 days old"},
        {30, "1 month old"}, {59, "1 month old"}, {60, "2 months old"}, {364, "12 months old"},
        {365, "1 year old"}, {729, "1 year old"}, {730, "2 years old"}, {-2, "-2 days old"},
    };
    for (const auto& [days, text] : cases)
        EXPECT_EQ(CleanupListModel::ageText(days), QString::fromUtf8(text)) << days;

    // 30 days is drawn in the secondary colour, 31 in orange; no date, no age line.
    result.categories = {
        category("Old", "Old things", "trash", SafetyLevel::safe,
                 {item(tempHome.home() / "a", "a", 10, 30), item(tempHome.home() / "b", "b", 10, 31),
                  item(tempHome.home() / "c", "c", 10, -1)})};
    scanAndWait();
    const auto* rows = view->listView().tree().model();
    const QModelIndex owner = rows->index(0, 0);
    // At 30 days there is no age warning; at 31 there is one.
    EXPECT_FALSE(rows->index(0, 0, owner).data(CleanupListModel::AgeWarningRole).toBool());
    EXPECT_TRUE(rows->index(1, 0, owner).data(CleanupListModel::AgeWarningRole).toBool());
    EXPECT_EQ(rows->index(2, 0, owner).data(CleanupListModel::DetailRole).toString(), QString());
}

TEST_F(SystemCleanupView, TrashRowsShowTheirTimeInTheTrashAndTheirOriginalFolder)
{
    const auto trash = tempHome.dataHome() / "Trash/files";
    const auto home = tempHome.home();
    const auto now = test::fixedNow().toUTC();
    // Each entry is a file 3 years old with a trashed time and an original folder, either of which
    // may be absent.
    auto entry = [&](const char* file, std::optional<QDateTime> trashedAt, std::optional<fs::path> folder) {
        auto made = item(trash / file, "PANORAMA_0001.jpg", 8'400'000, 3 * 365); // the file: 3 years old
        made.trashedAt = trashedAt;
        made.originalFolder = folder;
        return made;
    };
    // Trashed a minute ago, a day and a minute ago, and 45 days ago; the last entry has neither a
    // time nor a folder.
    result.categories = {
        category("Trash", "Items already in the Trash folder", "trash", SafetyLevel::caution,
                 {entry("PANORAMA_0001.jpg", now.addSecs(-60), home / "Pictures/2019"),
                  entry("PANORAMA_0001.2.jpg", now.addDays(-1).addSecs(-60), home / "Desktop"),
                  entry("PANORAMA_0001.3.jpg", now.addDays(-45), fs::path("/media/usb/DCIM")),
                  entry("PANORAMA_0001.4.jpg", std::nullopt, std::nullopt)})};
    // The last entry becomes a folder named Holiday, which changes its symbol.
    result.categories.front().items.back().name = QStringLiteral("Holiday");
    result.categories.front().items.back().isDirectory = true;
    scanAndWait();
    view->show();
    const auto* rows = view->listView().tree().model();
    const QModelIndex owner = rows->index(0, 0);
    QStringList details;
    for (int row = 0; row < rows->rowCount(owner); ++row)
        details << rows->index(row, 0, owner).data(CleanupListModel::DetailRole).toString();
    // Rows with a trashed time show it with the original folder, the home shortened to ~. The row
    // with neither falls back to the file's own age.
    EXPECT_EQ(details,
              (QStringList{"Trashed today · from ~/Pictures/2019", "Trashed yesterday · from ~/Desktop",
                           "Trashed 1 month ago · from /media/usb/DCIM", "3 years old"}));
    EXPECT_FALSE(rows->index(0, 0, owner).data(CleanupListModel::AgeWarningRole).toBool())
        << "trashed a minute ago is no old item";
    // 45 days in the Trash raises the warning.
    EXPECT_TRUE(rows->index(2, 0, owner).data(CleanupListModel::AgeWarningRole).toBool());
    // Only the category row carries an item count.
    EXPECT_EQ(rows->index(0, 0, owner).data(CleanupListModel::CountTextRole).toString(), QString());
    EXPECT_EQ(rows->index(0, 0).data(CleanupListModel::CountTextRole).toString(), QStringLiteral("4 items"));

    // A file shows its type, a folder the folder.
    EXPECT_EQ(rows->index(0, 0, owner).data(CleanupListModel::SymbolRole).toString(), "photo");
    EXPECT_EQ(rows->index(3, 0, owner).data(CleanupListModel::SymbolRole).toString(), "folder");

    // Trashed ages use the same day, month and year steps as ageText, but read "ago".
    const std::pair<int, const char*> ages[] = {
        {0, "Trashed today"},         {1, "Trashed yesterday"},     {2, "Trashed 2 days ago"},
        {45, "Trashed 1 month ago"},  {60, "Trashed 2 months ago"}, {400, "Trashed 1 year ago"},
        {800, "Trashed 2 years ago"},
    };
    for (const auto& [days, text] : ages)
        EXPECT_EQ(CleanupListModel::trashedAgeText(days), QString::fromUtf8(text)) << days;
    test::saveScreenshot(*view, QStringLiteral("cleanup-trash-rows.png"));
}

TEST_F(SystemCleanupView, TheDeletionOverlayCoversTheScreenAndSwallowsClicks)
{
    result = sampleResult();
    scanAndWait();
    view->show();
    auto& list = view->listView();
    model->toggleItem(model->categories()[1].items[0].id);
    EXPECT_FALSE(view->overlay().isVisible());

    // Set by hand to 2 of 3 processed, with no real deletion running.
    model->setDeleting(true);
    model->reportDeletionProgress(2, 3);
    // The overlay may update on a later event, hence the wait.
    ASSERT_TRUE(test::waitUntil(
        [&] { return view->overlay().status() == QStringLiteral("Processed 2 of 3 items"); }));
    EXPECT_TRUE(view->overlay().isVisible());
    // The overlay covers the whole view.
    EXPECT_EQ(view->overlay().geometry(), view->rect());
    // 2 / 3 = 0.666..., which truncates to 66%.
    EXPECT_EQ(DeletionProgressOverlay::percentText(view->overlay().progress()), QStringLiteral("66%"));
    // Whole percentages, truncated: items processed of items in the run.
    const std::tuple<int, int, const char*> fractions[] = {
        {0, 3, "0%"}, {29, 100, "29%"}, {57, 100, "57%"}, {2, 3, "66%"}, {999, 1000, "99%"}, {3, 3, "100%"},
    };
    // 999 of 1000 stays at 99%; only a complete run reaches 100%.
    for (const auto& [processed, total, text] : fractions)
        EXPECT_EQ(DeletionProgressOverlay::percentText(static_cast<double>(processed) / total).toStdString(),
                  text)
            << processed << " of " << total;

    // A click where "Deselect" lies lands on the overlay, and the selection stays.
    const QPoint button = list.deselectButton().mapTo(view.get(), list.deselectButton().rect().center());
    EXPECT_EQ(view->childAt(button), &view->overlay());
    QSignalSpy clicked(&list.deselectButton(), &QPushButton::clicked);
    // The click goes to whatever childAt finds, at the point in that widget's coordinates; the
    // button never receives it.
    QTest::mouseClick(view->childAt(button), Qt::LeftButton, {}, view->overlay().mapFrom(view.get(), button));
    EXPECT_EQ(clicked.count(), 0);
    EXPECT_EQ(model->selectedItems().size(), 1);

    // The main window disables the screen while a deletion runs; the card must read the same over it.
    const QImage onEnabledScreen = view->overlay().grab().toImage();
    // The grabs compare equal only if disabling the view leaves the card's pixels unchanged.
    view->setEnabled(false);
    EXPECT_TRUE(view->overlay().grab().toImage() == onEnabledScreen) << "the card is greyed out";
    test::saveScreenshot(*view, QStringLiteral("cleanup-deleting.png"));
    view->setEnabled(true);

    // Ending the deletion hides the overlay again.
    model->setDeleting(false);
    EXPECT_FALSE(view->overlay().isVisible());
}

TEST_F(SystemCleanupView, TheOverlayFollowsADeletionThatChangedBeforeTheScreenWasShown)
{
    // The main window builds the screen anew on every tab change and shows it a moment later, so a
    // deletion may start or end in between.
    const std::vector<bool> ending{false, true};
    for (const bool ended : ending) {
        // A new screen each round, built before the deletion state changes.
        View screen(*model, permissions);
        // When ended is set, the deletion starts and ends before show, and the overlay must match
        // the state at show time.
        model->setDeleting(true);
        if (ended)
            model->setDeleting(false);
        screen.show();
        EXPECT_EQ(screen.overlay().isVisible(), !ended) << "deletion ended: " << ended;
        model->setDeleting(false);
        EXPECT_FALSE(screen.overlay().isVisible());
    }
}

TEST_F(SystemCleanupView, TheBottomBarsMessagesKeepToOneLineWhenThereIsRoom)
{
    result = sampleResult();
    scanAndWait();
    view->show();
    // One item is deleted, one was removed meanwhile and is blocked: both message lines show.
    test::writeSizedFile(tempHome.cacheHome() / "google-chrome/data", 1'000);
    model->toggleItem(model->categories()[1].items[0].id);
    model->toggleItem(model->categories()[1].items[1].id);
    model->deleteSelected(false);
    ASSERT_TRUE(test::waitUntil([&] { return !model->isDeleting(); }));
    ASSERT_EQ(model->lastDeletedCount(), 1);
    ASSERT_TRUE(model->error());
    // Lets the labels take their texts and sizes.
    QApplication::processEvents();
    // Each label must be visible, shorter than two lines and wide enough for its whole text.
    for (const char* name : {"errorText", "successText"}) {
        const auto* label = view->listView().findChild<QLabel*>(QString::fromUtf8(name));
        ASSERT_TRUE(label) << name;
        EXPECT_TRUE(label->isVisible()) << name;
        EXPECT_LT(label->height(), 2 * label->fontMetrics().lineSpacing()) << name << " wraps";
        EXPECT_GE(label->width(), label->fontMetrics().horizontalAdvance(label->text())) << name;
    }
    const QStringList faint = test::contrastProblems(*view);
    EXPECT_TRUE(faint.isEmpty()) << faint.join('\n').toStdString();
    test::saveScreenshot(*view, QStringLiteral("cleanup-list-after-deletion.png"));

    // A new choice ends the report of the last deletion: the green line goes, the error stays.
    model->toggleItem(model->categories().front().items.front().id);
    QApplication::processEvents();
    EXPECT_FALSE(view->listView().findChild<QLabel*>(QStringLiteral("successText"))->isVisible());
    EXPECT_TRUE(view->listView().findChild<QLabel*>(QStringLiteral("errorText"))->isVisible());
}

TEST_F(SystemCleanupView, ConfirmingTheSheetMovesTheItemsAndAnEmptiedListEndsClean)
{
    const auto cache = tempHome.cacheHome();
    test::writeSizedFile(cache / "google-chrome/data", 1'000);
    test::writeSizedFile(cache / "vlc/data", 1'000);
    result.categories = {category("Caches", "Caches", "globe", SafetyLevel::safe,
                                  {item(cache / "google-chrome", "Chrome cache", 1'000, 0),
                                   item(cache / "vlc", "VLC cache", 1'000, 0)})};
    scanAndWait();
    view->show();
    auto& list = view->listView();
    // Both items are selected by toggling their category.
    model->toggleCategory(model->categories()[0]);

    // Return on the sheet cancels it and moves nothing.
    list.moveToTrashButton().click();
    ASSERT_TRUE(list.reviewSheet());
    // Return reaches the sheet, which closes without deleting anything.
    test::pressReturn(*list.reviewSheet());
    ASSERT_TRUE(test::waitUntil([&] { return !list.reviewSheet(); }));
    EXPECT_FALSE(model->isDeleting());
    EXPECT_TRUE(fs::exists(cache / "google-chrome"));
    EXPECT_TRUE(fs::exists(cache / "vlc"));

    // Opened by "Delete Permanently…" with the sheet's switch turned off again: to the Trash.
    list.deletePermanentlyAction().trigger();
    ASSERT_TRUE(list.reviewSheet());
    // Turning the switch off sends the run to the Trash even though the sheet was opened for
    // permanent deletion.
    list.reviewSheet()->findChild<QCheckBox*>(QStringLiteral("permanentToggle"))->setChecked(false);
    auto* confirm = list.reviewSheet()->findChild<QPushButton*>(QStringLiteral("confirmButton"));
    // The confirm button may not be enabled at once, so the test waits for it.
    ASSERT_TRUE(test::waitUntil([&] { return confirm->isEnabled(); }));
    confirm->click();
    // Waits until both items are done and the deletion is over.
    ASSERT_TRUE(test::waitUntil([&] { return model->lastDeletedCount() == 2 && !model->isDeleting(); }));

    const auto trashed = tempHome.dataHome() / "Trash/files";
    EXPECT_TRUE(fs::exists(trashed / "google-chrome"));
    EXPECT_TRUE(fs::exists(trashed / "vlc"));
    EXPECT_FALSE(fs::exists(cache / "google-chrome"));
    // The emptied list gives way to the empty view in its clean state, with no overlay left.
    EXPECT_EQ(view->currentContent(), &view->emptyView());
    EXPECT_EQ(view->emptyView().state(), CleanupEmptyView::State::clean);
    EXPECT_FALSE(view->overlay().isVisible());
}

TEST_F(SystemCleanupView, ADeletionLeavesEveryCategoryOpenAndTheCurrentRowInSight)
{
    const auto cache = tempHome.cacheHome();
    for (const char* folder : {"google-chrome", "vlc", "pip", "app"})
        test::writeSizedFile(cache / folder / "data", 1'000);
    // Three categories. Packages holds a single item, so deleting that item removes the whole
    // category.
    result.categories = {category("Caches", "Caches", "globe", SafetyLevel::safe,
                                  {item(cache / "google-chrome", "Chrome cache", 1'000, 0),
                                   item(cache / "vlc", "VLC cache", 1'000, 0)}),
                         category("Packages", "Package caches", "shippingbox", SafetyLevel::safe,
                                  {item(cache / "pip", "pip cache", 1'000, 0)}),
                         category("Logs", "Log files", "doc.text", SafetyLevel::safe,
                                  {item(cache / "app", "App logs", 1'000, 0)})};
    result.totalCleanableSize = 4'000;
    scanAndWait();
    // The view must be active for focus and the current row to work.
    ASSERT_TRUE(test::activate(*view));
    auto& tree = view->listView().tree();
    const auto* rows = tree.model();
    const auto currentName = [&] { return tree.currentIndex().data(CleanupListModel::NameRole).toString(); };
    // True only when the tree and the model agree that every category is open.
    const auto everyCategoryOpen = [&] {
        for (int row = 0; row < rows->rowCount(); ++row) {
            const QModelIndex index = rows->index(row, 0);
            if (!tree.isExpanded(index) ||
                !model->isExpanded(model->categories()[static_cast<std::size_t>(row)].id))
                return false;
        }
        return true;
    };
    // Toggles the named item, deletes it, and waits until no category lists it any more.
    const auto deleteItem = [&](const char* name) {
        for (const auto& shown : model->categories()) {
            for (const auto& member : shown.items) {
                if (member.name == QString::fromUtf8(name))
                    model->toggleItem(member.id);
            }
        }
        model->deleteSelected(false);
        // Returns the outcome of the wait, so the caller can assert on it.
        return test::waitUntil([&] {
            return !model->isDeleting() &&
                   std::none_of(
                       model->categories().begin(), model->categories().end(), [&](const auto& shown) {
                           return std::any_of(shown.items.begin(), shown.items.end(),
                                              [&](const auto& member) { return member.name == name; });
                       });
        });
    };
    tree.setFocus(Qt::TabFocusReason);
    // The current row becomes the first item of the second category.
    tree.setCurrentIndex(rows->index(0, 0, rows->index(1, 0)));
    ASSERT_EQ(currentName(), "pip cache");

    // Another category's item goes: the current row stays where it was.
    ASSERT_TRUE(deleteItem("Chrome cache"));
    EXPECT_EQ(currentName(), "pip cache");
    EXPECT_TRUE(everyCategoryOpen());

    // The current row's category goes: the row in its place becomes current, in sight.
    ASSERT_TRUE(deleteItem("pip cache"));
    // With Packages gone, Logs moves into its place and its first item becomes current.
    EXPECT_EQ(currentName(), "App logs");
    EXPECT_TRUE(everyCategoryOpen());
}

TEST_F(SystemCleanupView, TheListWorksFromTheKeyboardAlone)
{
    using test::press;
    const auto cache = tempHome.cacheHome();
    test::writeSizedFile(cache / "google-chrome/data", 1'000);
    test::writeSizedFile(cache / "vlc/data", 1'000);
    test::writeSizedFile(cache / "app/log.txt", 1'000);
    result.categories = {category("Caches", "Caches", "globe", SafetyLevel::safe,
                                  {item(cache / "google-chrome", "Chrome cache", 1'000, 0),
                                   item(cache / "vlc", "VLC cache", 1'000, 0)}),
                         category("Logs", "Log files", "doc.text", SafetyLevel::safe,
                                  {item(cache / "app/log.txt", "log.txt", 1'000, 0)})};
    result.totalCleanableSize = 3'000;
    scanAndWait();
    ASSERT_TRUE(test::activate(*view));
    auto& list = view->listView();
    auto& tree = list.tree();
    const auto& caches = model->categories()[0];
    const QUuid chrome = caches.items[0].id;
    const QUuid vlc = caches.items[1].id;
    const auto currentName = [&] { return tree.currentIndex().data(CleanupListModel::NameRole).toString(); };

    // Tab reaches the list; its first row becomes the current one.
    ASSERT_TRUE(test::tabUntil([&](QWidget* widget) { return widget == &tree; }));
    // The tree's first row is the first category.
    EXPECT_EQ(currentName(), "Caches");

    // Space on an item checks and unchecks it; on a category, it checks all of its items and then none.
    press(Qt::Key_Down);
    // Down moves from the category onto its first item.
    EXPECT_EQ(currentName(), "Chrome cache");
    // Space toggles the current item.
    press(Qt::Key_Space);
    EXPECT_EQ(model->selectedItems(), (QSet<QUuid>{chrome}));
    press(Qt::Key_Space);
    EXPECT_TRUE(model->selectedItems().isEmpty());
    press(Qt::Key_Up);
    press(Qt::Key_Space);
    EXPECT_EQ(model->selectedItems(), (QSet<QUuid>{chrome, vlc}));
    press(Qt::Key_Space);
    EXPECT_TRUE(model->selectedItems().isEmpty());

    // Left and Return close and open a category through the model; the current row stays on it.
    press(Qt::Key_Left);
    // Left collapses the category in the model, not only in the tree.
    EXPECT_FALSE(model->isExpanded(caches.id));
    press(Qt::Key_Return);
    EXPECT_TRUE(model->isExpanded(caches.id));
    EXPECT_EQ(currentName(), "Caches");

    // The item's menu lists its buttons' actions.
    press(Qt::Key_Down);
    // The menu key opens the current item's context menu, whose entries are then read.
    press(Qt::Key_Menu);
    const auto entries = test::openMenuEntries();
    ASSERT_TRUE(entries);
    EXPECT_EQ(*entries, (QStringList{"Select", "Show in File Manager"}));
    ASSERT_TRUE(test::chooseMenuEntry("Select"));
    EXPECT_EQ(model->selectedItems(), (QSet<QUuid>{chrome}));
    test::saveScreenshot(*view, QStringLiteral("keyboard-cleanup.png"));

    // "Move to Trash", reached with Tab, opens the review sheet; its confirm button, reached with Tab too,
    // deletes the checked item alone.
    ASSERT_TRUE(test::tabUntil([&](QWidget* widget) { return widget == &list.moveToTrashButton(); }));
    // Space presses the focused button.
    press(Qt::Key_Space);
    ASSERT_TRUE(list.reviewSheet());
    auto* sheet = list.reviewSheet();
    // Focus moves into the sheet once it opens.
    ASSERT_TRUE(test::waitUntil([&] { return sheet->isAncestorOf(QApplication::focusWidget()); }));
    auto* confirm = sheet->findChild<QPushButton*>(QStringLiteral("confirmButton"));
    ASSERT_TRUE(test::waitUntil([&] { return confirm->isEnabled(); }));
    ASSERT_TRUE(test::tabUntil([&](QWidget* widget) { return widget == confirm; }));
    press(Qt::Key_Space);
    ASSERT_TRUE(test::waitUntil([&] { return model->lastDeletedCount() == 1 && !model->isDeleting(); }));
    EXPECT_TRUE(fs::exists(tempHome.dataHome() / "Trash/files/google-chrome"));
    // The unchecked cache and the other category's file stay where they were.
    EXPECT_TRUE(fs::exists(cache / "vlc"));
    EXPECT_TRUE(fs::exists(cache / "app/log.txt"));
    // A current row remains after the deletion.
    EXPECT_TRUE(tree.currentIndex().isValid());
}
