/*
 * Holds the review sheet's rows and works out each row's texts from per-row state kept in vectors
 * that are sized to the item list at construction: owners, trash places, unshown counts and folder
 * flags. The view fills this state later through setMeasurement, setTrashPlaces or
 * setTrashPlacesUnknown, and setRunningApplications. Each of these emits dataChanged for the roles
 * it affects, so the delegate repaints those rows. data() picks one note per row in a fixed order:
 * retained copy, then running application, then permanent removal. Rows the run will skip are left
 * out of the freed total.
 */
#include "deletion/ui/CleanupReviewModel.h"

#include "base/ByteCountFormatter.h"
#include "base/CountText.h"

#include <QFile>
#include <algorithm>

namespace brimvale {
namespace {

// Native path bytes go through QFile::decodeName, so they decode with Qt's file-name encoding
// rather than being read as plain bytes.
QString displayPath(const std::filesystem::path& path)
{
    return QFile::decodeName(QByteArray::fromStdString(path.native()));
}

} // namespace

CleanupReviewModel::CleanupReviewModel(std::vector<CleanupPreviewItem> displayedItems,
                                       bool protectRunningApplications, QObject* parent)
    : QAbstractListModel(parent), m_items(std::move(displayedItems)), m_owners(m_items.size()),
      m_trashPlaces(m_items.size(), Trash::Place::outside), m_unshown(m_items.size(), 0),
      m_folder(m_items.size()), m_protectRunningApplications(protectRunningApplications)
{
    // Owners start from heldBackFor, so a held-back row shows its application and counts as
    // skipped before any running list arrives.
    for (std::size_t row = 0; row < m_items.size(); ++row)
        m_owners[row] = m_items[row].heldBackFor;
}

void CleanupReviewModel::setMeasurement(int row, std::optional<std::int64_t> bytes,
                                        std::optional<std::int64_t> freedBytes, std::int64_t entries,
                                        std::optional<bool> isFolder)
{
    // A row out of range is ignored, with no signal.
    if (row < 0 || row >= static_cast<int>(m_items.size()))
        return;
    // An absent isFolder keeps any earlier answer instead of resetting it to unknown.
    if (isFolder)
        m_folder[static_cast<std::size_t>(row)] = isFolder;
    auto& item = m_items[static_cast<std::size_t>(row)];
    if (bytes)
        item.estimatedBytes = *bytes;
    // This is assigned even when absent, so a measure that could not tell clears an earlier value,
    // and SizeRole falls back to the size alone.
    item.freedBytes = freedBytes;
    // For example, 300 entries with shownItemCount 88 give 212 unshown; fewer entries than shown
    // clamp to 0. Without shownItemCount the count stays 0.
    if (item.shownItemCount)
        m_unshown[static_cast<std::size_t>(row)] = std::max<std::int64_t>(0, entries - *item.shownItemCount);
    Q_EMIT dataChanged(index(row), index(row), {SizeRole, ReasonRole});
}

void CleanupReviewModel::setTrashPlaces(const std::vector<Trash::Place>& places)
{
    // A known list replaces the unknown state from any earlier timeout.
    m_trashPlacesUnknown = false;
    for (std::size_t row = 0; row < m_items.size(); ++row)
        m_trashPlaces[row] = row < places.size() ? places[row] : Trash::Place::outside;
    if (!m_items.empty())
        Q_EMIT dataChanged(index(0), index(static_cast<int>(m_items.size()) - 1), {NoteRole, NoteKindRole});
}

void CleanupReviewModel::setTrashPlacesUnknown()
{
    m_trashPlacesUnknown = true;
    if (!m_items.empty())
        Q_EMIT dataChanged(index(0), index(static_cast<int>(m_items.size()) - 1), {NoteRole, NoteKindRole});
}

bool CleanupReviewModel::mayBeInATrash(std::size_t row) const
{
    return m_trashPlacesUnknown || m_trashPlaces[row] != Trash::Place::outside;
}

int CleanupReviewModel::permanentRowCount() const
{
    int rows = 0;
    for (std::size_t row = 0; row < m_items.size(); ++row)
        rows += mayBeInATrash(row) ? 1 : 0;
    return rows;
}

bool CleanupReviewModel::mayHoldFolders(bool permanentRowsOnly) const
{
    for (std::size_t row = 0; row < m_items.size(); ++row) {
        if (permanentRowsOnly && !mayBeInATrash(row))
            continue;
        // A row not yet measured counts as a possible folder, so the "files" wording needs every
        // counted row measured as a file.
        if (m_folder[row].value_or(true))
            return true;
    }
    return false;
}

void CleanupReviewModel::setRunningApplications(const std::vector<RunningApplication>& running)
{
    // With protection off, owners keep only their heldBackFor values from construction.
    if (!m_protectRunningApplications || m_items.empty())
        return;
    for (std::size_t row = 0; row < m_items.size(); ++row) {
        // An item held back already stays so: the run never receives it.
        if (m_items[row].heldBackFor.isEmpty())
            m_owners[row] = RunningApplication::owner(m_items[row].url, running).value_or(QString());
    }
    Q_EMIT dataChanged(index(0), index(static_cast<int>(m_items.size()) - 1),
                       {NoteRole, NoteKindRole, SizeRole});
}

bool CleanupReviewModel::isSkipped(int row) const
{
    if (row < 0 || row >= static_cast<int>(m_items.size()))
        return false;
    const auto index = static_cast<std::size_t>(row);
    // A held-back row is skipped even with protection off. A live owner only exists when
    // protection is on, because setRunningApplications returns early otherwise.
    return (m_protectRunningApplications || !m_items[index].heldBackFor.isEmpty()) &&
           !m_owners[index].isEmpty();
}

int CleanupReviewModel::skippedRowCount() const
{
    int skipped = 0;
    for (int row = 0; row < static_cast<int>(m_items.size()); ++row)
        skipped += isSkipped(row) ? 1 : 0;
    return skipped;
}

std::int64_t CleanupReviewModel::estimatedFreedBytes() const
{
    std::int64_t total = 0;
    for (int row = 0; row < static_cast<int>(m_items.size()); ++row) {
        if (isSkipped(row))
            continue;
        const auto& item = m_items[static_cast<std::size_t>(row)];
        // The measured part is used where there is one, otherwise the estimate: an estimate of 100
        // with 40 freed adds 40.
        total += item.freedBytes.value_or(item.estimatedBytes);
    }
    return total;
}

int CleanupReviewModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(m_items.size());
}

