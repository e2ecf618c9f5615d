/*
 * Checks FileListModel, the table model that lists the entries of one folder node, through its
 * public setters and the data it returns for each index and role. Each test builds a small tree
 * with the file and folder helpers and hands it to setCurrentNode. It then changes the search
 * text, filters, sort, marks or read errors, and reads the rows back as display text or role data.
 * Rows come from the node's children, or from the files at every level when subfolders are
 * included; they are filtered, then ordered by the current sort column. Summary rows made by
 * makeAggregate stand for many files, and their counts shape the Items text and the note on what a
 * search skipped.
 */
#include "analyzer/ui/FileListModel.h"

#include "scan/DiskScanner.h"
#include "scan/SavedScanLoader.h"
#include "support/TempHome.h"
#include "support/TreeBuilders.h"

#include <QFile>
#include <QLocale>
#include <cerrno>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <vector>

using namespace brimvale;
using brimvale::test::file;
using brimvale::test::folder;

namespace {

// Collects the Name column text of every row from top to bottom, so one comparison checks both
// which rows survive the filters and their order.
std::vector<std::string> names(const FileListModel& model)
{
    std::vector<std::string> result;
    for (int row = 0; row < model.rowCount(); ++row)
        result.push_back(model.index(row, FileListModel::NameColumn).data().toString().toStdString());
    return result;
}

// Returns the display text of one cell as a std::string, so it compares directly with string
// literals in the expectations.
std::string cell(const FileListModel& model, int row, int column)
{
    return model.index(row, column).data().toString().toStdString();
}

/// A folder as a scan leaves it: children largest first, equal sizes in the order met.
FileNodePtr scannedFolder()
{
    // Sizes here are b.mov 300, a.txt 100 and c.txt 100, sub 50 from its two files, and a summary
    // of 20 standing for two files at the folder's own path.
    auto root =
        folder("/data", {file("/data/b.mov", 300), file("/data/a.txt", 100), file("/data/c.txt", 100),
                         folder("/data/sub", {file("/data/sub/inner.pdf", 40), file("/data/sub/x", 10)}),
                         FileNode::makeAggregate("/data", QStringLiteral("2 files"), 20, 2)});
    // Largest first gives b.mov, a.txt, c.txt, sub and then the summary; a.txt stays ahead of
    // c.txt because equal sizes keep the order they were added in.
    root->sortChildrenBySize();
    return root;
}

} // namespace

TEST(FileListModel, StartsWithTheChildrenLargestFirst)
{
    FileListModel model;
    EXPECT_EQ(model.rowCount(), 0) << "no displayed folder, no rows";
    model.setCurrentNode(scannedFolder());
    EXPECT_EQ(names(model), (std::vector<std::string>{"b.mov", "a.txt", "c.txt", "sub", "2 files"}));
    // The starting sort is the Size column descending, which is why the first expectation comes
    // out largest first.
    EXPECT_EQ(model.sortColumn(), FileListModel::SizeColumn);
    EXPECT_EQ(model.sortOrder(), Qt::DescendingOrder);

    // Children stored out of order (a folder reloaded in place) still start largest first.
    model.setCurrentNode(folder("/u", {file("/u/small", 1), file("/u/large", 9), file("/u/middle", 5)}));
    // The children were added as 1, 9 and 5 and were never presorted, so this order shows the
    // model sorts them itself by size: 9, 5, 1.
    EXPECT_EQ(names(model), (std::vector<std::string>{"large", "middle", "small"}));
    // A null node empties the model instead of keeping the previous folder's rows.
    model.setCurrentNode(nullptr);
    EXPECT_EQ(model.rowCount(), 0);
}

TEST(FileListModel, IncludeSubfoldersListsOnlyFilesFromEveryLevel)
{
    FileListModel model;
    model.setCurrentNode(scannedFolder());
    // Walks the whole tree. The folder sub and the summary row drop out, while inner.pdf (40) and
    // x (10) from one level down join and sort below the 100-byte files.
    model.setIncludeSubfolders(true);
    // Folders and aggregates go; ties keep the pre-order of the walk.
    EXPECT_EQ(names(model), (std::vector<std::string>{"b.mov", "a.txt", "c.txt", "inner.pdf", "x"}));
    model.setIncludeSubfolders(false);
    // Turning it off restores the five direct entries, the folder and the summary included.
    EXPECT_EQ(model.rowCount(), 5);
}

