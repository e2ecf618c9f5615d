/*
 * Checks the pure text-and-colour helpers behind the AI health overview: the status headline and
 * summary chosen from a report's findings, the severity symbols and tints, the growth, CPU and
 * percentage strings, the seven metric cards and the rows of the list cards. Each test builds a
 * report by hand or from the shared overview fixture and compares the helpers' output with literal
 * strings, formatted byte counts or system colours, so no widget or event loop is involved. The
 * two helpers in the anonymous namespace give the smallest report and finding that the cases then
 * vary.
 */
#include "ai/ui/AIHealthOverviewContent.h"

#include "AIHealthFixtures.h"
#include "ai/ui/AIHealthFormat.h"
#include "ai/ui/AIHealthLook.h"
#include "base/ByteCountFormatter.h"
#include "widgets/TextStyle.h"

#include <gtest/gtest.h>

namespace bv = brimvale;
namespace overview = brimvale::aihealthoverview;
using bv::AIHealthSeverity;

namespace {

// Two to the 30th bytes, so memory and session sizes read as whole GiB: 16 GiB of memory at 25 %
// available is exactly 4 GiB.
constexpr std::int64_t gibibyte = std::int64_t{1} << 30;

// Sets disk total and available and fills memory with fixed values (1000 bytes, 50 %), so disk
// cases differ only in the two disk figures.
bv::AIHealthReport systemReport(std::int64_t total, std::int64_t available)
{
    bv::AIHealthReport report;
    report.system.diskTotal = total;
    report.system.diskAvailable = available;
    report.system.physicalMemory = 1000;
    report.system.memoryAvailablePercentage = 50;
    return report;
}

// A finding with only its severity set; every other field keeps its default.
bv::AIHealthFinding finding(AIHealthSeverity severity)
{
    bv::AIHealthFinding value;
    value.severity = severity;
    return value;
}

} // namespace

TEST(AIHealthOverviewContent, HeadlineAndSummaryFollowTheFindings)
{
    // One row of the table: the severities of the findings and the headline and summary they must
    // produce.
    struct Case
    {
        std::vector<AIHealthSeverity> findings;
        QString headline;
        QString summary;
    };
    const QString stable = "No configured thresholds were exceeded during this scan.";
    // Info findings count as neither warnings nor criticals, so an info-only report reads as
    // stable; with one critical among three warnings the summary speaks only of the critical
    // issue.
    const std::vector<Case> cases = {
        {{}, "AI tool health looks stable", stable},
        {{AIHealthSeverity::info, AIHealthSeverity::info}, "AI tool health looks stable", stable},
        {{AIHealthSeverity::warning, AIHealthSeverity::warning},
         "Potential AI tool health issues found",
         "Review 2 warnings before starting heavy parallel agent work."},
        {{AIHealthSeverity::critical, AIHealthSeverity::warning, AIHealthSeverity::warning,
          AIHealthSeverity::warning},
         "Immediate attention recommended",
         "1 critical issue may affect disk or system stability."},
    };
    for (const auto& c : cases) {
        bv::AIHealthReport report;
        for (const auto severity : c.findings)
            report.findings.push_back(finding(severity));
        // Labels a failure with the expected headline; the two stable cases share one label.
        SCOPED_TRACE(c.headline.toStdString());
        // The headline takes only the highest severity and the summary only the two counts, so
        // both are fed through the report's own accessors.
        EXPECT_EQ(overview::statusHeadline(report.highestSeverity()), c.headline);
        EXPECT_EQ(overview::statusSummary(report.criticalCount(), report.warningCount()), c.summary);
    }
    // Counts group their digits; one is singular.
    EXPECT_EQ(overview::statusSummary(12345, 0),
              "12,345 critical issues may affect disk or system stability.");
    // A count of one takes the singular noun, here "warning".
    EXPECT_EQ(overview::statusSummary(0, 1), "Review 1 warning before starting heavy parallel agent work.");
}

