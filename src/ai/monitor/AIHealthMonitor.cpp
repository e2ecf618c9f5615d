#include "ai/monitor/AIHealthMonitor.h"

#include "ai/model/LocalizedCompare.h"
#include "ai/model/PathText.h"
#include "ai/scanners/FileFacts.h"
#include "base/HomeDirectory.h"
#include "base/NormalizedSelection.h"
#include "base/WorkerPool.h"
#include "services/AIToolProcesses.h"

#include <QJsonObject>
#include <algorithm>
#include <condition_variable>
#include <future>
#include <map>
#include <sys/stat.h>

namespace brimvale {
namespace {

std::string standardizedText(const std::filesystem::path& path)
{
    return standardizedPath(path).native();
}

// Lets jobs that run side by side hand their progress texts on in the order of the jobs: job i speaks
// only after job i - 1 has spoken (or passed its turn). Jobs start in order, and each speaks before its
// work, so no job waits long.
class OrderedAnnouncer
{
public:
    explicit OrderedAnnouncer(const AIHealthMonitor::Progress& progress) : m_progress(progress) {}

    void announce(std::size_t index, const QString& text) { turn(index, &text); }
    void pass(std::size_t index) { turn(index, nullptr); }

private:
    void turn(std::size_t index, const QString* text)
    {
        std::unique_lock lock(m_mutex);
        m_turn.wait(lock, [&] { return m_next == index; });
        if (text && m_progress)
            m_progress(*text);
        ++m_next;
        m_turn.notify_all();
    }

