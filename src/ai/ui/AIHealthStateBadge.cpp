/*
 * Paints a fixed-size circular badge: a disc of the accent colour at 12 % over the window colour,
 * with the named symbol centred on it in an accent shade chosen against that disc.
 */
#include "ai/ui/AIHealthStateBadge.h"

#include "widgets/SymbolImage.h"
#include "widgets/TextStyle.h"

#include <QPainter>

namespace brimvale {

AIHealthStateBadge::AIHealthStateBadge(const QString& symbol, int side, int symbolSize, QWidget* parent)
    : QWidget(parent), m_symbol(symbol), m_symbolSize(symbolSize)
{
    setFixedSize(side, side);
    setAccessibleName(symbol);
}

void AIHealthStateBadge::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor fill =
        blendedOver(withOpacity(accentColor(palette()), 0.12), palette().color(QPalette::Window));
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    painter.drawEllipse(QRectF(rect()));
    const QPixmap symbol = symbolimage::cachedPixmap(m_symbol, m_symbolSize, accentIconColor(palette(), fill),
                                                     devicePixelRatioF());
    // One offset serves both axes because the badge is square; for example, side 92 and symbol 42
    // give an offset of 25.
    const qreal offset = (width() - m_symbolSize) / 2.0;
    painter.drawPixmap(QPointF(offset, offset), symbol);
}

} // namespace brimvale