// Each of the three severities maps to its own symbol name and system tint.
TEST(AIHealthOverviewContent, SeverityLook)
{
    EXPECT_EQ(bv::aihealthlook::severitySymbolName(AIHealthSeverity::info), "info.circle.fill");
    EXPECT_EQ(bv::aihealthlook::severitySymbolName(AIHealthSeverity::warning),
              "exclamationmark.triangle.fill");
    EXPECT_EQ(bv::aihealthlook::severitySymbolName(AIHealthSeverity::critical),
              "exclamationmark.octagon.fill");
    EXPECT_EQ(bv::aihealthlook::severityTint(AIHealthSeverity::info), bv::systemBlue());
    EXPECT_EQ(bv::aihealthlook::severityTint(AIHealthSeverity::warning), bv::systemOrange());
    EXPECT_EQ(bv::aihealthlook::severityTint(AIHealthSeverity::critical), bv::systemRed());
}

TEST(AIHealthOverviewContent, FormatsOfRowsAndOverlays)
{
    namespace format = bv::aihealthformat;
    // Growth: a sign, the size of the difference, or nothing.
    EXPECT_EQ(format::sizeChangeText(100, std::nullopt), std::nullopt);
    // No earlier size, or an unchanged size, yields no text at all rather than "+0".
    EXPECT_EQ(format::sizeChangeText(100, 100), std::nullopt);
    // 4,000,000 now against 2,000,000 before: a difference of 2,000,000 bytes, shown with a plus
    // sign and flagged as growth.
    const auto grew = format::sizeChangeText(4'000'000, 2'000'000);
    ASSERT_TRUE(grew);
    EXPECT_EQ(grew->text, "+" + bv::formatByteCount(2'000'000) + " since last scan");
    EXPECT_TRUE(grew->grew);
    const auto shrank = format::sizeChangeText(2'000'000, 4'000'000);
    ASSERT_TRUE(shrank);
    // A shrink is written with the Unicode minus sign U+2212, not an ASCII hyphen.
    EXPECT_EQ(shrank->text, QStringLiteral("\u2212") + bv::formatByteCount(2'000'000) + " since last scan");
    EXPECT_FALSE(shrank->grew);

    // CPU keeps one decimal place: 123.45 is shown as 123.5.
    EXPECT_EQ(format::cpuText(123.45), "123.5% CPU");
    // percentText takes a percentage, not a fraction, and keeps one decimal even for zero.
    EXPECT_EQ(format::percentText(0), "0.0%");
    // Cut toward zero, never below the whole number: 0.57 and 0.29 are a hair under it in binary.
    for (const auto& [fraction, text] :
         {std::pair{0.004, "0%"}, {0.29, "29%"}, {0.57, "57%"}, {0.999, "99%"}, {1.0, "100%"}})
        EXPECT_EQ(format::wholePercentText(fraction), text) << fraction;
}

