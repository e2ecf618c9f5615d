#include "ai/ui/MonitorAIHealthEngine.h"

#include "../monitor/MonitorFixtures.h"
#include "ai/ui/AIHealthMessages.h"
#include "base/ByteCountFormatter.h"
#include "deletion/CleanupHistoryStore.h"
#include "deletion/CleanupSummary.h"
#include "deletion/ui/CleanupResultBanner.h"
#include "deletion/ui/CleanupReviewModel.h"
#include "deletion/ui/CleanupReviewView.h"
#include "support/DiskUsageTool.h"
#include "support/StartedAs.h"
#include "support/Wait.h"

#include <QLabel>
#include <QSignalSpy>
#include <gtest/gtest.h>

namespace bv = brimvale;
namespace fs = std::filesystem;

// Over the monitor's own fixture: a temporary home and fake system places, no processes.
class MonitorAIHealthEngine : public ::AIHealthMonitor
{};

TEST_F(MonitorAIHealthEngine, ScansCleansAndAddsProjectRootsThroughTheMonitor)
{
    bv::test::writeFile(home() / ".cursor/extensions/a.json", std::string(5000, 'x'));
    bv::MonitorAIHealthEngine engine(environment());
    std::vector<QString> steps;
    const auto report = engine.scan(false, [&](const QString& step) { steps.push_back(step); }, {});
    ASSERT_TRUE(report);
    EXPECT_FALSE(steps.empty());
    ASSERT_EQ(report->fullCleanupCandidates.size(), 1u);
    EXPECT_EQ(report->fullCleanupCandidates.front().tool, bv::AIToolKind::cursor);
    // Not installed anywhere the probe looks: the review shows that no evidence was found.
    EXPECT_TRUE(report->fullCleanupCandidates.front().installationEvidence.empty());

    // Full Clean moves the editor's data root to the Trash through the monitor.
    const auto tally = engine.performFullCleanup(report->fullCleanupCandidates, [](const QString&) {}, {});
    EXPECT_EQ(tally.movedCount, 1);
    EXPECT_FALSE(fs::exists(home() / ".cursor"));

    // A stopped scan gives no report.
    std::stop_source stopped;
    stopped.request_stop();
    EXPECT_FALSE(engine.scan(
        false, [](const QString&) {}, stopped.get_token()));

    fs::create_directories(scratch() / "projects");
    EXPECT_EQ(engine.addProjectFolders({scratch() / "projects", scratch() / "missing"}), 1);
    EXPECT_EQ(engine.addProjectFolders({scratch() / "projects"}), 0);
}

