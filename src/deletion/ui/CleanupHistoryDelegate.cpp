/*
 * Lays out and paints the rows of the cleanup history tree (operations, their items, and hints),
 * and runs the "Locate in Trash" button drawn inside some item rows. measure turns a row's texts,
 * fonts and width into padding, line heights and an optional button height. sizeHint, paint and
 * locateButtonRect all take their layout from it, so row height, drawn lines and button position
 * agree. editorEvent records the pressed row in m_pressed, and paint draws that row's button
 * sunken. m_onLocate runs only when the release lands on the same row's button.
 */
#include "deletion/ui/CleanupHistoryDelegate.h"

#include "deletion/ui/CleanupHistoryModel.h"
#include "deletion/ui/CleanupStyle.h"
#include "widgets/SymbolImage.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QTreeView>
#include <algorithm>

namespace brimvale {
namespace {

using Kind = CleanupHistoryModel::RowKind;
using Detail = CleanupHistoryModel::DetailKind;

// Vertical padding above and below each row kind. Doubled in the row height, so an operation row
// gets 12 pixels of padding.
constexpr int operationPadding = 6;
constexpr int itemPadding = 4;
constexpr int hintPadding = 8;
constexpr int lineSpacing = 5;
constexpr int rightPadding = 8;
/// An item row's file-type symbol, and the gap between it and the row's texts.
constexpr int symbolSide = 16;
constexpr int symbolGap = 8;
// 16 + 8 = 24 pixels that every text of an item row is shifted right, in measuring as in painting.
constexpr int symbolColumn = symbolSide + symbolGap;

struct Fonts
{
    QFont source;
    QFont caption;
    QFont caption2;
};

Fonts fontsFor(const QFont& base)
{
    // Caption fonts are derived from the base font, then the source line gets a demibold copy of
    // that base.
    Fonts fonts{base, textStyleFont(TextStyle::Caption, base), textStyleFont(TextStyle::Caption2, base)};
    fonts.source.setWeight(QFont::DemiBold);
    return fonts;
}

Kind kindOf(const QModelIndex& index)
{
    return index.data(CleanupHistoryModel::KindRole).value<Kind>();
}

QString locateText()
{
    return QCoreApplication::translate("CleanupHistoryView", "Locate in Trash");
}

/// The size of a push button reading "Locate in Trash", as the style makes it.
QSize locateButtonSize(const QWidget* widget)
{
    QStyleOptionButton option;
    option.initFrom(widget);
    option.text = locateText();
    // The push-button application font here is the same one paint sets before drawing the button,
    // so the measured size matches what is drawn.
    option.fontMetrics = QFontMetrics(QApplication::font("QPushButton"));
    const QSize text = option.fontMetrics.size(Qt::TextShowMnemonic, option.text);
    // The style adds its own margins and frame around the text size, so the height depends on the
    // current style.
    return widget->style()->sizeFromContents(QStyle::CT_PushButton, &option, text, widget);
}

/// The vertical pieces of a row, placed for one text width.
struct RowGeometry
{
    int padding = 0;
    std::vector<int> lines; ///< heights of the text lines in order
    int button = 0;         ///< height of the button line; 0 when there is none
    int height = 0;
};

// Example: an operation row with line heights 17, 14 and 28 gets 2×6 + 17 + (5+14) + (5+28) = 81.
// An item row with a trash location and a 30-pixel button adds 5 + 30 after its last line.
RowGeometry measure(const QModelIndex& index, const Fonts& fonts, int width, const QWidget* widget)
{
    RowGeometry geometry;
    switch (kindOf(index)) {
    case Kind::Operation:
        geometry.padding = operationPadding;
        geometry.lines = {
            QFontMetrics(fonts.source).height(), QFontMetrics(fonts.caption).height(),
            wrappedTextHeight(index.data(CleanupHistoryModel::SummaryRole).toString(), fonts.caption, width)};
        break;
    case Kind::Item: {
        // The texts stand right of the symbol.
        width = std::max(1, width - symbolColumn);
        geometry.padding = itemPadding;
        geometry.lines = {
            wrappedTextHeight(index.data(CleanupHistoryModel::PathRole).toString(), fonts.caption, width)};
        const auto detail = index.data(CleanupHistoryModel::DetailKindRole).value<Detail>();
        const QString text = index.data(CleanupHistoryModel::DetailRole).toString();
        // A detail line is measured only when there is a detail. The two trash-location kinds use
        // the smaller caption2 font, matching the font paint uses for them.
        if (detail != Detail::None)
            geometry.lines.push_back(wrappedTextHeight(
                text,
                detail == Detail::TrashLocation || detail == Detail::TrashLocationGone ? fonts.caption2
                                                                                       : fonts.caption,
                width));
        // Only a trash location that still exists gets a button line; TrashLocationGone gets text
        // alone.
        if (detail == Detail::TrashLocation)
            geometry.button = locateButtonSize(widget).height();
        break;
    }
    case Kind::Hint:
        geometry.padding = hintPadding;
        geometry.lines = {wrappedTextHeight(index.data(Qt::DisplayRole).toString(), fonts.caption, width)};
        break;
    }
    geometry.height = 2 * geometry.padding;
    // Spacing falls only between lines, never before the first one.
    for (std::size_t line = 0; line < geometry.lines.size(); ++line)
        geometry.height += (line > 0 ? lineSpacing : 0) + geometry.lines[line];
    if (geometry.button > 0)
        geometry.height += lineSpacing + geometry.button;
    return geometry;
}

} // namespace

CleanupHistoryDelegate::CleanupHistoryDelegate(QTreeView* view,
                                               std::function<void(const QModelIndex&)> onLocate)
    : QStyledItemDelegate(view), m_view(view), m_onLocate(std::move(onLocate))
{}

QSize CleanupHistoryDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    // Child rows are indented twice. Example: viewport 400, indentation 20, child row gives 400 −
    // 40 − 8 = 352.
    const int depth = index.parent().isValid() ? 2 : 1; // the branch column counts as one indentation
    const int width = m_view->viewport()->width() - depth * m_view->indentation() - rightPadding;
    return {std::max(1, width), measure(index, fontsFor(option.font), std::max(1, width), m_view).height};
}

