/*
 * Draws one line of text cut to fit the widget's present width. The full text stays in m_text and
 * is only elided when painted, through shownText, so a resize needs no call. Each setter stores
 * its value and schedules a repaint.
 */
#include "widgets/ElidedLabel.h"

#include "widgets/TextStyle.h"

#include <QPainter>
#include <cmath>

namespace brimvale {

ElidedLabel::ElidedLabel(const QString& text, QWidget* parent) : QWidget(parent), m_text(text)
{
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    setToolTip(plainToolTip(text));
}

void ElidedLabel::setText(const QString& text)
{
    m_text = text;
    setToolTip(plainToolTip(text));
    // The text's width sets sizeHint, so the layout must ask again; the tooltip keeps the whole
    // text readable once it is cut.
    updateGeometry();
    update();
}

void ElidedLabel::setElideMode(Qt::TextElideMode mode)
{
    m_elideMode = mode;
    update();
}

void ElidedLabel::setColor(const QColor& color)
{
    m_color = color;
    update();
}

QSize ElidedLabel::sizeHint() const
{
    // Rounded up with a pixel to spare: eliding measures with fractional advances.
    const QFontMetricsF metrics(font());
    return {static_cast<int>(std::ceil(metrics.horizontalAdvance(m_text))) + 1,
            static_cast<int>(std::ceil(metrics.height()))};
}

QSize ElidedLabel::minimumSizeHint() const
{
    // The column decides the width; the text gives way.
    return {0, QFontMetrics(font()).height()};
}

QString ElidedLabel::shownText() const
{
    // Measured against the current width on every call, so the result changes with each resize.
    return fontMetrics().elidedText(m_text, m_elideMode, width());
}

QColor ElidedLabel::color() const
{
    // An invalid colour means none was set; the palette's colour is then read at each paint, so it
    // follows palette changes.
    return m_color.isValid() ? m_color : palette().color(QPalette::WindowText);
}

void ElidedLabel::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setPen(color());
    painter.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, shownText());
}

} // namespace brimvale
