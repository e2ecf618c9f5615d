/*
 * Paints the "Name" cell of the file list. The style first draws the row's background, selection
 * and focus with the text and icon removed. `paint` then lays out, from the left, the marked
 * swatch when `MarkedRole` is true, the symbol named by `SymbolRole`, and the name elided to the
 * room that is left. Swatch and symbol pixmaps share one cache, `m_symbols`. `sizeHint` widens the
 * default hint so the icons fit.
 */
#include "analyzer/ui/FileListNameDelegate.h"

#include "analyzer/ui/FileListModel.h"
#include "widgets/ChartPalette.h"
#include "widgets/SymbolImage.h"
#include "widgets/TextStyle.h"

#include <QApplication>
#include <QPainter>

namespace brimvale {
namespace {

constexpr int spacing = 6;

} // namespace

QPixmap FileListNameDelegate::symbol(const QString& name, const QColor& color, int side,
                                     qreal devicePixelRatio) const
{
    // The key holds the colour and pixel ratio, so a palette change or a screen with another ratio
    // draws a new pixmap instead of reusing one in the wrong colour or resolution.
    const QString key =
        QStringLiteral("%1/%2/%3/%4").arg(name).arg(color.rgba()).arg(side).arg(devicePixelRatio);
    auto found = m_symbols.constFind(key);
    if (found != m_symbols.constEnd())
        return *found;
    QPixmap pixmap = symbolimage::pixmap(name, side, color, devicePixelRatio);
    m_symbols.insert(key, pixmap);
    return pixmap;
}

void FileListNameDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                 const QModelIndex& index) const
{
    QStyleOptionViewItem opt = option;
    initStyleOption(&opt, index);
    const QString name = opt.text;
    // The style draws the row's background, selection and focus; the content is ours.
    opt.text.clear();
    opt.icon = QIcon();
    const QWidget* widget = option.widget;
    QStyle* style = widget ? widget->style() : QApplication::style();
    style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, widget);

    const QRect area = style->subElementRect(QStyle::SE_ItemViewItemText, &opt, widget);
    // Icons are at most 16 pixels and shrink with a shorter text area; `top` centres them. For an
    // area 22 high, side is 16 and the icon starts 3 pixels down.
    const int side = std::min(16, area.height());
    const qreal ratio = painter->device()->devicePixelRatioF();
    const bool selected = opt.state & QStyle::State_Selected;
    const QPalette& palette = opt.palette;
    int x = area.left() + 2;
    const int top = area.top() + (area.height() - side) / 2;

    if (index.data(FileListModel::MarkedRole).toBool()) {
        // The chart's marked look, as its legend shows it.
        const QColor outline = palette.color(QPalette::WindowText);
        // The swatch goes in the same cache as the symbols, keyed by outline colour, side and
        // ratio.
        const QString key = QStringLiteral("marked/%1/%2/%3").arg(outline.rgba()).arg(side).arg(ratio);
        auto found = m_symbols.constFind(key);
        if (found == m_symbols.constEnd())
            found = m_symbols.insert(key, markedSwatch(side, outline, ratio));
        painter->drawPixmap(x, top, *found);
        x += side + spacing;
    }
    const QString symbolName = index.data(FileListModel::SymbolRole).toString();
    const QColor row = palette.color(opt.features & QStyleOptionViewItem::Alternate ? QPalette::AlternateBase
                                                                                    : QPalette::Base);
    // A folder in the accent colour, an item the scan could not read in the colour of warnings.
    QColor color = symbolName == QLatin1String("folder.fill") ? accentIconColor(palette, row)
                   : symbolName == QLatin1String("exclamationmark.triangle.fill")
                       ? readableIconColor(systemOrange(), row)
                       : secondaryTextColor(palette, QPalette::Text);
    // On a selected row every symbol takes the highlighted-text colour, so it reads against the
    // selection.
    if (selected)
        color = palette.color(QPalette::HighlightedText);
    painter->drawPixmap(x, top, symbol(symbolName, color, side, ratio));
    x += side + spacing;

    // Clamped to 0 so that, in a very narrow column where the icons reach past the right edge, the
    // text rectangle never gets a negative width.
    const QRect textRect(x, area.top(), std::max(0, area.right() - x), area.height());
    painter->save();
    painter->setFont(opt.font);
    painter->setPen(palette.color(selected ? QPalette::HighlightedText : QPalette::Text));
    painter->drawText(textRect, Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine,
                      opt.fontMetrics.elidedText(name, Qt::ElideRight, textRect.width()));
    painter->restore();
}

QSize FileListNameDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    QSize size = QStyledItemDelegate::sizeHint(option, index);
    // This always leaves room for two 16-pixel icons and their spacing (44 pixels), marked or not.
    // The height is at least 16 plus 2 on each side.
    size.setWidth(size.width() + 2 * (16 + spacing));
    size.setHeight(std::max(size.height(), 16 + 4));
    return size;
}

} // namespace brimvale
