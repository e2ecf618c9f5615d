/*
 * Drives the system cleanup view model over a temporary home. Scans either return a canned
 * CleanupResult or run the real SystemCleaner over files the test writes, and deletions go through
 * a real FileDeleter that records each run in a history store inside the temporary data folder.
 * makeModel wires these dependencies. scanAndWait and deleteAndWait start the asynchronous work
 * and poll the model until it is done, and itemNamed finds a scanned item by name. The scan and
 * deleter lambdas read fixedResult and running each time they run, so a test may change either
 * between scans and the next run sees the change.
 */
#include "cleanup/ui/SystemCleanupViewModel.h"

#include "../../deletion/MountNamespace.h"
#include "../CleanupFixture.h"
#include "base/BrimvaleError.h"
#include "base/ByteCountFormatter.h"
#include "cleanup/ui/CleanupListModel.h"
#include "deletion/CleanupHistoryStore.h"
#include "deletion/CleanupOperation.h"
#include "deletion/CleanupSummary.h"
#include "deletion/FileDeleter.h"
#include "support/DiskUsageTool.h"
#include "support/Wait.h"

#include <gtest/gtest.h>
#include <sys/mount.h>

namespace fs = std::filesystem;
namespace test = brimvale::test;
using brimvale::CleanupCategory;
using brimvale::CleanupHistoryStore;
using brimvale::CleanupItem;
using brimvale::CleanupLocations;
using brimvale::CleanupResult;
using brimvale::RunningApplication;
using brimvale::SafetyLevel;
using brimvale::SystemCleaner;
using Model = brimvale::SystemCleanupViewModel;

namespace {

// Builds a test item whose safety level defaults to safe, so only the cases that need another
// level name one.
CleanupItem item(const fs::path& url, const char* name, std::int64_t size,
                 SafetyLevel level = SafetyLevel::safe)
{
    return test::makeTestItem(url, name, size, level);
}

// Wraps items in a category with a fresh UUID, the trash icon name and the description
// "Description of <name>"; the preview test reads that description back as an item's reason.
CleanupCategory category(const char* name, SafetyLevel level, std::vector<CleanupItem> items)
{
    return {QUuid::createUuid(),
            QString::fromUtf8(name),
            QStringLiteral("Description of ") + name,
            QStringLiteral("trash"),
            level,
            std::move(items)};
}

// Category names in the model's order, for comparing the list after a scan or a deletion.
std::vector<QString> namesOf(const std::vector<CleanupCategory>& categories)
{
    std::vector<QString> names;
    for (const auto& category : categories)
        names.push_back(category.name);
    return names;
}

} // namespace

// Holds the temporary home for each test. fixedResult, history and running are members, so the
// lambdas given to the model capture this and see any later change to them.
class SystemCleanupViewModel : public test::TempHomeTest
{
protected:
    fs::path home() const { return tempHome.home(); }

    /// A model whose scans return `result` (or run the real cleaner over the temporary home when none is
    /// set).
    std::unique_ptr<Model> makeModel(bool measureAgain = false)
    {
        Model::Dependencies dependencies;
        // With measureAgain, the model also gets a measure dependency that rescans only the
        // category kinds it is asked for, giving one MeasuredCategory per kind in the order asked;
        // otherwise measure is left unset.
        if (measureAgain) {
            dependencies.measure = [this](const std::vector<brimvale::CleanupCategoryKind>& kinds,
                                          std::stop_token stop) {
                // Makes a fresh cleaner for each measure call, built like the scan's except that
                // its third argument is 0 where the scan passes 2. Its clock and running list are
                // the scan's, so re-measured items line up with scanned ones.
                SystemCleaner cleaner(
                    CleanupLocations::defaults(home()), [] { return test::fixedNow().toUTC(); }, 0,
                    [this] { return running; });
                std::vector<Model::MeasuredCategory> measured;
                for (const auto kind : kinds)
                    measured.push_back({kind, cleaner.scanCategory(kind, stop)});
                return measured;
            };
        }
        // Each scan checks fixedResult first. A test switches between a canned result and a real
        // scan of the temporary home by setting or clearing it before it calls scan.
        dependencies.scan = [this](const SystemCleaner::Progress& progress, std::stop_token stop) {
            if (fixedResult)
                return *fixedResult;
            return SystemCleaner(
                       CleanupLocations::defaults(home()), [] { return test::fixedNow().toUTC(); }, 2,
                       [this] { return running; })
                .scan(progress, std::move(stop));
        };
        // The deleter writes every run into history, which tests read back with loadOperations. It
        // asks running which applications are open, so a deletion can fail for an item that
        // belongs to a running application.
        dependencies.deleter = std::make_shared<brimvale::FileDeleter>(&history, [this] { return running; });
        // The model's clock and both cleaners' clocks return the same fixed instant, so ages and
        // trashed times are all measured from one moment.
        dependencies.clock = [] { return test::fixedNow().toUTC(); };
        return std::make_unique<Model>(std::move(dependencies));
    }

    // Starts a scan and polls until isScanning turns false. A timeout records a fatal failure but
    // returns only from this helper, not from the calling test.
    void scanAndWait(Model& model, bool selectSafe = false, bool access = true)
    {
        model.scan(selectSafe, access);
        ASSERT_TRUE(test::waitUntil([&] { return !model.isScanning(); }));
    }