TEST_F(MonitorAIHealthEngine, SafeCleanLeavesARunningToolsItemsOutOfTheEstimateAndCountsThemInTheBanner)
{
    // Claude Code starts after the scan offered its cache: the review leaves that item out of its estimate
    // and says so, the run skips it, and the banner counts it among the skipped. The estimate, the banner's
    // data and the history's record are one figure.
    bv::test::writeSized(home() / ".cache/claude-cli-nodejs/a", 100'000);
    bv::test::writeSized(home() / ".cache/opencode/b", 50'000);
    bv::test::writeSized(home() / ".cache/opencode/c", 30'000);
    auto environment = this->environment();
    environment.system.procRoot = "/proc"; // the machine's processes, as the deletion service sees them
    environment.processes = nullptr;
    bv::AIHealthMonitor monitor(environment);
    const auto reviewed = monitor.findSafeCleanupCandidates({}, {}, {});
    ASSERT_EQ(reviewed.size(), 2u);

    const bv::test::StartedAs claude("claude");
    ASSERT_TRUE(claude.isRunning());
    bv::CleanupReviewView review(bv::aihealthmessages::safeCleanupPreviewItems(reviewed), true, false,
                                 std::nullopt, {});
    QSignalSpy measured(&review, &bv::CleanupReviewView::measurementsLoaded);
    review.show();
    ASSERT_TRUE(bv::test::waitUntil([&] { return measured.count() > 0; }, 20'000));
    const std::int64_t opencode =
        *bv::test::duBytes(home() / ".cache/opencode/b") + *bv::test::duBytes(home() / ".cache/opencode/c");
    EXPECT_EQ(review.rows().skippedRowCount(), 1);
    EXPECT_EQ(review.rows().estimatedFreedBytes(), opencode);
    EXPECT_EQ(review.findChild<QLabel*>("subtitle")->text(),
              "2 items · " + bv::formatByteCount(opencode) +
                  " estimated data · 1 item left out while their applications run");

    const auto tally = monitor.performSafeCleanup(reviewed, {}, {});
    EXPECT_EQ(tally.skippedTools, std::set<bv::AIToolKind>{bv::AIToolKind::claudeCode});
    EXPECT_EQ(tally.leftOutCount, 1);
    EXPECT_EQ(tally.movedCount, 1);
    EXPECT_EQ(tally.movedBytes, opencode);
    ASSERT_EQ(tally.operations.size(), 1u);
    bv::CleanupResultBanner banner(tally.operations);
    banner.setLeftOutCount(tally.leftOutCount);
    EXPECT_EQ(banner.findChild<QLabel*>("headline")->text(), "2 items moved to Trash · 1 skipped or failed");
    EXPECT_EQ(bv::CleanupSummary::of(tally.operations).processedBytes, opencode);
    const auto history = bv::CleanupHistoryStore::shared().loadOperations();
    ASSERT_FALSE(history.empty());
    EXPECT_EQ(history.front().processedBytes(), opencode);
    EXPECT_TRUE(fs::exists(home() / ".cache/claude-cli-nodejs/a"));
}

TEST_F(MonitorAIHealthEngine, SafeCleanCountsAToolRunningAtTheScanAsOneThatStartedAfterIt)
{
    // Claude Code ran when the scan looked: its cache is held back. The review lists it among the items
    // left out, as it does for a tool started after the scan, though nothing of it runs now; the run never
    // receives it.
    bv::test::writeSized(home() / ".cache/claude-cli-nodejs/a", 100'000);
    bv::test::writeSized(home() / ".cache/opencode/b", 50'000);
    bv::AIHealthMonitor monitor(environment());
    bv::AIHealthReport report;
    report.cleanupCandidates = monitor.findSafeCleanupCandidates({bv::AIToolKind::claudeCode}, {}, {});
    ASSERT_EQ(report.cleanupCandidates.size(), 2u);
    std::vector<bv::AICleanupCandidate> heldBack;
    for (const auto& candidate : report.cleanupCandidates) {
        if (candidate.isBlockedByRunningTool)
            heldBack.push_back(candidate);
    }
    ASSERT_EQ(heldBack.size(), 1u);
    const auto reviewed = report.safeCleanupCandidates();

    bv::CleanupReviewView review(bv::aihealthmessages::safeCleanupPreviewItems(reviewed, heldBack), true,
                                 false, std::nullopt, {});
    QSignalSpy measured(&review, &bv::CleanupReviewView::measurementsLoaded);
    review.show();
    ASSERT_TRUE(bv::test::waitUntil([&] { return measured.count() > 0; }, 20'000));
    const std::int64_t opencode = *bv::test::duBytes(home() / ".cache/opencode/b");
    EXPECT_EQ(review.rows().skippedRowCount(), 1);
    EXPECT_EQ(review.rows().estimatedFreedBytes(), opencode);
    EXPECT_EQ(report.safeCleanupSize(), opencode);
    EXPECT_EQ(review.findChild<QLabel*>("subtitle")->text(),
              "2 items · " + bv::formatByteCount(opencode) +
                  " estimated data · 1 item left out while their applications run");
    bool noted = false;
    for (int row = 0; row < review.rows().rowCount(); ++row) {
        const auto index = review.rows().index(row);
        if (review.rows().isSkipped(row)) {
            EXPECT_EQ(index.data(bv::CleanupReviewModel::NameRole).toString(), "claude-cli-nodejs");
            EXPECT_EQ(
                index.data(bv::CleanupReviewModel::NoteRole).toString(),
                "Claude Code was running when this was found; it is left out. Close Claude Code and scan "
                "again to include it.");
            noted = true;
        }
    }
    EXPECT_TRUE(noted);

    const auto tally = monitor.performSafeCleanup(reviewed, {}, {});
    EXPECT_EQ(tally.movedCount, 1);
    EXPECT_TRUE(fs::exists(home() / ".cache/claude-cli-nodejs/a"));
}