TEST(FileListModel, SearchIsCaseInsensitiveAndTakenAsTyped)
{
    FileListModel model;
    model.setCurrentNode(folder("/s", {file("/s/annual report.pdf", 30), file("/s/REPORTS", 20),
                                       file("/s/summary.txt", 10), file("/s/Ünïcode café", 5)}));
    // Matches anywhere in the name regardless of case, so "REPORT" finds both "annual report.pdf"
    // and "REPORTS" but not "summary.txt".
    model.setSearchText(QStringLiteral("REPORT"));
    EXPECT_EQ(names(model), (std::vector<std::string>{"annual report.pdf", "REPORTS"}));
    // A lone space is a real search term: only the two names that contain a space are kept.
    model.setSearchText(QStringLiteral(" "));
    EXPECT_EQ(names(model), (std::vector<std::string>{"annual report.pdf", "Ünïcode café"}));
    // Case folding reaches past ASCII, so the upper-case accented letter matches its lower-case
    // form in "café".
    model.setSearchText(QStringLiteral("CAFÉ"));
    EXPECT_EQ(names(model), (std::vector<std::string>{"Ünïcode café"}));
    // The padded term must appear with both spaces, and "annual report.pdf" has a dot after
    // "report", so nothing matches.
    model.setSearchText(QStringLiteral(" report "));
    EXPECT_EQ(model.rowCount(), 0) << "no trimming";
    model.setSearchText({});
    // An empty search lists all four files again.
    EXPECT_EQ(model.rowCount(), 4);
}