    // Deletes in the chosen mode, then polls isDeleting in the same way as scanAndWait.
    void deleteAndWait(Model& model, bool permanent = false)
    {
        model.deleteSelected(permanent);
        ASSERT_TRUE(test::waitUntil([&] { return !model.isDeleting(); }));
    }

    // Searches every category in order and returns the first item with that name. The reference
    // points into model.categories(), so it holds only while that list is unchanged; use it before
    // the next scan or deletion.
    const CleanupItem& itemNamed(const Model& model, const QString& name) const
    {
        for (const auto& category : model.categories()) {
            for (const auto& candidate : category.items) {
                if (candidate.name == name)
                    return candidate;
            }
        }
        // A missing name throws, which fails the test with the name in the message rather than
        // handing back a reference to nothing.
        throw std::runtime_error("no item " + name.toStdString());
    }

    // When set, every scan returns this result as it is; when empty, the real cleaner scans the
    // temporary home.
    std::optional<CleanupResult> fixedResult;
    // History file kept inside the temporary data home, next to the Trash that the deleter uses.
    CleanupHistoryStore history{tempHome.dataHome() / "test-history.json"};
    // Applications reported as running to the cleaners and the deleter; empty unless a test fills
    // it.
    std::vector<RunningApplication> running;
};

TEST_F(SystemCleanupViewModel, AScanRunsOnceAndStartsWithEveryCategoryExpanded)
{
    // Two cache folders that the real cleaner files under the two categories named in the
    // assertion below.
    test::writeSizedFile(tempHome.cacheHome() / "thumbnails/a", 20'000);
    test::writeSizedFile(tempHome.cacheHome() / "vlc/b", 10'000);
    auto model = makeModel();
    // Collapsing before the scan shows that the scan itself resets every category to expanded.
    model->collapseAll();
    // Records every isScanningChanged value, to prove the flag went on once and off once across
    // both scan calls.
    std::vector<bool> scanning;
    QObject::connect(model.get(), &Model::isScanningChanged, model.get(),
                     [&](bool on) { scanning.push_back(on); });
    model->scan(false, true);
    const QUuid run = model->scanID();
    model->scan(false, true); // pressed twice: the second does nothing
    EXPECT_EQ(model->scanID(), run);
    // scan returns while the work is still running, and hasScanned stays false until it ends.
    EXPECT_TRUE(model->isScanning());
    EXPECT_FALSE(model->hasScanned());
    ASSERT_TRUE(test::waitUntil([&] { return !model->isScanning(); }));

    // Exactly one true and then one false: the second scan call emitted nothing.
    EXPECT_EQ(scanning, (std::vector<bool>{true, false}));
    EXPECT_TRUE(model->hasScanned());
    EXPECT_EQ(namesOf(model->categories()), (std::vector<QString>{"Media Apps", "Other App Caches"}));
    // The total is counted in bytes allocated on disk, which may differ from the 30,000 bytes
    // written, so the expectation is measured with allocatedBytes.
    EXPECT_EQ(model->totalCleanableSize(), test::allocatedBytes(tempHome.cacheHome() / "thumbnails") +
                                               test::allocatedBytes(tempHome.cacheHome() / "vlc"));
    EXPECT_FALSE(model->allCollapsed());
    for (const auto& category : model->categories())
        EXPECT_TRUE(model->isExpanded(category.id));
    EXPECT_TRUE(model->selectedItems().isEmpty());
    // Once the scan ends, the progress path is cleared and scanTask is released.
    EXPECT_TRUE(model->currentScanPath().isEmpty());
    EXPECT_FALSE(model->scanTask);
}

TEST_F(SystemCleanupViewModel, FullDiskAccessIsAskedForOnlyWhenNothingWasFoundWithoutIt)
{
    auto model = makeModel();
    struct Case
    {
        bool found;
        bool access;
        bool needsAccess;
    };
    // Three cases on one model. Finding nothing without access asks for access; finding nothing
    // with access, or finding something without it, does not.
    for (const auto& c : {Case{false, false, true}, Case{false, true, false}, Case{true, false, false}}) {
        // Reset to an empty result each round, so the previous case's category does not carry
        // over.
        fixedResult = CleanupResult{};
        if (c.found)
            fixedResult->categories.push_back(
                category("Trash", SafetyLevel::caution, {item(home() / "x", "x", 1)}));
        // The third argument of scanAndWait is the access flag handed to scan.
        scanAndWait(*model, false, c.access);
        EXPECT_EQ(model->needsFullDiskAccess(), c.needsAccess) << c.found << c.access;
    }
}

TEST_F(SystemCleanupViewModel, ACancelledScanKeepsNothing)
{
    test::writeSizedFile(tempHome.cacheHome() / "thumbnails/a", 20'000);
    auto model = makeModel();
    model->scan(false, true);
    // scanTask exists only while a scan runs; cancel goes through it.
    ASSERT_TRUE(model->scanTask);
    model->scanTask->cancel();
    ASSERT_TRUE(test::waitUntil([&] { return !model->isScanning(); }));
    // A cancelled scan leaves an error text and none of its categories.
    EXPECT_EQ(model->error(), QStringLiteral("Scan was cancelled"));
    EXPECT_TRUE(model->categories().empty());
    EXPECT_FALSE(model->hasScanned());
    EXPECT_FALSE(model->scanTask);

    // An empty canned result makes the next scan finish at once. A successful scan leaves error()
    // holding no value.
    fixedResult = CleanupResult{};
    scanAndWait(*model);
    EXPECT_FALSE(model->error()) << "the next scan clears the message";
}

TEST_F(SystemCleanupViewModel, SelectionFollowsCategoryOrderAndSafetyRules)
{
    const auto a = item(home() / "a", "a", 100);
    const auto b = item(home() / "b", "b", 200, SafetyLevel::caution);
    const auto c = item(home() / "c", "c", 300);
    const auto d = item(home() / "d", "d", 400);
    const auto e = item(home() / "e", "e", 500);
    // b is a caution item inside a safe category, d a safe item inside a caution category, and e
    // sits in a risky category. 1500 is the sum of all five sizes: 100+200+300+400+500.
    fixedResult = CleanupResult{{category("Safe", SafetyLevel::safe, {a, b, c}),
                                 category("Caution", SafetyLevel::caution, {d}),
                                 category("Risky", SafetyLevel::risky, {e})},
                                1500,
                                0};
    auto model = makeModel();
    // selectSafe = true runs a Smart Scan. It picks only a and c, the safe items whose category is
    // safe as well.
    scanAndWait(*model, true);
    EXPECT_EQ(model->selectedItems(), (QSet<QUuid>{a.id, c.id}))
        << "Smart Scan: safe items of safe categories";

    // Reference to the first category. The calls below change only the selection, not the list, so
    // it stays good.
    const auto& first = model->categories()[0];
    model->deselectAll();
    model->toggleItem(e.id);
    model->toggleItem(c.id);
    model->toggleItem(a.id);
    model->toggleCategory(first); // two of three selected: selects the third
    // Toggling a partly selected category selects all of its items, which adds b, and leaves e in
    // another category alone. 100+200+300+500 gives the 1100 checked next.
    EXPECT_EQ(model->selectedItems(), (QSet<QUuid>{a.id, b.id, c.id, e.id}));
    EXPECT_EQ(model->selectedSize(), 1100);
    // Paths come in category order and then item order, not in the order they were toggled, even
    // though e was toggled first.
    EXPECT_EQ(model->selectedCleanupItems(),
              (std::vector<fs::path>{home() / "a", home() / "b", home() / "c", home() / "e"}));
    // A fully selected category toggles to none of its items, which leaves only e.
    model->toggleCategory(first);
    EXPECT_EQ(model->selectedItems(), (QSet<QUuid>{e.id}));
    model->toggleItem(e.id);
    // An empty selection sums to zero.
    EXPECT_EQ(model->selectedSize(), 0);

    // Review lines: the description as the reason; an unsafe item's own level, else its category's.
    model->selectSafeItems();
    // selectSafeItems has brought back a and c; b and d are added by hand. The four preview lines
    // follow category order: a, b, c, d.
    model->toggleItem(b.id);
    model->toggleItem(d.id);
    const auto lines = model->cleanupPreviewItems();
    // lines[1] is b, whose risk comes from its own caution level; lines[3] is d, a safe item whose
    // risk comes from its caution category.
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0].reason, QStringLiteral("Description of Safe"));
    EXPECT_EQ(lines[0].risk, QStringLiteral("Safe"));
    EXPECT_EQ(lines[1].risk, QStringLiteral("Caution"));
    EXPECT_EQ(lines[3].url, home() / "d");
    EXPECT_EQ(lines[3].risk, QStringLiteral("Caution")) << "a safe item of a caution category";
    EXPECT_EQ(lines[3].estimatedBytes, 400);
}

TEST_F(SystemCleanupViewModel, ItemsOfARunningToolAreNeverSelected)
{
    // Claude Code runs, as the running applications tell it: its CLI cache is its own by place.
    const auto cache = tempHome.cacheHome();
    // Two cache folders: one that the running application claims by path below, and one free
    // thumbnail cache.
    test::writeSizedFile(cache / "claude-cli-nodejs/x/mcp.log", 20'000);
    test::writeSizedFile(cache / "thumbnails/large/a.png", 20'000);
    // The running application lists the cache folder as its own, so the scan marks that item
    // lockedBy with the application's display name.
    running = {RunningApplication{
        QStringLiteral("Claude Code"), QStringLiteral("claude_code"), {cache / "claude-cli-nodejs"}}};
    auto model = makeModel();
    scanAndWait(*model, true); // Smart Scan
    const auto& locked = itemNamed(*model, QStringLiteral("claude-cli-nodejs"));
    const auto& free = itemNamed(*model, QStringLiteral("thumbnails"));
    EXPECT_EQ(locked.lockedBy, QStringLiteral("Claude Code"));
    // Smart Scan skips the locked item even though it is a safe item in a safe category.
    EXPECT_EQ(model->selectedItems(), QSet<QUuid>{free.id});

    model->deselectAll();
    model->selectSafeItems();
    EXPECT_EQ(model->selectedItems(), QSet<QUuid>{free.id});
    // Toggling a locked item by hand leaves it unselected.
    model->toggleItem(locked.id);
    EXPECT_FALSE(model->selectedItems().contains(locked.id));
    model->deselectAll();
    // Toggling the whole category selects only the items that can be selected.
    model->toggleCategory(model->categories().front());
    EXPECT_EQ(model->selectedItems(), QSet<QUuid>{free.id});

    // Shown locked, with what to do about it.
    brimvale::CleanupListModel rows(*model);
    const QModelIndex category = rows.index(0, 0);
    // The category reads as checked once every selectable item is selected, so a locked item does
    // not leave it partial.
    EXPECT_TRUE(category.data(brimvale::CleanupListModel::CheckedRole).toBool())
        << "every item that can be selected is";
    // Walks the category's rows to find the locked one by name and checks its roles.
    for (int row = 0; row < rows.rowCount(category); ++row) {
        const QModelIndex index = rows.index(row, 0, category);
        if (index.data(brimvale::CleanupListModel::NameRole).toString() !=
            QStringLiteral("claude-cli-nodejs"))
            continue;
        EXPECT_EQ(index.data(brimvale::CleanupListModel::LockedByRole).toString(),
                  QStringLiteral("Claude Code"));
        EXPECT_TRUE(index.data(brimvale::CleanupListModel::DetailRole)
                        .toString()
                        .startsWith(QStringLiteral("Close Claude Code to clean")));
        EXPECT_FALSE(index.data(brimvale::CleanupListModel::CheckedRole).toBool());
    }
}

TEST_F(SystemCleanupViewModel, APnpmStoreFreesOnlyWhatNoLinkedProjectKeeps)
{
    // A pnpm store whose packages are hard-linked into a project, one file of its own, and a thumbnail cache.
    const auto store = tempHome.dataHome() / "pnpm" / "store";
    // Project folder whose subfolders each get a hard link to one store file.
    const auto project = home() / "code" / "p1" / "node_modules";
    // Sum of the allocated bytes of the six linked files: space that deleting the store would not
    // free while the project keeps its links.
    std::int64_t linkedBytes = 0;
    for (int i = 0; i < 6; ++i) {
        const auto file =
            test::writeSizedFile(store / "v3" / "files" / std::to_string(i) / "index.js", 100'000);
        fs::create_directories(project / std::to_string(i));
        // A hard link shares the file's data, so removing the store's name for it frees nothing on
        // disk.
        fs::create_hard_link(file, project / std::to_string(i) / "index.js");
        linkedBytes += test::allocatedBytes(file);
    }
    // The store's only unlinked file, and the only part of the store that deleting it frees.
    const auto own = test::writeSizedFile(store / "v3" / "tmp" / "partial", 30'000);
    test::writeSizedFile(tempHome.cacheHome() / "thumbnails" / "large" / "a.png", 20'000);

    auto model = makeModel();
    scanAndWait(*model, true); // Smart Scan
    {
        const auto& pnpm = itemNamed(*model, QStringLiteral("pnpm store"));
        const auto& thumbnails = itemNamed(*model, QStringLiteral("thumbnails"));
        // size is the du figure for the whole store; freedBytes is that figure less the linked
        // files.
        EXPECT_EQ(pnpm.size, *test::duBytes(store));
        EXPECT_EQ(pnpm.freedBytes, pnpm.size - linkedBytes);
        EXPECT_TRUE(model->selectedItems().contains(pnpm.id)) << "its own file goes with it";
        // The selection counts the store at its freed bytes rather than its size, plus the whole
        // thumbnail cache.
        EXPECT_EQ(model->selectedSize(), pnpm.freedBytes + thumbnails.size);
        // Smart Scan selected both items, so the totals match, which shows the cleanable total
        // also counts the store at its freed bytes.
        EXPECT_EQ(model->totalCleanableSize(), model->selectedSize());
    }

    // Every file of the store kept by the project: listed with both figures, chosen by no rule.
    fs::remove(own);
    // With the unlinked file gone, the store frees nothing: freesContent is false and Smart Scan
    // leaves the store out.
    scanAndWait(*model, true);
    const auto& pnpm = itemNamed(*model, QStringLiteral("pnpm store"));
    EXPECT_FALSE(model->selectedItems().contains(pnpm.id));
    EXPECT_FALSE(pnpm.freesContent);
    brimvale::CleanupListModel rows(*model);
    bool shown = false;
    for (int category = 0; category < rows.rowCount(); ++category) {
        const QModelIndex parent = rows.index(category, 0);
        for (int row = 0; row < rows.rowCount(parent); ++row) {
            const QModelIndex index = rows.index(row, 0, parent);
            if (index.data(brimvale::CleanupListModel::NameRole).toString() != QStringLiteral("pnpm store"))
                continue;
            shown = true;
            // The size text joins both figures with " · frees ".
            EXPECT_EQ(index.data(brimvale::CleanupListModel::SizeTextRole).toString(),
                      brimvale::formatByteCount(pnpm.size) + QStringLiteral(" · frees ") +
                          brimvale::formatByteCount(pnpm.freedBytes));
        }
    }
    EXPECT_TRUE(shown);

    // Chosen all the same, the deletion records what it frees: the estimate, the banner and the history
    // agree.
    model->toggleItem(pnpm.id);
    // The estimate is read before the deletion, which changes the selection.
    const auto estimate = model->selectedSize();
    deleteAndWait(*model);
    const auto operations = history.loadOperations();
    ASSERT_FALSE(operations.empty());
    // The history record and the summary built from it both report processedBytes equal to that
    // estimate.
    EXPECT_EQ(operations.front().processedBytes(), estimate);
    EXPECT_EQ(brimvale::CleanupSummary::of(operations.front()).processedBytes, estimate);
}

TEST_F(SystemCleanupViewModel, CollapseAllClosesEveryCategoryUntilOneIsOpened)
{
    // Two one-item categories; the total 2 is the sum of their sizes.
    fixedResult = CleanupResult{{category("One", SafetyLevel::safe, {item(home() / "a", "a", 1)}),
                                 category("Two", SafetyLevel::safe, {item(home() / "b", "b", 1)})},
                                2,
                                0};
    auto model = makeModel();
    scanAndWait(*model);
    const auto one = model->categories()[0].id;
    const auto two = model->categories()[1].id;
    // collapseAll closes every category; toggleExpanded then opens or closes one without touching
    // the others.
    model->collapseAll();
    EXPECT_FALSE(model->isExpanded(one));
    EXPECT_FALSE(model->isExpanded(two));
    model->toggleExpanded(two);
    EXPECT_FALSE(model->isExpanded(one));
    EXPECT_TRUE(model->isExpanded(two));
    model->toggleExpanded(two);
    EXPECT_FALSE(model->isExpanded(two));
    scanAndWait(*model);
    EXPECT_TRUE(model->isExpanded(model->categories()[0].id)) << "a new scan expands everything again";
}

TEST_F(SystemCleanupViewModel, TheGuardBlocksWhatIsNoLongerSafe)
{
    const auto cache = tempHome.cacheHome();
    // Four cache folders, each holding a file, so every listed item exists until the test changes
    // it.
    for (const char* name : {"kept", "linked", "gone", "mounted"})
        test::writeSizedFile(cache / name / "data", 10'000);
    // A key file and a document exist on disk, but only the key is listed by the scan. outside
    // lives in a scratch folder beyond the home.
    test::writeSizedFile(home() / ".ssh/id_ed25519", 100);
    test::writeSizedFile(home() / "Documents/notes", 100);
    const auto outside = test::writeSizedFile(tempHome.scratch() / "outside", 100);
    // Eight items of size 1, totalling 8, mixing paths that stay safe with paths that are
    // protected or lie outside the home.
    fixedResult =
        CleanupResult{{category("Other", SafetyLevel::safe,
                                {item(cache / "kept", "kept", 1), item(cache / "linked", "linked", 1),
                                 item(cache / "gone", "gone", 1), item(cache / "mounted", "mounted", 1),
                                 item(home() / ".ssh/id_ed25519", "key", 1),
                                 item(home() / ".local/share/Trash/files", "trash files", 1),
                                 item(home() / ".config", "config", 1), item(outside, "outside", 1)})},
                      8,
                      0};
    auto model = makeModel();
    // The scan returns the paths as they stood. The steps below change the disk afterwards, and
    // the guard has to notice the changes when it partitions.
    scanAndWait(*model);
    // linked becomes a symlink to kept, gone is removed, and the Trash files folder is created so
    // that it exists when asked.
    fs::remove_all(cache / "linked");
    fs::create_directory_symlink(cache / "kept", cache / "linked");
    fs::remove_all(cache / "gone");
    fs::create_directories(home() / ".local/share/Trash/files");

    const std::vector<fs::path> asked{
        cache / "kept/",                     // safe, whatever its spelling
        cache / "linked",                    // became a link
        home() / ".ssh/id_ed25519",          // inside a protected tree, listed or not
        home() / ".local/share/Trash/files", // a protected folder itself
        home() / ".config",
        home(),                                       // the home folder itself
        outside,                                      // outside the home folder
        home() / "Documents/notes",                   // never listed by the scan
        cache / "gone",                               // missing
        cache / "x/../kept",                          // a repeat
        cache / "kept/../../.cache/../.cache/kept/.", // a repeat too
    };
    // partitionSafeItems splits the asked paths into those still safe and those blocked.
    const auto partition = model->partitionSafeItems(asked);
    // Only kept passes, and it is given once in its normalised form although three spellings name
    // it.
    EXPECT_EQ(partition.safe, std::vector<fs::path>{cache / "kept"});
    // Every other path is blocked, the two later spellings of kept included, so blocked has one
    // entry fewer than asked.
    ASSERT_EQ(partition.blocked.size(), asked.size() - 1);
    // blocked keeps the asked order and holds strings; the last spelling is reported normalised to
    // the plain kept path.
    EXPECT_EQ(partition.blocked.front(), (cache / "linked").string());
    EXPECT_EQ(partition.blocked.back(), (cache / "kept").string());

    // A mount root: only in a private mount namespace.
    const auto outcome = test::inPrivateMountNamespace({cache / "mounted"}, [&] {
        // Runs inside a private mount namespace where cache/mounted is a mount point. The lambda
        // returns its failures as text for the outer test to check.
        std::string failures;
        const auto mounted = model->partitionSafeItems({cache / "mounted"});
        test::expectIn(failures, mounted.safe.empty() && mounted.blocked.size() == 1,
                       "a mount root is blocked");
        return failures;
    });
    // Where no private namespace can be made, the outcome is marked skipped and the mount check is
    // not made.
    if (!outcome.skipped) {
        EXPECT_EQ(outcome.failures, "");
    }
}

TEST_F(SystemCleanupViewModel, ADeletionPatchesTheListsAndReportsWhatFailed)
{
    const auto cache = tempHome.cacheHome();
    test::writeSizedFile(cache / "big/inner/data", 10'000);
    test::writeSizedFile(cache / "small/data", 10'000);
    test::writeSizedFile(tempHome.configHome() / "Slack/Cache/data", 10'000);
    test::writeSizedFile(cache / "other/data", 10'000);
    // Sizes 300+100+50+70+20 give the canned total of 540; inner lies inside big.
    const auto big = item(cache / "big", "big", 300);
    const auto inner = item(cache / "big/inner", "inner", 100);
    const auto small = item(cache / "small", "small", 50);
    const auto slack = item(tempHome.configHome() / "Slack/Cache", "Slack cache", 70);
    const auto other = item(cache / "other", "other", 20);
    fixedResult = CleanupResult{{category("Big", SafetyLevel::safe, {big}),
                                 category("Inner", SafetyLevel::safe, {inner, small}),
                                 category("Messaging", SafetyLevel::safe, {slack}),
                                 category("Left alone", SafetyLevel::safe, {other})},
                                540,
                                0};
    // A running application with no paths of its own. The deleter refuses the messaging cache, as
    // the error text below shows.
    running = {RunningApplication{QStringLiteral("Slack"), QStringLiteral("slack")}};
    auto model = makeModel();
    scanAndWait(*model);

    // Deleting with nothing selected sets an error and never starts a run.
    model->deleteSelected(false);
    EXPECT_EQ(model->error(), QStringLiteral("No items selected"));
    EXPECT_FALSE(model->isDeleting());

    // inner is not selected, but it lies inside big.
    for (const auto& chosen : {big, small, slack})
        model->toggleItem(chosen.id);
    std::vector<QString> statuses;
    std::vector<double> fractions;
    // Each progress change records the status text and the fraction, to check the whole sequence
    // afterwards.
    QObject::connect(model.get(), &Model::deletionProgressChanged, model.get(), [&] {
        statuses.push_back(model->deletionStatus());
        fractions.push_back(model->deletionProgress());
    });
    deleteAndWait(*model);

    EXPECT_FALSE(fs::exists(cache / "big"));
    EXPECT_FALSE(fs::exists(cache / "small"));
    EXPECT_TRUE(fs::exists(tempHome.configHome() / "Slack/Cache"));
    // The folder took the item inside it along; emptied categories are gone.
    EXPECT_EQ(namesOf(model->categories()), (std::vector<QString>{"Messaging", "Left alone"}));
    // What remains is the messaging cache (70) plus the untouched other folder (20).
    EXPECT_EQ(model->totalCleanableSize(), 90);
    // Two deletions succeeded, big (taking inner with it) and small; the third failed.
    EXPECT_EQ(model->lastDeletedCount(), 2);
    EXPECT_EQ(model->error(),
              QStringLiteral("Failed to delete 1 item: Close Slack before cleaning its files."));
    EXPECT_EQ(model->selectedItems(), QSet<QUuid>{slack.id}) << "what failed stays selected";
    // Three items in the run give one report each, followed by a finishing report and a reset to
    // an empty status.
    EXPECT_EQ(statuses,
              (std::vector<QString>{"Preparing...", "Processed 1 of 3 items", "Processed 2 of 3 items",
                                    "Processed 3 of 3 items", "Finishing...", ""}));
    // The fraction starts at 0, is 1 just before the final reset, and returns to 0.
    EXPECT_EQ(fractions.front(), 0);
    EXPECT_EQ(fractions[fractions.size() - 2], 1);
    EXPECT_EQ(fractions.back(), 0);
    // A report after the deletion has ended is dropped; processEvents lets any queued update run
    // before the check.
    model->reportDeletionProgress(1, 1);
    QCoreApplication::processEvents();
    EXPECT_TRUE(model->deletionStatus().isEmpty()) << "a late report changes nothing";
    // The run is recorded under the source "System cleanup".
    EXPECT_EQ(history.loadOperations().front().source, QStringLiteral("System cleanup"));

    // Everything selected was blocked: the message counts it, nothing is deleted, the selection stays.
    model->toggleItem(slack.id);
    // Toggling the messaging cache off also clears the last cleanup record.
    EXPECT_EQ(model->lastDeletedCount(), 0) << "a new choice ends the last deletion's report";
    EXPECT_TRUE(model->lastCleanup().empty());
    model->toggleItem(other.id);
    // other is removed from disk after it was selected, so the guard blocks it before a run starts
    // and isDeleting stays false.
    fs::remove_all(cache / "other");
    model->deleteSelected(false);
    EXPECT_FALSE(model->isDeleting());
    EXPECT_EQ(model->error(),
              QStringLiteral("Brimvale blocked 1 item because its path was no longer safe to clean. Please "
                             "scan again."));
    EXPECT_EQ(model->selectedItems(), QSet<QUuid>{other.id});
}

TEST_F(SystemCleanupViewModel, TrashItemsArePurgedWithTheirInfoFiles)
{
    // Two Trash entries with their info files, and a cache folder outside the Trash.
    const auto trash = tempHome.dataHome() / "Trash";
    test::writeSizedFile(trash / "files/old-report.pdf", 30'000);
    test::writeFile(trash / "info/old-report.pdf.trashinfo", "[Trash Info]\nPath=/home/u/old-report.pdf\n");
    test::writeSizedFile(trash / "files/keep.txt", 10'000);
    test::writeFile(trash / "info/keep.txt.trashinfo", "[Trash Info]\nPath=/home/u/keep.txt\n");
    test::writeSizedFile(tempHome.cacheHome() / "thumbnails/a", 10'000);
    auto model = makeModel();
    scanAndWait(*model);
    const auto& purged = itemNamed(*model, "old-report.pdf");
    const auto& thumbnails = itemNamed(*model, "thumbnails");
    // Copied so the path is still at hand after the deletion changes the categories.
    const fs::path purgedPath = purged.url;
    model->toggleItem(purged.id);
    model->toggleItem(thumbnails.id);

    // A non-permanent run: the Trash entry is purged together with its info file, and the cache
    // folder is moved into the Trash with a new info file.
    deleteAndWait(*model, false);
    EXPECT_FALSE(model->error());
    EXPECT_FALSE(fs::exists(trash / "files/old-report.pdf"));
    EXPECT_FALSE(fs::exists(trash / "info/old-report.pdf.trashinfo"));
    EXPECT_TRUE(fs::exists(trash / "files/keep.txt"));
    EXPECT_TRUE(fs::exists(trash / "info/keep.txt.trashinfo"));
    EXPECT_TRUE(fs::exists(trash / "files/thumbnails")) << "the rest goes to the Trash as asked";
    EXPECT_TRUE(fs::exists(trash / "info/thumbnails.trashinfo"));

    // One run, each item recorded as what became of it.
    const auto operations = history.loadOperations();
    // Both items are in one operation that is not permanent, and only the purged entry is flagged
    // purgedFromTrash.
    ASSERT_EQ(operations.size(), 1u);
    EXPECT_FALSE(operations[0].permanent);
    for (const auto& item : operations[0].items)
        EXPECT_EQ(item.purgedFromTrash, item.originalPath == purgedPath) << item.originalPath;
    EXPECT_EQ(model->lastDeletedCount(), 2);
}

TEST_F(SystemCleanupViewModel, ProgressCountsThePathsTheDeletionServiceHandles)
{
    // A folder and an item inside it are one path for the deletion service, and a Trash entry one more.
    const auto cache = tempHome.cacheHome();
    // The Trash folder of the temporary data home, with files and info subfolders.
    const auto trash = tempHome.dataHome() / "Trash";
    struct Case
    {
        const char* name;
        std::vector<const char*> selected;
        std::vector<std::string> statuses;
        std::size_t categoriesLeft;
    };
    // Each case lists the items to select, the "Processed" statuses expected and how many
    // categories remain. inner lies inside big, so selecting both gives one path; the Trash entry
    // adds a path of its own.
    const Case cases[] = {
        {"a folder and an item inside it", {"big", "inner"}, {"Processed 1 of 1 item"}, 1},
        {"a Trash entry and a folder",
         {"trashed", "big"},
         {"Processed 1 of 2 items", "Processed 2 of 2 items"},
         0},
        {"all three", {"trashed", "big", "inner"}, {"Processed 1 of 2 items", "Processed 2 of 2 items"}, 0},
    };
    // Files are written again each round because the previous case deleted them, and every round
    // builds a new model.
    for (const auto& c : cases) {
        test::writeSizedFile(cache / "big/inner/data", 10'000);
        test::writeSizedFile(trash / "files/trashed", 10'000);
        test::writeFile(trash / "info/trashed.trashinfo", "[Trash Info]\nPath=/home/u/trashed\n");
        const auto big = item(cache / "big", "big", 300);
        const auto inner = item(cache / "big/inner", "inner", 100);
        const auto trashed = item(trash / "files/trashed", "trashed", 100);
        // One category per item, so deleting big also empties Inner, while the Trash category
        // remains unless its entry is chosen.
        fixedResult = CleanupResult{{category("Trash", SafetyLevel::caution, {trashed}),
                                     category("Big", SafetyLevel::safe, {big}),
                                     category("Inner", SafetyLevel::safe, {inner})},
                                    500,
                                    0};
        auto model = makeModel();
        scanAndWait(*model);
        for (const auto* name : c.selected)
            model->toggleItem(itemNamed(*model, QString::fromUtf8(name)).id);
        std::vector<std::string> statuses;
        // Only the "Processed" statuses are kept, leaving out the preparing, finishing and empty
        // reports.
        QObject::connect(model.get(), &Model::deletionProgressChanged, model.get(), [&] {
            if (model->deletionStatus().startsWith(QStringLiteral("Processed")))
                statuses.push_back(model->deletionStatus().toStdString());
        });
        deleteAndWait(*model);
        EXPECT_EQ(statuses, c.statuses) << c.name;
        EXPECT_EQ(model->categories().size(), c.categoriesLeft) << c.name;
    }
}

TEST_F(SystemCleanupViewModel, APermanentDeletionOfALargeFolderMovesTheProgressInsideIt)
{
    // One folder of 2,500 files: the overlay moves with the files removed, not only once the folder is gone,
    // and the record counts what the list showed: the size on disk.
    const auto cache = tempHome.cacheHome() / "thumbnails";
    // Five subfolders, t0 to t4, holding 500 one-byte files each (i / 500 runs from 0 to 4).
    for (int i = 0; i < 2500; ++i)
        test::writeFile(cache / ("t" + std::to_string(i / 500)) / ("f" + std::to_string(i)), "x");
    // The item's size is the folder's size on disk as CleanupOperation computes it, so the record
    // can be compared with it.
    const auto onDisk = brimvale::CleanupOperation::sizeOnDisk(cache);
    ASSERT_TRUE(onDisk);
    fixedResult = CleanupResult{
        {category("Caches", SafetyLevel::safe, {item(cache, "thumbnails", *onDisk)})}, *onDisk, 0};
    auto model = makeModel();
    scanAndWait(*model);
    model->selectSafeItems();
    std::vector<std::pair<double, std::string>> reports;
    QObject::connect(model.get(), &Model::deletionProgressChanged, model.get(), [&] {
        reports.emplace_back(model->deletionProgress(), model->deletionStatus().toStdString());
    });
    std::vector<brimvale::CleanupOperation> records;
    // cleanupFinished hands over the recorded operations; the copy keeps them for the checks
    // below.
    QObject::connect(
        model.get(), &Model::cleanupFinished, model.get(),
        [&](const std::vector<brimvale::CleanupOperation>& operations) { records = operations; });

    deleteAndWait(*model, true);

    EXPECT_FALSE(fs::exists(cache));
    // Progress inside the folder is reported every 1,000 files: 1,000 / 2,500 = 0.4 and 2,000 /
    // 2,500 = 0.8. The item count stays 0 until the folder is gone.
    const std::vector<std::pair<double, std::string>> expected{
        {0, "Preparing..."},
        {0.4, "Processed 0 of 1 item · 1,000 of 2,500 files removed"},
        {0.8, "Processed 0 of 1 item · 2,000 of 2,500 files removed"},
        {1, "Processed 1 of 1 item"},
        {1, "Finishing..."},
        {0, ""}};
    EXPECT_EQ(reports, expected);
    ASSERT_EQ(records.size(), 1u);
    // The permanent flag reaches the record.
    EXPECT_TRUE(records[0].permanent);
    EXPECT_EQ(records[0].processedBytes(), *onDisk) << "the estimate, the banner and the history agree";
}

TEST_F(SystemCleanupViewModel, AfterADeletionTheTouchedCategoriesAndTheTrashAreMeasuredAgain)
{
    const auto trash = tempHome.dataHome() / "Trash";
    test::writeSizedFile(trash / "files/old-report.pdf", 30'000);
    test::writeFile(trash / "info/old-report.pdf.trashinfo", "[Trash Info]\nPath=/home/u/old-report.pdf\n");
    test::writeSizedFile(trash / "files/keep.txt", 10'000);
    test::writeFile(trash / "info/keep.txt.trashinfo", "[Trash Info]\nPath=/home/u/keep.txt\n");
    test::writeSizedFile(tempHome.cacheHome() / "thumbnails/a", 10'000);
    test::writeSizedFile(tempHome.cacheHome() / "pip/http/wheel", 20'000);
    // makeModel(true) wires the measure dependency, so after the deletion the model rescans the
    // categories it touched.
    auto model = makeModel(true);
    scanAndWait(*model);
    // Looks the category up by name on every call, because the list changes with the deletion;
    // returns nullptr when it is absent.
    const auto categoryNamed = [&](const char* name) -> const CleanupCategory* {
        for (const auto& category : model->categories())
            if (category.name == QString::fromUtf8(name))
                return &category;
        return nullptr;
    };
    ASSERT_NE(categoryNamed("Package Manager Caches"), nullptr);
    // The package cache category's id, kept to show later that this category was not measured
    // again.
    const QUuid untouched = categoryNamed("Package Manager Caches")->id;
    model->toggleItem(itemNamed(*model, "old-report.pdf").id);
    model->toggleItem(itemNamed(*model, "thumbnails").id);
    // Purging an entry from the Trash and moving a cache into it touch both the Trash and the
    // cache category, in that order.
    EXPECT_EQ(
        model->touchedCategories(model->selectedCleanupItems(), false),
        (std::vector{brimvale::CleanupCategoryKind::trash, brimvale::CleanupCategoryKind::otherCaches}));
    // Called with no paths, the result is empty even for a permanent run.
    EXPECT_EQ(model->touchedCategories({}, true), std::vector<brimvale::CleanupCategoryKind>{})
        << "nothing into or out of the Trash";

    deleteAndWait(*model, false);
    ASSERT_FALSE(model->error()) << model->error()->toStdString();
    // The Trash lists what is in it now: the entry left and the cache just moved in, not "the old list less
    // what was purged".
    const auto* trashCategory = categoryNamed("Trash");
    // The Trash category must still be listed after re-measurement.
    ASSERT_NE(trashCategory, nullptr);
    std::vector<QString> inTrash;
    for (const auto& entry : trashCategory->items)
        inTrash.push_back(entry.name);
    std::sort(inTrash.begin(), inTrash.end());
    EXPECT_EQ(inTrash, (std::vector<QString>{"keep.txt", "thumbnails"}));
    // The re-measured Trash category starts expanded.
    EXPECT_TRUE(model->isExpanded(trashCategory->id));
    // The cache category may be gone altogether once the thumbnails have left it.
    if (const auto* caches = categoryNamed("Other App Caches")) {
        for (const auto& entry : caches->items)
            EXPECT_NE(entry.name, QStringLiteral("thumbnails")) << "moved to the Trash";
    }
    ASSERT_NE(categoryNamed("Package Manager Caches"), nullptr);
    EXPECT_EQ(categoryNamed("Package Manager Caches")->id, untouched) << "not measured again";
    EXPECT_EQ(namesOf(model->categories()).front(), "Trash") << "in scan order";
    // Summing the sizes of all listed items must give the model's cleanable total after
    // re-measurement.
    std::int64_t total = 0;
    for (const auto& category : model->categories())
        for (const auto& entry : category.items)
            total += entry.size;
    EXPECT_EQ(model->totalCleanableSize(), total);
    // The deletion leaves nothing selected.
    EXPECT_TRUE(model->selectedItems().isEmpty());
}