TEST(AIHealthOverviewContent, MetricCardBoundaries)
{
    // Builds the cards for `report`, checks on each call that there are seven, and returns the one
    // at `index` (0 disk, 1 memory, 3 sessions, 5 drive health, 6 thermal).
    const auto card = [](const bv::AIHealthReport& report, std::size_t index) {
        const auto cards = overview::overviewCards(report);
        EXPECT_EQ(cards.size(), 7u);
        return cards.at(index);
    };
    const QColor red = bv::systemRed();
    const QColor orange = bv::systemOrange();
    const QColor green = bv::systemGreen();

    // Disk: 0 total, just under 5 %, exactly 5 %, exactly 15 %.
    struct DiskCase
    {
        std::int64_t total;
        std::int64_t available;
        QString detail;
        QColor tint;
    };
    // Detail is available over total with one decimal. 499 of 10,000 is 4.99 %, shown as "5.0%"
    // yet red, so the tint uses the unrounded share; exactly 500 is orange, so red lies strictly
    // below 5 %; 1,500 is exactly 15 % and already green. A zero total shows "0.0%" in red.
    for (const auto& c : std::vector<DiskCase>{{0, 0, "0.0%", red},
                                               {10'000, 499, "5.0%", red},
                                               {10'000, 500, "5.0%", orange},
                                               {10'000, 1'500, "15.0%", green}}) {
        SCOPED_TRACE(c.available);
        const auto disk = card(systemReport(c.total, c.available), 0);
        EXPECT_EQ(disk.title, "Disk Available");
        EXPECT_EQ(disk.value, bv::formatByteCount(c.available));
        EXPECT_EQ(disk.detail, c.detail);
        EXPECT_EQ(disk.tint, c.tint);
    }

    // Memory: exactly 10 % red, exactly 25 % orange, above green; no reading is no alarm.
    auto report = systemReport(100, 50);
    // 16 GiB of memory, so the card's byte value can be checked against a known product.
    report.system.physicalMemory = 16 * gibibyte;
    // Exactly 10 % is still red and exactly 25 % still orange; only values above 25 % turn green.
    for (const auto& [percentage, tint] :
         std::vector<std::pair<double, QColor>>{{10.0, red}, {25.0, orange}, {25.1, green}}) {
        report.system.memoryAvailablePercentage = percentage;
        const auto memory = card(report, 1);
        EXPECT_EQ(memory.tint, tint) << percentage;
        EXPECT_EQ(memory.detail, bv::aihealthformat::percentText(percentage));
    }
    report.system.memoryAvailablePercentage = 25.0;
    // The value is memory times the available share: 16 GiB at 25 % gives 4 GiB.
    EXPECT_EQ(card(report, 1).value, bv::formatByteCount(4 * gibibyte));
    // With no reading the value says "Unavailable" and the tint is orange.
    report.system.memoryAvailablePercentage.reset();
    EXPECT_EQ(card(report, 1).value, "Unavailable");
    EXPECT_EQ(card(report, 1).tint, orange);

    // Sessions: exactly 5 GiB is orange, a byte less blue; the detail counts project groups only.
    bv::AISessionRecord session;
    // One byte under 5 GiB in a single project stays blue.
    session.size = 5 * gibibyte - 1;
    bv::AISessionProjectSummary project;
    project.projectURL = "/h/dev/a";
    project.sessions = {session};
    report.sessionAnalysis.projects = {project};
    EXPECT_EQ(card(report, 3).tint, bv::systemBlue());
    // The project's own copy grows to 4 GiB; the local `session` is then reused as a 1 GiB
    // unmapped session, so the total is exactly 5 GiB.
    report.sessionAnalysis.projects[0].sessions[0].size = 4 * gibibyte;
    session.size = gibibyte;
    report.sessionAnalysis.unmappedSessions = {session};
    const auto sessions = card(report, 3);
    EXPECT_EQ(sessions.tint, orange);
    EXPECT_EQ(sessions.value, bv::formatByteCount(5 * gibibyte));
    // The file count includes the unmapped session (2 files), the project count does not (1
    // project).
    EXPECT_EQ(sessions.detail, QStringLiteral("2 files \u2022 1 project"));

    // Drive health: absent, "Verified", anything else.
    report.system.smartStatus.reset();
    EXPECT_EQ(card(report, 5).value, "Unavailable");
    EXPECT_EQ(card(report, 5).tint, orange);
    report.system.smartStatus = QStringLiteral("Verified");
    EXPECT_EQ(card(report, 5).tint, green);
    report.system.smartStatus = QStringLiteral("Failing");
    EXPECT_EQ(card(report, 5).value, "Failing");
    EXPECT_EQ(card(report, 5).tint, orange);

    // Thermal states.
    for (const auto& [state, tint] : std::vector<std::pair<QString, QColor>>{
             {"Nominal", green}, {"Unknown", green}, {"Fair", orange}, {"Serious", red}, {"Critical", red}}) {
        // "Nominal" and "Unknown" are green, "Fair" orange, "Serious" and "Critical" red; the
        // value is the state as written and the detail never changes.
        report.system.thermalState = state;
        const auto thermal = card(report, 6);
        EXPECT_EQ(thermal.value, state);
        EXPECT_EQ(thermal.detail, "Reported by the system");
        EXPECT_EQ(thermal.tint, tint) << state.toStdString();
    }
}

TEST(AIHealthOverviewContent, RowsOfTheListCards)
{
    // A fixed US English locale so grouped counts read "12,345" whatever the machine's locale.
    const QLocale english(QLocale::English, QLocale::UnitedStates);
    const auto report = bv::test::aifixtures::overviewReport("/home/tester");

    // The indices follow the fixture's order: candidate 0 can go to the Trash, candidate 1 waits
    // for its tool to close.
    const auto ready = overview::safeCleanupCandidateRow(report.cleanupCandidates[0]);
    EXPECT_EQ(ready.symbol, "archivebox");
    EXPECT_EQ(ready.subFigure, "Ready for Trash");
    EXPECT_EQ(ready.subFigureColor, bv::systemGreen());
    const auto blocked = overview::safeCleanupCandidateRow(report.cleanupCandidates[1]);
    EXPECT_EQ(blocked.symbol, "lock.fill");
    EXPECT_EQ(blocked.subFigure, "Close tool to clean");
    // A blocked candidate still shows its size and can still be revealed; only its symbol, label
    // and tile tint change.
    EXPECT_EQ(blocked.tileTint, bv::systemOrange());
    EXPECT_EQ(blocked.figure, bv::formatByteCount(210'000'000)); // its size and reveal stay
    EXPECT_TRUE(blocked.revealPath);
    // A cache whose files keep names elsewhere shows what emptying it frees beside its size.
    auto linked = report.cleanupCandidates[0];
    // A size of 65,400,000 with 12,000 freed bytes: the figure puts both side by side, joined by "
    // · frees ".
    linked.size = 65'400'000;
    linked.freedBytes = 12'000;
    EXPECT_EQ(overview::safeCleanupCandidateRow(linked).figure,
              bv::formatByteCount(65'400'000) + QStringLiteral(" · frees ") + bv::formatByteCount(12'000));

    // The process figure uses the same CPU format, and the detail joins tool, PID and running time
    // as hours, minutes and seconds; a process row has no path to reveal.
    const auto process = overview::processRow(report.processes[0]);
    EXPECT_EQ(process.figure, "123.5% CPU");
    EXPECT_EQ(process.detail, QStringLiteral("Codex \u2022 PID 4242 \u2022 running 01:02:03"));
    EXPECT_FALSE(process.revealPath);

    // Artifact 0 grew, so its growth starts with "+" and is orange; artifact 1 holds a single file
    // (singular noun) with a green growth colour; artifact 2 has no growth text.
    const auto grown = overview::artifactRow(report.artifacts[0], english);
    EXPECT_EQ(grown.subFigure, "12,345 files");
    EXPECT_EQ(grown.growthColor, bv::systemOrange());
    EXPECT_TRUE(grown.growth.startsWith("+"));
    EXPECT_EQ(overview::artifactRow(report.artifacts[1], english).subFigure, "1 file");
    EXPECT_EQ(overview::artifactRow(report.artifacts[1], english).growthColor, bv::systemGreen());
    EXPECT_TRUE(overview::artifactRow(report.artifacts[2], english).growth.isEmpty());

    // An empty report still names both counts, with the plural "warnings" for zero.
    EXPECT_EQ(overview::findingsSubtitle(bv::AIHealthReport{}), "0 critical, 0 warnings");
    // Only the fixed start and the fixture's 2.5-second duration are compared; the time between
    // them depends on the scan time and locale.
    EXPECT_EQ(overview::footerText(report, english).left(15), "Scan completed ");
    EXPECT_TRUE(overview::footerText(report, english).endsWith(" in 2.5 seconds."));
}
