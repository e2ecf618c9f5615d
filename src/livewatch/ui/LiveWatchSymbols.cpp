/*
 * Supplies pixmaps for the Live Disk Watch symbols. A static table maps a few names to functions
 * that paint in a 100 × 100 box, and pixmap hands a found drawing to symbolimage::drawnPixmap or
 * sends any other name to symbolimage::pixmap. Several drawings erase with CompositionMode_Clear
 * to cut shapes out of what they painted, so they need a target with alpha, and they restore
 * SourceOver afterwards.
 */
#include "livewatch/ui/LiveWatchSymbols.h"

#include "widgets/SymbolImage.h"

#include <QHash>
#include <QPainter>
#include <QPainterPath>
#include <cmath>
#include <functional>

namespace brimvale::livewatchsymbols {
namespace {

// Each drawing works in a 100 × 100 box in the brush's colour, like the shared drawings.
constexpr qreal stroke = 9.0;

void pen(QPainter& painter, const QColor& colour, qreal width = stroke)
{
    // Round caps and joins with no brush make every path drawn after this an outline.
    painter.setPen(QPen(colour, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.setBrush(Qt::NoBrush);
}

// An arrow from the lower left to the upper right (`down` mirrors it top to bottom), within `box`.
QPainterPath diagonalArrow(const QRectF& box, bool down)
{
    // With down set, the vertical ends swap, so the shaft runs from upper left to lower right and
    // the head turns down the right edge. For an upward arrow in box (18, 18, 64, 64), head is
    // 35.2, the shaft runs from (18, 82) to (82, 18), and the head runs from (46.8, 18) to (82,
    // 18) to (82, 53.2).
    const qreal top = down ? box.bottom() : box.top();
    const qreal bottom = down ? box.top() : box.bottom();
    const qreal head = box.width() * 0.55;
    QPainterPath path;
    path.moveTo(box.left(), bottom);
    path.lineTo(box.right(), top);
    path.moveTo(box.right() - head, top);
    path.lineTo(box.right(), top);
    path.lineTo(box.right(), top + (down ? -head : head));
    return path;
}

void drawArrowInDisc(QPainter& painter, const QColor& colour, bool down)
{
    painter.setPen(Qt::NoPen);
    painter.setBrush(colour);
    painter.drawEllipse(QRectF(4, 4, 92, 92));
    // The arrow is cut out of the disc, so the background shows through.
    painter.setCompositionMode(QPainter::CompositionMode_Clear);
    // Under Clear the pen's colour does not matter, because the stroke erases whatever it covers
    // and only its width of 10 counts.
    pen(painter, Qt::black, 10);
    painter.drawPath(diagonalArrow(QRectF(32, 32, 36, 36), down));
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
}

void drawGear(QPainter& painter, const QPointF& centre, qreal radius, const QColor& colour)
{
    QPainterPath gear;
    constexpr int teeth = 8;
    // Sixteen points 22.5° apart alternate between the full radius and 78 % of it, giving 8 teeth.
    // With radius 21, the tips reach 21 and the notches reach 16.38.
    for (int i = 0; i < teeth * 2; ++i) {
        const qreal angle = M_PI * i / teeth;
        const qreal r = (i % 2 == 0) ? radius : radius * 0.78;
        const QPointF point(centre.x() + r * std::cos(angle), centre.y() + r * std::sin(angle));
        if (i == 0)
            gear.moveTo(point);
        else
            gear.lineTo(point);
    }
    gear.closeSubpath();
    painter.setPen(Qt::NoPen);
    painter.setBrush(colour);
    painter.drawPath(gear);
    painter.setCompositionMode(QPainter::CompositionMode_Clear);
    // The centre hole is erased at 32 % of the radius, which is 6.72 for radius 21.
    painter.drawEllipse(centre, radius * 0.32, radius * 0.32);
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
}

const QHash<QString, std::function<void(QPainter&, const QColor&)>>& drawings()
{
    // This function-local static is built on the first call and shared afterwards.
    static const QHash<QString, std::function<void(QPainter&, const QColor&)>> table = {
        {QStringLiteral("arrow.up.right"),
         [](QPainter& p, const QColor& c) {
             pen(p, c);
             p.drawPath(diagonalArrow(QRectF(18, 18, 64, 64), false));
         }},
        {QStringLiteral("arrow.down.right"),
         [](QPainter& p, const QColor& c) {
             pen(p, c);
             p.drawPath(diagonalArrow(QRectF(18, 18, 64, 64), true));
         }},
        {QStringLiteral("arrow.up.right.circle.fill"),
         [](QPainter& p, const QColor& c) { drawArrowInDisc(p, c, false); }},
        {QStringLiteral("arrow.down.right.circle.fill"),
         [](QPainter& p, const QColor& c) { drawArrowInDisc(p, c, true); }},
        {QStringLiteral("ellipsis.circle"),
         [](QPainter& p, const QColor& c) {
             pen(p, c, 7);
             p.drawEllipse(QRectF(8, 8, 84, 84));
             p.setPen(Qt::NoPen);
             p.setBrush(c);
             for (const qreal x : {30.0, 50.0, 70.0})
                 p.drawEllipse(QPointF(x, 50), 6.5, 6.5);
         }},
        {QStringLiteral("folder.badge.gearshape"),
         [](QPainter& p, const QColor& c) {
             // The shared folder, a little smaller and to the upper left, leaves room for the gear.
             p.setRenderHint(QPainter::SmoothPixmapTransform);
             // The shared folder is fetched at 128 px with ratio 1 and scaled into 90 × 90, and
             // the smooth-transform hint makes that scaling filtered.
             p.drawPixmap(QRectF(0, 0, 90, 90),
                          symbolimage::pixmap(QStringLiteral("folder.fill"), 128, c, 1.0),
                          QRectF(0, 0, 128, 128));
             // The gear sits on the folder's lower right corner, with a gap cut around it.
             p.setCompositionMode(QPainter::CompositionMode_Clear);
             // The cleared circle's radius of 26 exceeds the gear's 21 by 5, leaving a transparent
             // ring between the folder and the gear.
             p.drawEllipse(QPointF(74, 72), 26, 26);
             p.setCompositionMode(QPainter::CompositionMode_SourceOver);
             drawGear(p, QPointF(74, 72), 21, c);
         }},
    };
    return table;
}

} // namespace

QPixmap pixmap(const QString& name, int size, const QColor& colour, qreal devicePixelRatio)
{
    const auto drawing = drawings().constFind(name);
    // Names missing from the table go to the shared symbol images unchanged.
    if (drawing == drawings().constEnd())
        return symbolimage::pixmap(name, size, colour, devicePixelRatio);
    return symbolimage::drawnPixmap(QStringLiteral("livewatch/") + name, *drawing, size, colour,
                                    devicePixelRatio);
}

} // namespace brimvale::livewatchsymbols