TEST(FileListModel, ASearchOrFilterSaysHowManyFilesInSummaryRowsItDidNotLookAt)
{
    // 250,000 files in summaries: 200,000 beside the folder's own files, 50,000 one level down.
    auto root = folder(
        "/big", {file("/big/large.iso", 900),
                 folder("/big/cache", {file("/big/cache/kept", 5),
                                       FileNode::makeAggregate("/big/cache", "50,000 files", 80, 50'000)}),
                 FileNode::makeAggregate("/big", "200,000 files", 400, 200'000)});
    root->sortChildrenBySize();
    // Each case pairs one combination of the subfolder switch, search text and minimum size with
    // the number of summarised files the model must report as not looked at, and the note it words
    // from that number.
    struct Case
    {
        const char* name;
        bool includeSubfolders;
        QString search;
        std::int64_t minimumSize;
        std::int64_t unsearched;
        QString note;
    };
    // Without subfolders, only the summary beside the folder's own files counts: 200,000. With
    // subfolders, the one inside cache adds 50,000, for 250,000. With neither a search nor a
    // filter there is nothing to miss, even when every level is listed.
    const Case cases[] = {
        {"no search, no filter: nothing to say", false, {}, 0, 0, {}},
        {"a search among the folder's entries", false, "large", 0, 200'000,
         "200,000 files in summary rows were not searched"},
        {"a search through every level", true, "large", 0, 250'000,
         "250,000 files in summary rows were not searched"},
        {"a filter alone", true, {}, 100, 250'000, "250,000 files in summary rows were not searched"},
        {"every level listed, nothing searched", true, {}, 0, 0, {}},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        // A new model per case, so a search or filter set by the previous case cannot carry over.
        FileListModel model;
        model.setCurrentNode(root);
        FileFilterCriteria criteria;
        criteria.minimumSize = testCase.minimumSize;
        // setFilters sets the subfolder switch, the search text and the criteria in one call.
        model.setFilters(testCase.includeSubfolders, testCase.search, criteria);
        EXPECT_EQ(model.unsearchedFileCount(), testCase.unsearched);
        EXPECT_EQ(model.unsearchedNote(), testCase.note);
    }

    // One file, and a folder without summaries.
    FileListModel model;
    // A single summarised file, to check that the note switches to the singular "file" and "was".
    model.setCurrentNode(
        folder("/one", {file("/one/a", 1), FileNode::makeAggregate("/one", "1 file", 1, 1)}));
    model.setSearchText("a");
    EXPECT_EQ(model.unsearchedNote(), "1 file in summary rows was not searched");
    // The search text "a" is still set; the count drops to zero only because the new folder holds
    // no summary row.
    model.setCurrentNode(folder("/none", {file("/none/a", 1)}));
    EXPECT_EQ(model.unsearchedFileCount(), 0);
    EXPECT_TRUE(model.unsearchedNote().isEmpty());
}

TEST(FileListModel, FiltersReadTheClockForTheAge)
{
    FileListModel model;
    const QDateTime now = QDateTime(QDate(2026, 6, 1), QTime(12, 0), Qt::UTC);
    // A fixed clock makes the age filter measure from the same instant on every run.
    model.setClock([now] { return now; });
    // One day in milliseconds, the unit of the modification time passed to makeFile, as the
    // subtraction from toMSecsSinceEpoch shows.
    const auto day = std::int64_t{86'400'000};
    // 31 and 29 days old sit on either side of the 30-day limit set below.
    auto old = FileNode::makeFile("/a/old.log", 5, 5, now.toMSecsSinceEpoch() - 31 * day);
    auto recent = FileNode::makeFile("/a/recent.log", 6, 6, now.toMSecsSinceEpoch() - 29 * day);
    model.setCurrentNode(folder("/a", {old, recent, file("/a/undated.log", 7)}));
    FileFilterCriteria criteria;
    criteria.olderThanDays = 30;
    model.setCriteria(criteria);
    // Only the 31-day-old file passes; the file made without a time is left out as well.
    EXPECT_EQ(names(model), (std::vector<std::string>{"old.log"}));
}

TEST(FileListModel, SortsByNameOrSizeOnly)
{
    FileListModel model;
    model.setCurrentNode(folder("/n", {file("/n/file10", 1), file("/n/File2", 4), file("/n/apple", 2),
                                       file("/n/banana", 2), file("/n/Zebra", 3)}));
    model.sort(FileListModel::NameColumn, Qt::AscendingOrder);
    // Names compare without regard to case, with runs of digits compared as numbers, so File2
    // precedes file10 and Zebra still comes last.
    EXPECT_EQ(names(model), (std::vector<std::string>{"apple", "banana", "File2", "file10", "Zebra"}));
    model.sort(FileListModel::NameColumn, Qt::DescendingOrder);
    EXPECT_EQ(names(model), (std::vector<std::string>{"Zebra", "file10", "File2", "banana", "apple"}));
    // Sizes are file10 1, apple 2, banana 2, Zebra 3 and File2 4.
    model.sort(FileListModel::SizeColumn, Qt::AscendingOrder);
    // apple and banana are the same size: the folder's stored order decides, not the previous sort.
    EXPECT_EQ(names(model), (std::vector<std::string>{"file10", "apple", "banana", "Zebra", "File2"}));
    // Items and Type are not sortable columns: both calls are ignored, and the Size ascending sort
    // stays with the same rows.
    model.sort(FileListModel::ItemsColumn, Qt::DescendingOrder);
    model.sort(FileListModel::TypeColumn, Qt::AscendingOrder);
    EXPECT_EQ(model.sortColumn(), FileListModel::SizeColumn);
    EXPECT_EQ(model.sortOrder(), Qt::AscendingOrder);
    EXPECT_EQ(names(model), (std::vector<std::string>{"file10", "apple", "banana", "Zebra", "File2"}));
}

TEST(FileListModel, SortsNamesNaturallyAndCaseFreeInEveryLocale)
{
    // LANG=C (or C.UTF-8) gives the C locale, whose own collator would order by code point.
    const QLocale saved;
    for (const QLocale& locale : {QLocale::c(), QLocale(QLocale::English, QLocale::UnitedStates),
                                  QLocale(QLocale::French, QLocale::France)}) {
        // The model is created after the default changes, so it sorts under this locale.
        QLocale::setDefault(locale);
        FileListModel model;
        model.setCurrentNode(folder("/n", {file("/n/10-notes", 1), file("/n/2-notes", 2), file("/n/Invoice", 3),
                                           file("/n/alpha", 4), file("/n/éclair", 5)}));
        model.sort(FileListModel::NameColumn, Qt::AscendingOrder);
        EXPECT_EQ(names(model),
                  (std::vector<std::string>{"2-notes", "10-notes", "alpha", "éclair", "Invoice"}))
            << locale.name().toStdString();
    }
    QLocale::setDefault(saved);
}

TEST(FileListModel, CellsOfEachKindOfRow)
{
    FileListModel model;
    model.setCurrentNode(scannedFolder());
    auto copy = file("/k/copy.jpg", 1);
    // copy and bare are both counted elsewhere; they differ only in whether the name has an
    // extension.
    copy->setCountedElsewhere(true);
    auto bare = file("/k/link", 1);
    bare->setCountedElsewhere(true);
    auto symbolicLink = file("/k/node_modules.lnk", 1);
    symbolicLink->setSymbolicLink(true);
    // Sizes are sub 6, summed 6, summary 5, Photo.JPG 4, Makefile 2, then three 1-byte files, so
    // the sort gives the order asserted next, with ties in stored order.
    model.setCurrentNode(folder(
        "/k", {folder("/k/sub", {file("/k/sub/1", 3), file("/k/sub/2", 3)}),
               folder("/k/summed",
                      {file("/k/summed/1", 3), FileNode::makeAggregate("/k/summed", "10 files", 3, 10)}),
               FileNode::makeAggregate("/k", QStringLiteral("1234 files"), 5, 1234), file("/k/Photo.JPG", 4),
               file("/k/Makefile", 2), copy, bare, symbolicLink}));
    ASSERT_EQ(names(model), (std::vector<std::string>{"sub", "summed", "1234 files", "Photo.JPG", "Makefile",
                                                      "copy.jpg", "link", "node_modules.lnk"}));
    struct Expected
    {
        const char* items;
        const char* type;
        const char* symbol;
    };
    // A folder's Items counts its direct entries, with a summary counting as the files it stands
    // for, and uses group separators; a file shows "-". Type is the upper-cased extension or
    // empty, and is replaced by "Another name" or "Link", while copy.jpg keeps the photo symbol.
    const Expected expected[] = {
        {"2", "Folder", "folder.fill"},
        {"11", "Folder", "folder.fill"}, // a summary counts as the files it stands for
        {"1,234", "Summary", "tray.full.fill"},
        {"-", "JPG", "photo"},
        {"-", "", "doc.text"},
        {"-", "Another name", "photo"},
        {"-", "Another name", "doc.text"},
        {"-", "Link", "doc.text"},
    };
    // Eight rows, one for each entry of expected.
    for (int row = 0; row < 8; ++row) {
        const auto& e = expected[row];
        EXPECT_EQ(cell(model, row, FileListModel::ItemsColumn), e.items) << row;
        EXPECT_EQ(cell(model, row, FileListModel::TypeColumn), e.type) << row;
        EXPECT_EQ(model.index(row, 0).data(FileListModel::SymbolRole).toString(), e.symbol) << row;
    }
    // The folder sub shows the 6 bytes of its two 3-byte files.
    EXPECT_EQ(cell(model, 0, FileListModel::SizeColumn), "6 bytes");
    EXPECT_EQ(cell(model, 5, FileListModel::SizeColumn), "1 byte") << "another name shows its own size";
    EXPECT_TRUE(model.index(5, FileListModel::NameColumn)
                    .data(Qt::ToolTipRole)
                    .toString()
                    .contains("Another name of a file counted elsewhere"));
    // A symbolic link's name tooltip ends with the shared explanation the model exposes.
    EXPECT_TRUE(model.index(7, FileListModel::NameColumn)
                    .data(Qt::ToolTipRole)
                    .toString()
                    .endsWith(FileListModel::symbolicLinkExplanation()));
    EXPECT_EQ(model.headerData(FileListModel::ItemsColumn, Qt::Horizontal).toString(), "Items");

    // A version at the end of a name is no type.
    for (const auto& [name, type] : {std::pair<const char*, const char*>{"python3.11", ""},
                                     {"libssl.so.3", "SO"},
                                     {"libfoo.so.1.2.30", "SO"},
                                     {"backup.001", ""},
                                     {"archive.7z", "7Z"},
                                     {"notes.v2", "V2"}})
        EXPECT_EQ(FileListModel::typeText(*file(std::string("/k/") + name, 1)).toStdString(), type) << name;
}

TEST(FileListModel, NamesAreDecodedForDisplayAndPathsKeptAsBytes)
{
    // A path whose last component is not valid UTF-8 and holds characters that would be markup in
    // rich text.
    const std::string latin1 = "/b/caf\xE9 <b>menu.txt"; // not UTF-8; holds markup characters
    FileListModel model;
    model.setCurrentNode(folder("/b", {file(latin1, 1)}));
    const QModelIndex name = model.index(0, FileListModel::NameColumn);
    // The shown name is only the last component, decoded with QFile::decodeName, and the markup
    // characters stay literal.
    EXPECT_EQ(name.data().toString(), QFile::decodeName(QByteArray("caf\xE9 <b>menu.txt")));
    // PathRole returns the original bytes unchanged, not a round trip through the decoded name.
    EXPECT_EQ(name.data(FileListModel::PathRole).toByteArray().toStdString(), latin1);
    // The id from NodeIdRole leads back to the same node through nodeWithId.
    EXPECT_EQ(model.nodeWithId(name.data(FileListModel::NodeIdRole).toUuid())->path(), latin1);
}

TEST(FileListModel, MarksChangeOnlyTheMarkedRole)
{
    FileListModel model;
    auto root = scannedFolder();
    model.setCurrentNode(root);
    bool reset = false;
    // Records whether marking triggers a full reset of the model.
    QObject::connect(&model, &QAbstractItemModel::modelReset, &model, [&] { reset = true; });
    // Row 1 holds root->children()[1] because the starting sort matches the stored order that
    // sortChildrenBySize left.
    model.setMarkedIds({root->children()[1]->id()});
    EXPECT_FALSE(reset);
    EXPECT_FALSE(model.index(0, 0).data(FileListModel::MarkedRole).toBool());
    EXPECT_TRUE(model.index(1, 0).data(FileListModel::MarkedRole).toBool());
}

TEST(FileListModel, AFolderShowsTheSameItemsFromTheScanTheRestartAndItsOwnReload)
{
    // "Items" of a folder whose files were folded into a summary: the scan's tree, the tree loaded from the
    // index after a restart (which keeps other files) and the folder reloaded when it is opened all say the
    // same, and so does every folder above.
    test::TempHome home;
    // Builds a real directory under the temporary home for DiskScanner to walk.
    const auto root = home.scratch() / "usr";
    // Thirty files of 100 to 3,000 bytes go in bin, more than the five the scan keeps.
    for (int i = 0; i < 30; ++i)
        test::writeFile(root / "bin" / ("tool" + std::to_string(i)), std::string(100 * (i + 1), 'x'));
    test::writeFile(root / "bin" / "sub" / "inner", "x");
    // lib holds one 90,000-byte file.
    test::writeFile(root / "lib" / "big", std::string(90'000, 'l'));
    const auto index = home.dataHome() / "Brimvale" / "latest-scan.sqlite";
    DiskScanOptions options;
    // With at most five files retained, the rest end up folded into summary rows.
    options.maximumRetainedFiles = 5;
    // A default stop token, never asked to stop.
    const ScanResult scanned = DiskScanner(index).scan(root, options, std::stop_token());
    SavedScanLoader loader;
    const ScanResult restarted = loader.load(index, std::nullopt, 12);
    // Loads the index again with bin as the root, the folder as it is when opened by itself.
    const ScanResult opened = loader.load(index, root / "bin", 50);
    // Searches the tree depth first for the node with this path and returns its Items text, or
    // "(none)" when no node has the path.
    const auto itemsOf = [](const FileNodePtr& tree, const std::string& path) {
        std::vector<FileNodePtr> pending{tree};
        while (!pending.empty()) {
            const auto node = pending.back();
            pending.pop_back();
            if (node->path() == path)
                return FileListModel::itemsText(*node).toStdString();
            pending.insert(pending.end(), node->children().begin(), node->children().end());
        }
        return std::string("(none)");
    };
    for (const auto& path : {root, root / "bin", root / "lib"}) {
        SCOPED_TRACE(path.native());
        EXPECT_EQ(itemsOf(scanned.rootNode, path.native()), itemsOf(restarted.rootNode, path.native()));
    }
    // bin lists the 30 tool files and the folder sub, 31 entries, whether the files were kept or
    // folded.
    EXPECT_EQ(itemsOf(scanned.rootNode, (root / "bin").native()), "31");
    EXPECT_EQ(FileListModel::itemsText(*opened.rootNode), "31") << "opened: every file loaded";
    // The top folder holds just bin and lib.
    EXPECT_EQ(itemsOf(scanned.rootNode, root.native()), "2");
}

// The items the scan could not read carry the warning symbol, and their name's tooltip (and what a screen
// reader hears of the name) says why; the others, and a summary at the folder's own path, do not.
TEST(FileListModel, ItemsTheScanCouldNotReadAreMarkedWithTheReason)
{
    FileListModel model;
    // Sizes 5, 2, 1 and 0 give the order open, gone.txt, summary, locked.
    model.setCurrentNode(
        folder("/d", {folder("/d/open", {file("/d/open/x", 5)}), file("/d/gone.txt", 2),
                      FileNode::makeAggregate("/d", QStringLiteral("3 files"), 1, 3), folder("/d/locked")}));
    ASSERT_EQ(names(model), (std::vector<std::string>{"open", "gone.txt", "3 files", "locked"}));
    // The third error is for the folder's own path, which the summary row shares; the expectations
    // show that it does not mark that row.
    model.setReadErrors({ScanError::make("/d/locked", std::make_shared<SystemError>(EACCES)),
                         ScanError::make("/d/gone.txt", std::make_shared<SystemError>(ENOENT)),
                         ScanError::make("/d", std::make_shared<SystemError>(EIO))});
    struct Expected
    {
        const char* symbol;
        std::optional<int> error;
    };
    // Only gone.txt and locked carry the warning symbol, each with the reason from its own errno.
    const Expected expected[] = {
        {"folder.fill", std::nullopt},
        {"exclamationmark.triangle.fill", ENOENT},
        {"tray.full.fill", std::nullopt},
        {"exclamationmark.triangle.fill", EACCES},
    };
    for (int row = 0; row < 4; ++row) {
        SCOPED_TRACE(row);
        const auto name = model.index(row, FileListModel::NameColumn);
        EXPECT_EQ(name.data(FileListModel::SymbolRole).toString(), expected[row].symbol);
        const auto tip = name.data(Qt::ToolTipRole).toString();
        // For a row with an error, the reason is the last line of the tooltip and the whole
        // accessible description; rows without one have neither.
        if (const auto error = expected[row].error) {
            const auto reason = QStringLiteral("Could not be read: ") + SystemError(*error).message();
            EXPECT_TRUE(tip.endsWith(QLatin1Char('\n') + reason)) << tip.toStdString();
            EXPECT_EQ(name.data(Qt::AccessibleDescriptionRole).toString(), reason);
        } else {
            EXPECT_FALSE(tip.contains(QStringLiteral("Could not be read"))) << tip.toStdString();
            EXPECT_FALSE(name.data(Qt::AccessibleDescriptionRole).isValid());
        }
    }
    // The warning symbol replaces the folder symbol, but the Type text stays "Folder".
    EXPECT_EQ(cell(model, 3, FileListModel::TypeColumn), "Folder");

    // A new scan's errors replace the old ones.
    model.setReadErrors({});
    // With the list emptied, locked gets its folder symbol back.
    EXPECT_EQ(model.index(3, 0).data(FileListModel::SymbolRole).toString(), "folder.fill");
}
