/*
 * Paints one metric as a rounded card: a row with the tinted symbol and the title, then the value,
 * then a one-line detail. `set` stores the texts, updates the accessible name and description, and
 * repaints. `sizeHint` adds the three rows' font heights to the padding and spacing. `paintEvent`
 * lays the rows out top to bottom with a running y that uses the same constants, so the painting
 * fills the height the hint asked for.
 */
#include "widgets/MetricTile.h"

#include "widgets/SymbolImage.h"
#include "widgets/TextStyle.h"

#include <QFontMetrics>
#include <QPainter>
#include <algorithm>

namespace brimvale {
namespace {

constexpr int padding = 14;
// The gap below the title row and below the value row. It is counted twice in `sizeHint`.
constexpr int lineSpacing = 9;
constexpr int symbolGap = 6;

} // namespace

MetricTile::MetricTile(const Look& look, QWidget* parent) : QWidget(parent), m_look(look)
{
    // The height is fixed at the hint, since every row is one line whatever its text.
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void MetricTile::set(const QString& title, const QString& value, const QString& detail, const QString& icon,
                     const QColor& tint)
{
    m_title = title;
    m_value = value;
    m_detail = detail;
    m_icon = icon;
    m_tint = tint;
    setAccessibleName(title + QLatin1String(": ") + value);
    setAccessibleDescription(detail);
    // Only a repaint: the size hint depends on the fonts and the look, not on the texts.
    update();
}

QFont MetricTile::valueFont() const
{
    // `Look` keeps the weight as an int, so it is cast back to a font weight here.
    QFont valueFont = textStyleFont(TextStyle::Body, font(), static_cast<QFont::Weight>(m_look.valueWeight));
    valueFont.setPointSizeF(valueFont.pointSizeF() * m_look.valueScale);
    return valueFont;
}

QSize MetricTile::sizeHint() const
{
    const QFont base = font();
    const int height = padding * 2 + QFontMetrics(textStyleFont(TextStyle::Caption, base), this).height() +
                       QFontMetrics(valueFont(), this).height() +
                       QFontMetrics(textStyleFont(TextStyle::Caption2, base), this).height() +
                       lineSpacing * 2;
    // The width is nominal, because the expanding policy lets the layout widen the tile.
    return {180, std::max(m_look.minimumHeight, height)};
}

QSize MetricTile::minimumSizeHint() const
{
    return {padding * 2 + 40, sizeHint().height()};
}

void MetricTile::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The half-pixel inset keeps the 1-pixel outline inside the widget, where it would otherwise
    // be clipped at the edges.
    const QRectF card = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    painter.setPen(m_look.outlineOpacity > 0 ? QPen(withOpacity(m_tint, m_look.outlineOpacity), 1)
                                             : Qt::NoPen);
    painter.setBrush(palette().color(QPalette::Base));
    painter.drawRoundedRect(card, m_look.cornerRadius, m_look.cornerRadius);

    const QFont base = font();
    const int width = this->width() - padding * 2;
    int y = padding;

    const QFont titleFont = textStyleFont(TextStyle::Caption, base);
    const QFontMetrics titleMetrics(titleFont, this);
    const int symbolSize = titleMetrics.height();
    painter.drawPixmap(padding, y,
                       symbolimage::cachedPixmap(m_icon, symbolSize, m_tint, devicePixelRatioF()));
    painter.setFont(titleFont);
    painter.setPen(secondaryTextColor(palette()));
    // Both alignments use this width, which leaves out the symbol and its gap.
    const int titleWidth = width - symbolSize - symbolGap;
    const QString title = fittedText(titleMetrics, m_title, titleWidth);
    if (m_look.titleAtTrailingEdge)
        painter.drawText(QRect(padding + symbolSize + symbolGap, y, titleWidth, titleMetrics.height()),
                         Qt::AlignRight | Qt::AlignVCenter, title);
    else
        painter.drawText(QRect(padding + symbolSize + symbolGap, y, titleWidth, titleMetrics.height()),
                         Qt::AlignLeft | Qt::AlignVCenter, title);
    y += titleMetrics.height() + lineSpacing;

    // The value gets smaller, down to the look's smallest scale, before it is cut.
    QFont value = valueFont();
    const QFontMetrics fullMetrics(value, this);
    const int fullHeight = fullMetrics.height();
    const int natural = fullMetrics.horizontalAdvance(m_value);
    // At width 200 and a natural advance of 320, the ratio 0.625 is below the smallest scale of
    // 0.75. The value is therefore drawn at 0.75 and then cut with "…".
    if (natural > width && natural > 0) {
        const qreal scale = std::max(m_look.smallestValueScale, static_cast<qreal>(width) / natural);
        value.setPointSizeF(value.pointSizeF() * scale);
    }
    const QFontMetrics valueMetrics(value, this);
    painter.setFont(value);
    painter.setPen(palette().color(QPalette::WindowText));
    // The row keeps the full-size font's height, so the detail stays put when the value shrinks.
    painter.drawText(QRect(padding, y, width, fullHeight), Qt::AlignLeft | Qt::AlignVCenter,
                     fittedText(valueMetrics, m_value, width));
    y += fullHeight + lineSpacing;

    const QFont detailFont = textStyleFont(TextStyle::Caption2, base);
    const QFontMetrics detailMetrics(detailFont, this);
    painter.setFont(detailFont);
    painter.setPen(secondaryTextColor(palette()));
    painter.drawText(QRect(padding, y, width, detailMetrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
                     fittedText(detailMetrics, m_detail, width));
}

} // namespace brimvale
