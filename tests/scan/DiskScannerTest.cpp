#include "scan/DiskScanner.h"

#include "IndexInspection.h"
#include "SmallStack.h"
#include "base/NormalizedSelection.h"
#include "deletion/MountNamespace.h"
#include "platform/FileStat.h"
#include "platform/Volumes.h"
#include "scan/SavedScanLoader.h"
#include "scan/ScanIndexDatabase.h"
#include "support/DiskUsageTool.h"
#include "support/ForkedChild.h"
#include "support/RunAsNobody.h"
#include "support/TempHome.h"

#include <algorithm>
#include <atomic>
#include <csignal>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <sched.h>
#include <set>
#include <sstream>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using brimvale::DiskScanOptions;
using brimvale::FileNodePtr;
using brimvale::ScanProgress;
using brimvale::ScanResult;
using Scanner = brimvale::DiskScanner;
using Index = brimvale::ScanIndexDatabase;
namespace fs = std::filesystem;
namespace test = brimvale::test;

namespace {

struct Row
{
    bool directory;
    std::int64_t size;
    std::int64_t logical;
    bool hasModified;
};

std::map<std::string, Row> readRows(const fs::path& file)
{
    std::map<std::string, Row> rows;
    for (const auto& row : indexRows(file))
        rows[row.path] = {row.directory, row.size, row.logical, row.modified.has_value()};
    return rows;
}

std::int64_t allocatedSize(const fs::path& path)
{
    brimvale::FileStat stat;
    EXPECT_FALSE(brimvale::statPath(path, stat)) << path;
    return static_cast<std::int64_t>(stat.allocatedSize.value_or(0));
}

// The child whose last path component is `name`, compared as raw bytes.
FileNodePtr child(const FileNodePtr& folder, const std::string& name)
{
    for (const auto& node : folder->children()) {
        if (!node->isAggregate() && fs::path(node->path()).filename() == name)
            return node;
    }
    return nullptr;
}

std::vector<std::string> listedOrder(const fs::path& folder)
{
    std::error_code error;
    auto handle = brimvale::DirectoryHandle::open(folder, error);
    return handle.listNames(error);
}

// Fills `folder` (made when missing) with `count` files "f0", "f1", ... holding `contents`; many times faster
// than writing them one by one by path.
void fillFolder(const fs::path& folder, int count, const std::string& contents,
                const std::string& prefix = "f")
{
    fs::create_directories(folder);
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd, 0) << folder;
    for (int i = 0; i < count; ++i) {
        const int file =
            ::openat(fd, (prefix + std::to_string(i)).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        ASSERT_GE(file, 0);
        ASSERT_EQ(::write(file, contents.data(), contents.size()), static_cast<ssize_t>(contents.size()));
        ::close(file);
    }
    ::close(fd);
}

// The walk as the kernel lists the folders, depth first: a file's row when it is read, a folder's row after
// everything inside it; and the files alone, in the same order.
struct KernelWalk
{
    std::vector<std::string> rows;
    std::vector<std::string> files;
};

KernelWalk kernelWalk(const fs::path& root)
{
    KernelWalk walk;
    const std::function<void(const fs::path&)> visit = [&](const fs::path& folder) {
        for (const auto& name : listedOrder(folder)) {
            const auto path = folder / name;
            if (fs::is_directory(fs::symlink_status(path))) {
                visit(path);
            } else {
                walk.rows.push_back(path.native());
                walk.files.push_back(path.native());
            }
        }
        walk.rows.push_back(folder.native());
    };
    visit(root);
    return walk;
}

std::vector<std::string> rowsInTableOrder(const fs::path& index)
{
    std::vector<std::string> rows;
    for (const auto& row : indexRows(index))
        rows.push_back(row.path);
    return rows;
}

DiskScanOptions plainOptions()
{
    DiskScanOptions options;
    options.skipHiddenFiles = false;
    options.skipSymbolicLinks = false;
    return options;
}

} // namespace

class DiskScanner : public test::TempHomeTest
{
protected:
    fs::path root() const { return tempHome.scratch() / "root"; }
    fs::path indexFile() const { return tempHome.dataHome() / "Brimvale" / "latest-scan.sqlite"; }

    std::vector<fs::path> companions() const
    {
        std::vector<fs::path> found;
        for (const auto& entry : fs::directory_iterator(indexFile().parent_path())) {
            if (entry.path().filename().string().starts_with("scan-"))
                found.push_back(entry.path());
        }
        return found;
    }
};

TEST_F(DiskScanner, BudgetIsGlobalAndFoldsTheSmallerFilesIntoOneAggregatePerFolder)
{
    // The folder the kernel lists last holds the three large files: the budget keeps two of them, however
    // late the walk meets them, and the folder listed first keeps none of its small ones.
    fs::create_directories(root() / "x");
    fs::create_directories(root() / "y");
    const auto order = listedOrder(root());
    ASSERT_EQ(order.size(), 2u);
    const fs::path a = root() / order[1];
    const fs::path b = root() / order[0];
    for (const char* name : {"1", "2", "3"})
        test::writeFile(a / name, std::string(5000, 'a'));
    for (const char* name : {"1", "2"})
        test::writeFile(b / name, std::string(100, 'b'));

    auto options = plainOptions();
    options.maximumRetainedFiles = 2;
    Scanner scanner(indexFile());
    const ScanResult result = scanner.scan(root(), options, {});
    EXPECT_EQ(scanner.retainedFileNodes(), 2);
    EXPECT_EQ(result.totalFiles, 5);
    EXPECT_EQ(result.totalDirectories, 3);

    const auto nodeA = child(result.rootNode, order[1]);
    const auto nodeB = child(result.rootNode, order[0]);
    ASSERT_TRUE(nodeA && nodeB);
    ASSERT_EQ(nodeA->children().size(), 3u);
    const auto aggregateA = *std::find_if(nodeA->children().begin(), nodeA->children().end(),
                                          [](auto& n) { return n->isAggregate(); });
    EXPECT_EQ(aggregateA->representedFileCount(), 1);
    EXPECT_EQ(aggregateA->name(), "Other scanned files (1)");
    ASSERT_EQ(nodeB->children().size(), 1u);
    const auto aggregateB = nodeB->children()[0];
    EXPECT_TRUE(aggregateB->isAggregate());
    EXPECT_EQ(aggregateB->representedFileCount(), 2);
    EXPECT_EQ(aggregateB->name(), "Other scanned files (2)") << "each folder's own count";
    EXPECT_EQ(aggregateB->path(), b.native()) << "an aggregate stands at its folder's location";
    const std::int64_t bBytes = allocatedSize(b / "1") + allocatedSize(b / "2");
    EXPECT_EQ(aggregateB->size(), bBytes);
    EXPECT_EQ(aggregateB->logicalSize(), 100) << "the longest file it stands for";
    EXPECT_EQ(aggregateA->logicalSize(), 5000);
    EXPECT_EQ(nodeB->ownSize(), allocatedSize(b));
    EXPECT_EQ(nodeB->size(), allocatedSize(b) + bBytes) << "a folder's own blocks count";
    EXPECT_EQ(result.totalSize, allocatedSize(root()) + nodeA->size() + nodeB->size());

    const auto rows = readRows(indexFile());
    EXPECT_EQ(std::count_if(rows.begin(), rows.end(), [](auto& r) { return !r.second.directory; }), 5);
    EXPECT_EQ(std::count_if(rows.begin(), rows.end(), [](auto& r) { return r.second.directory; }), 3);
    EXPECT_EQ(rows.at(b.native()).size, nodeB->size());
    EXPECT_EQ(rows.at(root().native()).size, result.totalSize);
    const auto& fileRow = rows.at((b / "1").native());
    EXPECT_EQ(fileRow.logical, 100);
    EXPECT_TRUE(fileRow.hasModified);
    EXPECT_FALSE(rows.at(root().native()).hasModified);

    Index database(indexFile(), false);
    const auto meta = database.readMeta();
    EXPECT_EQ(meta.at("root"), root().native());
    EXPECT_EQ(meta.at("skipHidden"), "0");
    EXPECT_EQ(meta.at("errors"), "0");
}

