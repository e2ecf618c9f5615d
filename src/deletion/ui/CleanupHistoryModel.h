#pragma once

#include "deletion/CleanupOperation.h"

#include <QAbstractItemModel>
#include <QLocale>
#include <filesystem>
#include <optional>
#include <set>
#include <vector>

namespace brimvale {

/// The Cleanup History screen's tree: one top-level row per operation (newest first, as loaded) and, below
/// it, one row per item in stored order, then, for an operation that went to the Trash and left an item
/// there, a row with the hint on putting items back (none when every move failed or nothing recorded is
/// in the Trash any more). Each row carries the texts its line shows; the screen's delegate paints them.
///
/// Main thread only.
class CleanupHistoryModel : public QAbstractItemModel
{
    Q_OBJECT

public:
    enum Role
    {
        KindRole = Qt::UserRole + 1, ///< a RowKind
        IdRole,                      ///< the operation's id (every row)
        SourceRole,                  ///< operation rows
        DateRole,                    ///< operation rows: the finish, abbreviated date and short time
        SummaryRole,                 ///< operation rows: "S succeeded · F failed · Data B · Free space C"
        PathRole,                    ///< item rows: the original path (also the display role)
        DetailKindRole,              ///< item rows: a DetailKind
        /// item rows: what failed and why ("Not moved to the Trash: …", "Not deleted: …", "Partly deleted:
        /// …" for an item removed in part), "Trash location: …" or the permanent note
        DetailRole,
        /// item rows: the system symbol of the item, "folder" for a folder in the Trash, else the symbol of
        /// its name's file type (the lookup of System Cleanup's Trash rows)
        SymbolRole,
    };
    enum class RowKind
    {
        Operation,
        Item,
        Hint,
    };
    Q_ENUM(RowKind)
    enum class DetailKind
    {
        None,              ///< a Trash item without a recorded location: the path alone
        Error,             ///< the item failed: what did not happen and why, in orange
        TrashLocation,     ///< where it went, with "Locate in Trash"
        TrashLocationGone, ///< where it went, but nothing is there any more: no "Locate in Trash"
        PermanentNote,     ///< "Permanently deleted — no Trash copy"
    };
    Q_ENUM(DetailKind)

    explicit CleanupHistoryModel(QObject* parent = nullptr);

    const std::vector<CleanupOperation>& operations() const { return m_operations; }
    /// Replaces every row. `goneFromTrash`: the recorded Trash locations found empty when the history was
    /// read (the item was restored, or the Trash emptied); their rows offer no "Locate in Trash".
    /// `foldersInTrash`: those found holding a folder, whose rows show the folder symbol (the record itself
    /// does not say what an item was).
    void setOperations(std::vector<CleanupOperation> operations,
                       std::set<std::filesystem::path> goneFromTrash = {},
                       std::set<std::filesystem::path> foldersInTrash = {});
    /// Takes a new look at the Trash for the same operations: only the item rows whose recorded Trash
    /// location came, went or changed kind change (`dataChanged`), and a hint row comes or goes where an
    /// operation's last item left the Trash or one came back, so a view keeps its current row, selection
    /// and scroll.
    void setGoneFromTrash(std::set<std::filesystem::path> goneFromTrash,
                          std::set<std::filesystem::path> foldersInTrash = {});
    /// The top-level row of the operation `id`; invalid when there is none.
    QModelIndex operationIndex(const QUuid& id) const;
    /// The recorded Trash location of an item row's item, byte for byte, while it is thought to be there;
    /// nothing for any other row.
    std::optional<std::filesystem::path> trashPath(const QModelIndex& index) const;

    QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

private:
    /// The operation a row belongs to, and the item of an item row.
    const CleanupOperation* operationOf(const QModelIndex& index) const;
    const CleanupOperation::Item* itemOf(const QModelIndex& index) const;
    QVariant operationData(const CleanupOperation& operation, int role) const;
    QVariant itemData(const CleanupOperation& operation, const CleanupOperation::Item& item, int role) const;
    /// A Trash run with an item that the Trash may still hold: it gets the hint row.
    bool holdsTrashedItem(const CleanupOperation& operation) const;

    std::vector<CleanupOperation> m_operations;
    std::set<std::filesystem::path> m_goneFromTrash;
    std::set<std::filesystem::path> m_foldersInTrash;
    std::vector<bool> m_hasHint; ///< per operation: its hint row is shown
};

} // namespace brimvale