    const AIHealthMonitor::Progress& m_progress;
    std::mutex m_mutex;
    std::condition_variable m_turn;
    std::size_t m_next = 0;
};

// Measures `count` places side by side on a small pool, announcing each with `textOf(index)` in index
// order before `measure(index)` runs (which gives nothing for a place that is not there). Nothing at all
// for the places not yet begun once `stop` fires.
template <typename Result = DirectoryMetrics>
std::vector<std::optional<Result>>
measureAnnouncedInOrder(std::size_t count, const AIHealthMonitor::Progress& progress,
                        const std::stop_token& stop, const std::function<QString(std::size_t)>& textOf,
                        const std::function<std::optional<Result>(std::size_t)>& measure)
{
    OrderedAnnouncer announcer(progress);
    std::vector<std::size_t> indexes(count);
    for (std::size_t i = 0; i < count; ++i)
        indexes[i] = i;
    WorkerPool pool;
    return pool.map(indexes, [&](std::size_t index) -> std::optional<Result> {
        if (stop.stop_requested()) {
            announcer.pass(index);
            return std::nullopt;
        }
        announcer.announce(index, textOf(index));
        return measure(index);
    });
}

// The Safe Clean places and Full Clean roots that lie inside the inventory place `location`, relative to it:
// measured in the same walk, they are not walked again when the candidates are looked for.
std::vector<std::string> placesInside(const std::string& location)
{
    std::vector<std::string> inside;
    const auto add = [&](const std::string& path) {
        if (path.size() > location.size() + 1 && path.starts_with(location) && path[location.size()] == '/')
            inside.push_back(path.substr(location.size() + 1));
    };
    for (const auto& row : aiSafeCleanLocations())
        add(row.relativePath);
    for (const auto& row : aiFullCleanLocations())
        add(row.relativePath);
    return inside;
}

} // namespace

AIHealthMonitor::Environment AIHealthMonitor::Environment::current()
{
    Environment environment;
    environment.home = realHomeDirectory();
    environment.system = SystemPlaces::current();
    environment.installation = InstallationPlaces::current(environment.home);
    environment.defaults = &UserDefaults::standard();
    environment.now = [] { return QDateTime::currentDateTimeUtc(); };
    return environment; // the measurer and the process sampler are the monitor's own: see the constructor
}

AIHealthMonitor::AIHealthMonitor(Environment environment)
    : m_environment(std::move(environment)),
      m_projectScanner(m_environment.defaults ? *m_environment.defaults : UserDefaults::standard())
{
    if (!m_environment.defaults)
        m_environment.defaults = &UserDefaults::standard();
    if (!m_environment.now)
        m_environment.now = [] { return QDateTime::currentDateTimeUtc(); };
    if (!m_environment.measure)
        m_environment.measure = [](const std::filesystem::path& place, const std::vector<std::string>& inside,
                                   std::stop_token stop) {
            return measurePlace(place, inside, std::move(stop));
        };
    if (!m_environment.processes)
        m_environment.processes = [places = m_environment.system](ProcessorShare share) {
            return processRecords(places, share);
        };
}

DirectoryMetrics AIHealthMonitor::measureDirectory(const std::filesystem::path& place,
                                                   std::stop_token stop) const
{
    return m_environment.measure(place, {}, std::move(stop)).metrics;
}

AIHealthMonitor::Baselines AIHealthMonitor::loadSizeBaselines() const
{
    Baselines baselines;
    const auto stored = m_environment.defaults->dictionaryValue(QString::fromLatin1(baselineKey));
    if (!stored)
        return baselines;
    for (auto entry = stored->begin(); entry != stored->end(); ++entry) {
        // A size no disk holds is a damaged value, not a baseline: growth measured against it would be
        // nonsense (or overflow).
        if (entry.value().isDouble() && isPlausibleSize(entry.value().toDouble()))
            baselines.insert(entry.key(), entry.value().toInteger());
    }
    return baselines;
}

void AIHealthMonitor::saveSizeBaselines(const std::vector<AIArtifact>& artifacts) const
{
    QJsonObject sizes;
    for (const auto& artifact : artifacts)
        sizes.insert(pathText(artifact.url), static_cast<qint64>(artifact.size));
    m_environment.defaults->setDictionary(QString::fromLatin1(baselineKey), sizes);
}

std::vector<AIArtifact> AIHealthMonitor::inventoryExtensions(const Baselines& baselines,
                                                             std::set<std::string>& inventoriedPaths,
                                                             const Progress& progress,
                                                             std::stop_token stop) const
{
    struct Found
    {
        AIToolKind tool;
        std::filesystem::path url;
    };
    std::vector<Found> found;
    const auto list = [&](const std::string& root, ExtensionFolder kind) {
        auto folder = standardizedPath(m_environment.home / root);
        // A folder linked elsewhere in the home folder (a dotfiles set-up) is listed where it lies.
        if (auto place = placeInsideHome(folder, m_environment.home))
            folder = std::move(*place);
        std::error_code error;
        const auto handle = DirectoryHandle::open(folder, error);
        if (error)
            return;
        for (const auto& name : handle.listNames(error, /*skipHidden=*/true)) {
            const auto tool = extensionTool(name, kind);
            if (!tool)
                continue;
            auto url = standardizedPath(folder / name);
            if (inventoriedPaths.insert(url.native()).second)
                found.push_back({*tool, std::move(url)});
        }
    };
    for (const auto& root : aiExtensionRoots()) {
        if (stop.stop_requested())
            return {};
        list(root, ExtensionFolder::installed);
    }
    for (const auto& root : aiExtensionStorageRoots()) {
        if (stop.stop_requested())
            return {};
        list(root, ExtensionFolder::storage);
    }
    const auto metrics = measureAnnouncedInOrder<DirectoryMetrics>(
        found.size(), progress, stop,
        [&found](std::size_t i) {
            return QStringLiteral("Inspecting ") + displayName(found[i].tool) +
                   QStringLiteral(" extension metadata");
        },
        [&](std::size_t i) { return std::optional(measureDirectory(found[i].url, stop)); });
    std::vector<AIArtifact> artifacts;
    for (std::size_t i = 0; i < found.size(); ++i) {
        if (!metrics[i])
            return artifacts; // cancelled
        if (metrics[i]->isReadable && !metrics[i]->holdsSomething())
            continue; // an empty extension folder: nothing of the tool's is there
        AIArtifact artifact{found[i].tool,          found[i].url,           AIArtifactKind::appData,
                            metrics[i]->size,       metrics[i]->fileCount,  metrics[i]->lastModified,
                            std::nullopt,           metrics[i]->isReadable, metrics[i]->wasTruncated,
                            metrics[i]->contentSize};
        if (const auto previous = baselines.constFind(pathText(artifact.url));
            previous != baselines.constEnd())
            artifact.previousSize = *previous;
        artifacts.push_back(std::move(artifact));
    }
    return artifacts;
}

SystemHealthSnapshot AIHealthMonitor::systemSnapshot() const
{
    return brimvale::systemSnapshot(m_environment.system);
}

std::vector<AIProcessSample> AIHealthMonitor::processSamples() const
{
    std::vector<AIProcessSample> samples;
    for (const auto& record : m_environment.processes(ProcessorShare::measured)) {
        const auto tool = toolForProcess(record);
        if (!tool)
            continue;
        const QString name = QFile::decodeName(
            QByteArray::fromStdString(std::filesystem::path(record.executablePath).filename().native()));
        samples.push_back({record.pid, *tool, !name.isEmpty() && name.size() < 80 ? name : displayName(*tool),
                           record.cpuPercentage, record.residentMemory, record.elapsedTime});
    }
    return samples;
}

std::set<AIToolKind> AIHealthMonitor::runningTools() const
{
    // Only what runs matters here, not how busy it is: one look at /proc.
    const auto records = m_environment.processes(ProcessorShare::notNeeded);
    std::vector<AIToolProcess> processes;
    for (const auto& record : records)
        processes.push_back({record.executablePath, record.arguments, record.flatpakID});
    return runningAITools(processes);
}

InstallationCheck AIHealthMonitor::isAppInstalled(AIToolKind tool) const
{
    return checkInstallation(tool, m_environment.installation);
}

std::vector<AICleanupCandidate>
AIHealthMonitor::findSafeCleanupCandidates(const std::set<AIToolKind>& runningTools, const Progress& progress,
                                           std::stop_token stop, const MeasuredPlaces& measured) const
{
    struct Row
    {
        const SafeLocationDefinition* definition;
        std::filesystem::path url;   ///< the table's place, as the scan measured it
        std::filesystem::path place; ///< where it lies, links resolved: what is offered
    };
    std::vector<Row> rows;
    std::set<std::string> offered;
    for (const auto& definition : aiSafeCleanLocations()) {
        auto url = standardizedPath(m_environment.home / definition.relativePath);
        if (!pathExists(url)) // a missing place is not even announced
            continue;
        // Safe Clean acts only inside the home folder, at the place a link leads to; a place that leads out
        // of it, or to a place offered already, is not offered.
        auto place = placeInsideHome(url, m_environment.home);
        if (!place || !offered.insert(place->native()).second)
            continue;
        rows.push_back({&definition, std::move(url), std::move(*place)});
    }
    // A place the inventory measured is announced but not measured again.
    const auto metrics = measureAnnouncedInOrder<DirectoryMetrics>(
        rows.size(), progress, stop,
        [&rows](std::size_t i) {
            return QStringLiteral("Checking safe cleanup: ") +
                   QString::fromStdString(rows[i].definition->relativePath);
        },
        [&](std::size_t i) -> std::optional<DirectoryMetrics> {
            if (const auto known = measured.find(rows[i].url.native()); known != measured.end())
                return known->second;
            return measureDirectory(rows[i].url, stop);
        });

    std::vector<AICleanupCandidate> candidates;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (!metrics[i])
            return candidates; // cancelled
        // Only what Safe Clean would move counts: an emptied folder keeps its own blocks, a mount's own
        // trash stays, so a place that a clean-up emptied is offered no more.
        if (!metrics[i]->holdsSomething())
            continue;
        const auto& definition = *rows[i].definition;
        AICleanupCandidate candidate{definition.tool,
                                     rows[i].place,
                                     definition.kind,
                                     metrics[i]->cleanableSize,
                                     metrics[i]->cleanableFileCount,
                                     definition.reason,
                                     runningTools.count(definition.tool) > 0};
        // What emptying it frees: a file with a name outside the folder (a store's, a snapshot's) stays.
        const auto& share = metrics[i]->cleanableShare;
        if (share.freedBytes != candidate.size || !share.sharedFiles.empty()) {
            candidate.freedBytes = std::clamp<std::int64_t>(share.freedBytes, 0, candidate.size);
            candidate.sharedFiles = share.sharedFiles;
        }
        candidates.push_back(std::move(candidate));
    }
    return candidates;
}

