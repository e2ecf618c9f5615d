/*
 * Tests the health monitor's evaluateFindings, which turns scanned tool data, process samples, a
 * system snapshot and session analysis into titled findings with a severity. The helpers in the
 * anonymous namespace build minimal records, and the Inputs defaults trigger nothing, so each case
 * changes only the values it means to test. The first test walks the disk, memory, thermal, drive,
 * process, artifact and session thresholds from both sides. The other tests check wording under a
 * German default locale, the related locations, and when editor residue is reported. Each test
 * builds its monitor from the fixture's environment().
 */
#include "MonitorFixtures.h"

#include <QLocale>
#include <gtest/gtest.h>

namespace fs = std::filesystem;
namespace test = brimvale::test;
using Monitor = brimvale::AIHealthMonitor;
using brimvale::AIHealthFinding;
using brimvale::AIHealthSeverity;
using brimvale::AIToolKind;

namespace {

// Binary units, so 5 * GiB is 5,368,709,120 bytes; every size threshold in the cases is written in
// these units.
constexpr std::int64_t MiB = 1024 * 1024;
constexpr std::int64_t GiB = 1024 * MiB;

// Quiet inputs: nothing in them calls for a finding.
struct Inputs
{
    std::vector<brimvale::AIArtifact> artifacts;
    std::vector<brimvale::AIProcessSample> processes;
    // Cases that change only diskAvailable rely on this 1,000 GiB total; "4 GiB free of 1 TB"
    // depends on it.
    brimvale::SystemHealthSnapshot system{1'000 * GiB, 500 * GiB, 16 * GiB,
                                          60.0,        "Nominal", QString("Verified")};
    brimvale::AISessionAnalysis sessions;
};

// size and contentSize start equal; the residue test lowers contentSize to tell the size on disk
// from the bytes inside.
brimvale::AIArtifact artifact(AIToolKind tool, const char* path, std::int64_t size)
{
    brimvale::AIArtifact made;
    made.tool = tool;
    made.url = path;
    made.size = size;
    made.contentSize = size;
    return made;
}

// Only tool, CPU percentage and resident memory vary between cases; the other fields are fixed
// filler.
brimvale::AIProcessSample process(AIToolKind tool, std::int64_t memory, double cpu)
{
    return {1, tool, "p", cpu, memory, "00:01"};
}

// Every record shares one ID and path; defaults are a primary, unarchived session, so callers set
// role and archived only when a case needs them.
brimvale::AISessionRecord session(std::int64_t size,
                                  brimvale::AISessionRole role = brimvale::AISessionRole::primary,
                                  bool archived = false)
{
    brimvale::AISessionRecord made;
    made.sessionID = "0123456789";
    made.fileURL = "/h/s.jsonl";
    made.size = size;
    made.role = role;
    made.isArchived = archived;
    return made;
}

} // namespace

