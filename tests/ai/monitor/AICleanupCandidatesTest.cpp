// The Safe Clean and Full Clean candidates a scan offers, on a temporary home.

#include "MonitorFixtures.h"

#include <algorithm>
#include <gtest/gtest.h>

namespace fs = std::filesystem;
namespace test = brimvale::test;
using Monitor = brimvale::AIHealthMonitor;
using brimvale::AIArtifact;
using brimvale::AIArtifactKind;
using brimvale::AIToolKind;

namespace {

// A place the inventory measured: `size` as "du" counts it, `files` its files, `inside` what emptying it
// would move (as allocated bytes without folders, and as its size on disk).
brimvale::DirectoryMetrics measured(std::int64_t size, std::int64_t files, std::int64_t inside)
{
    brimvale::DirectoryMetrics metrics{size, files, std::nullopt, true, true, inside};
    metrics.cleanableSize = inside;
    metrics.cleanableFileCount = files;
    return metrics;
}

} // namespace

TEST_F(AIHealthMonitor, SafeCandidatesAreTheAllowlistedPlacesThatHoldSomething)
{
    fs::create_directories(home() / ".cache/zed");             // measured empty: no candidate
    test::writeFile(home() / ".aider/caches/empty", "");       // only an empty file: a candidate
    test::writeSized(home() / ".cache/opencode/blob", 8'192);  // inventoried: the inventory's numbers
    test::writeSized(home() / ".config/Codex/Cache/a", 4'096); // Codex runs: still listed, blocked
    test::writeSized(home() / ".config/Codex/GPUCache/b", 4'096);
    test::writeSized(home() / ".config/Cursor/GPUCache/c", 4'096); // nested in an inventoried place
    Monitor monitor(environment());
    const Monitor::MeasuredPlaces inventory = {
        {(home() / ".cache/opencode").native(), measured(123'456, 20'000, 120'000)},
        {(home() / ".config/Cursor").native(), measured(999'999, 99, 990'000)},
        {(home() / ".cache/zed").native(), measured(4'096, 0, 0)},
    };
    std::vector<QString> progress;
    const auto candidates = monitor.findSafeCleanupCandidates(
        {AIToolKind::codex}, [&](const QString& text) { progress.push_back(text); }, {}, inventory);

    std::vector<std::string> places;
    for (const auto& candidate : candidates)
        places.push_back(candidate.url.lexically_relative(home()).native());
    // Table order; the empty folder and every missing place give nothing, the missing ones no text either.
    EXPECT_EQ(places,
              (std::vector<std::string>{".config/Codex/Cache", ".config/Codex/GPUCache",
                                        ".config/Cursor/GPUCache", ".aider/caches", ".cache/opencode"}));
    EXPECT_EQ(progress, (std::vector<QString>{"Checking safe cleanup: .config/Codex/Cache",
                                              "Checking safe cleanup: .config/Codex/GPUCache",
                                              "Checking safe cleanup: .config/Cursor/GPUCache",
                                              "Checking safe cleanup: .cache/zed",
                                              "Checking safe cleanup: .aider/caches",
                                              "Checking safe cleanup: .cache/opencode"}));
    for (const auto& candidate : candidates) {
        EXPECT_EQ(candidate.isBlockedByRunningTool, candidate.tool == AIToolKind::codex) << candidate.url;
        EXPECT_TRUE(candidate.tool != AIToolKind::cline && candidate.tool != AIToolKind::rooCode);
        EXPECT_FALSE(candidate.reason.isEmpty());
    }
    // Sized by what Safe Clean would move, without the folder's own block.
    EXPECT_EQ(candidates[2].size, 4'096);
    EXPECT_EQ(candidates[2].size,
              brimvale::measureDirectory(home() / ".config/Cursor/GPUCache").cleanableSize);
    EXPECT_EQ(candidates[3].size, 0);
    EXPECT_EQ(candidates[3].fileCount, 1);
    EXPECT_EQ(candidates[4].size, 120'000); // a truncated inventory walk: its count, its size
    EXPECT_EQ(candidates[4].fileCount, 20'000);
}

TEST_F(AIHealthMonitor, FullCandidatesAreTheExistingRootsOfEditorsNeitherRunningNorInstalled)
{
    test::writeFile(home() / ".cursor.json", "{}");
    fs::create_directories(home() / ".config/zed/themes"); // holds only folders: nothing to clean
    test::writeFile(home() / ".cache/zed/empty", "");      // an empty file is still something
    test::writeSized(home() / ".local/share/zed/db", 4'096);
    test::writeSized(home() / ".codeium/windsurf/x", 4'096); // inside the inventoried ".codeium"
    Monitor monitor(environment());
    const Monitor::MeasuredPlaces inventory = {
        {(home() / ".cursor.json").native(), measured(4'096, 1, 4'096)},
        {(home() / ".codeium").native(), measured(777'777, 7, 700'000)},
        {(home() / ".config/zed").native(), measured(8'192, 0, 0)},
    };
    std::vector<QString> progress;
    const auto candidates = monitor.findFullCleanupCandidates(
        {}, [&](const QString& text) { progress.push_back(text); }, {}, inventory);

    ASSERT_EQ(candidates.size(), 3u);
    EXPECT_EQ(candidates[0].tool, AIToolKind::cursor);
    ASSERT_EQ(candidates[0].locations.size(), 1u);
    EXPECT_EQ(candidates[0].locations[0].size, 4'096);
    EXPECT_EQ(candidates[1].tool, AIToolKind::windsurf);
    ASSERT_EQ(candidates[1].locations.size(), 1u);
    // The root moves whole: its size on disk, its own block included.
    EXPECT_EQ(candidates[1].locations[0].size, test::diskUsage(home() / ".codeium/windsurf"));
    EXPECT_EQ(candidates[2].tool, AIToolKind::zed);
    ASSERT_EQ(candidates[2].locations.size(), 2u);
    EXPECT_EQ(candidates[2].locations[0].url, home() / ".local/share/zed");
    EXPECT_EQ(candidates[2].locations[0].size, test::diskUsage(home() / ".local/share/zed"));
    EXPECT_EQ(candidates[2].locations[1].url, home() / ".cache/zed");
    EXPECT_EQ(candidates[2].locations[1].size, test::diskUsage(home() / ".cache/zed"));
    EXPECT_EQ(candidates[2].locations[1].fileCount, 1);
    EXPECT_EQ(progress, (std::vector<QString>{
                            "Checking Full Clean: .cursor.json", "Checking Full Clean: .codeium/windsurf",
                            "Checking Full Clean: .config/zed", "Checking Full Clean: .local/share/zed",
                            "Checking Full Clean: .cache/zed"}));
    for (const auto& candidate : candidates)
        EXPECT_TRUE(candidate.installationEvidence.empty());

    // A running Windsurf and an installed Zed are no candidates; the running Windsurf, not installed, is
    // held back (the review counts it), the installed Zed is not.
    test::writeFile(scratch() / "bin/zed", "#!/bin/sh\n");
    fs::permissions(scratch() / "bin/zed", fs::perms::owner_all);
    std::vector<brimvale::AIFullCleanupCandidate> heldBack;
    const auto fewer = monitor.findFullCleanupCandidates({AIToolKind::windsurf, AIToolKind::zed}, {}, {},
                                                         inventory, &heldBack);
    ASSERT_EQ(fewer.size(), 1u);
    EXPECT_EQ(fewer[0].tool, AIToolKind::cursor);
    ASSERT_EQ(heldBack.size(), 1u);
    EXPECT_EQ(heldBack[0].tool, AIToolKind::windsurf);
    EXPECT_EQ(heldBack[0].locations.size(), 1u);
}