std::vector<AIFullCleanupCandidate>
AIHealthMonitor::findFullCleanupCandidates(const std::set<AIToolKind>& runningTools, const Progress& progress,
                                           std::stop_token stop, const MeasuredPlaces& measured,
                                           std::vector<AIFullCleanupCandidate>* heldBack) const
{
    // The tools of the table in the order of their raw values ("cursor", "windsurf", "zed").
    std::map<QString, AIToolKind> tools;
    for (const auto& row : aiFullCleanLocations())
        tools.emplace(toRaw(row.tool), row.tool);

    std::vector<AIFullCleanupCandidate> candidates;
    const auto home = standardizedPath(m_environment.home);
    std::set<std::string> offered;
    for (const auto& [raw, tool] : tools) {
        if (stop.stop_requested())
            return candidates;
        const bool running = runningTools.count(tool) > 0;
        if (running && !heldBack)
            continue;
        auto installation = isAppInstalled(tool);
        if (installation.installed)
            continue;
        AIFullCleanupCandidate candidate{tool, {}, std::move(installation.evidence)};
        for (const auto& row : aiFullCleanLocations()) {
            if (row.tool != tool)
                continue;
            if (stop.stop_requested())
                break;
            const auto root = standardizedPath(home / row.relativePath);
            if (!pathExists(root))
                continue;
            // As for Safe Clean: at the place a link inside the home folder leads to, never outside it.
            const auto place = placeInsideHome(root, home);
            if (!place || offered.count(place->native()))
                continue;
            if (progress)
                progress(QStringLiteral("Checking Full Clean: ") + QString::fromStdString(row.relativePath));
            const auto known = measured.find(root.native());
            const auto metrics = known != measured.end() ? known->second : measureDirectory(root, stop);
            if (!metrics.holdsSomething()) // an empty folder: nothing to clean
                continue;
            offered.insert(place->native());
            // The root moves whole: its size on disk, as the inventory shows a place.
            AIFullCleanupLocation location{tool, *place, metrics.size, metrics.fileCount};
            if (metrics.share.freedBytes != location.size || !metrics.share.sharedFiles.empty()) {
                location.freedBytes = std::clamp<std::int64_t>(metrics.share.freedBytes, 0, location.size);
                location.sharedFiles = metrics.share.sharedFiles;
            }
            candidate.locations.push_back(std::move(location));
        }
        if (!candidate.locations.empty())
            (running ? *heldBack : candidates).push_back(std::move(candidate));
    }
    return candidates;
}