QVariant CleanupReviewModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= static_cast<int>(m_items.size()))
        return {};
    const CleanupPreviewItem& item = m_items[static_cast<std::size_t>(index.row())];
    const QString& owner = m_owners[static_cast<std::size_t>(index.row())];
    // A duplicate's row shows the copy that stays, never the warning: the choice there is which copy to keep.
    const Trash::Place place = m_trashPlaces[static_cast<std::size_t>(index.row())];
    // The note is worked out before the role switch, because NoteRole and NoteKindRole must agree.
    // A retained copy wins over everything else, and a trash warning appears only when neither of
    // the other notes applies.
    const NoteKind note = item.keeper        ? NoteKind::RetainedCopy
                          : !owner.isEmpty() ? NoteKind::RunningApplication
                          : mayBeInATrash(static_cast<std::size_t>(index.row())) ? NoteKind::PermanentRemoval
                                                                                 : NoteKind::None;
    switch (role) {
    case NameRole: {
        if (!item.name.isEmpty())
            return item.name;
        const auto id = item.id();
        // With no name given, the last component of the id is used, or the whole id when it has no
        // file name (a root, for example).
        return id.has_filename() ? displayPath(id.filename()) : displayPath(id);
    }
    case Qt::DisplayRole:
    case PathRole:
        return displayPath(item.url);
    case ReasonRole:
        // What the caller's list did not show may be hidden items it left out, or items made since it was
        // scanned: the text claims no more than that.
        if (const auto unshown = m_unshown[static_cast<std::size_t>(index.row())]; unshown > 0)
            return tr("%1 · includes %2 the scan did not show")
                .arg(item.reason, countText(unshown, tr("item"), tr("items")));
        return item.reason;
    case RiskRole:
        return item.risk;
    case RiskMutedRole:
        return item.risk == QLatin1String("Safe");
    case SizeRole:
        // Names of its files elsewhere (hard links) keep their blocks: what removing it frees is shown
        // beside its size where the two differ.
        if (item.freedBytes && *item.freedBytes != item.estimatedBytes && !isSkipped(index.row()))
            return tr("%1 · frees %2")
                .arg(formatByteCount(item.estimatedBytes), formatByteCount(*item.freedBytes));
        return formatByteCount(item.estimatedBytes);
    case NoteKindRole:
        return QVariant::fromValue(note);
    case NoteRole:
        switch (note) {
        case NoteKind::RetainedCopy:
            return tr("Retained copy: %1").arg(displayPath(*item.keeper));
        case NoteKind::RunningApplication:
            // A non-empty heldBackFor means the application was running at scan time and the row
            // never reaches the run. Otherwise the row is skipped only while the application still
            // runs.
            if (!item.heldBackFor.isEmpty())
                return tr("%1 was running when this was found; it is left out. Close %1 and scan again to "
                          "include it.")
                    .arg(owner);
            return tr("Close %1; this item will be skipped while it is running.").arg(owner);
        case NoteKind::PermanentRemoval:
            // While the places are unknown, every row gets this conditional text, whatever its
            // stored place.
            if (m_trashPlacesUnknown)
                return tr("Not known in time whether it lies in the Trash: if it does, it is deleted "
                          "permanently.");
            // Only an item of the trash has a record of its own; a part of one leaves its folder's record,
            // which still lists what remains of that folder.
            if (place == Trash::Place::withinEntry)
                return tr(
                    "Inside a folder in the Trash: deleted permanently; the folder's Trash record stays.");
            return tr("Already in the Trash: deleted permanently, together with its Trash record.");
        case NoteKind::None:
            return QString();
        }
        return QString();
    default:
        return {};
    }
}

} // namespace brimvale
