#pragma once

#include "cleanup/CleanupCategory.h"

#include <QAbstractItemModel>

namespace brimvale {

class SystemCleanupViewModel;

/// The clean-up list as a tree: one top-level row per category of the screen model, in its order, with one
/// child row per item. The rows read the screen model at every request, so its selection shows at once; the
/// tree is rebuilt when the categories change. The tooltip of a row is its whole name over its description
/// (category) or its path (item), which the row may cut; screen readers get the name as the row's text and
/// its size and selection as its description. An item that a running application holds reads "Close
/// <application> to clean" before its age and is never checked; a category counts as checked when all its
/// other items are. Main thread only; the screen model must outlive it.
class CleanupListModel : public QAbstractItemModel
{
    Q_OBJECT

public:
    enum Role
    {
        IsCategoryRole = Qt::UserRole + 1, ///< true for a category row
        NameRole,                          ///< the category's or item's name (also the display role)
        DetailRole,                        ///< a category's description; an item's `itemDetail`
        AgeWarningRole,                    ///< an item older than 30 days (its age shows in orange)
        SizeTextRole,                      ///< the formatted size: the category's total, or the item's
        CountTextRole,                     ///< a category's "N items"
        SymbolRole,                        ///< a category's symbol name; an item's folder or file type
        LevelRole,                         ///< the SafetyLevel, as an int: the category's, or the item's own
        CheckedRole,                       ///< fully selected (category) or selected (item)
        PathRole,                          ///< an item's path, as shown
        LockedByRole, ///< an item's running application (`CleanupItem::lockedBy`); empty when none
    };

    explicit CleanupListModel(SystemCleanupViewModel& model, QObject* parent = nullptr);

    /// The age an item row shows for `days` whole days: "Today", "Yesterday", "N days old", "N month(s) old",
    /// "N year(s) old".
    static QString ageText(int days);
    /// A Trash entry's age for `days` whole days in the Trash: "Trashed today", "Trashed yesterday",
    /// "Trashed N days ago", "Trashed 1 month ago", "Trashed N months ago", "Trashed 1 year ago"...
    static QString trashedAgeText(int days);
    /// `folder` as shown, with `home` at its start written "~".
    static QString folderText(const std::filesystem::path& folder, const std::filesystem::path& home);
    /// An item row's second line: its age text (empty without a date); for a Trash entry its time in the
    /// Trash and its original folder, "Trashed today · from ~/Pictures".
    static QString itemDetail(const CleanupItem& item, const QDateTime& now);

    const CleanupCategory* category(const QModelIndex& index) const;
    const CleanupItem* item(const QModelIndex& index) const;

    QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

private:
    void selectionChanged();

    SystemCleanupViewModel& m_model; ///< not owned
};

} // namespace brimvale