QRect CleanupHistoryDelegate::locateButtonRect(const QRect& rowRect, const QModelIndex& index) const
{
    // An empty rect means the row has no button. Its contains() is false, so editorEvent never
    // registers a hit on such a row.
    if (kindOf(index) != Kind::Item ||
        index.data(CleanupHistoryModel::DetailKindRole).value<Detail>() != Detail::TrashLocation)
        return {};
    const RowGeometry geometry =
        measure(index, fontsFor(m_view->font()), rowRect.width() - rightPadding, m_view);
    const QSize size = locateButtonSize(m_view);
    return QRect(QPoint(rowRect.left() + symbolColumn,
                        rowRect.top() + geometry.height - geometry.padding - size.height()),
                 size);
}

void CleanupHistoryDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                   const QModelIndex& index) const
{
    // The style draws the row panel (selection, hover) from the item's data, with the text cleared
    // so the style does not paint the display text over the delegate's own text.
    QStyleOptionViewItem background = option;
    initStyleOption(&background, index);
    background.text.clear();
    // Falls back to the view when the option carries no widget, so a style is always available.
    const QWidget* widget = option.widget != nullptr ? option.widget : m_view;
    widget->style()->drawPrimitive(QStyle::PE_PanelItemViewItem, &background, painter, widget);

    const Fonts fonts = fontsFor(option.font);
    const QRect rect = option.rect;
    const int width = rect.width() - rightPadding;
    const RowGeometry geometry = measure(index, fonts, width, m_view);
    const QPalette& palette = option.palette;
    const QColor text = palette.color(QPalette::Text);
    // A selected row stands on the tinted selection, where the secondary text needs more of its colour.
    const bool selected = option.state & QStyle::State_Selected;
    const QColor secondary =
        secondaryTextColor(palette, selected ? QPalette::HighlightedText : QPalette::Text);
    int top = rect.top() + geometry.padding;
    // An item row's texts stand right of its symbol.
    const int textLeft = rect.left() + (kindOf(index) == Kind::Item ? symbolColumn : 0);
    // rect.right() + 1 is the exclusive right edge, so the text width runs exactly to the right
    // padding.
    const int textWidth = std::max(1, rect.right() + 1 - rightPadding - textLeft);
    // Each call returns the next line's area and moves top down by that line's height plus
    // spacing. Calls must follow the order of geometry.lines, and must only ask for lines that
    // measure produced.
    const auto line = [&](std::size_t number) {
        QRect area(textLeft, top, textWidth, geometry.lines[number]);
        top += geometry.lines[number] + lineSpacing;
        return area;
    };

    painter->save();
    switch (kindOf(index)) {
    case Kind::Operation: {
        // The first operation row has no separator above it.
        if (index.row() > 0) {
            // The separator runs under the disclosure triangle too, across the whole list.
            painter->setPen(palette.color(QPalette::Mid));
            // Starting one indentation left of the row rect reaches under the branch column.
            painter->drawLine(QPoint(rect.left() - m_view->indentation(), rect.top()),
                              QPoint(rect.right(), rect.top()));
        }
        const QRect source = line(0);
        painter->setFont(fonts.source);
        painter->setPen(text);
        painter->drawText(source, Qt::AlignLeft | Qt::AlignVCenter,
                          QFontMetrics(fonts.source)
                              .elidedText(index.data(CleanupHistoryModel::SourceRole).toString(),
                                          Qt::ElideRight, source.width()));
        const QRect date = line(1);
        painter->setFont(fonts.caption);
        painter->drawText(date, Qt::AlignLeft | Qt::AlignVCenter,
                          index.data(CleanupHistoryModel::DateRole).toString());
        drawWrappedText(*painter, line(2), index.data(CleanupHistoryModel::SummaryRole).toString(),
                        fonts.caption, secondary);
        break;
    }
    case Kind::Item: {
        const QRect path = line(0);
        // The symbol stands beside the path's first line, in the colour of System Cleanup's Trash rows.
        const int firstLine = std::min(path.height(), QFontMetrics(fonts.caption).height());
        painter->drawPixmap(QPoint(rect.left(), path.top() + (firstLine - symbolSide) / 2),
                            symbolimage::cachedPixmap(index.data(CleanupHistoryModel::SymbolRole).toString(),
                                                      symbolSide, secondary,
                                                      painter->device()->devicePixelRatioF()));
        drawWrappedText(*painter, path, index.data(CleanupHistoryModel::PathRole).toString(), fonts.caption,
                        text);
        const auto detail = index.data(CleanupHistoryModel::DetailKindRole).value<Detail>();
        const QString detailText = index.data(CleanupHistoryModel::DetailRole).toString();
        switch (detail) {
        case Detail::Error:
            // Errors use the caption font, the same one measure chose for every detail except the
            // trash-location kinds.
            drawWrappedText(*painter, line(1), detailText, fonts.caption,
                            warningTextColor(palette.color(QPalette::Base), fonts.caption));
            break;
        case Detail::TrashLocation: {
            drawWrappedText(*painter, line(1), detailText, fonts.caption2, secondary);
            QStyleOptionButton button;
            button.initFrom(m_view);
            // This is the same rect editorEvent hit-tests, so the drawn button and its clickable
            // area coincide.
            button.rect = locateButtonRect(rect, index);
            button.text = locateText();
            button.fontMetrics = QFontMetrics(QApplication::font("QPushButton"));
            // The button is drawn sunken only while this row holds an unreleased press on it.
            const bool pressed = m_pressed.isValid() && m_pressed == index;
            button.state = QStyle::State_Enabled | (pressed ? QStyle::State_Sunken : QStyle::State_Raised);
            painter->setFont(QApplication::font("QPushButton"));
            widget->style()->drawControl(QStyle::CE_PushButton, &button, painter, widget);
            break;
        }
        case Detail::TrashLocationGone:
            drawWrappedText(*painter, line(1), detailText, fonts.caption2, secondary);
            break;
        case Detail::PermanentNote:
            drawWrappedText(*painter, line(1), detailText, fonts.caption, secondary);
            break;
        case Detail::None:
            break;
        }
        break;
    }
    case Kind::Hint:
        drawWrappedText(*painter, line(0), index.data(Qt::DisplayRole).toString(), fonts.caption, secondary);
        break;
    }
    // Undoes the pen and font changes made for this row, so later painting is unaffected.
    painter->restore();
}

