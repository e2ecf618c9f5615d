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

// An inventoried place: `size` as "du" counts it, `inside` the bytes below it.
AIArtifact artifact(AIToolKind tool, const fs::path& url, std::int64_t size, std::int64_t files,
                    std::int64_t inside)
{
    return {tool, url, AIArtifactKind::cache, size, files, std::nullopt, std::nullopt, true, true, inside};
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
    const std::vector<AIArtifact> artifacts = {
        artifact(AIToolKind::openCode, home() / ".cache/opencode", 123'456, 20'000, 120'000),
        artifact(AIToolKind::cursor, home() / ".config/Cursor", 999'999, 99, 990'000),
        artifact(AIToolKind::zed, home() / ".cache/zed", 4'096, 0, 0),
    };
    std::vector<QString> progress;
    const auto candidates = monitor.findSafeCleanupCandidates(
        artifacts, {AIToolKind::codex}, [&](const QString& text) { progress.push_back(text); });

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
    // Sized by what lies inside, without the folder's own block.
    EXPECT_EQ(candidates[2].size, 4'096);
    EXPECT_EQ(candidates[2].size, brimvale::measureDirectory(home() / ".config/Cursor/GPUCache").contentSize);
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
    const std::vector<AIArtifact> artifacts = {
        artifact(AIToolKind::cursor, home() / ".cursor.json", 4'096, 1, 4'096),
        artifact(AIToolKind::windsurf, home() / ".codeium", 777'777, 7, 700'000),
        artifact(AIToolKind::zed, home() / ".config/zed", 8'192, 0, 0),
    };
    std::vector<QString> progress;
    const auto candidates = monitor.findFullCleanupCandidates(
        artifacts, {}, [&](const QString& text) { progress.push_back(text); });

    ASSERT_EQ(candidates.size(), 3u);
    EXPECT_EQ(candidates[0].tool, AIToolKind::cursor);
    ASSERT_EQ(candidates[0].locations.size(), 1u);
    EXPECT_EQ(candidates[0].locations[0].size, 4'096);
    EXPECT_EQ(candidates[1].tool, AIToolKind::windsurf);
    ASSERT_EQ(candidates[1].locations.size(), 1u);
    EXPECT_EQ(candidates[1].locations[0].size, 4'096); // what lies inside, not the folder's block
    EXPECT_EQ(candidates[2].tool, AIToolKind::zed);
    ASSERT_EQ(candidates[2].locations.size(), 2u);
    EXPECT_EQ(candidates[2].locations[0].url, home() / ".local/share/zed");
    EXPECT_EQ(candidates[2].locations[0].size, 4'096);
    EXPECT_EQ(candidates[2].locations[1].url, home() / ".cache/zed");
    EXPECT_EQ(candidates[2].locations[1].size, 0);
    EXPECT_EQ(candidates[2].locations[1].fileCount, 1);
    EXPECT_EQ(progress, (std::vector<QString>{
                            "Checking Full Clean: .cursor.json", "Checking Full Clean: .codeium/windsurf",
                            "Checking Full Clean: .config/zed", "Checking Full Clean: .local/share/zed",
                            "Checking Full Clean: .cache/zed"}));
    for (const auto& candidate : candidates)
        EXPECT_TRUE(candidate.installationEvidence.empty());

    // A running Windsurf and an installed Zed are no candidates.
    test::writeFile(scratch() / "bin/zed", "#!/bin/sh\n");
    fs::permissions(scratch() / "bin/zed", fs::perms::owner_all);
    const auto fewer = monitor.findFullCleanupCandidates(artifacts, {AIToolKind::windsurf}, {});
    ASSERT_EQ(fewer.size(), 1u);
    EXPECT_EQ(fewer[0].tool, AIToolKind::cursor);
}
