/*
 * Paints one summary figure as three stacked lines (a tinted title with its symbol, a large value
 * and a small detail) on a rounded card in the palette's base colour. set stores the five fields,
 * updates the accessible name and description, and schedules a repaint, and paintEvent reads only
 * those fields. sizeHint adds the three fonts' line heights to the padding and spacing, and the
 * fixed vertical policy makes that the card's height.
 */
#include "livewatch/ui/LiveWatchSummaryCard.h"

#include "livewatch/ui/LiveWatchSymbols.h"
#include "widgets/TextStyle.h"

#include <QFontMetrics>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>

namespace brimvale {
namespace {

constexpr int padding = 14;
constexpr int lineSpacing = 8;
constexpr int cardMinimumHeight = 100;
// This is the lower bound on the value's shrink factor; past it the value is elided instead.
constexpr qreal smallestValueScale = 0.75;

} // namespace

LiveWatchSummaryCard::LiveWatchSummaryCard(QWidget* parent) : QWidget(parent)
{
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void LiveWatchSummaryCard::set(const QString& title, const QString& value, const QString& detail,
                               const QString& icon, const QColor& tint)
{
    m_title = title;
    m_value = value;
    m_detail = detail;
    m_icon = icon;
    m_tint = tint;
    // Screen readers get "title: value", because the painted text is not exposed to accessibility.
    setAccessibleName(title + QLatin1String(": ") + value);
    setAccessibleDescription(detail);
    update();
}

QSize LiveWatchSummaryCard::sizeHint() const
{
    const QFont base = font();
    const int height = padding * 2 + QFontMetrics(textStyleFont(TextStyle::Caption, base)).height() +
                       QFontMetrics(textStyleFont(TextStyle::Title3, base, QFont::DemiBold)).height() +
                       QFontMetrics(textStyleFont(TextStyle::Caption2, base)).height() + lineSpacing * 2;
    // For example, line heights of 15, 25 and 13 px give 28 + 15 + 25 + 13 + 16 = 97, which is
    // raised to the 100 px minimum.
    return {180, std::max(cardMinimumHeight, height)};
}

QSize LiveWatchSummaryCard::minimumSizeHint() const
{
    // A width of 68 leaves 40 px for text inside the padding, and the height stays the full hint
    // because it is fixed.
    return {padding * 2 + 40, sizeHint().height()};
}

void LiveWatchSummaryCard::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(palette().color(QPalette::Base));
    painter.drawRoundedRect(QRectF(rect()), 12, 12);

    const QFont base = font();
    const int width = this->width() - padding * 2;
    int y = padding;

    // Title with its symbol, in the tint.
    const QFont titleFont = textStyleFont(TextStyle::Caption, base);
    const QFontMetrics titleMetrics(titleFont);
    // The symbol is a square as tall as the title line, and the title starts 4 px after it.
    const int symbolSize = titleMetrics.height();
    painter.drawPixmap(padding, y, livewatchsymbols::pixmap(m_icon, symbolSize, m_tint, devicePixelRatioF()));
    painter.setFont(titleFont);
    painter.setPen(m_tint);
    const int titleX = padding + symbolSize + 4;
    painter.drawText(QRect(titleX, y, width - symbolSize - 4, titleMetrics.height()),
                     Qt::AlignLeft | Qt::AlignVCenter,
                     titleMetrics.elidedText(m_title, Qt::ElideRight, width - symbolSize - 4));
    y += titleMetrics.height() + lineSpacing;

    // The value: smaller, down to three quarters, before it is cut.
    QFont valueFont = textStyleFont(TextStyle::Title3, base, QFont::DemiBold);
    const QFontMetrics fullMetrics(valueFont);
    const int fullHeight = fullMetrics.height();
    const int natural = fullMetrics.horizontalAdvance(m_value);
    // The natural > 0 check matters when the card is narrower than its padding: width is then
    // negative, and an empty value would divide by zero. For example, width 150 and natural 180
    // give a scale of 0.83, while natural 300 would give 0.5, which is clamped to 0.75, and the
    // remainder is elided.
    if (natural > width && natural > 0) {
        const qreal scale = std::max(smallestValueScale, static_cast<qreal>(width) / natural);
        valueFont.setPointSizeF(valueFont.pointSizeF() * scale);
    }
    const QFontMetrics valueMetrics(valueFont);
    painter.setFont(valueFont);
    painter.setPen(palette().color(QPalette::WindowText));
    // The row keeps the full font's height, so a shrunk value stays centred and the detail line
    // does not move.
    painter.drawText(QRect(padding, y, width, fullHeight), Qt::AlignLeft | Qt::AlignVCenter,
                     valueMetrics.elidedText(m_value, Qt::ElideRight, width));
    y += fullHeight + lineSpacing;

    const QFont detailFont = textStyleFont(TextStyle::Caption2, base);
    const QFontMetrics detailMetrics(detailFont);
    painter.setFont(detailFont);
    painter.setPen(secondaryTextColor(palette()));
    painter.drawText(QRect(padding, y, width, detailMetrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
                     detailMetrics.elidedText(m_detail, Qt::ElideRight, width));
}

} // namespace brimvale
