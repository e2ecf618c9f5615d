#pragma once

#include "deletion/CleanupPreviewItem.h"
#include "platform/Trash.h"
#include "services/RunningApplication.h"

#include <QAbstractListModel>
#include <vector>

namespace brimvale {

/// The rows of the review sheet: one per displayed item, each with the texts its row shows. The note under
/// a row is the retained copy of a duplicate, or else, when running applications are protected, the
/// warning that the item belongs to one of the applications last given to `setRunningApplications`, or
/// else, for a row that `setTrashPlaces` found in a trash, that it is deleted permanently (for every row,
/// while the places are unknown, that it is if it lies in one).
///
/// Main thread only.
class CleanupReviewModel : public QAbstractListModel
{
    Q_OBJECT

public:
    enum Role
    {
        NameRole = Qt::UserRole + 1, ///< the last path component
        PathRole,                    ///< the full path (also the display role)
        ReasonRole,
        RiskRole,
        RiskMutedRole, ///< true only for the exact text "Safe"
        SizeRole, ///< the formatted estimate, and what it frees where that differs ("65.4 MB · frees 12 KB")
        NoteRole, ///< the note's text; empty when there is none
        NoteKindRole, ///< a NoteKind
    };
    enum class NoteKind
    {
        None,
        RetainedCopy,
        RunningApplication,
        PermanentRemoval,
    };
    Q_ENUM(NoteKind)

    CleanupReviewModel(std::vector<CleanupPreviewItem> displayedItems, bool protectRunningApplications,
                       QObject* parent = nullptr);

    const std::vector<CleanupPreviewItem>& items() const { return m_items; }
    /// Computes the running-application warnings against `running`.
    void setRunningApplications(const std::vector<RunningApplication>& running);
    /// Where each row's item lies with respect to the trashes (`Trash::placesOf`, one per row in order):
    /// a row in a trash is removed permanently whatever the sheet's choice, with its Trash record when it is
    /// an item of the trash, while one inside a trashed folder leaves that folder's record.
    void setTrashPlaces(const std::vector<Trash::Place>& places);
    /// The look for the rows' places gave no answer (in time, or at all): any row may lie in a trash and be
    /// removed permanently, so every row counts as one that is, and says why. A later `setTrashPlaces`
    /// places them.
    void setTrashPlacesUnknown();
    /// True while the rows' places are unknown (`setTrashPlacesUnknown`).
    bool areTrashPlacesUnknown() const { return m_trashPlacesUnknown; }
    /// The number of rows found in a trash, or that may lie in one (every row, while the places are
    /// unknown): those removed permanently whatever the choice.
    int permanentRowCount() const;
    /// Puts what measuring the item of `row` on disk found in place of the caller's estimate: `bytes`, its
    /// own size on disk (the estimate stays when absent), `freedBytes`, its part of what the run frees, and
    /// `entries`, everything below it; the entries beyond the item's `shownItemCount` are named in its
    /// reason ("includes 212 items the scan did not show"). `isFolder`: whether the item is a folder, when
    /// the measure could tell.
    void setMeasurement(int row, std::optional<std::int64_t> bytes, std::optional<std::int64_t> freedBytes,
                        std::int64_t entries, std::optional<bool> isFolder = std::nullopt);
    /// Whether a row that `permanentRowsOnly` counts (all rows, or only those removed permanently whatever
    /// the choice) is a folder, or one not measured yet: what a warning about "files" must not assume.
    bool mayHoldFolders(bool permanentRowsOnly) const;
    /// True when the run will skip the row's item: it belongs to a running application and they are
    /// protected, or the screen held it back already (`CleanupPreviewItem::heldBackFor`).
    bool isSkipped(int row) const;
    /// The number of such rows.
    int skippedRowCount() const;
    /// What the run frees, as far as known: the measured part of every row it will not skip, else its
    /// estimate.
    std::int64_t estimatedFreedBytes() const;

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

private:
    /// Whether the row's item lies in a trash, or may (its place unknown).
    bool mayBeInATrash(std::size_t row) const;

    std::vector<CleanupPreviewItem> m_items;
    std::vector<QString> m_owners; ///< per row, the running application it belongs to; empty when none
    std::vector<Trash::Place> m_trashPlaces; ///< per row; in a trash: removed permanently whatever is chosen
    bool m_trashPlacesUnknown = false;       ///< no look answered: every row may lie in a trash
    std::vector<std::int64_t> m_unshown; ///< per row, the items below it that the caller's list did not show
    std::vector<std::optional<bool>> m_folder; ///< per row, whether it is a folder, once measured
    bool m_protectRunningApplications = false;
};

} // namespace brimvale