// Each case compares the whole title and severity list, so any extra finding fails the case, not
// just a missing one.
TEST_F(AIHealthMonitor, FindingsOverEveryThreshold)
{
    Monitor monitor(environment());
    // Reduces findings to title and severity pairs so this table ignores evidence and
    // recommendation texts.
    const auto titles = [&monitor](const Inputs& in) {
        std::vector<std::pair<std::string, AIHealthSeverity>> found;
        for (const auto& finding :
             monitor.evaluateFindings(in.artifacts, in.processes, in.system, in.sessions))
            found.emplace_back(finding.title.toStdString(), finding.severity);
        return found;
    };
    using S = AIHealthSeverity;
    using List = std::vector<std::pair<std::string, AIHealthSeverity>>;
    // With nothing to report the monitor still returns one info finding, not an empty list.
    const List quiet = {{"No immediate AI tool health anomalies detected", S::info}};
    // Starts from quiet defaults and applies one change, so each case isolates a single condition.
    const auto with = [](std::function<void(Inputs&)> change) {
        Inputs in;
        change(in);
        return in;
    };
    // Puts every size into one project at /w/big, the input the "dominates" finding looks at.
    const auto onePerProject = [](std::vector<std::int64_t> sizes,
                                  brimvale::AISessionRole role = brimvale::AISessionRole::primary) {
        brimvale::AISessionProjectSummary summary;
        summary.projectURL = "/w/big";
        for (auto size : sizes)
            summary.sessions.push_back(session(size, role));
        return summary;
    };
    struct Case
    {
        const char* name;
        Inputs in;
        List expected;
    };
    const Case cases[] = {
        {"quiet", Inputs{}, quiet},
        {"no disk figure", with([](Inputs& in) {
             // A zero total gives no disk finding, so zero is read as no reading rather than 0%
             // free.
             in.system.diskTotal = 0;
             in.system.diskAvailable = 0;
         }),
         quiet},
        {"5 GiB free",
         with([](Inputs& in) {
             in.system.diskAvailable = 5 * GiB;
             // 5 GiB * 100 / 40 makes a 12.5 GiB disk, 40% free; the warning must therefore come
             // from the absolute 5 GiB, not the percentage.
             in.system.diskTotal = 5 * GiB * 100 / 40;
         }),
         {{"The computer’s disk space is running low", S::warning}}},
        {"4 GiB free of 1 TB",
         with([](Inputs& in) { in.system.diskAvailable = 4 * GiB; }),
         {{"The computer’s disk is critically low on space", S::critical}}},
        {"30 GiB at 10 %",
         with([](Inputs& in) {
             // 30 GiB is plenty in bytes, but 10% free still warns, so the percentage rule works
             // on its own.
             in.system.diskAvailable = 30 * GiB;
             in.system.diskTotal = 300 * GiB;
         }),
         {{"The computer’s disk space is running low", S::warning}}},
        {"20 GiB at 50 %", with([](Inputs& in) {
             in.system.diskAvailable = 20 * GiB;
             in.system.diskTotal = 40 * GiB;
         }),
         quiet},
        {"15.0 %", with([](Inputs& in) {
             // 150 of 1,000 GiB is exactly 15.0% and stays quiet, while 149 GiB (14.9%) in the
             // next case warns: 15% is the warning edge.
             in.system.diskAvailable = 150 * GiB;
             in.system.diskTotal = 1000 * GiB;
         }),
         quiet},
        {"14.9 %",
         with([](Inputs& in) {
             in.system.diskAvailable = 149 * GiB;
             in.system.diskTotal = 1000 * GiB;
         }),
         {{"The computer’s disk space is running low", S::warning}}},
        {"4.9 %",
         with([](Inputs& in) {
             // 49 of 1,000 GiB is 4.9%, which turns the finding critical even though 49 GiB is far
             // above the absolute mark.
             in.system.diskAvailable = 49 * GiB;
             in.system.diskTotal = 1000 * GiB;
         }),
         {{"The computer’s disk is critically low on space", S::critical}}},
        {"memory 10.0",
         with([](Inputs& in) { in.system.memoryAvailablePercentage = 10.0; }),
         {{"Severe memory pressure detected", S::critical}}},
        {"memory 25.0",
         with([](Inputs& in) { in.system.memoryAvailablePercentage = 25.0; }),
         {{"Elevated memory pressure detected", S::warning}}},
        {"memory 25.1", with([](Inputs& in) { in.system.memoryAvailablePercentage = 25.1; }), quiet},
        {"no memory reading", with([](Inputs& in) { in.system.memoryAvailablePercentage.reset(); }), quiet},
        {"fair", with([](Inputs& in) { in.system.thermalState = "Fair"; }), quiet},
        {"serious",
         with([](Inputs& in) { in.system.thermalState = "Serious"; }),
         {{"Thermal state is serious", S::warning}}},
        {"critical heat",
         with([](Inputs& in) { in.system.thermalState = "Critical"; }),
         {{"Thermal state is critical", S::critical}}},
        {"verified any case", with([](Inputs& in) { in.system.smartStatus = "VERIFIED"; }), quiet},
        {"not supported", with([](Inputs& in) { in.system.smartStatus = "Not Supported"; }), quiet},
        {"no drive status", with([](Inputs& in) { in.system.smartStatus.reset(); }), quiet},
        {"failing",
         with([](Inputs& in) { in.system.smartStatus = "Failing"; }),
         {{"Disk health needs attention", S::critical}}},
        {"4 GiB resident",
         with([](Inputs& in) { in.processes = {process(AIToolKind::codex, 4 * GiB, 0)}; }),
         {{"AI tools are using substantial memory", S::warning}}},
        {"8 GiB resident",
         with([](Inputs& in) {
             // Two 4 GiB processes add up to 8 GiB, which is critical, while one 4 GiB process
             // alone only warns: memory is summed across tools.
             in.processes = {process(AIToolKind::codex, 4 * GiB, 0), process(AIToolKind::zed, 4 * GiB, 0)};
         }),
         {{"AI tools are using very high memory", S::critical}}},
        {"CPU 200",
         with([](Inputs& in) { in.processes = {process(AIToolKind::codex, 1, 200.0)}; }),
         {{"AI tools are using high CPU", S::warning}}},
        {"CPU 500",
         with([](Inputs& in) {
             // CPU is summed too: 300 + 200 = 500 is critical, while 200 alone only warns.
             in.processes = {process(AIToolKind::codex, 1, 300.0), process(AIToolKind::codex, 1, 200.0)};
         }),
         {{"AI tools are saturating CPU resources", S::critical}}},
        {"5 GiB place",
         with([](Inputs& in) { in.artifacts = {artifact(AIToolKind::codex, "/h/.codex", 5 * GiB)}; }),
         {{"Large Codex data footprint", S::warning}}},
        {"15 GiB place",
         with([](Inputs& in) { in.artifacts = {artifact(AIToolKind::codex, "/h/.codex", 15 * GiB)}; }),
         {{"Codex data is consuming excessive space", S::critical}}},
        {"1 GiB to 1.5 GiB",
         with([](Inputs& in) {
             // 1 GiB to 1.5 GiB is 50% growth and warns; the 1.5 GiB size itself is below the
             // footprint warning.
             in.artifacts = {artifact(AIToolKind::codex, "/h/.codex", 3 * GiB / 2)};
             in.artifacts[0].previousSize = GiB;
         }),
         {{"Rapid Codex data growth", S::warning}}},
        {"3 GiB to 5 GiB",
         with([](Inputs& in) {
             // 3 GiB to 5 GiB is +2 GiB (66.7%) and critical, and the 5 GiB size adds a separate
             // footprint warning.
             in.artifacts = {artifact(AIToolKind::codex, "/h/.codex", 3 * GiB + 2 * GiB)};
             in.artifacts[0].previousSize = 3 * GiB;
         }),
         {{"Large Codex data footprint", S::warning}, {"Rapid Codex data growth", S::critical}}},
        {"growth from 0", with([](Inputs& in) {
             // With no previous size there is no growth finding, even though the folder went from
             // 0 to 1 GiB.
             in.artifacts = {artifact(AIToolKind::codex, "/h/.codex", GiB)};
             in.artifacts[0].previousSize = 0;
         }),
         quiet},
        {"sessions 5 GiB",
         with([](Inputs& in) {
             // 255 MiB plus the rest makes exactly 5 GiB in total; only the large session counts
             // as oversized, and at over 1 GiB it is critical.
             in.sessions.unmappedSessions = {session(255 * MiB), session(5 * GiB - 255 * MiB)};
         }),
         {{"Large AI session history detected", S::warning},
          {"Oversized Codex session detected", S::critical}}},
        {"sessions 20 GiB",
         with([](Inputs& in) {
             // 80 × (256 MiB − 1) + 80 bytes is exactly 20 GiB, with each session one byte under
             // the oversize mark, so only the critical storage finding appears and the 5 GiB
             // warning is not listed too.
             for (int i = 0; i < 80; ++i)
                 in.sessions.unmappedSessions.push_back(session(256 * MiB - 1));
             in.sessions.unmappedSessions.push_back(session(80));
         }),
         {{"AI session storage is consuming excessive space", S::critical}}},
        {"project 2 GiB",
         with([&](Inputs& in) {
             // GiB − 1 twice plus 2 bytes makes exactly 2 GiB in one project; each near-1 GiB
             // session is oversized but under 1 GiB, so only a warning.
             in.sessions.projects = {onePerProject({GiB - 1, GiB - 1, 2})};
         }),
         {{"One project dominates AI session storage", S::warning},
          {"Oversized Codex session detected", S::warning}}},
        {"project 10 GiB",
         with(
             [&](Inputs& in) { in.sessions.projects = {onePerProject(std::vector<std::int64_t>(10, GiB))}; }),
         {{"Large AI session history detected", S::warning},
          {"One project dominates AI session storage", S::critical},
          {"Oversized Codex session detected", S::critical}}},
        {"session 256 MiB",
         with([](Inputs& in) { in.sessions.unmappedSessions = {session(256 * MiB)}; }),
         {{"Oversized Codex session detected", S::warning}}},
        {"session 1 GiB",
         with([](Inputs& in) { in.sessions.unmappedSessions = {session(GiB)}; }),
         {{"Oversized Codex session detected", S::critical}}},
        {"archived 2 GiB",
         with([](Inputs& in) {
             // 8 × (256 MiB − 1) + 8 bytes is exactly 2 GiB archived, with no session reaching the
             // oversize mark.
             in.sessions.unmappedSessions = std::vector<brimvale::AISessionRecord>(
                 8, session(256 * MiB - 1, brimvale::AISessionRole::primary, true));
             in.sessions.unmappedSessions.push_back(session(8, brimvale::AISessionRole::primary, true));
         }),
         {{"Archived Codex sessions retain substantial disk space", S::warning}}},
        {"archived 10 GiB",
         with([](Inputs& in) {
             // 40 × 256 MiB is 10 GiB archived; each session sits exactly on the 256 MiB mark, so
             // the oversize finding is only a warning.
             in.sessions.unmappedSessions = std::vector<brimvale::AISessionRecord>(
                 40, session(256 * MiB, brimvale::AISessionRole::primary, true));
         }),
         {{"Large AI session history detected", S::warning},
          {"Oversized Codex session detected", S::warning},
          {"Archived Codex sessions retain substantial disk space", S::critical}}},
        {"fan-out",
         with([](Inputs& in) {
             // Ten subagent sessions of 205 MiB make 2,050 MiB, enough for the fan-out warning.
             in.sessions.unmappedSessions = std::vector<brimvale::AISessionRecord>(
                 10, session(205 * MiB, brimvale::AISessionRole::subagent));
         }),
         {{"Parallel agents created a large session footprint", S::warning}}},
        {"nine agents", with([](Inputs& in) {
             // Nine workflow sessions of 200 MiB (1,800 MiB) stay quiet, marking the other side of
             // the fan-out case.
             in.sessions.unmappedSessions = std::vector<brimvale::AISessionRecord>(
                 9, session(200 * MiB, brimvale::AISessionRole::workflow));
         }),
         quiet},
    };
    // The case name is streamed into each failure so the broken row can be found.
    for (const auto& c : cases)
        EXPECT_EQ(titles(c.in), c.expected) << c.name;
}

