#pragma once

#include <QHash>
#include <QPixmap>
#include <QStyledItemDelegate>

namespace brimvale {

/// Paints the file list's "Name" cell: the marked swatch of a row marked for deletion (the look the chart
/// and its legend give marked items), the row's symbol (accent colour for a folder, secondary colour for
/// anything else) and the name on one line, cut short with an ellipsis. The name is drawn as the characters
/// it holds, never as markup.
///
/// Main thread only; symbols are drawn once per kind, colour and pixel ratio and kept.
class FileListNameDelegate : public QStyledItemDelegate
{
    Q_OBJECT

public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

private:
    QPixmap symbol(const QString& name, const QColor& color, int side, qreal devicePixelRatio) const;

    mutable QHash<QString, QPixmap> m_symbols;
};

} // namespace brimvale
