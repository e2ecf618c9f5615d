#pragma once

#include "cleanup/CleanupCategory.h"

#include <QStyledItemDelegate>

namespace brimvale {

/// Paints the rows of the clean-up list (`CleanupListModel`) and turns clicks on them into requests.
///
/// A category row: its check mark, its symbol, its name with the safety badge over its description, its
/// total and its number of items. An item row: its check mark, a folder symbol, its name over its age, its
/// own level's shield when it is not safe, its size and the button that reveals it. A click on a check mark
/// asks to toggle the selection, on the reveal button to reveal the item, anywhere else on a category row to
/// expand or collapse it. Main thread only.
class CleanupListDelegate : public QStyledItemDelegate
{
    Q_OBJECT

public:
    using QStyledItemDelegate::QStyledItemDelegate;

    /// Where a row of `rowRect` has its check mark, and (item rows) its reveal button.
    static QRect checkMarkRect(const QRect& rowRect);
    static QRect revealButtonRect(const QRect& rowRect);
    /// The colour of an item's age when it is a warning (a cache not touched for months): the orange of
    /// warnings, deep enough to read on the rows.
    static QColor ageWarningColor(const QPalette& palette, const QFont& font);
    /// The colour of the rows' accent marks (a ticked check mark, a category's symbol, the reveal button):
    /// the accent, standing out by 3:1 from a row, also under the pointer.
    static QColor accentMarkColor(const QPalette& palette);
    /// The colour of a caution or risky item's shield on a row.
    static QColor shieldColor(const QPalette& palette, SafetyLevel level);

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

Q_SIGNALS:
    void checkMarkClicked(const QModelIndex& index);
    void revealClicked(const QModelIndex& index);
    void categoryClicked(const QModelIndex& index);

protected:
    bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                     const QModelIndex& index) override;

private:
    void paintCategory(QPainter& painter, const QStyleOptionViewItem& option, const QModelIndex& index) const;
    void paintItem(QPainter& painter, const QStyleOptionViewItem& option, const QModelIndex& index) const;
};

} // namespace brimvale
