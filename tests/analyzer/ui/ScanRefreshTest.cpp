#include "analyzer/ui/ScanRefresh.h"

#include "support/TreeBuilders.h"

#include <gtest/gtest.h>
#include <optional>
#include <string>

using namespace brimvale;
using brimvale::test::folder;

namespace {

/// A tree of `rows` rows under /home/u: a folder "changed" standing for `changedRows` of them, the rest in
/// "rest". Summary rows stand for the files, so a large tree takes no memory.
FileNodePtr treeOf(std::int64_t rows, std::int64_t changedRows)
{
    auto root = folder("/home/u");
    auto changed = FileNode::makeDirectory("/home/u/changed");
    changed->appendChild(
        FileNode::makeAggregate("/home/u/changed", QStringLiteral("files"), 0, changedRows - 1));
    auto rest = FileNode::makeDirectory("/home/u/rest");
    rest->appendChild(
        FileNode::makeAggregate("/home/u/rest", QStringLiteral("files"), 0, rows - changedRows - 2));
    root->appendChild(std::move(changed));
    root->appendChild(std::move(rest));
    return root;
}

bool rescans(std::int64_t rows, std::int64_t changedRows, std::optional<double> rowsPerSecond)
{
    ScanRefresh::Setup setup;
    setup.folders = {"/home/u/changed"};
    setup.root = "/home/u";
    setup.tree = treeOf(rows, changedRows);
    setup.treeRows = rows;
    setup.index = "/nonexistent/latest-scan.sqlite";
    setup.scanRowsPerSecond = rowsPerSecond;
    return ScanRefresh(std::move(setup)).rescansWholeTree();
}

} // namespace

// A refresh of the changed folders reloads the whole index and merges their rows, work that runs on one
// thread and slows with the machine as the last scan did: on a busy machine a folder holding a fifth of the
// tree is cheaper scanned whole, while a small one is still merged. A small tree's rate measures its scan's
// start more than the machine and leaves the prices as they are.
TEST(ScanRefresh, PricesTheReloadAndMergeAtTheSpeedTheLastScanShowed)
{
    struct Case
    {
        const char* what;
        std::int64_t rows;
        std::int64_t changedRows;
        std::optional<double> rowsPerSecond;
        bool rescan;
    };
    const Case cases[] = {
        {"a small folder, quiet machine", 200'000, 2'000, 580'000, false},
        {"a small folder, busy machine", 200'000, 2'000, 120'000, false},
        {"a small folder, no scan measured", 200'000, 2'000, std::nullopt, false},
        {"a fifth of the tree, busy machine", 200'000, 40'000, 120'000, true},
        {"a fifth of the tree, quiet machine", 200'000, 40'000, 580'000, true},
        {"most of the tree", 200'000, 150'000, 580'000, true},
        {"a small tree scanned slowly", 100, 5, 1'000, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(rescans(c.rows, c.changedRows, c.rowsPerSecond), c.rescan) << c.what;
}
