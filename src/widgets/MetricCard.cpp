#include "widgets/MetricCard.h"

#include "widgets/SymbolImage.h"
#include "widgets/TextStyle.h"

#include <QFontMetrics>
#include <QPainter>
#include <QStringList>
#include <algorithm>

namespace brimvale {
namespace {

constexpr int padding = 14;
/// Where the detail breaks into lines.
constexpr int detailFlags = Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap;

} // namespace

MetricCard::MetricCard(Style style, SymbolPainter symbols, QWidget* parent)
    : QWidget(parent), m_style(style),
      m_symbols(symbols ? std::move(symbols) : SymbolPainter(&symbolimage::cachedPixmap))
{
    // As tall as its detail needs at the width it is given, and as its row in the grid where another card
    // of the row needs more.
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

void MetricCard::set(const QString& title, const QString& value, const QString& detail, const QString& icon,
                     const QColor& tint)
{
    m_title = title;
    m_value = value;
    m_detail = detail;
    m_icon = icon;
    m_tint = tint;
    setAccessibleName(title + QLatin1String(": ") + value);
    setAccessibleDescription(detail);
    updateToolTip();
    // Another detail may take another number of lines.
    updateGeometry();
    update();
}

QFont MetricCard::fittedValueFont(int width) const
{
    QFont font = valueFont();
    const int natural = QFontMetrics(font).horizontalAdvance(m_value);
    if (natural > width && natural > 0) {
        const qreal scale = std::max(m_style.smallestValueScale, static_cast<qreal>(width) / natural);
        font.setPointSizeF(font.pointSizeF() * scale);
    }
    return font;
}

bool MetricCard::isCut() const
{
    const QFont base = font();
    const int width = this->width() - padding * 2;
    const QFontMetrics titleMetrics(textStyleFont(TextStyle::Caption, base));
    const int titleWidth = width - titleMetrics.height() - 4;
    return fittedText(titleMetrics, m_title, titleWidth) != m_title ||
           fittedText(QFontMetrics(fittedValueFont(width)), m_value, width) != m_value ||
           detailRect(width).width() > width;
}

QRect MetricCard::detailRect(int width) const
{
    // A word wider than the card still overflows its line: the result is then wider than `width`.
    return QFontMetrics(textStyleFont(TextStyle::Caption2, font()))
        .boundingRect(QRect(0, 0, std::max(width, 1), 0), detailFlags, m_detail);
}

void MetricCard::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    updateToolTip();
}

void MetricCard::updateToolTip()
{
    QStringList lines;
    if (isCut()) {
        for (const QString& text : {m_title, m_value, m_detail})
            if (!text.isEmpty())
                lines.append(text);
    }
    setToolTip(plainToolTip(lines.join(QLatin1Char('\n'))));
}

QFont MetricCard::valueFont() const
{
    if (m_style.valueScale <= 0)
        return textStyleFont(TextStyle::Title3, font(), QFont::DemiBold);
    QFont value = textStyleFont(TextStyle::Body, font(), QFont::Bold);
    value.setPointSizeF(value.pointSizeF() * m_style.valueScale);
    return value;
}

QSize MetricCard::sizeHint() const
{
    constexpr int width = 180;
    return {width, heightForWidth(width)};
}

QSize MetricCard::minimumSizeHint() const
{
    // With the detail on one line: where the card is wide enough.
    return {padding * 2 + 40, heightForWidth(QWIDGETSIZE_MAX)};
}

int MetricCard::heightForWidth(int width) const
{
    const QFont base = font();
    // At least one line, an empty detail too.
    const int detail = std::max(QFontMetrics(textStyleFont(TextStyle::Caption2, base)).height(),
                                detailRect(width - padding * 2).height());
    const int height = padding * 2 + QFontMetrics(textStyleFont(TextStyle::Caption, base)).height() +
                       QFontMetrics(valueFont()).height() + detail + m_style.lineSpacing * 2;
    return std::max(m_style.minimumHeight, height);
}

void MetricCard::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(m_style.outlineOpacity > 0 ? QPen(withOpacity(m_tint, m_style.outlineOpacity), 1)
                                              : Qt::NoPen);
    painter.setBrush(palette().color(QPalette::Base));
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), m_style.cornerRadius,
                            m_style.cornerRadius);

    const QFont base = font();
    const int width = this->width() - padding * 2;
    int y = padding;

    // The symbol in the tint, then the title.
    const QFont titleFont = textStyleFont(TextStyle::Caption, base);
    const QFontMetrics titleMetrics(titleFont);
    const int symbolSize = titleMetrics.height();
    // Thin strokes show lighter than their colour: the colour is made readable as the symbol renders.
    const QColor symbolColour =
        symbolimage::readableSymbolColor(m_symbols(m_icon, symbolSize, Qt::black, devicePixelRatioF()),
                                         m_tint, palette().color(QPalette::Base));
    painter.drawPixmap(padding, y, m_symbols(m_icon, symbolSize, symbolColour, devicePixelRatioF()));
    painter.setFont(titleFont);
    painter.setPen(m_style.titleInTint ? readableTextColor(m_tint, palette().color(QPalette::Base), titleFont)
                                       : secondaryTextColor(palette()));
    const int titleX = padding + symbolSize + 4;
    painter.drawText(QRect(titleX, y, width - symbolSize - 4, titleMetrics.height()),
                     (m_style.titleAtTrailingEdge ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter,
                     fittedText(titleMetrics, m_title, width - symbolSize - 4));
    y += titleMetrics.height() + m_style.lineSpacing;

    // The value: smaller, down to the style's smallest scale, before it is cut.
    const int fullHeight = QFontMetrics(this->valueFont()).height();
    const QFont valueFont = fittedValueFont(width);
    const QFontMetrics valueMetrics(valueFont);
    painter.setFont(valueFont);
    painter.setPen(palette().color(QPalette::WindowText));
    painter.drawText(QRect(padding, y, width, fullHeight), Qt::AlignLeft | Qt::AlignVCenter,
                     fittedText(valueMetrics, m_value, width));
    y += fullHeight + m_style.lineSpacing;

    // The detail wraps rather than lose its end.
    painter.setFont(textStyleFont(TextStyle::Caption2, base));
    painter.setPen(secondaryTextColor(palette()));
    painter.drawText(QRect(padding, y, width, height() - padding - y), detailFlags, m_detail);
}

} // namespace brimvale
