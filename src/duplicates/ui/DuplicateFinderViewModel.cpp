#include "duplicates/ui/DuplicateFinderViewModel.h"

#include "base/HomeDirectory.h"
#include "base/NormalizedSelection.h"
#include "deletion/FileDeleter.h"
#include "platform/DiskUsage.h"
#include "platform/FileStat.h"
#include "settings/Preferences.h"

#include <QLocale>
#include <mutex>

namespace brimvale {

namespace {

/// The engine reports far more often than a screen can show; only the newest report is kept and at most
/// one delivery waits in the event queue at a time.
struct ProgressMailbox
{
    std::mutex mutex;
    DuplicateFinderViewModel::Progress latest{0, 0};
    bool pending = false;
};

/// True when `text` has no empty, "." or ".." component and no trailing "/": the scanner's paths are, and
/// testing is much cheaper than standardising tens of thousands of them again.
bool isStandardized(const std::string& text)
{
    if (text.size() > 1 && text.back() == '/')
        return false;
    std::size_t start = 0;
    while (start <= text.size()) {
        const std::size_t end = std::min(text.find('/', start), text.size());
        const std::string_view component(text.data() + start, end - start);
        if ((start > 0 && component.empty() && end < text.size()) || component == "." || component == "..")
            return false;
        start = end + 1;
    }
    return true;
}

} // namespace

DuplicateFinderViewModel::DuplicateFinderViewModel(QObject* parent)
    : QObject(parent), m_allowedDeletionRoots{realHomeDirectory()}, m_deleter(std::make_shared<FileDeleter>())
{}

DuplicateFinderViewModel::~DuplicateFinderViewModel()
{
    if (scanTask)
        scanTask->cancel();
}

// --- Published state ------------------------------------------------------------------------------------

void DuplicateFinderViewModel::setDuplicateGroups(std::vector<DuplicateGroup> groups)
{
    m_duplicateGroups = std::move(groups);
    Q_EMIT duplicateGroupsChanged();
}

void DuplicateFinderViewModel::setScanning(bool scanning)
{
    if (m_isScanning == scanning)
        return;
    m_isScanning = scanning;
    Q_EMIT isScanningChanged(scanning);
}

void DuplicateFinderViewModel::setHasScanned(bool scanned)
{
    if (m_hasScanned == scanned)
        return;
    m_hasScanned = scanned;
    Q_EMIT hasScannedChanged(scanned);
}

void DuplicateFinderViewModel::setProgress(Progress progress)
{
    if (m_progress == progress)
        return;
    m_progress = progress;
    Q_EMIT progressChanged();
}

void DuplicateFinderViewModel::setTotalWastedSpace(std::int64_t bytes)
{
    if (m_totalWastedSpace == bytes)
        return;
    m_totalWastedSpace = bytes;
    Q_EMIT totalWastedSpaceChanged();
}

void DuplicateFinderViewModel::setError(std::optional<QString> error)
{
    if (m_error == error)
        return;
    m_error = std::move(error);
    Q_EMIT errorChanged();
}

void DuplicateFinderViewModel::setSelectedForDeletion(const std::vector<std::filesystem::path>& paths)
{
    Selection standardized;
    for (const auto& path : paths)
        standardized.insert(standardizedPath(path).native());
    applySelection(std::move(standardized));
}

void DuplicateFinderViewModel::applySelection(Selection selection)
{
    if (m_selectedForDeletion == selection)
        return;
    m_selectedForDeletion = std::move(selection);
    Q_EMIT selectedForDeletionChanged();
}

bool DuplicateFinderViewModel::isSelected(const std::filesystem::path& url) const
{
    return m_selectedForDeletion.count(standardizedPath(url).native()) > 0;
}

void DuplicateFinderViewModel::setMinFileSize(std::int64_t bytes)
{
    if (m_minFileSize == bytes)
        return;
    m_minFileSize = bytes;
    Q_EMIT minFileSizeChanged();
}

void DuplicateFinderViewModel::setShowDeleteConfirmation(bool show)
{
    if (m_showDeleteConfirmation == show)
        return;
    m_showDeleteConfirmation = show;
    Q_EMIT showDeleteConfirmationChanged(show);
}

void DuplicateFinderViewModel::setDeleting(bool deleting)
{
    if (m_isDeleting == deleting)
        return;
    m_isDeleting = deleting;
    Q_EMIT isDeletingChanged(deleting);
}

void DuplicateFinderViewModel::setCoverage(std::optional<Coverage> coverage)
{
    if (m_coverage == coverage)
        return;
    m_coverage = coverage;
    m_coverageMessage.reset();
    if (coverage) {
        const QLocale locale;
        m_coverageMessage =
            QStringLiteral("Partial duplicate scan: ") + locale.toString(qlonglong(coverage->examined)) +
            QStringLiteral(" of ") + locale.toString(qlonglong(coverage->total)) +
            QStringLiteral(" files are indexed. Scan a smaller folder to include the remaining "
                           "files.");
    }
    Q_EMIT coverageMessageChanged();
}

void DuplicateFinderViewModel::setAllowedDeletionRoots(std::vector<std::filesystem::path> roots)
{
    m_allowedDeletionRoots = std::move(roots);
}

// --- Scanning --------------------------------------------------------------------------------------------

void DuplicateFinderViewModel::scan(const FileNodePtr& root, std::optional<SourceScan> source)
{
    if (m_isScanning || m_isDeleting || !root)
        return;
    if (m_sourceScan != source) {
        m_sourceScan = std::move(source);
        Q_EMIT sourceScanChanged();
    }

    // Read before anything changes: the copy of the tree is taken with it, below.
    const std::int64_t minimum = preferences::minimumDuplicateSize();

    // The engine never sees the tree: a deletion or a new scan on the Disk Space tab may free nodes while
    // files are being hashed, so the paths and sizes are copied here, on the tree's own thread.
    auto files = std::make_shared<std::vector<DuplicateFinder::ScannedFile>>(
        DuplicateFinder::scannedFiles(*root, minimum));
    m_scannedRoot = standardizedPath(root->url());
    setCoverage(coverageOf(*root, minimum));

    setScanning(true);
    setHasScanned(false);
    setError(std::nullopt);
    setProgress({0, 0});
    setDuplicateGroups({});
    applySelection({});
    setMinFileSize(minimum);

    const QUuid runID = QUuid::createUuid();
    m_scanID = runID;
    auto mailbox = std::make_shared<ProgressMailbox>();
    QPointer<QObject> guard(this);

    struct Found
    {
        DuplicateFinder::DuplicateResult result;
        std::unordered_map<std::string, CopyFacts> copyFacts;
    };
    scanTask = Task::run(
        this,
        [files, minimum, mailbox, guard, runID, self = this](std::stop_token stop) {
            DuplicateFinder finder;
            Found found;
            found.result = finder.findDuplicates(
                *files, minimum,
                [&](std::int64_t current, std::int64_t total) {
                    std::lock_guard lock(mailbox->mutex);
                    mailbox->latest = {current, total};
                    if (mailbox->pending)
                        return;
                    mailbox->pending = true;
                    postToMainThread(guard, [mailbox, runID, self] {
                        Progress latest;
                        {
                            std::lock_guard lock(mailbox->mutex);
                            latest = mailbox->latest;
                            mailbox->pending = false;
                        }
                        self->reportProgress(runID, latest);
                    });
                },
                stop);
            // The groups hold standardised paths, so that every later comparison is one of texts; each
            // name's size on disk and names are kept by that text: a copy whose file has names the group
            // does not list frees nothing when every listed name goes.
            for (auto& group : found.result.groups) {
                std::vector<std::uint64_t> listedNames(group.copyCount());
                for (std::size_t i = 0; i < group.files.size(); ++i)
                    ++listedNames[group.copyOfFile(i)];
                for (std::size_t i = 0; i < group.files.size(); ++i) {
                    auto& file = group.files[i];
                    if (!isStandardized(file.native()))
                        file = standardizedPath(file);
                    FileStat info;
                    CopyFacts facts;
                    if (!statPath(file, info)) {
                        facts.sizeOnDisk = allocatedBytes(info);
                        facts.linkCount = info.hardLinkCount;
                        const std::uint64_t listed = listedNames[group.copyOfFile(i)];
                        facts.namesElsewhere = facts.linkCount > listed ? facts.linkCount - listed : 0;
                    }
                    found.copyFacts.emplace(file.native(), facts);
                }
            }
            return found;
        },
        [this, runID](Found found) {
            if (m_scanID != runID)
                return;
            m_copyFacts = std::move(found.copyFacts);
            setDuplicateGroups(std::move(found.result.groups));
            std::int64_t wasted = 0;
            for (const auto& group : m_duplicateGroups)
                wasted += wastedSpace(group);
            setTotalWastedSpace(wasted);
            setHasScanned(true);
            setScanning(false);
            scanTask.reset();
        },
        [this, runID](std::exception_ptr failure) {
            if (m_scanID != runID)
                return;
            setError(isCancellation(failure) ? QStringLiteral("Scan was cancelled") : errorMessage(failure));
            setScanning(false);
            scanTask.reset();
        });
}

std::optional<DuplicateFinderViewModel::Coverage> DuplicateFinderViewModel::coverageOf(const FileNode& root,
                                                                                       std::int64_t minimum)
{
    std::int64_t fileNodes = 0;
    std::int64_t represented = 0; // as FileNode::countFilesAndDirectories counts them, in the same walk
    bool longFileLeftOut = false;
    std::vector<const FileNode*> stack{&root};
    while (!stack.empty()) {
        const FileNode* node = stack.back();
        stack.pop_back();
        if (node->kind() == FileNode::Kind::file)
            ++fileNodes;
        // A summary row's files are never searched; only one that may hold a file the search looks for
        // makes the search partial.
        if (node->isAggregate() && node->representedFileCount() > 0 && node->logicalSize() >= minimum)
            longFileLeftOut = true;
        if (!node->isDirectory()) {
            represented += node->representedFileCount();
            continue;
        }
        for (const auto& child : node->children())
            stack.push_back(child.get());
    }
    if (!longFileLeftOut || fileNodes >= represented)
        return std::nullopt;
    return Coverage{fileNodes, represented};
}

void DuplicateFinderViewModel::recountCoverage(const FileNode& root, const QUuid& scanID)
{
    if (m_isScanning || !m_sourceScan || m_sourceScan->scanID != scanID)
        return;
    // The same counts as when the search started, on the tree as it is now: copies deleted here, or items
    // deleted on the Disk Space tab, are no longer among the files examined nor among the tree's files.
    setCoverage(coverageOf(root, m_minFileSize));
}

void DuplicateFinderViewModel::reportProgress(const QUuid& runID, Progress progress)
{
    // A report of an earlier run, or one that arrives after its run ended, is dropped.
    if (m_scanID == runID && m_isScanning)
        setProgress(progress);
}

} // namespace brimvale
