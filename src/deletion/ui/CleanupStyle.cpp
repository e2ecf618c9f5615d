/*
 * Shared drawing and widget helpers for the cleanup screens: a symbol pixmap, plain-text labels
 * with or without a leading symbol, a tinted selection palette, and wrapped-text measuring and
 * painting. The measuring and painting both go through one layout routine, so a row sized with
 * `wrappedTextHeight` paints in exactly that height.
 */
#include "deletion/ui/CleanupStyle.h"

#include "widgets/SymbolImage.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QTextLayout>
#include <QTextOption>
#include <QWidget>
#include <algorithm>
#include <cmath>

namespace brimvale {
QPixmap cleanupSymbolPixmap(const QString& name, int size, const QColor& colour, qreal devicePixelRatio)
{
    return symbolimage::cachedPixmap(name, size, colour, devicePixelRatio);
}

namespace {

/// Lays `layout` out in lines of `width`; returns its height.
qreal layOut(QTextLayout& layout, int width)
{
    QTextOption option(Qt::AlignLeft | Qt::AlignTop);
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    qreal height = 0;
    // Lines are made until the text runs out, each stacked directly under the previous one, so the
    // sum of their heights is the text's height.
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        // Clamped to one pixel so a zero or negative width still gives lines a width to wrap in.
        line.setLineWidth(std::max(1, width));
        line.setPosition(QPointF(0, height));
        height += line.height();
    }
    layout.endLayout();
    return height;
}

} // namespace

int wrappedTextHeight(const QString& text, const QFont& font, int width)
{
    if (text.isEmpty())
        return 0;
    QTextLayout layout(text, font);
    // Rounded up so a fractional total never clips the last line: three lines of 15.6 give 46.8,
    // returned as 47.
    return static_cast<int>(std::ceil(layOut(layout, width)));
}

void drawWrappedText(QPainter& painter, const QRect& rect, const QString& text, const QFont& font,
                     const QColor& color)
{
    if (text.isEmpty())
        return;
    QTextLayout layout(text, font);
    // Laid out with the same routine and width as the measure, so the painted lines match the
    // height reserved for them.
    layOut(layout, rect.width());
    // Saving and restoring keeps the caller's pen unchanged after the text is drawn.
    painter.save();
    painter.setPen(color);
    layout.draw(&painter, rect.topLeft());
    painter.restore();
}

void useTintedSelection(QAbstractItemView& view)
{
    QPalette palette = view.palette();
    for (const auto group : {QPalette::Active, QPalette::Inactive}) {
        const QColor base = palette.color(group, QPalette::Base);
        const QColor accent = palette.color(group, QPalette::Highlight);
        const double weight = group == QPalette::Active ? 0.22 : 0.12;
        // Moves each channel `weight` of the way from base to accent and rounds. For example, base
        // 255, accent 0, active weight 0.22: 255 − 56.1 + 0.5 = 199.4, which becomes 199.
        const auto mix = [&](int a, int b) { return static_cast<int>(a + (b - a) * weight + 0.5); };
        palette.setColor(group, QPalette::Highlight,
                         QColor(mix(base.red(), accent.red()), mix(base.green(), accent.green()),
                                mix(base.blue(), accent.blue())));
        palette.setColor(group, QPalette::HighlightedText, palette.color(group, QPalette::Text));
    }
    view.setPalette(palette);
}

QLabel* makePlainLabel(const QString& text, TextStyle style, QWidget* parent, const QColor& color, bool wrap)
{
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    label->setFont(textStyleFont(style, QApplication::font()));
    label->setWordWrap(wrap);
    if (color.isValid())
        setTextColor(*label, color);
    return label;
}

QWidget* makeSymbolLabel(const QString& symbol, const QString& text, TextStyle style, const QColor& color,
                         QWidget* parent, bool wrap)
{
    auto* row = new QWidget(parent);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    QLabel* textLabel = makePlainLabel(text, style, row, color, wrap);
    // The symbol is as tall as one line of the label's font, and top alignment keeps it beside the
    // first line when the text wraps.
    const int side = QFontMetrics(textLabel->font()).height();
    const QColor iconColor = color.isValid() ? color : row->palette().color(QPalette::WindowText);
    layout->addWidget(new symbolimage::SymbolView(symbol, side, iconColor, row), 0, Qt::AlignTop);
    layout->addWidget(textLabel, 1);
    return row;
}

} // namespace brimvale
