/*
 * Turns one scan's measurements into a list of health findings, each with a severity, category,
 * title, evidence and advice: the tracked AI tool locations, the running tool processes, the
 * machine snapshot and the session analysis. evaluateFindings checks them in a fixed order (disk,
 * memory, thermal state, drive health, process totals, each location, leftover editor data, then
 * session storage), and findings appear in that order. Limits are fixed byte counts in binary
 * units or fixed percentages. When no check adds anything, a single info finding says so, so the
 * list is never empty.
 */
#include "ai/model/PathText.h"
#include "ai/monitor/AIHealthMonitor.h"
#include "base/ByteCountFormatter.h"
#include "base/CountText.h"

#include <QLocale>
#include <array>

namespace brimvale {
namespace {

// Binary units: 5 * GiB is 5,368,709,120 bytes. MiB is 64-bit, so every product with it stays
// 64-bit and does not overflow int.
constexpr std::int64_t MiB = 1024 * 1024;
constexpr std::int64_t GiB = 1024 * MiB;

QString bytes(std::int64_t count)
{
    return formatByteCount(count);
}

// One decimal and a decimal point whatever the user's locale.
QString percent(double value)
{
    return QString::number(value, 'f', 1) + QLatin1Char('%');
}

QString grouped(std::int64_t count)
{
    return groupedCount(count);
}

// "N Codex and Claude session files use ", or "1 Codex and Claude session file uses ".
QString sessionFilesUse(std::int64_t count)
{
    return countText(count, QStringLiteral("Codex and Claude session file uses "),
                     QStringLiteral("Codex and Claude session files use "));
}

QString plain(std::int64_t count)
{
    return QString::number(count);
}

// Only a failing drive is a finding: "Not Supported" and other verdicts say nothing about its health.
bool isFailingDisk(const std::optional<QString>& status)
{
    return status && status->compare(QLatin1String("Failing"), Qt::CaseInsensitive) == 0;
}

} // namespace

std::vector<AIHealthFinding> AIHealthMonitor::evaluateFindings(const std::vector<AIArtifact>& artifacts,
                                                               const std::vector<AIProcessSample>& processes,
                                                               const SystemHealthSnapshot& system,
                                                               const AISessionAnalysis& sessions) const
{
    std::vector<AIHealthFinding> findings;
    // Appends one finding in call order. `related` is the location a finding points at;
    // machine-wide findings such as disk, memory and thermal state leave it empty.
    const auto add = [&findings](AIHealthSeverity severity, AIHealthFindingCategory category, QString title,
                                 QString evidence, QString recommendation,
                                 std::optional<std::filesystem::path> related = std::nullopt) {
        AIHealthFinding finding;
        finding.severity = severity;
        finding.category = category;
        finding.title = std::move(title);
        finding.evidence = std::move(evidence);
        finding.recommendation = std::move(recommendation);
        finding.relatedURL = std::move(related);
        findings.push_back(std::move(finding));
    };
    using S = AIHealthSeverity;
    using C = AIHealthFindingCategory;

    // Startup disk.
    if (system.diskTotal >= 1) {
        const std::int64_t available = system.diskAvailable;
        // The percentage of the volume still available. The diskTotal >= 1 test above keeps an
        // unknown capacity of 0 out of this division.
        const double share = static_cast<double>(available) / static_cast<double>(system.diskTotal) * 100.0;
        // Either limit alone is enough. 22 GiB free of 500 GiB is above 5 GiB but only 4.4 %, so
        // it is critical. The warning branch is reached only when both critical limits pass.
        if (available < 5 * GiB || share < 5.0)
            add(S::critical, C::storage, QStringLiteral("The computer’s disk is critically low on space"),
                QStringLiteral("Only ") + bytes(available) + QStringLiteral(" (") + percent(share) +
                    QStringLiteral(") remains available."),
                QStringLiteral(
                    "Free space before running large agent tasks. Low free space can cause swap growth, "
                    "failed builds, and application instability."));
        else if (available < 20 * GiB || share < 15.0)
            add(S::warning, C::storage, QStringLiteral("The computer’s disk space is running low"),
                bytes(available) + QStringLiteral(" (") + percent(share) +
                    QStringLiteral(") remains available."),
                QStringLiteral(
                    "Review large AI session data, caches, build outputs, and other cleanable files."));
    }

    // Memory: no reading says nothing.
    if (const auto free = system.memoryAvailablePercentage) {
        // One evidence text serves both severities. Bounds are inclusive: exactly 10.0 % is
        // critical and exactly 25.0 % is a warning.
        const QString evidence = QStringLiteral("The system reports approximately ") + percent(*free) +
                                 QStringLiteral(" memory available.");
        if (*free <= 10.0)
            add(S::critical, C::memory, QStringLiteral("Severe memory pressure detected"), evidence,
                QStringLiteral(
                    "Pause concurrent agent jobs and close memory-heavy tools to reduce swapping and "
                    "system stalls."));
        else if (*free <= 25.0)
            add(S::warning, C::memory, QStringLiteral("Elevated memory pressure detected"), evidence,
                QStringLiteral("Reduce parallel agent sessions or close unused development environments."));
    }

    // Thermal state.
    if (system.thermalState == QLatin1String("Serious") || system.thermalState == QLatin1String("Critical")) {
        // Lowercased for the sentences, so "Serious" gives the title "Thermal state is serious".
        // The comparisons above are exact and case-sensitive.
        const QString state = system.thermalState.toLower();
        add(system.thermalState == QLatin1String("Critical") ? S::critical : S::warning, C::device,
            QStringLiteral("Thermal state is ") + state,
            QStringLiteral("The system is reporting a ") + state + QStringLiteral(" thermal condition."),
            QStringLiteral("Pause CPU-heavy agent tasks and allow the computer to cool before continuing."));
    }

    // Drive health.
    if (isFailingDisk(system.smartStatus))
        add(S::critical, C::device, QStringLiteral("Disk health needs attention"),
            QStringLiteral("The system disk reports SMART status: ") + *system.smartStatus + QLatin1Char('.'),
            QStringLiteral("Back up important data and review the disk in the Disks utility."));

    // Process memory and processor use.
    std::int64_t resident = 0;
    // Totals over every sampled process. CPU percentages are added per process, so the sum can
    // pass 100 when several cores are busy.
    double cpu = 0;
    for (const auto& process : processes) {
        resident += process.residentMemory;
        cpu += process.cpuPercentage;
    }
    // Used only to choose singular or plural wording in the evidence.
    const auto processCount = static_cast<std::int64_t>(processes.size());
    // Built before any limit is tested, and used only if one of the two memory findings is added.
    const QString memoryEvidence =
        countText(processCount, QStringLiteral("recognized AI coding tool process"),
                  QStringLiteral("recognized AI coding tool processes")) +
        countNoun(processCount, QStringLiteral(" uses "), QStringLiteral(" use ")) + bytes(resident) +
        QStringLiteral(" in total.");
    // Inclusive: exactly 4 GiB resident is already a warning, and 8 GiB is critical.
    if (resident >= 8 * GiB)
        add(S::critical, C::process, QStringLiteral("AI tools are using very high memory"), memoryEvidence,
            QStringLiteral("Stop unneeded agent sessions and avoid starting additional parallel jobs."));
    else if (resident >= 4 * GiB)
        add(S::warning, C::process, QStringLiteral("AI tools are using substantial memory"), memoryEvidence,
            QStringLiteral(
                "Review active sessions and close idle helpers if the computer becomes unresponsive."));
    // The cast drops the fraction, so a total of 499.9 shows as "499%" while the test below, on
    // the full value, makes it a warning.
    const QString cpuEvidence = QStringLiteral("Combined AI coding tool CPU usage is ") +
                                plain(static_cast<std::int64_t>(cpu)) + QStringLiteral("% across all cores.");
    if (cpu >= 500.0)
        add(S::critical, C::process, QStringLiteral("AI tools are saturating CPU resources"), cpuEvidence,
            QStringLiteral("Pause parallel tasks to reduce heat, power use, and system contention."));
    else if (cpu >= 200.0)
        add(S::warning, C::process, QStringLiteral("AI tools are using high CPU"), cpuEvidence,
            QStringLiteral("Review active agent jobs if this usage persists."));

    // Each measured place.
    for (const auto& artifact : artifacts) {
        // Each location is checked on its own, so one location can add an unreadable, a truncated,
        // a size and a growth finding in the same scan.
        const QString path = pathText(artifact.url);
        const QString name = displayName(artifact.tool);
        if (!artifact.isReadable)
            add(S::info, C::storage,
                QStringLiteral("Some ") + name + QStringLiteral(" data could not be fully inspected"),
                QStringLiteral("Metadata access was limited for ") + path + QLatin1Char('.'),
                QStringLiteral(
                    "Check the folder's permissions only if you want this location included in health "
                    "scans."),
                artifact.url);
        // A truncated walk is a warning even though the size tests below still use artifact.size
        // as measured.
        if (artifact.wasTruncated)
            add(S::warning, C::storage, QStringLiteral("Very large ") + name + QStringLiteral(" file tree"),
                QStringLiteral("The metadata scan reached its ") + grouped(measuredEntryLimit) +
                    QStringLiteral("-entry safety limit at ") + path + QLatin1Char('.'),
                QStringLiteral(
                    "The allocated size is complete, but the file count and newest timestamp are sampled. "
                    "Review the location manually for deeper detail."),
                artifact.url);
        const QString sizeEvidence =
            path + QStringLiteral(" uses ") + bytes(artifact.size) + QLatin1Char('.');
        // 15 GiB or more is critical, and 5 GiB up to that is a warning; a smaller location adds
        // no size finding.
        if (artifact.size >= 15 * GiB)
            add(S::critical, C::storage, name + QStringLiteral(" data is consuming excessive space"),
                sizeEvidence,
                QStringLiteral("Inspect old sessions, logs, and caches before deleting anything. Preserve "
                               "configuration and active workspace state."),
                artifact.url);
        else if (artifact.size >= 5 * GiB)
            add(S::warning, C::storage, QStringLiteral("Large ") + name + QStringLiteral(" data footprint"),
                sizeEvidence, QStringLiteral("Review old sessions and caches if storage is constrained."),
                artifact.url);
        // growth() gives no value when there is nothing to compare. The previous size must be at
        // least one byte so the ratio's division is defined, which means a location that was empty
        // at the last scan never reports growth.
        if (const auto change = artifact.growth(); change && *artifact.previousSize >= 1) {
            const std::int64_t growth = *change;
            const double ratio =
                static_cast<double>(growth) / static_cast<double>(*artifact.previousSize) * 100.0;
            // Both limits must hold. Growing from 1 GiB to 1.6 GiB (600 MiB, 58.6 %) is a warning,
            // and from 10 GiB to 13 GiB (3 GiB, 30 %) raises nothing. Any growth that qualifies
            // and reaches 2 GiB is critical.
            if (growth >= 512 * MiB && ratio >= 50.0)
                add(growth >= 2 * GiB ? S::critical : S::warning, C::artifactGrowth,
                    QStringLiteral("Rapid ") + name + QStringLiteral(" data growth"),
                    lastComponentText(artifact.url) + QStringLiteral(" grew by ") + bytes(growth) +
                        QStringLiteral(" (") + percent(ratio) + QStringLiteral(") since the previous scan."),
                    QStringLiteral(
                        "Confirm that an active task is producing this data. Investigate runaway logs, "
                        "repeated snapshots, or build artifacts."),
                    artifact.url);
        }
    }

    // Data of editors that are gone.
    for (const auto tool : {AIToolKind::cursor, AIToolKind::windsurf, AIToolKind::zed, AIToolKind::kiro}) {
        // What the editor left: places with something inside. A folder that a clean-up emptied (or
        // whose one data root moved away) is no residue.
        std::vector<const AIArtifact*> owned;
        // Only locations where holdsSomething() is true are collected. An editor whose locations
        // are all empty is skipped by the empty check that follows.
        for (const auto& artifact : artifacts) {
            if (artifact.tool == tool && artifact.holdsSomething())
                owned.push_back(&artifact);
        }
        if (owned.empty())
            continue;
        // A running process of the editor skips it, and so does an installed app below. Residue is
        // reported only for an editor that neither runs nor is installed.
        if (std::any_of(processes.begin(), processes.end(), [tool](const auto& p) { return p.tool == tool; }))
            continue;
        // isAppInstalled is asked only after the cheaper checks above did not skip the editor.
        if (isAppInstalled(tool).installed)
            continue;
        // Each place by its size on disk, as the inventory lists it.
        std::int64_t total = 0;
        // Starts at the first location. The strict > keeps the earliest of equally large ones, and
        // the finding points at this largest location.
        const AIArtifact* largest = owned.front();
        for (const auto* artifact : owned) {
            total += artifact->size;
            if (artifact->size > largest->size)
                largest = artifact;
        }
        const QString name = displayName(tool);
        // A total of 1 GiB or more across the editor's locations is a warning, and less is info.
        // Kiro gets its own advice, whose text says Kiro CLI may still use the files.
        add(total >= GiB ? S::warning : S::info, C::storage,
            name + QStringLiteral(" residue remains without an installed app"),
            countText(static_cast<std::int64_t>(owned.size()), QStringLiteral("known location uses "),
                      QStringLiteral("known locations use ")) +
                bytes(total) + QStringLiteral(", but no ") + name +
                QStringLiteral(" installation was found."),
            tool == AIToolKind::kiro
                ? QStringLiteral(
                      "Use Safe Clean for re-creatable caches and logs. Kiro CLI may still use these files, "
                      "so review the remaining data manually.")
                : QStringLiteral("Review the Full Clean candidate to remove this orphaned editor's settings, "
                                 "extensions, "
                                 "sessions, and backups, or use Safe Clean for caches and logs only."),
            largest->url);
    }

    // Sessions.
    std::int64_t sessionBytes = 0;
    // Counts and sizes every record the analysis visits; these totals feed the two storage
    // findings below.
    std::int64_t sessionCount = 0;
    sessions.forEachSession([&](const AISessionRecord& session) {
        sessionBytes += session.size;
        ++sessionCount;
    });
    // At most one of the two fires: 20 GiB or more is critical, and 5 GiB up to that is a warning.
    // Only the critical evidence also counts the mapped projects.
    if (sessionBytes >= 20 * GiB)
        add(S::critical, C::sessionStorage, QStringLiteral("AI session storage is consuming excessive space"),
            sessionFilesUse(sessionCount) + bytes(sessionBytes) + QStringLiteral(" across ") +
                countText(static_cast<std::int64_t>(sessions.projects.size()),
                          QStringLiteral("mapped project."), QStringLiteral("mapped projects.")),
            QStringLiteral(
                "Open AI Sessions to identify the projects, main sessions, and sub-agents responsible. "
                "Sessions are never selected by Safe Clean or Full Clean."));
    else if (sessionBytes >= 5 * GiB)
        add(S::warning, C::sessionStorage, QStringLiteral("Large AI session history detected"),
            sessionFilesUse(sessionCount) + bytes(sessionBytes) + QLatin1Char('.'),
            QStringLiteral(
                "Review AI Sessions by project and inspect old or oversized records before removing "
                "anything."));

    if (!sessions.projects.empty()) {
        // Only the first project of sessions.projects is examined, by its total size; later
        // projects in the list are not checked here.
        const auto& top = sessions.projects.front();
        const std::int64_t total = top.totalSize();
        // 2 GiB or more is a warning and 10 GiB or more is critical. The evidence also says how
        // many of the project's sessions are sub-agent or workflow records.
        if (total >= 2 * GiB)
            add(total >= 10 * GiB ? S::critical : S::warning, C::sessionStorage,
                QStringLiteral("One project dominates AI session storage"),
                top.displayName() + QStringLiteral(" accounts for ") + bytes(total) +
                    QStringLiteral(" across ") +
                    countText(static_cast<std::int64_t>(top.sessions.size()), QStringLiteral("session; "),
                              QStringLiteral("sessions; ")) +
                    groupedCount(top.agentSessionCount()) +
                    countNoun(top.agentSessionCount(), QStringLiteral(" is a sub-agent or workflow record."),
                              QStringLiteral(" are sub-agent or workflow records.")),
                QStringLiteral(
                    "Expand this project in AI Sessions and review its largest main and child sessions "
                    "first."),
                top.projectURL);
    }

    // Tested only when a largest session exists. 256 MiB up to 1 GiB is a warning, and 1 GiB or
    // more is critical; a session with no project is described as "an unmapped project".
    if (const auto largest = sessions.largestSession(); largest && largest->size >= 256 * MiB)
        add(largest->size >= GiB ? S::critical : S::warning, C::sessionStorage,
            QStringLiteral("Oversized ") + displayName(largest->tool) + QStringLiteral(" session detected"),
            largest->displayTitle() + QStringLiteral(" uses ") + bytes(largest->size) +
                QStringLiteral(" in ") +
                (largest->projectURL ? lastComponentText(*largest->projectURL)
                                     : QStringLiteral("an unmapped project")) +
                QLatin1Char('.'),
            QStringLiteral(
                "Reveal the session in the file manager and confirm it is no longer needed before taking "
                "any manual action."),
            largest->fileURL);

    // Same limits as the project check (2 GiB warning, 10 GiB critical), but with no related
    // location to point at.
    if (const std::int64_t archived = sessions.archivedSize(); archived >= 2 * GiB)
        add(archived >= 10 * GiB ? S::critical : S::warning, C::sessionStorage,
            QStringLiteral("Archived Codex sessions retain substantial disk space"),
            QStringLiteral("Archived session files use ") + bytes(archived) + QLatin1Char('.'),
            QStringLiteral("Review archived records separately in AI Sessions. Brimvale will not remove them "
                           "automatically."));

    const std::int64_t agents = sessions.agentSessionCount();
    const std::int64_t agentBytes = sessions.agentSessionSize();
    // Both conditions are needed: 50 records using 1.5 GiB raise nothing, and neither do 5 records
    // using 20 GiB.
    if (agents >= 10 && agentBytes >= 2 * GiB)
        add(agentBytes >= 10 * GiB ? S::critical : S::warning, C::sessionStorage,
            QStringLiteral("Parallel agents created a large session footprint"),
            groupedCount(agents) + QStringLiteral(" sub-agent, sidechain, and workflow records use ") +
                bytes(agentBytes) + QLatin1Char('.'),
            QStringLiteral(
                "Review parent-child session groups and reduce unnecessary agent fan-out when repeated "
                "context is producing runaway storage."));

    // Runs only if no check added anything, including info findings such as an unreadable
    // location, so the returned list always has at least one entry.
    if (findings.empty())
        add(S::info, C::device, QStringLiteral("No immediate AI tool health anomalies detected"),
            QStringLiteral(
                "Disk, memory, known AI coding tool locations, and active processes are within the "
                "configured thresholds."),
            QStringLiteral(
                "Run another scan after long or highly parallel agent sessions to detect growth over "
                "time."));
    return findings;
}

} // namespace brimvale
