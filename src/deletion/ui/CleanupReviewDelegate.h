#pragma once

#include <QStyledItemDelegate>

class QAbstractItemView;

namespace brimvale {

/// Paints a row of the review sheet from `CleanupReviewModel`'s roles: the name, the risk and the size on
/// one line; the full path and the reason below, wrapped; then the retained copy or the running-application
/// warning with its symbol. Rows are measured for the width of `view`'s viewport, so the view must lay its
/// items out again when it is resized (a QListView in Adjust mode does).
///
/// Main thread only.
class CleanupReviewDelegate : public QStyledItemDelegate
{
public:
    explicit CleanupReviewDelegate(QAbstractItemView* view);

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

private:
    QAbstractItemView* m_view; ///< the view that owns this delegate
};

} // namespace brimvale
