#include "duplicates/ui/DuplicateFinderViewModel.h"

#include "base/ByteCountFormatter.h"
#include "base/FileHash.h"
#include "duplicates/ui/DuplicateGroupListModel.h"
#include "settings/Preferences.h"
#include "support/DiskUsageTool.h"
#include "support/TempHome.h"
#include "support/TreeBuilders.h"
#include "support/Wait.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace fs = std::filesystem;
namespace test = brimvale::test;
using Model = brimvale::DuplicateFinderViewModel;
using brimvale::FileNode;
using brimvale::FileNodePtr;
using Paths = std::set<fs::path>;

namespace {

std::string content(std::size_t length, char seed)
{
    std::string text(length, seed);
    for (std::size_t i = 0; i < length; i += 97)
        text[i] = static_cast<char>(seed + i % 13);
    return text;
}

/// The selection as paths, for comparing with a set of them.
std::set<fs::path> selected(const Model& model)
{
    return {model.selectedForDeletion().begin(), model.selectedForDeletion().end()};
}

void setModified(const fs::path& path, std::int64_t seconds)
{
    const timespec times[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

} // namespace

/// A folder of real files under the temporary home, scanned into groups by a real run.
class DuplicateFinderViewModel : public test::TempHomeTest
{
protected:
    fs::path folder() const { return tempHome.home() / "dups"; }

    fs::path put(const std::string& name, const std::string& contents)
    {
        const auto path = folder() / name;
        test::writeFile(path, contents);
        return path;
    }

    /// A tree of `files` (their sizes on disk and logical sizes read from disk) below `root`, in this
    /// order.
    static FileNodePtr treeOf(const std::vector<fs::path>& files, const fs::path& root)
    {
        std::vector<FileNodePtr> nodes;
        for (const auto& file : files)
            nodes.push_back(FileNode::makeFile(file, sizeOnDisk(file),
                                               static_cast<std::int64_t>(fs::file_size(file)), std::nullopt));
        return test::folder(root, std::move(nodes));
    }
    FileNodePtr treeOf(const std::vector<fs::path>& files) const { return treeOf(files, folder()); }

    static std::int64_t sizeOnDisk(const fs::path& file)
    {
        struct stat info
        {};
        EXPECT_EQ(::stat(file.c_str(), &info), 0);
        return static_cast<std::int64_t>(info.st_blocks) * 512;
    }

    void scanAndWait(const FileNodePtr& root)
    {
        model.scan(root);
        ASSERT_TRUE(test::waitUntil([&] { return !model.isScanning(); }));
    }

    /// Groups [a, b, c] of 30,000 bytes and [d, e] of 20,000 bytes.
    void scanTwoGroups()
    {
        a = put("a", content(30'000, 'x'));
        b = put("b", content(30'000, 'x'));
        c = put("c", content(30'000, 'x'));
        d = put("d", content(20'000, 'y'));
        e = put("e", content(20'000, 'y'));
        model.setAllowedDeletionRoots({folder()});
        scanAndWait(treeOf({e, c, a, d, b}));
        ASSERT_EQ(model.duplicateGroups().size(), 2u);
    }

    Model model;
    fs::path a, b, c, d, e;
};

TEST_F(DuplicateFinderViewModel, ScanPublishesTheGroupsAndTotals)
{
    scanTwoGroups();
    const auto& groups = model.duplicateGroups();
    EXPECT_EQ(groups[0].files, (std::vector<fs::path>{a, b, c}));
    EXPECT_EQ(groups[1].files, (std::vector<fs::path>{d, e}));
    // On disk, as the review, the banner and the history count.
    EXPECT_EQ(model.totalWastedSpace(), sizeOnDisk(b) + sizeOnDisk(c) + sizeOnDisk(e));
    EXPECT_TRUE(model.hasScanned());
    EXPECT_FALSE(model.error());
    EXPECT_FALSE(model.coverageMessage());
    EXPECT_EQ(model.progress(), (Model::Progress{5, 5}));
    EXPECT_FALSE(model.scanTask);
    EXPECT_EQ(model.minFileSize(), 10'000);

    // A scan that finds nothing still counts as a finished scan.
    scanAndWait(treeOf({a}));
    EXPECT_TRUE(model.hasScanned());
    EXPECT_TRUE(model.duplicateGroups().empty());
    EXPECT_EQ(model.totalWastedSpace(), 0);
}

TEST_F(DuplicateFinderViewModel, TheCoverageNoteCountsFoldedFilesWithGroupedDigits)
{
    std::vector<FileNodePtr> files;
    for (int i = 0; i < 50'000; ++i)
        files.push_back(test::file("/nowhere/f" + std::to_string(i), 1));
    files.push_back(FileNode::makeAggregate("/nowhere", QStringLiteral("70,345 files"), 70'345, 70'345));
    scanAndWait(test::folder("/nowhere", std::move(files)));
    EXPECT_EQ(
        model.coverageMessage(),
        QStringLiteral("Partial duplicate scan: 50,000 of 120,345 files are indexed. Scan a smaller folder "
                       "to include the remaining files."));

    scanAndWait(test::folder("/nowhere", {test::file("/nowhere/one", 1)}));
    EXPECT_FALSE(model.coverageMessage());
}

TEST_F(DuplicateFinderViewModel, TheSearchIsPartialOnlyWhenFilesOfTheMinimumSizeWereLeftOut)
{
    // Summary rows stand for files the search never sees; only the longest of them tells whether one of
    // them could have been a copy. The minimum is 10,000 bytes.
    struct Case
    {
        const char* name;
        std::vector<std::int64_t> longest; // per summary row of 20 files
        std::optional<Model::Coverage> coverage;
    };
    const Case cases[] = {
        {"only small files left out", {9'999, 1}, std::nullopt},
        {"a file of the minimum size left out", {1, 10'000}, Model::Coverage{2, 42}},
        {"large files left out", {5'000'000}, Model::Coverage{2, 22}},
    };
    for (const auto& c : cases) {
        std::vector<FileNodePtr> folders;
        for (std::size_t i = 0; i < c.longest.size(); ++i) {
            const std::string path = "/nowhere/d" + std::to_string(i);
            auto summary = FileNode::makeAggregate(path, QStringLiteral("20 files"), 800'000, 20);
            summary->setLogicalSize(c.longest[i]);
            folders.push_back(test::folder(path, {summary}));
        }
        folders.push_back(test::file("/nowhere/a", 1));
        folders.push_back(test::file("/nowhere/b", 1));
        scanAndWait(test::folder("/nowhere", std::move(folders)));
        EXPECT_EQ(model.coverage(), c.coverage) << c.name;
        EXPECT_EQ(model.coverageMessage().has_value(), c.coverage.has_value()) << c.name;
    }
}

TEST_F(DuplicateFinderViewModel, TheCoverageCountsItsTreeAsItIsAfterItemsLeaveIt)
{
    std::vector<FileNodePtr> files;
    for (int i = 0; i < 5; ++i)
        files.push_back(test::file("/nowhere/f" + std::to_string(i), 1));
    files.push_back(FileNode::makeAggregate("/nowhere", QStringLiteral("40 files"), 40, 40));
    files.back()->setLogicalSize(20'000); // one of them as long as the files searched for
    auto root = test::folder("/nowhere", files);
    const QUuid scanID = QUuid::createUuid();
    model.scan(root, Model::SourceScan{scanID, "/nowhere"});
    ASSERT_TRUE(test::waitUntil([&] { return !model.isScanning(); }));
    EXPECT_EQ(model.coverage(), (Model::Coverage{5, 45}));

    // Two files leave the tree in place, as a deletion does, keeping the scan's identity.
    root->replaceChildren({files[0], files[1], files[2], files[5]});
    model.recountCoverage(*root, QUuid::createUuid()); // another scan's tree: not the one searched
    EXPECT_EQ(model.coverage(), (Model::Coverage{5, 45}));
    model.recountCoverage(*root, scanID);
    EXPECT_EQ(model.coverage(), (Model::Coverage{3, 43}));
    EXPECT_TRUE(model.coverageMessage()->contains(QStringLiteral(": 3 of 43 files")));

    // With the summary row gone every file left was examined: no partial note any more.
    root->replaceChildren({files[0]});
    model.recountCoverage(*root, scanID);
    EXPECT_FALSE(model.coverage());
    EXPECT_FALSE(model.coverageMessage());
}

TEST_F(DuplicateFinderViewModel, TheMinimumSizeComesFromTheSettingsWithAFallback)
{
    const auto p = put("p", content(20'000, 'p'));
    const auto q = put("q", content(20'000, 'p'));
    const auto root = treeOf({p, q});
    auto& defaults = brimvale::UserDefaults::standard();

    defaults.setString(brimvale::preferences::kMinimumDuplicateSizeKey, QStringLiteral("1048576"));
    scanAndWait(root);
    EXPECT_EQ(model.minFileSize(), 10'000);
    EXPECT_EQ(model.duplicateGroups().size(), 1u);

    brimvale::preferences::setMinimumDuplicateSize(1'048'576);
    scanAndWait(root);
    EXPECT_EQ(model.minFileSize(), 1'048'576);
    EXPECT_TRUE(model.duplicateGroups().empty());
}

TEST_F(DuplicateFinderViewModel, ProgressOfAnotherRunOrAfterTheRunIsDropped)
{
    const auto p = put("p", content(20'000, 'p'));
    const auto q = put("q", content(20'000, 'p'));
    const auto root = treeOf({p, q});
    scanAndWait(root);
    const QUuid earlier = model.scanID();
    EXPECT_EQ(model.progress(), (Model::Progress{2, 2}));

    model.reportProgress(earlier, {1, 9}); // its run has ended
    EXPECT_EQ(model.progress(), (Model::Progress{2, 2}));

    model.scan(root);
    EXPECT_NE(model.scanID(), earlier);
    EXPECT_EQ(model.progress(), (Model::Progress{0, 0}));
    model.reportProgress(earlier, {1, 9}); // an earlier run
    EXPECT_EQ(model.progress(), (Model::Progress{0, 0}));
    model.reportProgress(model.scanID(), {1, 2});
    EXPECT_EQ(model.progress(), (Model::Progress{1, 2}));
    ASSERT_TRUE(test::waitUntil([&] { return !model.isScanning(); }));
}

TEST_F(DuplicateFinderViewModel, ACancelledScanEndsWithTheCancelTextAndNothingFound)
{
    scanTwoGroups();
    model.selectAllDuplicates();
    std::vector<fs::path> big;
    for (int i = 0; i < 40; ++i)
        big.push_back(put("big" + std::to_string(i), content(1'000'000, 'z')));
    model.scan(treeOf(big));
    ASSERT_TRUE(model.scanTask);
    EXPECT_TRUE(model.selectedForDeletion().empty());
    const auto coverage = model.coverageMessage();

    // Refused while scanning: not even the coverage note changes.
    std::vector<FileNodePtr> folded{FileNode::makeAggregate("/x", QStringLiteral("9 files"), 9, 9)};
    model.scan(test::folder("/x", std::move(folded)));
    EXPECT_EQ(model.coverageMessage(), coverage);

    model.scanTask->cancel();
    ASSERT_TRUE(test::waitUntil([&] { return !model.isScanning(); }));
    EXPECT_EQ(model.error(), QStringLiteral("Scan was cancelled"));
    EXPECT_FALSE(model.hasScanned());
    EXPECT_TRUE(model.duplicateGroups().empty());
    EXPECT_TRUE(model.selectedForDeletion().empty());
    EXPECT_FALSE(model.scanTask);
}

TEST_F(DuplicateFinderViewModel, AutomaticRulesKeepOneCopyPerGroup)
{
    scanTwoGroups();
    model.toggleSelection(a); // cleared by every rule

    model.selectAllDuplicates();
    EXPECT_EQ(selected(model), (Paths{b, c, e}));

    // Equal dates: both rules keep the smallest path.
    for (const auto& file : {a, b, c, d, e})
        setModified(file, 1'000'000);
    model.keepNewest();
    EXPECT_EQ(selected(model), (Paths{b, c, e}));
    model.keepOldest();
    EXPECT_EQ(selected(model), (Paths{b, c, e}));

    // Distinct dates: c newest, b oldest; e newer than d.
    setModified(b, 500);
    setModified(c, 2'000'000);
    setModified(e, 3'000'000);
    model.keepNewest();
    EXPECT_EQ(selected(model), (Paths{a, b, d}));
    model.keepOldest();
    EXPECT_EQ(selected(model), (Paths{a, c, e}));

    // A copy without a readable date counts as the oldest.
    fs::remove(b);
    setModified(a, 100);
    model.keepNewest();
    EXPECT_EQ(selected(model), (Paths{a, b, d}));
    model.keepOldest();
    EXPECT_EQ(selected(model), (Paths{a, c, e}));
}

TEST_F(DuplicateFinderViewModel, ToggleRefusesTheLastUnselectedCopyAndKeepOnlyFlipsOneGroup)
{
    scanTwoGroups();
    model.toggleSelection(d);
    EXPECT_EQ(selected(model), (Paths{d}));
    EXPECT_FALSE(model.error());

    model.toggleSelection(e);
    EXPECT_EQ(selected(model), (Paths{d}));
    EXPECT_EQ(model.error(), QStringLiteral("Keep at least one file in each duplicate group."));
    model.setError(std::nullopt);

    model.toggleSelection(folder() / "nowhere");
    EXPECT_EQ(model.error(), QStringLiteral("Keep at least one file in each duplicate group."));

    // Another spelling of a selected copy deselects it.
    model.toggleSelection(folder() / "sub" / ".." / "d");
    EXPECT_TRUE(model.selectedForDeletion().empty());

    model.toggleSelection(e);
    const auto group = model.duplicateGroups()[0];
    model.keepOnly(b, group);
    EXPECT_EQ(selected(model), (Paths{a, c, e}));
    model.keepOnly(d, group); // not in that group
    EXPECT_EQ(selected(model), (Paths{a, c, e}));
}

TEST_F(DuplicateFinderViewModel, ReviewLinesNameTheCopyThatStays)
{
    scanTwoGroups();
    EXPECT_TRUE(model.cleanupPreviewItems().empty());

    model.toggleSelection(c);
    model.toggleSelection(b);
    const auto items = model.cleanupPreviewItems();
    ASSERT_EQ(items.size(), 2u);
    for (const auto& [item, path] : {std::pair(items[0], b), std::pair(items[1], c)}) {
        EXPECT_EQ(item.url, path);
        // The size on disk, as the result and the history give it, not the 30,000 bytes of content.
        ASSERT_NE(sizeOnDisk(path), 30'000);
        EXPECT_EQ(item.estimatedBytes, sizeOnDisk(path));
        EXPECT_EQ(item.reason, QStringLiteral("Matching file content; checked again before deletion"));
        EXPECT_EQ(item.risk, QStringLiteral("Review"));
        EXPECT_EQ(item.keeper, a);
    }

    model.keepOnly(a, model.duplicateGroups()[0]);
    EXPECT_EQ(model.cleanupPreviewItems().front().keeper, a);
    model.keepOnly(c, model.duplicateGroups()[0]);
    EXPECT_EQ(model.cleanupPreviewItems().front().keeper, c);
}

TEST_F(DuplicateFinderViewModel, SelectAllKeepsTheFirstCopyWithoutAHiddenComponent)
{
    // The copies a file manager shows are kept, though "." sorts first; a group hidden throughout keeps
    // its first by path.
    const auto budget = put("Documents/.budget.ods", content(12'000, 'b'));
    const auto photo = put("Documents/photo.jpg", content(12'000, 'b'));
    const auto hiddenSlides = put(".hidden-dir/slides.key", content(14'000, 's'));
    const auto slides = put("Documents/slides.key", content(14'000, 's'));
    const auto firstHidden = put(".a/notes.txt", content(16'000, 'n'));
    const auto secondHidden = put(".b/notes.txt", content(16'000, 'n'));
    scanAndWait(treeOf({budget, photo, hiddenSlides, slides, firstHidden, secondHidden}));
    ASSERT_EQ(model.duplicateGroups().size(), 3u);
    model.selectAllDuplicates();
    EXPECT_EQ(selected(model), (Paths{budget, hiddenSlides, secondHidden}));
    EXPECT_EQ(model.cleanupPreviewItems().front().keeper, firstHidden);

    // Only what lies below the scanned folder counts: a hidden folder scanned itself hides nothing.
    const fs::path stash = tempHome.home() / ".stash";
    const auto dotted = stash / ".z.dat";
    const auto plain = stash / "y.dat";
    test::writeFile(dotted, content(12'000, 'z'));
    test::writeFile(plain, content(12'000, 'z'));
    scanAndWait(treeOf({dotted, plain}, stash));
    model.selectAllDuplicates();
    EXPECT_EQ(selected(model), (Paths{dotted}));

    // The date rules keep their own order: equal dates go to the smallest path, hidden or not.
    setModified(dotted, 1'000'000);
    setModified(plain, 1'000'000);
    model.keepNewest();
    EXPECT_EQ(selected(model), (Paths{plain}));
}

TEST_F(DuplicateFinderViewModel, TheReviewEstimateIsWhatTheHistoryRecords)
{
    scanTwoGroups();
    model.selectAllDuplicates();
    std::int64_t estimated = 0;
    for (const auto& item : model.cleanupPreviewItems())
        estimated += item.estimatedBytes;
    std::optional<brimvale::CleanupOperation> recorded;
    QObject::connect(
        &model, &Model::cleanupFinished,
        [&](const std::vector<brimvale::CleanupOperation>& operations) { recorded = operations.at(0); });
    model.deleteSelected(false);
    ASSERT_TRUE(test::waitUntil([&] { return recorded.has_value(); }));
    EXPECT_EQ(recorded->succeededCount(), 3);
    EXPECT_EQ(recorded->processedBytes(), estimated);
}

TEST_F(DuplicateFinderViewModel, ACopyWhoseFileHasOtherNamesFreesNothing)
{
    // Three copies; a and b also have names in a snapshot outside the searched folder, as "cp -al" makes.
    a = put("a", content(30'000, 'x'));
    b = put("b", content(30'000, 'x'));
    c = put("c", content(30'000, 'x'));
    const auto snapshot = tempHome.home() / "snapshot";
    fs::create_directories(snapshot);
    fs::create_hard_link(a, snapshot / "a");
    fs::create_hard_link(b, snapshot / "b");
    model.setAllowedDeletionRoots({folder()});
    scanAndWait(treeOf({a, b, c}));
    ASSERT_EQ(model.duplicateGroups().size(), 1u);
    const auto& group = model.duplicateGroups().front();

    EXPECT_TRUE(model.hasOtherNames(a));
    EXPECT_FALSE(model.hasOtherNames(c));
    EXPECT_EQ(model.freedByDeleting(b), 0);
    EXPECT_EQ(model.wastedSpace(group), sizeOnDisk(c)) << "keeping a copy with other names loses nothing";
    EXPECT_EQ(model.totalWastedSpace(), sizeOnDisk(c));
    brimvale::DuplicateGroupListModel rows(model);
    EXPECT_EQ(rows.otherNamesText(a), QStringLiteral("Other names keep this file"));
    EXPECT_EQ(rows.otherNamesText(c), QString());
    EXPECT_EQ(rows.wastedText(group),
              QStringLiteral("(") + brimvale::formatByteCount(sizeOnDisk(c)) + QStringLiteral(" wasted)"));

    // Select All keeps a and takes b and c: only c's blocks go, as the estimate, the history and du agree.
    model.selectAllDuplicates();
    EXPECT_EQ(selected(model), (Paths{b, c}));
    std::int64_t estimated = 0;
    for (const auto& item : model.cleanupPreviewItems())
        estimated += item.freedBytes.value_or(item.estimatedBytes);
    EXPECT_EQ(estimated, sizeOnDisk(c));
    const auto before =
        test::duFolderSizes(tempHome.home(), {"--exclude=.local"}).at(tempHome.home().string());
    std::optional<brimvale::CleanupOperation> recorded;
    QObject::connect(
        &model, &Model::cleanupFinished,
        [&](const std::vector<brimvale::CleanupOperation>& operations) { recorded = operations.at(0); });
    model.deleteSelected(true);
    ASSERT_TRUE(test::waitUntil([&] { return recorded.has_value(); }));
    EXPECT_EQ(recorded->succeededCount(), 2);
    EXPECT_EQ(recorded->processedBytes(), estimated);
    const auto after =
        test::duFolderSizes(tempHome.home(), {"--exclude=.local"}).at(tempHome.home().string());
    EXPECT_EQ(before - after, estimated);
}

TEST_F(DuplicateFinderViewModel, CopiesAreFilesNotNamesInTheHeaderTheSelectionTheReviewAndDu)
{
    // Each case is a folder with, when `snapshots` is above 0, live/ (data.bin, the content with copies,
    // and notes.bin, which has none) and that many copies of live/ made as "cp -al" makes them; and the
    // separately stored copies of data.bin, each listed with its names. A name beginning "../" lies
    // outside the folder searched.
    struct Case
    {
        const char* name;
        int snapshots;
        std::vector<std::vector<std::string>> stored;
        const char* copiesText;        // the group row's count: physical files, and names when more
        std::vector<std::string> kept; // the names "Select All Duplicates" leaves
        std::int64_t freedCopies;      // copies whose blocks the header promises and the deletion frees
        bool permanent;
    };
    const std::vector<Case> cases{
        {"three snapshots and a stored copy with one name",
         3,
         {{"backup/data.bin"}},
         "2 copies (5 names)",
         {"backup/data.bin"},
         1,
         true},
        {"four stored copies with three names each",
         0,
         {{"k1/a", "k1/b", "k1/c"},
          {"k2/a", "k2/b", "k2/c"},
          {"k3/a", "k3/b", "k3/c"},
          {"k4/a", "k4/b", "k4/c"}},
         "4 copies (12 names)",
         {"k1/a", "k1/b", "k1/c"},
         3,
         false},
        {"three snapshots and stored copies with several names",
         3,
         {{"backup/data.bin", "backup/again.bin"}, {"old/data.bin", "old/.versions/data.bin"}},
         "3 copies (8 names)",
         {"backup/again.bin", "backup/data.bin"},
         2,
         true},
        {"three snapshots and a copy with a name elsewhere, which is the one kept",
         3,
         {{"zz/data.bin", "../elsewhere/data.bin"}},
         "2 copies (5 names)",
         {"zz/data.bin"},
         1,
         false},
    };
    const auto data = content(40'000, 'd');
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        const fs::path root = folder() / ("case" + std::to_string(i));
        if (c.snapshots > 0) {
            test::writeFile(root / "live/data.bin", data);
            test::writeFile(root / "live/notes.bin", content(40'000, 'n'));
            for (int s = 1; s <= c.snapshots; ++s) {
                fs::create_directories(root / "snapshots");
                fs::copy(root / "live", root / "snapshots" / std::to_string(s),
                         fs::copy_options::recursive | fs::copy_options::create_hard_links);
            }
        }
        for (const auto& names : c.stored) {
            test::writeFile(root / names.front(), data);
            for (std::size_t n = 1; n < names.size(); ++n) {
                fs::create_directories((root / names[n]).parent_path());
                fs::create_hard_link(root / names.front(), root / names[n]);
            }
        }
        std::vector<fs::path> files;
        for (const auto& entry : fs::recursive_directory_iterator(root)) {
            if (entry.is_regular_file())
                files.push_back(entry.path());
        }
        std::sort(files.begin(), files.end());
        model.setAllowedDeletionRoots({root});
        scanAndWait(treeOf(files, root));

        // notes.bin's names are one file: no group.
        ASSERT_EQ(model.duplicateGroups().size(), 1u);
        const auto group = model.duplicateGroups().front();
        const std::int64_t promised = c.freedCopies * sizeOnDisk(root / c.stored.front().front());
        brimvale::DuplicateGroupListModel rows(model);
        EXPECT_EQ(rows.copiesText(group), QString::fromLatin1(c.copiesText));
        EXPECT_EQ(model.totalWastedSpace(), promised);
        EXPECT_EQ(rows.wastedText(group),
                  QStringLiteral("(") + brimvale::formatByteCount(promised) + QStringLiteral(" wasted)"));

        model.selectAllDuplicates();
        Paths expected(group.files.begin(), group.files.end());
        for (const auto& name : c.kept)
            expected.erase(root / name);
        EXPECT_EQ(selected(model), expected);

        // The review's lines, and the review's own measure of them on disk, as the sheet makes it.
        std::int64_t estimated = 0;
        std::vector<fs::path> reviewed;
        for (const auto& item : model.cleanupPreviewItems()) {
            estimated += item.freedBytes.value_or(item.estimatedBytes);
            reviewed.push_back(item.url);
        }
        EXPECT_EQ(estimated, promised);
        EXPECT_EQ(brimvale::CleanupOperation::measureSet(brimvale::normalizedSelection(reviewed)).freedBytes,
                  promised);

        const auto before =
            test::duFolderSizes(tempHome.home(), {"--exclude=.local"}).at(tempHome.home().string());
        std::optional<brimvale::CleanupOperation> recorded;
        const auto connection = QObject::connect(
            &model, &Model::cleanupFinished,
            [&](const std::vector<brimvale::CleanupOperation>& operations) { recorded = operations.at(0); });
        model.deleteSelected(c.permanent);
        ASSERT_TRUE(test::waitUntil([&] { return recorded.has_value(); }));
        QObject::disconnect(connection);
        const auto after =
            test::duFolderSizes(tempHome.home(), {"--exclude=.local"}).at(tempHome.home().string());
        EXPECT_EQ(recorded->succeededCount(), static_cast<int>(expected.size()));
        EXPECT_EQ(recorded->processedBytes(), promised);
        EXPECT_EQ(before - after, promised);
        EXPECT_FALSE(model.error());
        EXPECT_TRUE(model.duplicateGroups().empty()) << "one copy is left: no duplicates";
        for (const auto& name : c.kept)
            EXPECT_EQ(test::readFile(root / name), data);
    }
}

TEST_F(DuplicateFinderViewModel, TheRulesKeepAndSelectWholeCopies)
{
    // Copy A has the names a and a2; copy B the name b, newer.
    a = put("a", content(30'000, 'x'));
    const auto a2 = folder() / "a2";
    fs::create_hard_link(a, a2);
    b = put("b", content(30'000, 'x'));
    setModified(a, 1'000'000);
    setModified(b, 2'000'000);
    model.setAllowedDeletionRoots({folder()});
    scanAndWait(treeOf({a, a2, b}));
    ASSERT_EQ(model.duplicateGroups().size(), 1u);
    const auto group = model.duplicateGroups().front();
    EXPECT_EQ(group.files, (std::vector<fs::path>{a, a2, b}));

    model.keepOnly(a2, group);
    EXPECT_EQ(selected(model), (Paths{b}));
    EXPECT_EQ(Model::keeperOf(group, model.selectedForDeletion()), a);
    model.keepNewest();
    EXPECT_EQ(selected(model), (Paths{a, a2}));
    model.keepOldest();
    EXPECT_EQ(selected(model), (Paths{b}));

    // With b selected, a name of A would leave no copy untouched to check the others against.
    model.toggleSelection(a);
    EXPECT_EQ(model.error(), QStringLiteral("Keep at least one file in each duplicate group."));
    EXPECT_EQ(selected(model), (Paths{b}));
    model.setError(std::nullopt);

    // One name of A alone may go: B is the copy that stays, and A lives on as a2.
    model.setSelectedForDeletion({});
    model.toggleSelection(a);
    EXPECT_EQ(Model::keeperOf(group, model.selectedForDeletion()), b);
    ASSERT_EQ(model.cleanupPreviewItems().size(), 1u);
    EXPECT_EQ(model.cleanupPreviewItems().front().freedBytes, 0);
    model.deleteSelected(true);
    ASSERT_TRUE(test::waitUntil([&] { return !model.isDeleting(); }));
    EXPECT_FALSE(model.error());
    EXPECT_FALSE(fs::exists(a));
    ASSERT_EQ(model.duplicateGroups().size(), 1u);
    EXPECT_EQ(model.duplicateGroups().front().files, (std::vector<fs::path>{a2, b}));
    EXPECT_EQ(model.duplicateGroups().front().copyCount(), 2u);
}

TEST_F(DuplicateFinderViewModel, DeletionRemovesCopiesKeepsFailuresSelectedAndDropsSpentGroups)
{
    scanTwoGroups();
    model.toggleSelection(b);
    model.toggleSelection(c);
    model.toggleSelection(e);
    // Changed after the scan, to content of the same size: the re-check must refuse it.
    test::writeFile(c, content(30'000, 'w'));
    model.setShowDeleteConfirmation(true);

    model.deleteSelected(false);
    EXPECT_TRUE(model.isDeleting());
    ASSERT_TRUE(test::waitUntil([&] { return !model.isDeleting(); }));

    EXPECT_FALSE(fs::exists(b));
    EXPECT_FALSE(fs::exists(e));
    EXPECT_TRUE(fs::exists(tempHome.dataHome() / "Trash/files/b"));
    EXPECT_EQ(test::readFile(c), content(30'000, 'w'));
    ASSERT_EQ(model.duplicateGroups().size(), 1u);
    EXPECT_EQ(model.duplicateGroups()[0].files, (std::vector<fs::path>{a, c}));
    EXPECT_EQ(model.totalWastedSpace(), sizeOnDisk(c));
    EXPECT_EQ(selected(model), (Paths{c}));
    EXPECT_EQ(model.error(), QStringLiteral("Failed to delete: c"));
    EXPECT_FALSE(model.showDeleteConfirmation());

    // Put right again, the last copy goes and its group with it.
    test::writeFile(c, content(30'000, 'x'));
    model.deleteSelected(true);
    ASSERT_TRUE(test::waitUntil([&] { return !model.isDeleting(); }));
    EXPECT_FALSE(fs::exists(c));
    EXPECT_TRUE(fs::exists(a));
    EXPECT_TRUE(model.duplicateGroups().empty());
    EXPECT_TRUE(model.selectedForDeletion().empty());
    EXPECT_EQ(model.totalWastedSpace(), 0);
    EXPECT_FALSE(model.error());
}

TEST_F(DuplicateFinderViewModel, DeletionRefusesASelectionThatBreaksTheRules)
{
    scanTwoGroups();
    int finished = 0;
    QObject::connect(&model, &Model::deletionFinished, [&] { ++finished; });

    model.deleteSelected(false); // nothing selected: nothing happens, nothing said
    EXPECT_FALSE(model.isDeleting());
    EXPECT_FALSE(model.error());

    model.setSelectedForDeletion({d, e});
    model.deleteSelected(false);
    EXPECT_EQ(model.error(), QStringLiteral("Keep at least one file in each duplicate group."));
    EXPECT_FALSE(model.isDeleting());

    model.setSelectedForDeletion({b, folder() / "stray"});
    model.deleteSelected(false);
    EXPECT_EQ(model.error(),
              QStringLiteral("The selection no longer matches the duplicate scan. Scan again."));
    EXPECT_FALSE(model.isDeleting());

    for (const auto& file : {a, b, c, d, e})
        EXPECT_TRUE(fs::exists(file));
    EXPECT_EQ(finished, 0);
}
