/*
 * Serves a list of cleanup operations as a two-level Qt tree. Each operation is a top-level row,
 * and its items sit below it. A trailing hint row follows when the Trash may still hold one of its
 * items. A row's internal id alone says where it lies, so index and parent lookups need no stored
 * nodes. Two sets of Trash paths, those found empty and those found holding a folder, decide the
 * item rows' details and symbols. setOperations replaces everything with a reset, while
 * setGoneFromTrash swaps the sets and patches rows in place; m_hasHint caches each operation's
 * hint row and is what rowCount reads.
 */
#include "deletion/ui/CleanupHistoryModel.h"

#include "base/AbbreviatedDateTime.h"
#include "base/ByteCountFormatter.h"
#include "base/CountText.h"
#include "deletion/ui/CleanupHistoryView.h"
#include "widgets/FileTypeSymbol.h"

#include <QFile>
#include <algorithm>

namespace brimvale {
namespace {

// A child row's internal id is its operation's row + 1; a top-level row's is 0.
constexpr quintptr topLevel = 0;

// Decodes the path's native bytes with Qt's file-name decoding, so stored paths show as text.
QString displayPath(const std::filesystem::path& path)
{
    return QFile::decodeName(QByteArray::fromStdString(path.native()));
}

} // namespace

CleanupHistoryModel::CleanupHistoryModel(QObject* parent) : QAbstractItemModel(parent) {}

void CleanupHistoryModel::setOperations(std::vector<CleanupOperation> operations,
                                        std::set<std::filesystem::path> goneFromTrash,
                                        std::set<std::filesystem::path> foldersInTrash)
{
    // m_hasHint is rebuilt before endResetModel, so the first rowCount after the reset already
    // counts the new hint rows; rowCount indexes it by operation row, so it must match
    // m_operations in size.
    beginResetModel();
    m_operations = std::move(operations);
    m_goneFromTrash = std::move(goneFromTrash);
    m_foldersInTrash = std::move(foldersInTrash);
    m_hasHint.assign(m_operations.size(), false);
    for (std::size_t operation = 0; operation < m_operations.size(); ++operation)
        m_hasHint[operation] = holdsTrashedItem(m_operations[operation]);
    endResetModel();
}

bool CleanupHistoryModel::holdsTrashedItem(const CleanupOperation& operation) const
{
    // Advice on putting items back is for what the Trash still holds: not for a failed move, nor for an
    // item whose recorded place is empty now (put back already, or the Trash emptied). A moved item without
    // a recorded place may be there.
    if (operation.permanent)
        return false;
    // True as soon as one item counts: not failed, not purged, and either without a recorded Trash
    // path or with one the last look did not find empty. For three items where one failed and two
    // were found gone, the answer is false and no hint row is shown.
    return std::any_of(operation.items.begin(), operation.items.end(),
                       [&](const CleanupOperation::Item& item) {
                           return !item.error && !item.purgedFromTrash &&
                                  !(item.trashPath && m_goneFromTrash.count(*item.trashPath));
                       });
}

void CleanupHistoryModel::setGoneFromTrash(std::set<std::filesystem::path> goneFromTrash,
                                           std::set<std::filesystem::path> foldersInTrash)
{
    // After the swaps the parameters hold the previous sets; a path changed when its membership in
    // either set differs between old and new.
    std::swap(m_goneFromTrash, goneFromTrash);
    std::swap(m_foldersInTrash, foldersInTrash);
    const auto changed = [&](const std::filesystem::path& trashPath) {
        return m_goneFromTrash.count(trashPath) != goneFromTrash.count(trashPath) ||
               m_foldersInTrash.count(trashPath) != foldersInTrash.count(trashPath);
    };
    for (std::size_t operation = 0; operation < m_operations.size(); ++operation) {
        const auto& items = m_operations[operation].items;
        for (std::size_t item = 0; item < items.size(); ++item) {
            // Failed items and items without a recorded Trash path have no Trash-dependent detail
            // or symbol, so only the others can need repainting.
            if (items[item].error || !items[item].trashPath || !changed(*items[item].trashPath))
                continue;
            // Same id scheme as index(): item 4 of operation 2 gets row 4 and internal id 3.
            const QModelIndex row =
                createIndex(static_cast<int>(item), 0, static_cast<quintptr>(operation) + 1);
            Q_EMIT dataChanged(row, row, {DetailKindRole, DetailRole, SymbolRole});
        }
        // The advice row comes when an item is back in the Trash, and goes with the last one there.
        const bool hint = holdsTrashedItem(m_operations[operation]);
        if (hint == m_hasHint[operation])
            continue;
        const QModelIndex parent = createIndex(static_cast<int>(operation), 0, topLevel);
        // The hint row always follows the last item, so its row equals the item count.
        const int hintRow = static_cast<int>(items.size());
        if (hint)
            beginInsertRows(parent, hintRow, hintRow);
        else
            beginRemoveRows(parent, hintRow, hintRow);
        // The flag flips between the begin and end calls, so rowCount gives the old count while
        // views prepare and the new one once the change completes.
        m_hasHint[operation] = hint;
        if (hint)
            endInsertRows();
        else
            endRemoveRows();
    }
}

QModelIndex CleanupHistoryModel::operationIndex(const QUuid& id) const
{
    for (std::size_t row = 0; row < m_operations.size(); ++row) {
        if (m_operations[row].id == id)
            return createIndex(static_cast<int>(row), 0, topLevel);
    }
    return {};
}

std::optional<std::filesystem::path> CleanupHistoryModel::trashPath(const QModelIndex& index) const
{
    const CleanupOperation::Item* item = itemOf(index);
    // Top-level rows, hint rows, failed items and locations found empty all yield nothing, which
    // keeps Locate in Trash off for them.
    if (item == nullptr || item->error || !item->trashPath || m_goneFromTrash.count(*item->trashPath))
        return std::nullopt;
    return item->trashPath;
}

QModelIndex CleanupHistoryModel::index(int row, int column, const QModelIndex& parent) const
{
    // rowCount bounds the row, so the hint row is reachable only while m_hasHint is set.
    if (row < 0 || column != 0 || row >= rowCount(parent))
        return {};
    if (!parent.isValid())
        return createIndex(row, 0, topLevel);
    // A child's id is its parent's row plus one: row 2 under operation 5 gets id 6, and parent()
    // recovers row 5 from it.
    return createIndex(row, 0, static_cast<quintptr>(parent.row()) + 1);
}

QModelIndex CleanupHistoryModel::parent(const QModelIndex& child) const
{
    if (!child.isValid() || child.internalId() == topLevel)
        return {};
    return createIndex(static_cast<int>(child.internalId() - 1), 0, topLevel);
}

int CleanupHistoryModel::rowCount(const QModelIndex& parent) const
{
    if (!parent.isValid())
        return static_cast<int>(m_operations.size());
    // Item and hint rows have ids above 0, so they report no children and the tree stops at two
    // levels; the row guard also protects the reads below.
    if (parent.internalId() != topLevel || parent.row() >= static_cast<int>(m_operations.size()))
        return 0;
    const CleanupOperation& operation = m_operations[static_cast<std::size_t>(parent.row())];
    // An operation of 12 items with its hint shown has 13 children: rows 0 to 11 are items and row
    // 12 is the hint.
    return static_cast<int>(operation.items.size()) +
           (m_hasHint[static_cast<std::size_t>(parent.row())] ? 1 : 0);
}

int CleanupHistoryModel::columnCount(const QModelIndex&) const
{
    return 1;
}

const CleanupOperation* CleanupHistoryModel::operationOf(const QModelIndex& index) const
{
    if (!index.isValid())
        return nullptr;
    // Top-level rows name their operation by row, child rows by internal id minus one; an
    // out-of-range row yields null.
    const std::size_t row =
        index.internalId() == topLevel ? static_cast<std::size_t>(index.row()) : index.internalId() - 1;
    return row < m_operations.size() ? &m_operations[row] : nullptr;
}

const CleanupOperation::Item* CleanupHistoryModel::itemOf(const QModelIndex& index) const
{
    const CleanupOperation* operation = operationOf(index);
    // The hint row lies past the item list and yields null here, which is how data() tells it from
    // an item row.
    if (operation == nullptr || index.internalId() == topLevel)
        return nullptr;
    const auto row = static_cast<std::size_t>(index.row());
    return row < operation->items.size() ? &operation->items[row] : nullptr;
}

QVariant CleanupHistoryModel::data(const QModelIndex& index, int role) const
{
    const CleanupOperation* operation = operationOf(index);
    if (operation == nullptr)
        return {};
    // Every row kind carries its operation's id; the view reads it from top-level rows to remember
    // what is expanded.
    if (role == IdRole)
        return operation->id;
    if (index.internalId() == topLevel)
        return operationData(*operation, role);
    if (const CleanupOperation::Item* item = itemOf(index))
        return itemData(*operation, *item, role);
    // The row after the items of a Trash run that left something in the Trash.
    switch (role) {
    case KindRole:
        return QVariant::fromValue(RowKind::Hint);
    case Qt::DisplayRole:
        return tr("In your file manager's Trash, select the original item and choose Restore when available. "
                  "Otherwise move it to the recorded original folder; check for an existing file before "
                  "replacing anything.");
    default:
        return {};
    }
}

QVariant CleanupHistoryModel::operationData(const CleanupOperation& operation, int role) const
{
    switch (role) {
    case KindRole:
        return QVariant::fromValue(RowKind::Operation);
    case Qt::DisplayRole:
    case SourceRole:
        return operation.source;
    case DateRole:
        return abbreviatedDateTime(operation.finishedAt, QLocale());
    case SummaryRole: {
        // Items neither succeeded nor partly done count as failed: with 10 items, 7 succeeded and
        // 1 partly done, the summary shows 7, 1 and 2, and the partly-done field appears only
        // because that count is above 0.
        const int succeeded = operation.succeededCount();
        const int partly = operation.partlyDoneCount();
        const auto failed = static_cast<std::int64_t>(operation.items.size()) - succeeded - partly;
        const auto data = processedBytesText(operation.processedBytes(), operation.hasPartialMeasurement());
        if (partly > 0)
            return tr("%1 succeeded · %2 partly done · %3 failed · Data %4 · Free space %5")
                .arg(groupedCount(succeeded), groupedCount(partly), groupedCount(failed), data,
                     freeSpaceChangeText(operation.freeSpaceChange()));
        return tr("%1 succeeded · %2 failed · Data %3 · Free space %4")
            .arg(groupedCount(succeeded), groupedCount(failed), data,
                 freeSpaceChangeText(operation.freeSpaceChange()));
    }
    default:
        return {};
    }
}

QVariant CleanupHistoryModel::itemData(const CleanupOperation& operation, const CleanupOperation::Item& item,
                                       int role) const
{
    // Chosen by precedence: an error wins, then a recorded Trash path, split by whether the last
    // look found it empty, then a permanent-removal note; anything else shows the path alone.
    const DetailKind detail = item.error ? DetailKind::Error
                              : item.trashPath
                                  ? (m_goneFromTrash.count(*item.trashPath) ? DetailKind::TrashLocationGone
                                                                            : DetailKind::TrashLocation)
                              : operation.removesForGood(item) ? DetailKind::PermanentNote
                                                               : DetailKind::None;
    switch (role) {
    case KindRole:
        return QVariant::fromValue(RowKind::Item);
    case Qt::DisplayRole:
    case PathRole:
        return displayPath(item.originalPath);
    case DetailKindRole:
        return QVariant::fromValue(detail);
    case DetailRole:
        switch (detail) {
        case DetailKind::Error:
            // The reason alone ("No space left on device") does not say what did not happen; an item removed
            // in part is no item "not deleted", as its header says.
            if (item.partlyDone())
                return tr("Partly deleted: %1").arg(*item.error);
            return (operation.removesForGood(item) ? tr("Not deleted: %1") : tr("Not moved to the Trash: %1"))
                .arg(*item.error);
        case DetailKind::TrashLocation:
            return tr("Trash location: %1").arg(displayPath(*item.trashPath));
        case DetailKind::TrashLocationGone:
            return tr("No longer in the Trash (was at %1)").arg(displayPath(*item.trashPath));
        case DetailKind::PermanentNote:
            // Only an item of the trash has a record of its own; a part of one leaves its folder's record,
            // which still lists what remains of that folder.
            if (item.purgedFromTrash && item.insideTrashedItem)
                return tr(
                    "Inside a folder in the Trash: permanently deleted; the folder's Trash record stays");
            if (item.purgedFromTrash)
                return tr("Already in the Trash: permanently deleted, with its Trash record");
            return tr("Permanently deleted — no Trash copy");
        case DetailKind::None:
            return QString();
        }
        return QString();
    case SymbolRole:
        // The folder symbol depends on what the last look found at the recorded location;
        // otherwise the symbol comes from the file name's type alone.
        return item.trashPath && m_foldersInTrash.count(*item.trashPath)
                   ? QStringLiteral("folder")
                   : fileTypeSymbol(displayPath(item.originalPath.filename()));
    default:
        return {};
    }
}

} // namespace brimvale