bool CleanupHistoryDelegate::editorEvent(QEvent* event, QAbstractItemModel* model,
                                         const QStyleOptionViewItem& option, const QModelIndex& index)
{
    const auto type = event->type();
    if (type != QEvent::MouseButtonPress && type != QEvent::MouseButtonRelease &&
        type != QEvent::MouseButtonDblClick)
        return QStyledItemDelegate::editorEvent(event, model, option, index);
    auto* mouse = static_cast<QMouseEvent*>(event);
    const QRect button = locateButtonRect(option.rect, index);
    // Only the left button can press or release the locate button.
    const bool onButton = mouse->button() == Qt::LeftButton && button.contains(mouse->position().toPoint());
    // Any release ends the press, wherever it lands. The whole viewport is repainted so the
    // pressed row's button is redrawn raised even if the release happens over another row.
    if (type == QEvent::MouseButtonRelease && m_pressed.isValid()) {
        // The index is copied before clearing it, so the same-row check below still has it.
        const QPersistentModelIndex pressed = m_pressed;
        m_pressed = QPersistentModelIndex();
        m_view->viewport()->update();
        // A press that leaves the button before it is released does nothing, as with a real button.
        if (onButton && pressed == index && m_onLocate)
            m_onLocate(index);
        return true;
    }
    // A double click on the button counts as a press, so a quick second click sinks it again and
    // its release can trigger it too.
    if (onButton && type != QEvent::MouseButtonRelease) {
        m_pressed = index;
        m_view->viewport()->update(option.rect);
        return true; // the button takes the click; the row is not selected by it
    }
    // Releases with no recorded press, and clicks off the button, reach the base delegate and
    // select the row as usual.
    return QStyledItemDelegate::editorEvent(event, model, option, index);
}

} // namespace brimvale