TEST_F(DiskScanner, RowsAndRetainedFilesFollowTheWalkOrderWhileFoldersAreReadAhead)
{
    // Enough folders, nested and side by side, for the read-ahead helpers to run ahead of the walk.
    for (int a = 0; a < 12; ++a) {
        for (int b = 0; b < 6; ++b) {
            const auto folder = root() / ("a" + std::to_string(a)) / ("b" + std::to_string(b));
            for (int f = 0; f < 4; ++f)
                test::writeFile(folder / ("f" + std::to_string(f)), "x");
            fs::create_directories(folder / "empty");
        }
        test::writeFile(root() / ("a" + std::to_string(a)) / "top", "x");
    }
    // And one folder large enough to be read in several parts, each measured by several threads, with
    // subfolders among its files.
    fillFolder(root() / "a3" / "big", 20'000, "x");
    for (int d = 0; d < 30; ++d)
        test::writeFile(root() / "a3" / "big" / ("d" + std::to_string(d)) / "f", "x");
    const auto [rowOrder, fileOrder] = kernelWalk(root());

    // The budget runs out in the middle of the large folder (every file is as large as the others).
    const auto budget = static_cast<std::ptrdiff_t>(fileOrder.size() / 2);
    auto options = plainOptions();
    options.maximumRetainedFiles = budget;
    Scanner scanner(indexFile());
    const auto result = scanner.scan(root(), options, {});
    EXPECT_TRUE(result.errors.empty());

    EXPECT_EQ(rowsInTableOrder(indexFile()), rowOrder);
    const auto rows = indexRows(indexFile());
    EXPECT_EQ(std::count_if(rows.begin(), rows.end(),
                            [](const IndexRow& row) { return !row.directory && row.logical != 1; }),
              0)
        << "every file is one byte long";

    std::vector<std::string> retained;
    std::vector<FileNodePtr> pending{result.rootNode};
    while (!pending.empty()) {
        const auto node = pending.back();
        pending.pop_back();
        if (node->kind() == brimvale::FileNode::Kind::file)
            retained.push_back(node->path());
        pending.insert(pending.end(), node->children().begin(), node->children().end());
    }
    std::sort(retained.begin(), retained.end());
    std::vector<std::string> firstFiles(fileOrder.begin(), fileOrder.begin() + budget);
    std::sort(firstFiles.begin(), firstFiles.end());
    EXPECT_EQ(retained, firstFiles) << "of files of one size, the budget keeps those met first";
}

TEST_F(DiskScanner, BudgetZeroFoldsEveryFileAndChildrenEndSortedBySize)
{
    test::writeFile(root() / "small", "s");
    test::writeFile(root() / "sub" / "big", std::string(100'000, 'b'));
    test::writeFile(root() / ".hidden", std::string(10'000, 'h'));
    auto options = plainOptions();
    options.maximumRetainedFiles = 0;
    Scanner scanner(std::nullopt);
    const auto result = scanner.scan(root(), options, {});
    EXPECT_EQ(scanner.retainedFileNodes(), 0);
    EXPECT_EQ(result.totalFiles, 3);
    const auto& children = result.rootNode->children();
    ASSERT_EQ(children.size(), 2u);
    EXPECT_TRUE(children[0]->isDirectory()) << "the folder holding 100 kB comes first";
    EXPECT_TRUE(children[1]->isAggregate());
    EXPECT_EQ(children[1]->representedFileCount(), 2);
    ASSERT_EQ(children[0]->children().size(), 1u);
    EXPECT_TRUE(children[0]->children()[0]->isAggregate());

    options.skipHiddenFiles = true;
    EXPECT_EQ(Scanner(std::nullopt).scan(root(), options, {}).totalFiles, 2);
}

namespace {

// What a tree keeps: its file nodes (paths, sorted) and, per folder, the files and bytes of its summary.
struct Kept
{
    std::vector<std::string> files;
    /// Per summary: the files it stands for, their size and the longest of them.
    std::map<std::string, std::tuple<std::int64_t, std::int64_t, std::int64_t>> summaries;
    friend bool operator==(const Kept&, const Kept&) = default;
};

Kept keptIn(const FileNodePtr& root)
{
    Kept kept;
    std::vector<FileNodePtr> pending{root};
    while (!pending.empty()) {
        const auto node = pending.back();
        pending.pop_back();
        if (node->kind() == brimvale::FileNode::Kind::file)
            kept.files.push_back(node->path());
        if (node->isAggregate())
            kept.summaries[node->path()] = {node->representedFileCount(), node->size(), node->logicalSize()};
        pending.insert(pending.end(), node->children().begin(), node->children().end());
    }
    std::sort(kept.files.begin(), kept.files.end());
    return kept;
}

} // namespace

TEST_F(DiskScanner, ABudgetKeepsTheLargestFilesAsARestoreOfItsIndexDoes)
{
    // Small files of one size, some of which are then made large: where the walk meets the large ones is
    // read from the kernel's listing, since no name decides it.
    struct Case
    {
        const char* name;
        std::vector<std::pair<const char*, int>> folders; // relative folder, number of small files
        // Of the files in walk order, which to make large (each larger than the one before).
        std::function<std::vector<std::size_t>(std::size_t files)> large;
        std::int64_t budget;
    };
    const Case cases[] = {
        {"large files met last",
         {{"", 300}},
         [](std::size_t n) {
             return std::vector{n - 3, n - 2, n - 1};
         },
         3},
        {"large files met first",
         {{"", 300}},
         [](std::size_t) {
             return std::vector<std::size_t>{0, 1, 2};
         },
         3},
        {"more large files than the budget: the longest left out is a large one",
         {{"", 300}},
         [](std::size_t) {
             return std::vector<std::size_t>{0, 1, 2, 3, 4};
         },
         2},
        {"large files in several folders",
         {{"a", 80}, {"a/deep", 40}, {"b", 120}, {"c", 5}},
         [](std::size_t n) {
             return std::vector<std::size_t>{n - 1, n / 2, 3, n / 3};
         },
         4},
        {"ties at the edge of the budget keep the files met first",
         {{"a", 50}, {"b", 50}},
         [](std::size_t n) { return std::vector<std::size_t>{n - 1}; },
         7},
        {"a budget larger than the tree keeps every file",
         {{"a", 10}, {"b", 5}},
         [](std::size_t) { return std::vector<std::size_t>{4}; },
         1000},
        {"a budget of many files, whose nodes are made on several threads",
         {{"a", 9000}, {"a/b", 6000}, {"c", 3000}, {"d", 2000}},
         [](std::size_t n) {
             return std::vector<std::size_t>{n - 1, 7, n / 2};
         },
         17000},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        fs::remove_all(root());
        for (const auto& [folder, count] : testCase.folders)
            fillFolder(root() / folder, count, "s");
        const auto files = kernelWalk(root()).files;
        std::size_t growth = 0;
        for (const std::size_t index : testCase.large(files.size()))
            test::writeFile(files.at(index), std::string(++growth * 40'000, 'L'));
        // The files the budget should keep: by allocated size, equal sizes in walk order.
        std::vector<std::pair<std::int64_t, std::size_t>> bySize;
        for (std::size_t i = 0; i < files.size(); ++i)
            bySize.emplace_back(allocatedSize(files[i]), i);
        std::stable_sort(bySize.begin(), bySize.end(),
                         [](const auto& x, const auto& y) { return x.first > y.first; });
        Kept expected;
        for (std::size_t i = 0; i < bySize.size() && static_cast<std::int64_t>(i) < testCase.budget; ++i)
            expected.files.push_back(files[bySize[i].second]);
        std::sort(expected.files.begin(), expected.files.end());

        auto options = plainOptions();
        options.maximumRetainedFiles = testCase.budget;
        Scanner scanner(indexFile());
        const auto scanned = scanner.scan(root(), options, {});
        const Kept keptByScan = keptIn(scanned.rootNode);
        EXPECT_EQ(keptByScan.files, expected.files);
        EXPECT_EQ(scanner.retainedFileNodes(), static_cast<std::int64_t>(expected.files.size()));
        const auto restored = brimvale::SavedScanLoader().load(indexFile(), std::nullopt, testCase.budget);
        EXPECT_EQ(keptIn(restored.rootNode), keptByScan) << "the same files and summaries after a restore";

        const auto whole = Scanner(std::nullopt).scan(root(), plainOptions(), {});
        EXPECT_EQ(scanned.totalSize, whole.totalSize);
        EXPECT_EQ(scanned.totalFiles, whole.totalFiles);
        // Each summary knows the longest file it stands for, as the Duplicates search needs to know
        // whether it missed a file it looks for.
        std::map<std::string, std::int64_t> longest;
        for (const auto& file : files) {
            if (!std::binary_search(expected.files.begin(), expected.files.end(), file))
                longest[fs::path(file).parent_path().native()] =
                    std::max(longest[fs::path(file).parent_path().native()],
                             static_cast<std::int64_t>(fs::file_size(file)));
        }
        std::map<std::string, std::int64_t> longestByScan;
        for (const auto& [folder, summary] : keptByScan.summaries)
            longestByScan[folder] = std::get<2>(summary);
        EXPECT_EQ(longestByScan, longest);
        std::int64_t folded = 0;
        for (const auto& [folder, summary] : keptByScan.summaries)
            folded += std::get<0>(summary);
        EXPECT_EQ(folded + scanner.retainedFileNodes(), whole.totalFiles);
        for (const auto& node : scanned.rootNode->children()) {
            if (node->isDirectory()) {
                EXPECT_EQ(node->size(), child(whole.rootNode, fs::path(node->path()).filename())->size());
            }
        }
    }
}

TEST_F(DiskScanner, ReportsEvery500ItemsAndOnceAtTheEnd)
{
    for (int i = 0; i < 1200; ++i)
        test::writeFile(root() / ("f" + std::to_string(i)), "");
    std::vector<ScanProgress> reports;
    Scanner scanner(std::nullopt);
    scanner.setProgressInterval({});
    const auto result = scanner.scan(root(), plainOptions(), {},
                                     [&](const ScanProgress& progress) { reports.push_back(progress); });
    ASSERT_EQ(reports.size(), 3u);
    EXPECT_EQ(reports[0].filesScanned, 500);
    EXPECT_EQ(reports[1].filesScanned, 1000);
    EXPECT_EQ(reports[2].filesScanned, 1200);
    EXPECT_EQ(fs::path(reports[0].currentPath).parent_path(), root()) << "the path of the 500th file";
    for (const auto& report : reports)
        EXPECT_EQ(report.directoriesScanned, 0);
    EXPECT_FALSE(reports[1].isComplete);
    EXPECT_TRUE(reports[2].isComplete);
    EXPECT_EQ(reports[2].bytesScanned, result.totalSize);
    EXPECT_EQ(reports[2].currentPath, reports[1].currentPath) << "the last path reported";

    // Paced by time: in a long interval, the first moment reports and the next ones wait.
    reports.clear();
    Scanner paced(std::nullopt);
    paced.setProgressInterval(std::chrono::hours(1));
    paced.scan(root(), plainOptions(), {},
               [&](const ScanProgress& progress) { reports.push_back(progress); });
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[0].filesScanned, 500);
    EXPECT_TRUE(reports[1].isComplete);
    EXPECT_EQ(reports[1].filesScanned, 1200);
}

TEST_F(DiskScanner, ExclusionsCoverThePrefixAndBelowButNotASibling)
{
    test::writeFile(root() / "Volumes" / "disk" / "a", "x");
    test::writeFile(root() / "VolumesOld" / "b", "x");
    test::writeFile(root() / "keep", "x");
    auto options = plainOptions();
    options.excludedPathPrefixes = {(root() / "Volumes").native()};
    Scanner scanner(indexFile());
    const auto result = scanner.scan(root(), options, {});
    EXPECT_FALSE(child(result.rootNode, "Volumes"));
    EXPECT_TRUE(child(result.rootNode, "VolumesOld"));
    EXPECT_EQ(result.totalFiles, 2);
    const auto rows = readRows(indexFile());
    EXPECT_EQ(rows.size(), 4u); // root, VolumesOld, its file, keep
    EXPECT_FALSE(rows.contains((root() / "Volumes").native()));
}

TEST_F(DiskScanner, SurvivesWhatRealDisksHold)
{
    const std::string odd("it's \xff\xfe\nname", 12);
    test::writeFile(root() / odd, "odd");
    test::writeFile(root() / "target" / "inside", std::string(3000, 't'));
    fs::create_directory_symlink("target", root() / "link");
    fs::create_directory_symlink("..", root() / "target" / "loop");
    ASSERT_EQ(::mkfifo((root() / "fifo").c_str(), 0600), 0);
    const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const auto socketPath = (root() / "sock").native();
    ASSERT_LT(socketPath.size(), sizeof address.sun_path);
    std::copy(socketPath.begin(), socketPath.end(), address.sun_path);
    ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);

    Scanner scanner(indexFile());
    const auto result = scanner.scan(root(), plainOptions(), {});
    EXPECT_TRUE(result.errors.empty());
    // The links are files of their own size, never followed; the FIFO and the socket are measured, not
    // opened.
    const auto link = child(result.rootNode, "link");
    ASSERT_TRUE(link);
    EXPECT_FALSE(link->isDirectory());
    EXPECT_TRUE(child(result.rootNode, "fifo"));
    EXPECT_TRUE(child(result.rootNode, "sock"));
    EXPECT_EQ(result.totalDirectories, 2);
    EXPECT_EQ(result.totalFiles, 6); // odd, inside, loop, link, fifo, sock

    const auto rows = readRows(indexFile());
    EXPECT_TRUE(rows.contains((root() / odd).native())) << "the name comes back byte for byte";
    EXPECT_TRUE(child(result.rootNode, odd) != nullptr);

    auto options = plainOptions();
    options.skipSymbolicLinks = true;
    EXPECT_EQ(Scanner(std::nullopt).scan(root(), options, {}).totalFiles, 4);
    ::close(sock);
}

TEST_F(DiskScanner, AFolderThatVanishesBeforeItIsOpenedIsRecordedAndKept)
{
    // The report on entering the tenth folder comes before that folder is opened; removing it then makes
    // the open fail as it would for any folder that cannot be read.
    for (int i = 0; i < 10; ++i)
        test::writeFile(root() / ("d" + std::to_string(i)) / "f", "x");
    fs::path removed;
    Scanner scanner(indexFile());
    scanner.setProgressInterval({});
    const auto result = scanner.scan(root(), plainOptions(), {}, [&](const ScanProgress& progress) {
        if (progress.directoriesScanned == 10 && removed.empty()) {
            removed = progress.currentPath;
            fs::remove_all(removed);
        }
    });
    ASSERT_FALSE(removed.empty());
    ASSERT_EQ(result.errors.size(), 1u);
    EXPECT_EQ(result.errors[0].path, removed);
    EXPECT_EQ(result.errors[0].message(), "No such file or directory");
    const auto gone = child(result.rootNode, removed.filename().native());
    ASSERT_TRUE(gone) << "the folder stays in the tree, empty";
    EXPECT_TRUE(gone->children().empty());
    EXPECT_EQ(gone->size(), gone->ownSize()) << "its own blocks as they were listed";
    EXPECT_EQ(result.totalFiles, 9);
    EXPECT_TRUE(readRows(indexFile()).contains(removed.native()));
    EXPECT_EQ(Index(indexFile(), false).readMeta().at("errors"), "1");
}

TEST_F(DiskScanner, AFolderReplacedAfterItWasReadAheadIsReadAgain)
{
    // Each top folder holds a chain of two more, so the tenth and twentieth folders entered have subfolders
    // and the thirtieth has none. Each is replaced, when the walk reports it, by a copy with one file
    // renamed, after the helpers may well have read the old one. The walk must show what the name leads to
    // then, as it would have without reading ahead.
    for (int i = 0; i < 10; ++i) {
        const auto top = root() / ("d" + std::to_string(i));
        test::writeFile(top / "f", "x");
        test::writeFile(top / "s" / "f", "x");
        test::writeFile(top / "s" / "t" / "f", "x");
    }
    std::vector<fs::path> replaced;
    Scanner scanner(std::nullopt);
    scanner.setProgressInterval({});
    const auto result = scanner.scan(root(), plainOptions(), {}, [&](const ScanProgress& progress) {
        if (progress.directoriesScanned % 10 != 0 || progress.currentPath.empty() ||
            std::find(replaced.begin(), replaced.end(), progress.currentPath) != replaced.end())
            return;
        const fs::path folder = progress.currentPath;
        const auto old = tempHome.scratch() / ("old" + std::to_string(replaced.size()));
        fs::rename(folder, old);
        fs::copy(old, folder, fs::copy_options::recursive);
        fs::rename(folder / "f", folder / "new");
        replaced.push_back(folder);
    });
    ASSERT_EQ(replaced.size(), 3u) << "reports at the 10th, 20th and 30th folder";
    EXPECT_TRUE(result.errors.empty());
    std::size_t withSubfolders = 0;
    for (const auto& folder : replaced) {
        FileNodePtr node = result.rootNode;
        for (const auto& part : fs::relative(folder, root()))
            node = node ? child(node, part.native()) : nullptr;
        ASSERT_TRUE(node) << folder;
        EXPECT_TRUE(child(node, "new")) << folder << " shows the old folder's contents";
        EXPECT_FALSE(child(node, "f")) << folder << " shows the old folder's contents";
        withSubfolders += folder.filename() != "t";
    }
    EXPECT_EQ(withSubfolders, 2u) << "one replaced folder had no subfolders, two had";
}

TEST_F(DiskScanner, FoldersReadAheadStayWithinTheUsualLimitOfOpenFiles)
{
    // Hundreds of chains of folders that each hold the next: all but the last of a chain keep their
    // descriptor while they wait read ahead, since something is still opened inside them. Under the limit
    // most desktops give a process (1,024) the walk must neither run out of descriptors (a folder would fail
    // to open) nor come near it.
    for (int chain = 0; chain < 200; ++chain)
        test::writeFile(root() / ("c" + std::to_string(chain)) / "1/2/3/4/5/6/7/f", "x");
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    rlimit usual = saved;
    usual.rlim_cur = std::min<rlim_t>(saved.rlim_cur, 1024);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &usual), 0);
    const auto openDescriptors = [] {
        return std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator());
    };
    const auto before = openDescriptors();
    std::ptrdiff_t most = 0;
    Scanner scanner(std::nullopt);
    scanner.setProgressInterval({});
    const auto result = scanner.scan(root(), plainOptions(), {}, [&](const ScanProgress&) {
        most = std::max(most, openDescriptors() - before);
    });
    ::setrlimit(RLIMIT_NOFILE, &saved);
    EXPECT_TRUE(result.errors.empty()) << result.errors.front().message().toStdString();
    EXPECT_EQ(result.totalFiles, 200);
    EXPECT_EQ(result.totalDirectories, 1 + 200 * 8);
    EXPECT_LE(most, static_cast<std::ptrdiff_t>(usual.rlim_cur / 4)) << "descriptors the walk held at once";
}

namespace {

std::ptrdiff_t openDescriptors()
{
    return std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator());
}

/// Runs `scan` in a forked child whose soft limit of open files is `limit` and returns what it wrote:
/// "errors bytes most-descriptors-held", or why it failed.
std::string scanUnderOpenFileLimit(rlim_t limit,
                                   const std::function<ScanResult(const Scanner::ProgressObserver&)>& scan)
{
    const auto child = test::runForkedChild([&](int output) {
        rlimit lowered{};
        ::getrlimit(RLIMIT_NOFILE, &lowered);
        lowered.rlim_cur = std::min(limit, lowered.rlim_cur);
        if (::setrlimit(RLIMIT_NOFILE, &lowered) != 0) {
            test::writeAll(output, "setrlimit failed");
            ::_exit(1);
        }
        const auto before = openDescriptors();
        std::ptrdiff_t most = 0;
        try {
            const auto result =
                scan([&](const ScanProgress&) { most = std::max(most, openDescriptors() - before); });
            std::string report = std::to_string(result.errors.size()) + " " +
                                 std::to_string(result.totalSize) + " " + std::to_string(most);
            for (const auto& error : result.errors)
                report += "\n" + error.path.native() + ": " + error.message().toStdString();
            test::writeAll(output, report);
        } catch (const brimvale::BrimvaleError& error) {
            test::writeAll(output, "failed: " + error.message().toStdString());
        }
        ::_exit(0);
    });
    return child.forked ? child.output : "not forked";
}

} // namespace

// A chain deeper than the open-file limit, beside ordinary folders: the walk, its helpers and the index hold
// a quarter of the limit at most, at any depth, and every folder is read, as `du` reads it.
TEST_F(DiskScanner, ADeepChainUnderALowOpenFileLimitIsReadWhole)
{
    constexpr int depth = 3000;
    makeFolderChain(root() / "chain", depth, [](int fd, int level) {
        if (level % 500 == 0) {
            const int file = ::openat(fd, "f", O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
            EXPECT_EQ(::write(file, "level", 5), 5);
            ::close(file);
        }
    });
    for (int folder = 0; folder < 30; ++folder) {
        for (int sub = 0; sub < 3; ++sub)
            test::writeFile(root() / ("folder" + std::to_string(folder)) / ("sub" + std::to_string(sub)) /
                                "f",
                            std::string(5000, 'x'));
    }
    const auto du = test::duBytes(root());
    ASSERT_TRUE(du);
    const auto report = scanUnderOpenFileLimit(64, [&](const Scanner::ProgressObserver& progress) {
        Scanner scanner(indexFile());
        scanner.setProgressInterval({});
        return scanner.scan(root(), plainOptions(), {}, progress);
    });
    std::istringstream read(report);
    std::int64_t errors = -1;
    std::int64_t bytes = -1;
    std::ptrdiff_t most = -1;
    read >> errors >> bytes >> most;
    EXPECT_EQ(errors, 0) << report;
    EXPECT_EQ(bytes, *du) << report;
    EXPECT_GE(most, 0) << report;
    EXPECT_LE(most, 64 / 4) << "descriptors the scan held at once";
    removeFolderChain(root() / "chain", depth);
}

// A folder that cannot be opened while every descriptor is taken is tried again once some are free: it is
// not an unreadable folder, and nor are the folders beside it.
TEST_F(DiskScanner, AFolderMetWhileDescriptorsRunOutIsReadOnceTheyAreFree)
{
    for (int folder = 0; folder < 40; ++folder)
        test::writeFile(root() / ("folder" + std::to_string(folder)) / "sub" / "f", "abc");
    const auto du = test::duBytes(root());
    ASSERT_TRUE(du);
    const auto report = scanUnderOpenFileLimit(64, [&](const Scanner::ProgressObserver& progress) {
        // A scan beforehand, with descriptors to spare: the first time a read-ahead helper ends, the
        // undefined-behaviour sanitizer checks its type through a pipe of its own, which it cannot open while
        // the scan below holds every descriptor (and so reports a fault that is not one).
        Scanner(std::nullopt).scan(root(), plainOptions(), {});
        // Every descriptor left is taken at the first report, and given back a moment later by a thread
        // started beforehand (starting one needs descriptors of its own under the sanitizers).
        std::vector<int> taken;
        std::atomic<bool> full{false};
        std::jthread giveBack([&](const std::stop_token& stop) {
            while (!full && !stop.stop_requested())
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            for (const int fd : taken)
                ::close(fd);
        });
        Scanner scanner(std::nullopt);
        scanner.setProgressInterval({});
        auto result = scanner.scan(root(), plainOptions(), {}, [&](const ScanProgress& report) {
            // Counting descriptors takes one: only before they run out.
            if (full)
                return;
            progress(report);
            for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;)
                taken.push_back(fd);
            full = true;
        });
        full = true;
        return result;
    });
    EXPECT_EQ(report.substr(0, report.find(' ')), "0") << report;
    EXPECT_EQ(report.substr(report.find(' ') + 1, report.rfind(' ') - report.find(' ') - 1),
              std::to_string(*du))
        << report;
}

// A symbolic link is a file of its own blocks, never followed, in the tree, the index and a load of it, as
// `du -sB1` counts it: a short target lives in the inode, a long one takes a block.
TEST_F(DiskScanner, SymbolicLinksCountAsDuCountsThem)
{
    test::writeFile(root() / "target" / "file", std::string(20'000, 'x'));
    struct Case
    {
        std::string name;
        std::string target;
    };
    const std::vector<Case> links = {
        {"short", "target/file"},
        {"long", "target/" + std::string(120, 'l') + "/../file"},
        {"folder", "target"},
        {"dangling", "nowhere/" + std::string(200, 'd')},
    };
    fs::create_directories(root() / "links");
    for (const auto& [name, target] : links)
        fs::create_symlink(target, root() / "links" / name);

    const auto du = test::duBytes(root());
    ASSERT_TRUE(du.has_value());
    const auto result = Scanner(indexFile()).scan(root(), plainOptions(), {});
    const auto loaded = brimvale::SavedScanLoader().load(indexFile(), std::nullopt, 50'000);
    for (const auto* tree : {&result, &loaded}) {
        SCOPED_TRACE(tree == &result ? "scanned" : "loaded");
        EXPECT_EQ(tree->totalSize, *du);
        EXPECT_EQ(tree->totalFiles, 1 + static_cast<std::int64_t>(links.size()));
        const auto folder = child(tree->rootNode, "links");
        ASSERT_NE(folder, nullptr);
        EXPECT_EQ(folder->children().size(), links.size());
        for (const auto& [name, target] : links) {
            SCOPED_TRACE(name);
            const auto node = child(folder, name);
            ASSERT_NE(node, nullptr);
            EXPECT_TRUE(node->isSymbolicLink());
            EXPECT_FALSE(node->isDirectory()) << "a link to a folder is never entered";
            EXPECT_EQ(node->size(), allocatedSize(root() / "links" / name));
            EXPECT_EQ(node->logicalSize(), static_cast<std::int64_t>(target.size()));
        }
        EXPECT_FALSE(child(tree->rootNode, "target")->isSymbolicLink());
        EXPECT_FALSE(child(child(tree->rootNode, "target"), "file")->isSymbolicLink());
    }
    EXPECT_GT(allocatedSize(root() / "links" / "dangling"), 0) << "a long target takes a block of its own";
}

// A scan of a home that holds Brimvale's data measures the index as it stands once written: not the one it
// replaces, not its own file half written.
TEST_F(DiskScanner, AHomeHoldingTheIndexMatchesDuRightAfterTheScan)
{
    const fs::path home = tempHome.home();
    const fs::path index = indexFile();
    ASSERT_TRUE(brimvale::isSameOrInside(index, home));
    test::writeFile(home / "notes.txt", "x");
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        // Each round more rows, so the new index differs in size from the one it replaces.
        fillFolder(home / ("round" + std::to_string(round)), 400 * (round + 1), "", std::string(100, 'n'));
        const auto result = Scanner(index).scan(home, plainOptions(), {});
        ASSERT_FALSE(result.indexFailure) << result.indexFailure->toStdString();
        EXPECT_EQ(result.totalSize, test::duBytes(home));
        std::int64_t files = 0;
        std::int64_t folders = 0;
        for (const auto& entry : fs::recursive_directory_iterator(home))
            (entry.is_directory() && !entry.is_symlink() ? folders : files) += 1;
        EXPECT_EQ(result.totalFiles, files);
        EXPECT_EQ(result.totalDirectories, folders + 1);
        FileNodePtr data = result.rootNode;
        for (const auto& part : fs::relative(index.parent_path(), home))
            data = child(data, part.string());
        ASSERT_NE(data, nullptr);
        ASSERT_EQ(data->children().size(), 1u);
        EXPECT_EQ(data->children().front()->size(), allocatedSize(index));
    }
}

TEST_F(DiskScanner, UnreadableItemsBecomeErrors)
{
    // Root reads every folder, so the scan runs as an unprivileged user.
    test::writeFile(root() / "closed" / "secret", "x");
    test::writeFile(root() / "listOnly" / "a", "x");
    fs::permissions(root() / "closed", fs::perms::none);
    fs::permissions(root() / "listOnly", fs::perms::owner_read);
    test::runAsNobody({tempHome.root()}, [&] {
        Scanner scanner(indexFile());
        const auto result = scanner.scan(root(), plainOptions(), {});
        ASSERT_EQ(result.errors.size(), 2u);
        EXPECT_EQ(result.totalFiles, 0) << "an entry that cannot be measured is left out";
        EXPECT_TRUE(child(result.rootNode, "closed"));
        const auto rows = readRows(indexFile());
        EXPECT_TRUE(rows.contains((root() / "closed").native()));
        EXPECT_FALSE(rows.contains((root() / "listOnly" / "a").native()));
    });
    fs::permissions(root() / "closed", fs::perms::owner_all);
    fs::permissions(root() / "listOnly", fs::perms::owner_all);
}

// What a scan could not read keeps its mark and its reason in the index: after a reload, after a refresh of
// the folder that holds it, and until a refresh reads it; an index of the earlier format, which knows only
// their count, still loads.
TEST_F(DiskScanner, UnreadableItemsKeepTheirMarksInTheIndex)
{
    test::writeFile(root() / "a" / "closed" / "secret", "x");
    test::writeFile(root() / "a" / "listOnly" / "f", "x");
    test::writeFile(root() / "b" / "file", "x");
    fs::permissions(root() / "a" / "closed", fs::perms::none);
    fs::permissions(root() / "a" / "listOnly", fs::perms::owner_read);
    test::runAsNobody({tempHome.root()}, [&] {
        const auto marks = [](const ScanResult& result) {
            std::set<std::pair<std::string, std::string>> found;
            for (const auto& error : result.errors)
                found.emplace(error.path.native(), error.message().toStdString());
            return found;
        };
        const auto load = [&] { return Index(indexFile(), false).loadSavedScan(std::nullopt, 100); };
        const auto refresh = [&](const fs::path& folder) {
            const auto file = Index::companionFile(indexFile(), "refresh-");
            Scanner(file).scanItems({folder}, plainOptions(), {}, {});
            Index(indexFile(), false).mergeIncoming(file);
            fs::remove(file);
        };
        const auto scanned = Scanner(indexFile()).scan(root(), plainOptions(), {});
        const std::set<std::pair<std::string, std::string>> expected{
            {(root() / "a" / "closed").native(), "Permission denied"},
            {(root() / "a" / "listOnly" / "f").native(), "Permission denied"}};
        EXPECT_EQ(marks(scanned), expected);
        EXPECT_EQ(marks(load()), expected) << "after a reload";
        refresh(root() / "a");
        EXPECT_EQ(marks(load()), expected) << "after a refresh of their folder";
        refresh(root() / "b");
        EXPECT_EQ(marks(load()), expected) << "after a refresh of another folder";

        fs::permissions(root() / "a" / "closed", fs::perms::owner_all);
        refresh(root() / "a");
        const auto left = load();
        EXPECT_EQ(marks(left), (std::set<std::pair<std::string, std::string>>{
                                   {(root() / "a" / "listOnly" / "f").native(), "Permission denied"}}))
            << "a folder read again loses its mark";
        EXPECT_EQ(readRows(indexFile()).count((root() / "a" / "closed" / "secret").native()), 1u);

        // The earlier format: no table of unreadable items, only their count.
        Index(indexFile(), false).exec("DROP TABLE unreadable; PRAGMA user_version=2;");
        const auto earlier = load();
        ASSERT_EQ(earlier.errors.size(), 1u);
        EXPECT_EQ(earlier.errors.front().message().toStdString(),
                  "Scan index: Saved scan has 1 inaccessible entry. Rescan to review current errors.");
        refresh(root() / "a");
        EXPECT_TRUE(marks(load()).contains({(root() / "a" / "listOnly" / "f").native(), "Permission denied"}))
            << "a refresh gives an index of the earlier format the table";
    });
    fs::permissions(root() / "a" / "closed", fs::perms::owner_all);
    fs::permissions(root() / "a" / "listOnly", fs::perms::owner_all);
}

TEST_F(DiskScanner, AFolderReachedTwiceIsEnteredOnce)
{
    test::writeFile(root() / "a" / "f", "x");
    fs::create_directory(root() / "b");
    // A bind mount is the Linux way to reach one folder by two paths; it needs a private mount namespace,
    // made in a child process so nothing leaks into the machine's mounts.
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        const bool privateMounts = ::unshare(CLONE_NEWNS) == 0 || ::unshare(CLONE_NEWUSER | CLONE_NEWNS) == 0;
        if (!privateMounts || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount((root() / "a").c_str(), (root() / "b").c_str(), nullptr, MS_BIND, nullptr) != 0)
            ::_exit(77);
        try {
            Scanner scanner(indexFile());
            std::vector<ScanProgress> reports;
            const auto result = scanner.scan(root(), plainOptions(), {});
            const auto rows = readRows(indexFile());
            const bool once = result.totalDirectories == 2 && result.totalFiles == 1 && rows.size() == 3 &&
                              result.rootNode->children().size() == 1;
            ::_exit(once ? 0 : 1);
        } catch (...) {
            ::_exit(2);
        }
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 77)
        GTEST_SKIP() << "no private mount namespace for a bind mount here";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the second path must yield no node and no row";
}

TEST_F(DiskScanner, CancellingLeavesTheLiveIndexAsItWas)
{
    for (int i = 0; i < 30; ++i)
        test::writeFile(root() / ("d" + std::to_string(i)) / "f", "x");
    Scanner(indexFile()).scan(root(), plainOptions(), {});
    const auto before = test::readFile(indexFile());
    ASSERT_FALSE(before.empty());

    test::writeFile(root() / "new", "x");
    std::stop_source stop;
    Scanner scanner(indexFile());
    EXPECT_THROW(scanner.scan(root(), plainOptions(), stop.get_token(),
                              [&](const ScanProgress&) { stop.request_stop(); }),
                 brimvale::CancellationError);
    EXPECT_TRUE(companions().empty());
    EXPECT_EQ(test::readFile(indexFile()), before);
}

TEST_F(DiskScanner, AScanKilledHalfwayLeavesTheLiveIndexAsItWas)
{
    test::writeFile(root() / "small", "x");
    Scanner(indexFile()).scan(root(), plainOptions(), {});
    const auto before = test::readFile(indexFile());
    ASSERT_FALSE(before.empty());

    // Rows of long paths outgrow the temporary file's page cache, so the file is being written when the
    // process dies.
    const std::string longName(150, 'n');
    fillFolder(root() / "many", 8000, "", longName);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        Scanner scanner(indexFile());
        scanner.setProgressInterval({});
        scanner.scan(root(), plainOptions(), {}, [](const ScanProgress& progress) {
            if (progress.filesScanned >= 7500)
                ::raise(SIGKILL);
        });
        ::_exit(1); // the scan finished before it could be killed
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the scan ran to its end";
    EXPECT_EQ(test::readFile(indexFile()), before);
    EXPECT_EQ(readRows(indexFile()).size(), 2u);
    EXPECT_EQ(companions().size(), 1u) << "the dead scan's own file is all it left";
}

TEST_F(DiskScanner, AFailedRowLeavesTheScanWholeAndKeepsTheLiveIndex)
{
    test::writeFile(root() / "small", "x");
    Scanner(indexFile()).scan(root(), plainOptions(), {});
    const auto before = test::readFile(indexFile());

    // Long names make the temporary index outgrow SQLite's page cache, so rows are written out during the
    // walk, and a file size limit makes those writes fail with "database or disk is full".
    const std::string longName(200, 'n');
    for (int d = 0; d < 20; ++d) {
        for (int f = 0; f < 200; ++f)
            test::writeFile(root() / (longName + std::to_string(d)) / (longName + std::to_string(f)), "");
    }
    rlimit saved{};
    ::getrlimit(RLIMIT_FSIZE, &saved);
    const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limited = saved;
    limited.rlim_cur = 256 * 1024;
    ::setrlimit(RLIMIT_FSIZE, &limited);
    const auto result = Scanner(indexFile()).scan(root(), plainOptions(), {});
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previousHandler);
    EXPECT_EQ(result.totalFiles, 4001) << "the tree is whole";
    ASSERT_TRUE(result.indexFailure) << "the index was saved";
    // The library's words, about the index the scan was to replace (the temporary file is gone).
    EXPECT_TRUE(result.indexFailure->startsWith("Scan index: ")) << result.indexFailure->toStdString();
    EXPECT_TRUE(result.indexFailure->endsWith(QString::fromStdString(" (" + indexFile().string() + ")")))
        << result.indexFailure->toStdString();
    EXPECT_TRUE(companions().empty());
    EXPECT_EQ(test::readFile(indexFile()), before);
}

TEST_F(DiskScanner, ARootThatIsNotAFolderFailsAndKeepsTheLiveIndex)
{
    test::writeFile(root() / "f", "x");
    Scanner(indexFile()).scan(root(), plainOptions(), {});
    const auto before = test::readFile(indexFile());
    struct Case
    {
        fs::path root;
        int errorNumber;
    };
    for (const auto& [path, errorNumber] : {Case{root() / "missing", ENOENT}, Case{root() / "f", ENOTDIR}}) {
        try {
            Scanner(indexFile()).scan(path, plainOptions(), {});
            ADD_FAILURE() << "scanned " << path;
        } catch (const brimvale::SystemError& error) {
            EXPECT_EQ(error.errorNumber(), errorNumber);
        }
    }
    EXPECT_TRUE(companions().empty());
    EXPECT_EQ(test::readFile(indexFile()), before);
}

TEST_F(DiskScanner, TheFileSystemRootIsNamedByItsVolume)
{
    // Every top-level entry excluded: the walk stays at "/".
    auto options = plainOptions();
    for (const auto& name : listedOrder("/"))
        options.excludedPathPrefixes.push_back("/" + name);
    Scanner scanner(indexFile());
    const auto result = scanner.scan("/", options, {});
    EXPECT_EQ(result.rootNode->name(), brimvale::volumeName("/"));
    EXPECT_EQ(result.totalDirectories, 1);
    EXPECT_TRUE(result.volumeCapacity.has_value());
    const auto rows = indexRows(indexFile());
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].path, "/") << "the root's row names its whole path";
    EXPECT_TRUE(rows[0].directory);
}

