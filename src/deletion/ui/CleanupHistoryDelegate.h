#pragma once

#include <QPersistentModelIndex>
#include <QStyledItemDelegate>
#include <functional>

class QTreeView;

namespace brimvale {

/// Paints the rows of `CleanupHistoryModel`: an operation's summary (source, date, counts), an item's symbol,
/// original path with its error, Trash location and "Locate in Trash" button, or permanent note, and the
/// Put Back hint. The button is painted, not a widget, so an operation of thousands of items opens at
/// once; a click on it calls `onLocate` with the item's row. Rows are measured for the width of `view`'s
/// viewport less their indentation, so the view must lay its items out again when its width changes.
///
/// Main thread only.
class CleanupHistoryDelegate : public QStyledItemDelegate
{
public:
    CleanupHistoryDelegate(QTreeView* view, std::function<void(const QModelIndex&)> onLocate);

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

    /// Where "Locate in Trash" is drawn in an item row at `rowRect`; empty for rows without it.
    QRect locateButtonRect(const QRect& rowRect, const QModelIndex& index) const;

protected:
    bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                     const QModelIndex& index) override;

private:
    QTreeView* m_view; ///< the view that owns this delegate
    std::function<void(const QModelIndex&)> m_onLocate;
    QPersistentModelIndex m_pressed; ///< the row whose button is held down
};

} // namespace brimvale
