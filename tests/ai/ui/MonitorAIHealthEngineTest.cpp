#include "ai/ui/MonitorAIHealthEngine.h"

#include "../monitor/MonitorFixtures.h"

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