bool AIHealthMonitor::artifactOrder(const AIArtifact& a, const AIArtifact& b)
{
    const QString rawA = toRaw(a.tool);
    const QString rawB = toRaw(b.tool);
    if (rawA != rawB)
        return rawA < rawB;
    return a.size > b.size;
}

bool AIHealthMonitor::processOrder(const AIProcessSample& a, const AIProcessSample& b)
{
    return a.residentMemory > b.residentMemory;
}

bool AIHealthMonitor::safeCandidateOrder(const AICleanupCandidate& a, const AICleanupCandidate& b)
{
    if (a.isBlockedByRunningTool != b.isBlockedByRunningTool)
        return !a.isBlockedByRunningTool;
    return a.size > b.size;
}

bool AIHealthMonitor::fullCandidateOrder(const AIFullCleanupCandidate& a, const AIFullCleanupCandidate& b)
{
    return a.totalSize() > b.totalSize();
}

bool AIHealthMonitor::findingOrder(const AIHealthFinding& a, const AIHealthFinding& b)
{
    if (a.severity != b.severity)
        return a.severity > b.severity;
    return localizedCaseInsensitiveCompare(a.title, b.title) < 0;
}

std::optional<AIHealthReport> AIHealthMonitor::scan(bool hasFullDiskAccess, const Progress& progress,
                                                    std::stop_token stop)
{
    const std::lock_guard run(m_runMutex);
    const auto started = std::chrono::steady_clock::now();
    const auto& home = m_environment.home;
    const Baselines baselines = loadSizeBaselines();
    const auto report = [&progress](const QString& text) {
        if (progress)
            progress(text);
    };
    if (stop.stop_requested())
        return std::nullopt;

    // The machine and the processes are sampled while the places are measured: the process sample spends
    // half a second between its two looks, which would otherwise be the longest wait of a small scan. The
    // texts still come in their place below, and a scan that returns early waits for both (the futures'
    // destructors), so no sampling outlives it.
    auto snapshotTask = std::async(std::launch::async, [this] { return systemSnapshot(); });
    auto processTask = std::async(std::launch::async, [this] { return processSamples(); });

    // Every row is announced in table order, whether or not its place exists.
    const auto& rows = aiToolLocations();
    const auto measured = measureAnnouncedInOrder<PlaceMeasurement>(
        rows.size(), progress, stop,
        [&rows](std::size_t i) {
            return QStringLiteral("Inspecting ") + displayName(rows[i].tool) + QStringLiteral(": ") +
                   QString::fromStdString(rows[i].relativePath);
        },
        [&](std::size_t i) -> std::optional<PlaceMeasurement> {
            const auto url = home / rows[i].relativePath;
            if (!pathExists(url)) // a link that leads nowhere included
                return std::nullopt;
            return m_environment.measure(url, placesInside(rows[i].relativePath), stop);
        });
    if (stop.stop_requested())
        return std::nullopt;
    std::vector<AIArtifact> artifacts;
    std::set<std::string> inventoried;
    MeasuredPlaces measuredPlaces;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (!measured[i])
            continue;
        const auto& row = rows[i];
        const DirectoryMetrics& metrics = measured[i]->metrics;
        measuredPlaces.emplace(standardizedText(home / row.relativePath), metrics);
        for (const auto& [relative, inside] : measured[i]->inside)
            measuredPlaces.emplace(standardizedText(home / row.relativePath / relative), inside);
        // A place that holds nothing (left empty by a clean-up, say) is no local data of the tool, by the
        // rule the clean-up candidates follow; a place that could not be read may hold anything, so stays.
        if (metrics.isReadable && !metrics.holdsSomething())
            continue;
        AIArtifact artifact{row.tool,           home / row.relativePath, row.kind,
                            metrics.size,       metrics.fileCount,       metrics.lastModified,
                            std::nullopt,       metrics.isReadable,      metrics.wasTruncated,
                            metrics.contentSize};
        if (const auto previous = baselines.constFind(pathText(artifact.url));
            previous != baselines.constEnd())
            artifact.previousSize = *previous;
        inventoried.insert(standardizedText(artifact.url));
        artifacts.push_back(std::move(artifact));
    }
    for (auto& artifact : inventoryExtensions(baselines, inventoried, progress, stop))
        artifacts.push_back(std::move(artifact));
    if (stop.stop_requested())
        return std::nullopt;

    report(QStringLiteral("Measuring disk and memory pressure"));
    report(QStringLiteral("Inspecting active AI coding tool processes"));
    const SystemHealthSnapshot snapshot = snapshotTask.get();
    const auto processes = processTask.get();
    if (stop.stop_requested())
        return std::nullopt;

    AISessionAnalysis sessions = m_sessionScanner.analyzeSessions(home, progress, stop);
    if (stop.stop_requested())
        return std::nullopt;

    report(QStringLiteral("Finding safely cleanable caches and logs"));
    std::set<AIToolKind> running;
    for (const auto& process : processes)
        running.insert(process.tool);
    auto safeCandidates = findSafeCleanupCandidates(running, progress, stop, measuredPlaces);
    if (stop.stop_requested())
        return std::nullopt;

    report(QStringLiteral("Finding orphaned AI editor data eligible for Full Clean"));
    std::vector<AIFullCleanupCandidate> heldBackFull;
    auto fullCandidates = findFullCleanupCandidates(running, progress, stop, measuredPlaces, &heldBackFull);
    if (stop.stop_requested())
        return std::nullopt;

    report(QStringLiteral("Discovering AI-assisted project markers"));
    auto projects = m_projectScanner.discoverProjects(hasFullDiskAccess, progress, stop);
    if (stop.stop_requested()) // the last point at which a scan is given up
        return std::nullopt;

    report(QStringLiteral("Evaluating anomalies"));
    auto findings = evaluateFindings(artifacts, processes, snapshot, sessions);
    std::stable_sort(findings.begin(), findings.end(), findingOrder);
    saveSizeBaselines(artifacts);

    AIHealthReport result;
    result.scannedAt = m_environment.now();
    result.scanDuration = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    result.artifacts = std::move(artifacts);
    std::stable_sort(result.artifacts.begin(), result.artifacts.end(), artifactOrder);
    result.processes = processes;
    std::stable_sort(result.processes.begin(), result.processes.end(), processOrder);
    result.cleanupCandidates = std::move(safeCandidates);
    std::stable_sort(result.cleanupCandidates.begin(), result.cleanupCandidates.end(), safeCandidateOrder);
    result.fullCleanupCandidates = std::move(fullCandidates);
    std::stable_sort(result.fullCleanupCandidates.begin(), result.fullCleanupCandidates.end(),
                     fullCandidateOrder);
    result.heldBackFullCleanupCandidates = std::move(heldBackFull);
    result.sessionAnalysis = std::move(sessions);
    result.vibeProjects = std::move(projects);
    result.findings = std::move(findings);
    result.system = snapshot;
    return result;
}

} // namespace brimvale