TEST_F(DiskScanner, AnIndexReadsAsAStandardOneWhetherItsKeyWasKeptOrBuiltAfterTheRows)
{
    // The key is kept up to date while the rows go in, unless one folder's rows would spread over more of
    // it than the library's cache holds: then it is built after them. Both ways end in the same file.
    const auto standard = tempHome.scratch() / "standard.sqlite";
    {
        Index database(standard, true);
        database.writeMeta("/", false, 0);
    }
    test::writeFile(root() / "a" / "f", "x");
    test::writeFile(root() / "b" / "c" / "g", "xy");
    for (const bool largeFolder : {false, true}) {
        SCOPED_TRACE(largeFolder);
        if (largeFolder) // about 1.7 MB of paths in one folder, followed by the rows of another
            fillFolder(root() / "long", 6'000, "x", std::string(240, 'n'));
        fs::remove(indexFile());
        const auto walk = kernelWalk(root());
        const auto result = Scanner(indexFile()).scan(root(), plainOptions(), {});
        EXPECT_TRUE(result.errors.empty());
        EXPECT_EQ(rowsInTableOrder(indexFile()), walk.rows);
        EXPECT_EQ(schemaTable(indexFile()), schemaTable(standard));
        EXPECT_EQ(integrityCheck(indexFile()), "ok");
    }
}

TEST_F(DiskScanner, ALargeFolderLeftFarAboveTheWalkIsFinishedFromItsOwnDescriptor)
{
    // A folder of more entries than the walk holds at once, with a chain of folders deeper than the walk
    // keeps descriptors for listed early in it, and a folder with a file listed late in it: by the time
    // the walk comes back up the chain, the large folder has given its descriptor back.
    const auto big = root() / "big";
    fillFolder(big, 20'000, "x");
    const auto listedAt = [&](const std::string& name) {
        const auto names = listedOrder(big);
        return std::find(names.begin(), names.end(), name) - names.begin();
    };
    const auto placeFolder = [&](const std::string& prefix, const std::function<bool(std::ptrdiff_t)>& fits) {
        for (int attempt = 0;; ++attempt) {
            const auto name = prefix + std::to_string(attempt);
            fs::create_directory(big / name);
            if (fits(listedAt(name)))
                return big / name;
            fs::remove(big / name);
        }
    };
    auto chain = placeFolder("chain", [](std::ptrdiff_t at) { return at < 2000; });
    for (int level = 0; level < 70; ++level)
        chain /= "d";
    test::writeFile(chain / "bottom", "abc");
    const auto late = placeFolder("late", [](std::ptrdiff_t at) { return at > 19'000; });
    test::writeFile(late / "file", "abcd");

    const auto walk = kernelWalk(root());
    const auto result = Scanner(indexFile()).scan(root(), plainOptions(), {});
    EXPECT_TRUE(result.errors.empty());
    EXPECT_EQ(result.totalFiles, 20'002);
    EXPECT_EQ(result.totalDirectories, 1 + 1 + 1 + 70 + 1);
    EXPECT_EQ(rowsInTableOrder(indexFile()), walk.rows);
}

TEST_F(DiskScanner, WalksTreesDeeperThanAPathCanNameOnASmallStack)
{
    // 10,000 levels of "d" (a path of 20,000 bytes, far beyond PATH_MAX), and at level 100 a sibling folder
    // listed after "d", which the walk reaches only when it comes back up from the deep chain: by then the
    // descriptor of its parent has long been given back.
    constexpr int depth = 10'000;
    fs::create_directories(root());
    int fd = ::open(root().c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(fd, 0);
    for (int level = 1; level <= depth; ++level) {
        ASSERT_EQ(::mkdirat(fd, "d", 0700), 0);
        if (level == 100) {
            std::string sibling;
            for (int attempt = 0; sibling.empty(); ++attempt) {
                const auto name = "e" + std::to_string(attempt);
                ASSERT_EQ(::mkdirat(fd, name.c_str(), 0700), 0);
                std::error_code error;
                const auto names = brimvale::DirectoryHandle(::dup(fd)).listNames(error);
                if (std::find(names.begin(), names.end(), "d") < std::find(names.begin(), names.end(), name))
                    sibling = name;
                else
                    ::unlinkat(fd, name.c_str(), AT_REMOVEDIR);
            }
            const int file = ::openat(fd, (sibling + "/file").c_str(), O_WRONLY | O_CREAT, 0600);
            ASSERT_EQ(::write(file, "abc", 3), 3);
            ::close(file);
        }
        const int next = ::openat(fd, "d", O_RDONLY | O_DIRECTORY);
        ::close(fd);
        fd = next;
        ASSERT_GE(fd, 0);
    }
    ::close(fd);

    // With its index, which names each row by its folder and its own name: a few hundred kilobytes, where
    // rows of whole paths this long would take hundreds of megabytes.
    runOnSmallStack([&] {
        std::optional<ScanResult> result = Scanner(indexFile()).scan(root(), plainOptions(), {});
        ASSERT_TRUE(result->errors.empty()) << result->errors.front().message().toStdString();
        EXPECT_EQ(result->totalDirectories, depth + 2);
        EXPECT_EQ(result->totalFiles, 1);
        std::int64_t blocks = 0;
        std::vector<const brimvale::FileNode*> pending{result->rootNode.get()};
        while (!pending.empty()) {
            const auto* node = pending.back();
            pending.pop_back();
            blocks += node->isDirectory() ? node->ownSize() : node->size();
            for (const auto& child : node->children())
                pending.push_back(child.get());
        }
        EXPECT_EQ(result->totalSize, blocks) << "every folder's own blocks and the file's";
        result.reset(); // the tree is released on this small stack too
    });
    EXPECT_LT(fs::file_size(indexFile()), std::uintmax_t{depth} * 100);
    EXPECT_EQ(integrityCheck(indexFile()), "ok");

    // std::filesystem cannot remove what a path cannot name: take the chain down from the bottom.
    std::vector<int> chain{::open(root().c_str(), O_RDONLY | O_DIRECTORY)};
    while (chain.size() <= depth)
        chain.push_back(::openat(chain.back(), "d", O_RDONLY | O_DIRECTORY));
    while (chain.size() > 1) {
        const int folder = chain.back();
        chain.pop_back();
        ::close(folder);
        ::unlinkat(chain.back(), "d", AT_REMOVEDIR);
    }
    ::close(chain.back());
}

namespace {

/// A scan run in a forked child that stops (for good) at its first progress report, when its temporary file
/// exists and it holds it. The parent reads one byte from `ready` once the child is there.
pid_t startBlockedScan(const fs::path& index, const fs::path& tree, int& ready)
{
    int fds[2];
    if (::pipe(fds) != 0)
        return -1;
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        try {
            Scanner scanner(index);
            scanner.scan(tree, plainOptions(), {}, [&](const ScanProgress&) {
                const char byte = 1;
                [[maybe_unused]] const auto written = ::write(fds[1], &byte, 1);
                for (;;)
                    ::pause();
            });
        } catch (...) {
        }
        ::_exit(1);
    }
    ::close(fds[1]);
    ready = fds[0];
    return pid;
}

std::set<std::string> namesStartingWith(const fs::path& folder, std::string_view prefix)
{
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        if (entry.path().filename().string().starts_with(prefix))
            names.insert(entry.path().filename().string());
    }
    return names;
}

} // namespace

TEST_F(DiskScanner, AScanRemovesWhatAKilledScanLeftAndNeverWhatALiveOneHolds)
{
    for (int i = 0; i < 30; ++i)
        test::writeFile(root() / ("d" + std::to_string(i)) / "f", std::string(100, 'x'));
    fs::create_directories(indexFile().parent_path());

    int killedReady = -1;
    const pid_t killed = startBlockedScan(indexFile(), root(), killedReady);
    ASSERT_GT(killed, 0);
    char byte = 0;
    ASSERT_EQ(::read(killedReady, &byte, 1), 1);
    const auto killedFiles = namesStartingWith(indexFile().parent_path(), "scan-");
    ASSERT_FALSE(killedFiles.empty());
    ::kill(killed, SIGKILL);
    ::waitpid(killed, nullptr, 0);
    ::close(killedReady);

    int liveReady = -1;
    const pid_t live = startBlockedScan(indexFile(), root(), liveReady);
    ASSERT_GT(live, 0);
    ASSERT_EQ(::read(liveReady, &byte, 1), 1);
    std::set<std::string> liveFiles;
    for (const auto& name : namesStartingWith(indexFile().parent_path(), "scan-")) {
        if (!killedFiles.contains(name))
            liveFiles.insert(name);
    }
    ASSERT_FALSE(liveFiles.empty());

    Scanner(indexFile()).scan(root(), plainOptions(), {});
    const auto left = namesStartingWith(indexFile().parent_path(), "scan-");
    ::kill(live, SIGKILL);
    ::waitpid(live, nullptr, 0);
    ::close(liveReady);
    for (const auto& name : killedFiles)
        EXPECT_FALSE(left.contains(name)) << name << " of the killed scan is still there";
    for (const auto& name : liveFiles)
        EXPECT_TRUE(left.contains(name)) << name << " of the running scan was removed";
    EXPECT_EQ(readRows(indexFile()).size(), 61u);
}

TEST_F(DiskScanner, ADataFolderThatCannotHoldTheIndexLeavesTheScanWhole)
{
    for (int i = 0; i < 30; ++i)
        test::writeFile(root() / ("d" + std::to_string(i)) / "f", "x");
    const auto scanned = [&](const fs::path& index) {
        const auto result = Scanner(index).scan(root(), plainOptions(), {});
        EXPECT_EQ(result.totalFiles, 30);
        EXPECT_EQ(result.totalDirectories, 31);
        return result.indexFailure.value_or(QString());
    };
    const auto named = [](const std::string& what, const fs::path& path) {
        return QString::fromStdString(what + " (" + path.string() + ")");
    };
    // A folder where the index belongs.
    fs::create_directories(indexFile());
    EXPECT_EQ(scanned(indexFile()), named("Is a directory", indexFile()));
    EXPECT_TRUE(companions().empty());
    // A data folder below a file (XDG_DATA_HOME naming a file, or below one).
    const fs::path underFile = tempHome.scratch() / "file" / "Brimvale" / "latest-scan.sqlite";
    test::writeFile(tempHome.scratch() / "file", "x");
    EXPECT_TRUE(scanned(underFile).startsWith("Not a directory")) << scanned(underFile).toStdString();
    // A data folder the user may not write.
    const fs::path locked = tempHome.scratch() / "locked" / "Brimvale";
    fs::create_directories(locked);
    test::writeFile(locked / "latest-scan.sqlite", "the old index");
    ::chmod(locked.c_str(), 0500);
    test::runAsNobody({tempHome.root()}, [&] {
        EXPECT_EQ(scanned(locked / "latest-scan.sqlite"), named("Permission denied", locked));
        EXPECT_EQ(test::readFile(locked / "latest-scan.sqlite"), "the old index");
    });
}

TEST_F(DiskScanner, NeverEntersAVirtualFileSystem)
{
    test::writeFile(root() / "data" / "file", "x");
    fs::create_directories(root() / "proc");
    fs::create_symlink(root(), tempHome.scratch() / "link");
    const auto outcome = test::inPrivateMountNamespace({}, [&] {
        if (::mount("proc", (root() / "proc").c_str(), "proc", 0, nullptr) != 0)
            ::_exit(77); // the kernel refuses a proc mount here (no pid namespace of our own)
        std::string failures;
        for (const fs::path& scanned : {root(), tempHome.scratch() / "link"}) {
            const auto result = Scanner(indexFile()).scan(scanned, plainOptions(), {});
            test::expectIn(failures, result.totalFiles == 1, "files below the proc mount were counted");
            test::expectIn(failures, result.errors.empty(), "errors below the proc mount");
            for (const auto& [path, row] : readRows(indexFile()))
                test::expectIn(failures, !path.starts_with((scanned / "proc").string()), "a row for " + path);
        }
        // A root on it is not entered either.
        const auto inside = Scanner(indexFile()).scan(root() / "proc", plainOptions(), {});
        test::expectIn(failures, inside.totalFiles == 0 && inside.totalDirectories == 1,
                       "a scan of the proc mount entered it");
        return failures;
    });
    if (outcome.skipped)
        GTEST_SKIP() << outcome.failures;
    EXPECT_EQ(outcome.failures, "");
}

TEST_F(DiskScanner, AScanAtTheFreeSpaceFloorIsWholeAndKeepsTheOldIndex)
{
    // Enough rows to outgrow a small file system: long names, as in a real home.
    const std::string longName(200, 'n');
    for (int d = 0; d < 10; ++d) {
        for (int f = 0; f < 100; ++f)
            test::writeFile(root() / (longName + std::to_string(d)) / (longName + std::to_string(f)), "");
    }
    const fs::path small = tempHome.scratch() / "Small Disk";
    const fs::path readOnly = tempHome.scratch() / "Read Only";
    fs::create_directories(small);
    fs::create_directories(readOnly);
    const auto outcome = test::inPrivateMountNamespace({}, [&] {
        if (::mount("brimvale-small", small.c_str(), "tmpfs", 0, "size=128k,mode=0700") != 0 ||
            ::mount("brimvale-ro", readOnly.c_str(), "tmpfs", MS_RDONLY, "size=128k,mode=0700") != 0)
            ::_exit(77); // mounting is refused here
        std::string failures;
        const fs::path index = small / "Brimvale" / "latest-scan.sqlite";
        test::writeFile(index, "the old index");
        const auto result = Scanner(index).scan(root(), plainOptions(), {});
        test::expectIn(failures, result.totalFiles == 1000 && result.totalDirectories == 11,
                       "the tree is not whole");
        const QString expected =
            QStringLiteral("There is not enough free space on Small Disk to save the scan index.");
        test::expectIn(failures, result.indexFailure == expected,
                       "the failure is " + result.indexFailure.value_or("none").toStdString());
        test::expectIn(failures, test::readFile(index) == "the old index", "the old index was changed");
        for (const auto& entry : fs::directory_iterator(index.parent_path()))
            test::expectIn(failures, entry.path() == index, "left behind: " + entry.path().string());

        const auto onReadOnly =
            Scanner(readOnly / "Brimvale" / "latest-scan.sqlite").scan(root(), plainOptions(), {});
        test::expectIn(failures, onReadOnly.totalFiles == 1000,
                       "the tree on a read-only volume is not whole");
        test::expectIn(failures, onReadOnly.indexFailure.value_or("").startsWith("Read-only file system"),
                       "the read-only failure is " + onReadOnly.indexFailure.value_or("none").toStdString());
        return failures;
    });
    if (outcome.skipped)
        GTEST_SKIP() << outcome.failures;
    EXPECT_EQ(outcome.failures, "");
}