TEST_F(AIHealthMonitor, FindingTextsAndRelatedPlaces)
{
    Monitor monitor(environment());
    // German is the default only during evaluation, so the expected texts show which numbers
    // follow the locale (20.000, 13,96) and which do not (7.3%, 433.3%).
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    Inputs in;
    // 7.25 is expected to show as 7.3%, rounded to one decimal.
    in.system.memoryAvailablePercentage = 7.25;
    in.system.smartStatus = "Failing";
    in.artifacts = {artifact(AIToolKind::codex, "/h/.codex", 16 * GiB)};
    // An unreadable, truncated 16 GiB folder that grew from 3 GiB gives four findings about the
    // same place.
    in.artifacts[0].isReadable = false;
    in.artifacts[0].wasTruncated = true;
    in.artifacts[0].previousSize = 3 * GiB;
    // 499.99 stays below the 500 critical mark and is shown as 499%, cut off rather than rounded.
    in.processes = {process(AIToolKind::codex, 1, 499.99)};
    const auto findings = monitor.evaluateFindings(in.artifacts, in.processes, in.system, in.sessions);
    // Restored before the checks because the default locale is process-wide and would leak into
    // later tests.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    // Pointers into findings stay valid because the vector is not changed while the map is in use.
    std::map<QString, const AIHealthFinding*> byTitle;
    for (const auto& finding : findings)
        byTitle[finding.title] = &finding;
    // Memory, drive health and CPU give three findings and the artifact gives four more, so seven
    // in all.
    ASSERT_EQ(findings.size(), 7u);
    EXPECT_EQ(byTitle["Severe memory pressure detected"]->evidence,
              "The system reports approximately 7.3% memory available.");
    EXPECT_EQ(byTitle["Disk health needs attention"]->recommendation,
              "Back up important data and review the disk in the Disks utility.");
    EXPECT_EQ(byTitle["AI tools are using high CPU"]->evidence,
              "Combined AI coding tool CPU usage is 499% across all cores.");
    // The artifact's four findings, in this order, each pointing at it.
    EXPECT_EQ(findings[3].title, "Some Codex data could not be fully inspected");
    EXPECT_EQ(findings[3].recommendation,
              "Check the folder's permissions only if you want this location included in health scans.");
    EXPECT_EQ(findings[4].evidence, "The metadata scan reached its 20.000-entry safety limit at /h/.codex.");
    EXPECT_EQ(findings[5].title, "Codex data is consuming excessive space");
    EXPECT_EQ(findings[6].title, "Rapid Codex data growth");
    // 16 − 3 = 13 GiB is about 13.96 decimal GB with a German comma; 13 / 3 is 433.3%.
    EXPECT_EQ(findings[6].evidence, ".codex grew by 13,96 GB (433.3%) since the previous scan.");
    for (std::size_t i = 3; i < 7; ++i)
        EXPECT_EQ(findings[i].relatedURL, fs::path("/h/.codex"));
    // System findings carry no related location, unlike the artifact's four.
    EXPECT_FALSE(findings[0].relatedURL.has_value());
}

