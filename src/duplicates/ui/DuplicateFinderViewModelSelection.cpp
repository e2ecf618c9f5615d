// The Duplicates model's selection rules, its review lines and the deletion of the selected copies.

#include "base/NormalizedSelection.h"
#include "deletion/FileDeleter.h"
#include "deletion/ui/FailureListText.h"
#include "duplicates/ui/DuplicateFinderViewModel.h"
#include "platform/FileStat.h"

#include <QFile>
#include <QStringList>
#include <algorithm>
#include <limits>
#include <thread>

namespace brimvale {

namespace {

const QString keepOneMessage = QStringLiteral("Keep at least one file in each duplicate group.");

using FileDate = std::pair<std::int64_t, std::uint32_t>; // seconds and nanoseconds since 1970

/// A file's content modification date for the date rules; the earliest possible date when it cannot be
/// read, so such a copy counts as the oldest.
FileDate modificationDate(const std::filesystem::path& file)
{
    FileStat info;
    if (statPath(file, info) || !info.modified)
        return {std::numeric_limits<std::int64_t>::min(), 0};
    return {info.modified->seconds, info.modified->nanoseconds};
}

/// True when a component of the standardised `path` below `root` begins with "." (the whole path when it
/// does not lie inside `root`): a name that file managers hide.
bool hasHiddenComponentBelow(std::string_view path, std::string_view root)
{
    if (!root.empty() && path.starts_with(root) &&
        (root.back() == '/' || (path.size() > root.size() && path[root.size()] == '/')))
        path.remove_prefix(root.size());
    for (std::size_t slash = path.find('/'); slash != std::string_view::npos;
         slash = path.find('/', slash + 1)) {
        if (slash + 1 < path.size() && path[slash + 1] == '.')
            return true;
    }
    return !path.empty() && path.front() == '.';
}

bool contains(const std::vector<std::filesystem::path>& files, const std::filesystem::path& file)
{
    return std::any_of(files.begin(), files.end(),
                       [&](const auto& member) { return member.native() == file.native(); });
}

/// For each copy of `group`, whether one of its names is in `selection`.
std::vector<bool> copiesWithASelectedName(const DuplicateFinder::DuplicateGroup& group,
                                          const DuplicateFinderViewModel::Selection& selection)
{
    std::vector<bool> touched(group.copyCount(), false);
    for (std::size_t i = 0; i < group.files.size(); ++i) {
        if (selection.count(group.files[i].native()))
            touched[group.copyOfFile(i)] = true;
    }
    return touched;
}

/// Adds every name of `group` but those of copy `kept` to `selection`.
void selectAllBut(const DuplicateFinder::DuplicateGroup& group, std::uint32_t kept,
                  DuplicateFinderViewModel::Selection& selection)
{
    for (std::size_t i = 0; i < group.files.size(); ++i) {
        if (group.copyOfFile(i) != kept)
            selection.insert(group.files[i].native());
    }
}

QString displayName(const std::filesystem::path& path)
{
    return QFile::decodeName(QByteArray::fromStdString(path.filename().native()));
}

} // namespace

/// What a deletion run hands back to the main thread.
struct DuplicateFinderViewModel::DeletionOutcome
{
    std::vector<std::filesystem::path> succeeded;
    std::vector<std::filesystem::path> failed;
    std::optional<QString> historyError;
    CleanupOperation operation; ///< the run's history record
};

QString DuplicateFinderViewModel::contentDigest(const std::string& key)
{
    const QStringList pieces = QString::fromStdString(key).split(QLatin1Char('-'), Qt::SkipEmptyParts);
    return pieces.isEmpty() ? QString() : pieces.last();
}

std::optional<std::filesystem::path> DuplicateFinderViewModel::keeperOf(const DuplicateGroup& group,
                                                                        const Selection& selection)
{
    // A name of a file that loses another name in the run is no keeper: the deletion service refuses every
    // copy checked against a file the run touches.
    const auto touched = copiesWithASelectedName(group, selection);
    for (std::size_t i = 0; i < group.files.size(); ++i) {
        if (!touched[group.copyOfFile(i)])
            return group.files[i];
    }
    return std::nullopt;
}

std::uint32_t DuplicateFinderViewModel::copyToKeep(const DuplicateGroup& group) const
{
    // Ranked: a copy that a file manager shows (a name with no hidden component below the scanned
    // folder: "." sorts before letters, so the first by path is often the copy no one sees), then a copy
    // that deleting would not free anyway, then the first by path. The names are in path order, so the
    // first name met of the best rank decides.
    std::optional<std::uint32_t> best;
    int bestRank = -1;
    for (std::size_t i = 0; i < group.files.size(); ++i) {
        const auto& file = group.files[i];
        const int rank = (hasHiddenComponentBelow(file.native(), m_scannedRoot.native()) ? 0 : 2) +
                         (hasOtherNames(file) ? 1 : 0);
        if (rank > bestRank) {
            bestRank = rank;
            best = group.copyOfFile(i);
        }
    }
    return best.value_or(0);
}

void DuplicateFinderViewModel::selectAllDuplicates()
{
    Selection selection;
    for (const auto& group : m_duplicateGroups) {
        if (group.copyCount() >= 2)
            selectAllBut(group, copyToKeep(group), selection);
    }
    applySelection(std::move(selection));
}

void DuplicateFinderViewModel::keepNewest()
{
    keepOneByDate(true);
}

void DuplicateFinderViewModel::keepOldest()
{
    keepOneByDate(false);
}

void DuplicateFinderViewModel::keepOneByDate(bool newest)
{
    // Each date is read once, before sorting: a comparison that read the disk could see a date change in
    // the middle of the sort, and a sort with an inconsistent order is undefined. The reads of a large
    // result are spread over a few threads, as one file-system call each is most of the cost.
    std::vector<const std::filesystem::path*> files;
    for (const auto& group : m_duplicateGroups) {
        if (group.copyCount() >= 2) {
            for (const auto& file : group.files)
                files.push_back(&file);
        }
    }
    std::vector<FileDate> dates(files.size());
    {
        constexpr std::size_t perThread = 2048;
        const std::size_t threads = std::min<std::size_t>(8, (files.size() + perThread - 1) / perThread);
        std::vector<std::jthread> readers;
        for (std::size_t t = 1; t < threads; ++t) {
            readers.emplace_back([&, t] {
                for (std::size_t i = t; i < files.size(); i += threads)
                    dates[i] = modificationDate(*files[i]);
            });
        }
        for (std::size_t i = 0; i < files.size(); i += std::max<std::size_t>(threads, 1))
            dates[i] = modificationDate(*files[i]);
    }

    Selection selection;
    std::size_t next = 0;
    for (const auto& group : m_duplicateGroups) {
        if (group.copyCount() < 2)
            continue;
        // Names of one file share its date; the copy of the name that sorts first is kept whole.
        std::vector<std::pair<FileDate, std::size_t>> dated;
        for (std::size_t i = 0; i < group.files.size(); ++i, ++next)
            dated.emplace_back(dates[next], i);
        std::stable_sort(dated.begin(), dated.end(), [newest](const auto& a, const auto& b) {
            return newest ? a.first > b.first : a.first < b.first;
        });
        selectAllBut(group, group.copyOfFile(dated.front().second), selection);
    }
    applySelection(std::move(selection));
}

void DuplicateFinderViewModel::toggleSelection(const std::filesystem::path& url)
{
    const auto file = standardizedPath(url);
    if (m_selectedForDeletion.count(file.native())) {
        auto selection = m_selectedForDeletion;
        selection.erase(file.native());
        applySelection(std::move(selection));
        return;
    }
    const auto group = std::find_if(m_duplicateGroups.begin(), m_duplicateGroups.end(),
                                    [&](const DuplicateGroup& g) { return contains(g.files, file); });
    auto selection = m_selectedForDeletion;
    selection.insert(file.native());
    // Selected, the name must leave some copy of its group with no selected name.
    if (group == m_duplicateGroups.end() || !keeperOf(*group, selection)) {
        setError(keepOneMessage);
        return;
    }
    applySelection(std::move(selection));
}

void DuplicateFinderViewModel::keepOnly(const std::filesystem::path& url, const DuplicateGroup& group)
{
    const auto file = standardizedPath(url);
    if (!contains(group.files, file))
        return;
    std::uint32_t kept = 0;
    for (std::size_t i = 0; i < group.files.size(); ++i) {
        if (group.files[i].native() == file.native())
            kept = group.copyOfFile(i);
    }
    auto selection = m_selectedForDeletion;
    for (std::size_t i = 0; i < group.files.size(); ++i) {
        if (group.copyOfFile(i) == kept)
            selection.erase(group.files[i].native());
    }
    selectAllBut(group, kept, selection);
    applySelection(std::move(selection));
}

DuplicateFinderViewModel::CopyFacts
DuplicateFinderViewModel::copyFacts(const std::filesystem::path& file) const
{
    const auto found = m_copyFacts.find(file.native());
    return found == m_copyFacts.end() ? CopyFacts{} : found->second;
}

std::int64_t DuplicateFinderViewModel::freedByDeleting(const std::filesystem::path& file) const
{
    const auto facts = copyFacts(file);
    return facts.linkCount > 1 ? 0 : facts.sizeOnDisk;
}

std::int64_t DuplicateFinderViewModel::sizeOnDisk(const DuplicateGroup& group) const
{
    return group.files.empty() ? 0 : copyFacts(group.files.front()).sizeOnDisk;
}

std::int64_t DuplicateFinderViewModel::wastedSpace(const DuplicateGroup& group) const
{
    const std::size_t copies = group.copyCount();
    if (copies < 2)
        return 0;
    // Each copy but the one kept frees its blocks, unless names the group does not list keep them.
    const std::uint32_t kept = copyToKeep(group);
    std::vector<bool> counted(copies, false);
    std::int64_t sum = 0;
    for (std::size_t i = 0; i < group.files.size(); ++i) {
        const std::uint32_t copy = group.copyOfFile(i);
        if (copy == kept || counted[copy])
            continue;
        counted[copy] = true;
        const auto facts = copyFacts(group.files[i]);
        sum += facts.namesElsewhere > 0 ? 0 : facts.sizeOnDisk;
    }
    return sum;
}

std::vector<CleanupPreviewItem> DuplicateFinderViewModel::cleanupPreviewItems() const
{
    std::vector<CleanupPreviewItem> items;
    for (const auto& group : m_duplicateGroups) {
        const auto keeper = keeperOf(group, m_selectedForDeletion);
        // A copy frees its blocks only when every name of it goes and it has none elsewhere; they are
        // counted on the first of its names, as the review's own measure counts them.
        std::vector<std::uint64_t> unselectedNames(group.copyCount(), 0);
        for (std::size_t i = 0; i < group.files.size(); ++i) {
            if (!m_selectedForDeletion.count(group.files[i].native()))
                ++unselectedNames[group.copyOfFile(i)];
        }
        std::vector<bool> credited(group.copyCount(), false);
        for (std::size_t i = 0; i < group.files.size(); ++i) {
            const auto& file = group.files[i];
            if (!m_selectedForDeletion.count(file.native()))
                continue;
            const auto facts = copyFacts(file);
            CleanupPreviewItem item{file, facts.sizeOnDisk,
                                    QStringLiteral("Matching file content; checked again before deletion"),
                                    QStringLiteral("Review"), keeper};
            const std::uint32_t copy = group.copyOfFile(i);
            const bool frees = unselectedNames[copy] == 0 && facts.namesElsewhere == 0 && !credited[copy];
            credited[copy] = true;
            item.freedBytes = frees ? facts.sizeOnDisk : 0;
            items.push_back(std::move(item));
        }
    }
    return items;
}

void DuplicateFinderViewModel::deleteSelected(bool permanent)
{
    if (m_isScanning || m_isDeleting || m_selectedForDeletion.empty())
        return;
    const std::vector<std::filesystem::path> urls(m_selectedForDeletion.begin(), m_selectedForDeletion.end());

    // Each copy goes with the copy that stays in its group and the digest both must still have.
    FileDeleter::DuplicateVerifications verifications;
    for (const auto& group : m_duplicateGroups) {
        const bool anySelected =
            std::any_of(group.files.begin(), group.files.end(),
                        [this](const auto& file) { return m_selectedForDeletion.count(file.native()); });
        if (!anySelected)
            continue;
        const auto keeper = keeperOf(group, m_selectedForDeletion);
        if (!keeper) {
            setError(keepOneMessage);
            return;
        }
        const std::string digest = contentDigest(group.hash).toStdString();
        for (const auto& file : group.files) {
            if (m_selectedForDeletion.count(file.native()))
                verifications[file] = {*keeper, digest};
        }
    }
    if (verifications.size() < urls.size()) {
        setError(QStringLiteral("The selection no longer matches the duplicate scan. Scan again."));
        return;
    }

    setDeleting(true);
    setError(std::nullopt);
    Task::run(
        this,
        [deleter = m_deleter, urls, permanent, roots = m_allowedDeletionRoots,
         verifications = std::move(verifications)](std::stop_token) {
            // Once started, a deletion runs to its end: no stop token is passed on.
            const auto result = deleter->deleteItems(urls, permanent, roots, verifications,
                                                     QStringLiteral("Duplicate cleanup"), false);
            DeletionOutcome outcome;
            outcome.succeeded = result.successfulDeletions;
            for (const auto& failure : result.failedDeletions)
                outcome.failed.push_back(failure.url);
            outcome.historyError = result.historyError;
            outcome.operation = result.operation;
            return outcome;
        },
        [this](DeletionOutcome outcome) { applyDeletion(outcome); },
        [this, urls](std::exception_ptr failure) {
            // The service never fails as a whole; should it all the same, nothing is known to be deleted.
            DeletionOutcome outcome;
            outcome.failed = urls;
            outcome.historyError = errorMessage(failure);
            applyDeletion(outcome);
        });
}

QString DuplicateFinderViewModel::deletionFailureText(const std::vector<std::filesystem::path>& failed,
                                                      bool inHistory)
{
    QStringList names;
    for (const auto& path : failed)
        names << displayName(path);
    return QStringLiteral("Failed to delete: ") + failureListText(names, QStringLiteral(", "), inHistory);
}

void DuplicateFinderViewModel::applyDeletion(const DeletionOutcome& outcome)
{
    // The service reports standardised paths, as the groups hold them.
    Selection removed;
    for (const auto& path : outcome.succeeded)
        removed.insert(standardizedPath(path).native());
    auto groups = m_duplicateGroups;
    for (auto& group : groups)
        group.eraseFiles([&](const auto& file) { return removed.count(file.native()) > 0; });
    std::erase_if(groups, [](const DuplicateGroup& group) { return group.copyCount() < 2; });
    setDuplicateGroups(std::move(groups));
    std::int64_t wasted = 0;
    for (const auto& group : m_duplicateGroups)
        wasted += wastedSpace(group);
    setTotalWastedSpace(wasted);

    Selection failed;
    for (const auto& path : outcome.failed)
        failed.insert(standardizedPath(path).native());
    const auto message = deletionMessage(
        outcome.failed.empty()
            ? QString()
            : deletionFailureText(outcome.failed, isInHistory(outcome.operation, outcome.historyError)),
        outcome.historyError);
    if (message)
        setError(message);
    applySelection(std::move(failed));
    setShowDeleteConfirmation(false);
    setDeleting(false);
    Q_EMIT deletionFinished();
    if (!outcome.operation.items.empty())
        Q_EMIT cleanupFinished({outcome.operation});
}

} // namespace brimvale