TEST_F(AIHealthMonitor, FindingTextsSpeakOfTheComputer)
{
    Monitor monitor(environment());
    Inputs in;
    in.system.thermalState = "Serious";
    in.processes = {process(AIToolKind::codex, 4 * GiB, 0)};
    std::map<QString, QString> recommendations;
    for (const auto& finding : monitor.evaluateFindings(in.artifacts, in.processes, in.system, in.sessions))
        recommendations[finding.title] = finding.recommendation;
    EXPECT_EQ(recommendations["Thermal state is serious"],
              "Pause CPU-heavy agent tasks and allow the computer to cool before continuing.");
    EXPECT_EQ(recommendations["AI tools are using substantial memory"],
              "Review active sessions and close idle helpers if the computer becomes unresponsive.");
}

// Residue is reported only when a tool's folders hold something and the tool is neither running
// nor installed.
TEST_F(AIHealthMonitor, EditorResidueOnlyWithoutARunningOrInstalledEditor)
{
    Monitor monitor(environment());
    Inputs in;
    in.artifacts = {artifact(AIToolKind::cursor, "/h/.cursor", 100),
                    artifact(AIToolKind::cursor, "/h/.config/Cursor", 300),
                    artifact(AIToolKind::kiro, "/h/.kiro", 0)};
    // The evidence counts 100 + 300 = 400 bytes, the size on disk, not the 60 bytes of content.
    in.artifacts[0].contentSize = 60; // its folders' own blocks make up the rest: the size on disk counts
    // A zero-byte folder still counts as residue when it holds a file.
    in.artifacts[2].fileCount = 1;    // one empty file is residue too
    // Emptied folders are none, whatever their own blocks: an emptied ".codeium", a Windsurf folder whose
    // folders hold nothing.
    in.artifacts.push_back(artifact(AIToolKind::windsurf, "/h/.codeium", 4'096));
    // With no content these folders are skipped; counting them would have made the Cursor total
    // 8,592 bytes.
    in.artifacts.back().contentSize = 0;
    in.artifacts.push_back(artifact(AIToolKind::cursor, "/h/.cache/Cursor", 8'192));
    in.artifacts.back().contentSize = 0;
    auto findings = monitor.evaluateFindings(in.artifacts, in.processes, in.system, in.sessions);
    ASSERT_EQ(findings.size(), 2u);
    EXPECT_EQ(findings[0].title, "Cursor residue remains without an installed app");
    EXPECT_EQ(findings[0].severity, AIHealthSeverity::info);
    EXPECT_EQ(findings[0].evidence, "2 known locations use 400 bytes, but no Cursor installation was found.");
    // The finding points at the 300-byte Cursor folder rather than the 100-byte one.
    EXPECT_EQ(findings[0].relatedURL, fs::path("/h/.config/Cursor"));
    EXPECT_TRUE(
        findings[1].recommendation.startsWith("Use Safe Clean for re-creatable caches and logs. Kiro CLI"));

    // A running Cursor process and an executable kiro in the scratch bin folder, which this
    // fixture's environment treats as an installation, together clear both residue findings.
    in.processes = {process(AIToolKind::cursor, 1, 0)};
    test::writeFile(scratch() / "bin/kiro", "#!/bin/sh\n");
    fs::permissions(scratch() / "bin/kiro", fs::perms::owner_all);
    findings = monitor.evaluateFindings(in.artifacts, in.processes, in.system, in.sessions);
    ASSERT_EQ(findings.size(), 1u);
    EXPECT_EQ(findings[0].title, "No immediate AI tool health anomalies detected");
}
