// The fallback drawings of the symbols of objects, places, badges and arrows: what the clean-up categories,
// safety levels, list controls and the live watch's growth rows show.

#include "widgets/SymbolDrawingKit.h"

#include <QHash>
#include <cmath>
#include <functional>

namespace brimvale::symbolimage {
namespace {

using Drawing = std::function<void(QPainter&)>;

// The same shield curve that the outlined checkmark shield in SymbolDrawings.cpp builds inline:
// the point at (50, 6), the shoulders at y 17 and the tip at (50, 94), symmetric about x 50.
QPainterPath shieldOutline()
{
    QPainterPath shield;
    shield.moveTo(50, 6);
    shield.cubicTo(63, 13, 76, 17, 87, 17);
    shield.cubicTo(87, 58, 76, 80, 50, 94);
    shield.cubicTo(24, 80, 13, 58, 13, 17);
    shield.cubicTo(24, 17, 37, 13, 50, 6);
    return shield;
}

/// A gear of `teeth` teeth around `centre`, as one filled path with the hub cut out.
QPainterPath gear(QPointF centre, qreal outer, qreal inner, int teeth)
{
    QPainterPath path;
    // Each tooth takes an angular step of 2π / teeth. Its tip is two outer-radius points at ±0.18
    // step about the tooth's angle. Its flank falls to the inner radius at 0.32 step, and its root
    // runs to 0.68 step. With 8 teeth the step is 45°, so each tip and each root spans 16.2°. The
    // path has no hole; both callers clear a hub after drawing it.
    const qreal step = 2 * M_PI / teeth;
    for (int i = 0; i < teeth; ++i) {
        const qreal a = i * step;
        const QPointF points[] = {
            centre + QPointF(std::cos(a - step * 0.18) * outer, std::sin(a - step * 0.18) * outer),
            centre + QPointF(std::cos(a + step * 0.18) * outer, std::sin(a + step * 0.18) * outer),
            centre + QPointF(std::cos(a + step * 0.32) * inner, std::sin(a + step * 0.32) * inner),
            centre + QPointF(std::cos(a + step * 0.68) * inner, std::sin(a + step * 0.68) * inner),
        };
        // Only the first point opens the subpath and every later point is joined by a line.
        // closeSubpath then links the last root back to the first tip.
        if (i == 0)
            path.moveTo(points[0]);
        else
            path.lineTo(points[0]);
        for (int k = 1; k < 4; ++k)
            path.lineTo(points[k]);
    }
    path.closeSubpath();
    return path;
}

void drawShieldWith(QPainter& p, const std::function<void(QPainter&)>& mark)
{
    // The shield is stroked 7 wide and `mark` then runs on the same painter. The mark therefore
    // starts with that pen and can change the painter's state for its own parts.
    strokeWith(p, 7);
    p.drawPath(shieldOutline());
    mark(p);
}

// The shield filled and `mark` cut out of it, a stroke `width` wide: at the size of a line of small text its
// colour still shows, where thin strokes would fade to grey.
void fillShieldCutting(QPainter& p, const QPainterPath& mark, qreal width)
{
    // fillOnly is given the brush's own colour, so the painter returns to filling without the
    // colour changing.
    fillOnly(p, p.brush().color());
    p.drawPath(shieldOutline());
    cutOut(p, mark, width);
}

QPainterPath boxOutline()
{
    // The box's six-sided outline seen corner-on: top at (50, 8), sides from y 27 to 73, bottom at
    // (50, 92).
    QPainterPath box;
    box.moveTo(50, 8);
    box.lineTo(90, 27);
    box.lineTo(90, 73);
    box.lineTo(50, 92);
    box.lineTo(10, 73);
    box.lineTo(10, 27);
    box.closeSubpath();
    return box;
}

/// The box's inner edges and the tape across its lid.
QPainterPath boxEdges()
{
    QPainterPath edges;
    // The inner Y meets at (50, 46). The tape is a separate subpath from (30, 17) to (70, 37).
    edges.moveTo(10, 27);
    edges.lineTo(50, 46);
    edges.lineTo(90, 27);
    edges.moveTo(50, 46);
    edges.lineTo(50, 92);
    edges.moveTo(30, 17);
    edges.lineTo(70, 37);
    return edges;
}

QPainterPath trashBody()
{
    // A closed, tapered body: 60 wide at y 28 (x 20 to 80) and 48 wide at the floor, y 92.
    QPainterPath body;
    body.moveTo(20, 28);
    body.lineTo(26, 92);
    body.lineTo(74, 92);
    body.lineTo(80, 28);
    body.closeSubpath();
    return body;
}

QPainterPath bubble(const QRectF& rect, bool tailLeft)
{
    // Unites a rounded rectangle with a triangular tail. The tail's 12-wide base sits 4 inside the
    // bottom edge, so the union is one shape, and its tip hangs 12 below near the chosen corner.
    // For (8, 10, 56, 38) with the tail on the left, x is 20, the base runs from 14 to 26 at y 44
    // and the tip is at (10, 60).
    QPainterPath path;
    path.addRoundedRect(rect, 14, 14);
    QPainterPath tail;
    const qreal x = tailLeft ? rect.left() + 12 : rect.right() - 12;
    tail.moveTo(x - 6, rect.bottom() - 4);
    tail.lineTo(tailLeft ? rect.left() + 2 : rect.right() - 2, rect.bottom() + 12);
    tail.lineTo(x + 6, rect.bottom() - 4);
    tail.closeSubpath();
    return path.united(tail);
}

/// An arrow from the lower left to the upper right of `box` (`down` mirrors it top to bottom), to be stroked.
QPainterPath diagonalArrow(const QRectF& box, bool down)
{
    // With `down`, top and bottom swap places, so the shaft runs from the upper left to the lower
    // right. The head's arms are 0.55 of the box's width long. For (18, 18, 64, 64) pointing up,
    // head is 35.2: the shaft runs from (18, 82) to (82, 18) and the arms reach (46.8, 18) and
    // (82, 53.2).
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

void drawArrowInDisc(QPainter& p, bool down)
{
    p.drawEllipse(QRectF(4, 4, 92, 92));
    // In the 36-wide box the head's arms are 19.8 long, and the whole arrow is cleared 10 wide
    // from a disc of radius 46.
    cutOut(p, diagonalArrow(QRectF(32, 32, 36, 36), down), 10);
}

const QHash<QString, Drawing>& drawings()
{
    static const QHash<QString, Drawing> table = {
        {QStringLiteral("ellipsis.circle"),
         [](QPainter& p) {
             const QColor colour = p.brush().color();
             strokeWith(p, 7);
             p.drawEllipse(QRectF(8, 8, 84, 84));
             fillOnly(p, colour);
             // The three dots at x 30, 50 and 70 are filled in the colour saved before strokeWith.
             for (const qreal x : {30.0, 50.0, 70.0})
                 p.drawEllipse(QPointF(x, 50), 6, 6);
         }},
        {QStringLiteral("arrow.down.circle"),
         [](QPainter& p) {
             strokeWith(p, 7);
             p.drawEllipse(QRectF(8, 8, 84, 84));
             p.drawLine(QPointF(50, 26), QPointF(50, 72));
             QPainterPath head;
             // The arrowhead is an open V with its tip at (50, 74), just past the shaft's end at
             // 72.
             head.moveTo(32, 56);
             head.lineTo(50, 74);
             head.lineTo(68, 56);
             p.drawPath(head);
         }},
        {QStringLiteral("globe"),
         [](QPainter& p) {
             strokeWith(p, 6);
             p.drawEllipse(QRectF(8, 8, 84, 84));
             p.drawEllipse(QRectF(30, 8, 40, 84));
             p.drawLine(QPointF(50, 8), QPointF(50, 92));
             p.drawLine(QPointF(8, 50), QPointF(92, 50));
             // The two parallels stop at x 16 and 84. At y 28 and 72 the ring spans about 14.2 to
             // 85.8, so the lines stay inside it.
             p.drawLine(QPointF(16, 28), QPointF(84, 28));
             p.drawLine(QPointF(16, 72), QPointF(84, 72));
         }},
        {QStringLiteral("shippingbox"),
         [](QPainter& p) {
             strokeWith(p, 6);
             p.drawPath(boxOutline());
             p.drawPath(boxEdges());
         }},
        {QStringLiteral("shippingbox.fill"),
         [](QPainter& p) {
             p.drawPath(boxOutline());
             // The inner edges and the tape are cleared 5 wide from the filled box.
             cutOut(p, boxEdges(), 5);
         }},
        {QStringLiteral("bubble.left.and.bubble.right"),
         [](QPainter& p) {
             strokeWith(p, 6);
             p.drawPath(bubble(QRectF(8, 10, 56, 38), true));
             p.drawPath(bubble(QRectF(36, 46, 56, 34), false));
         }},
        {QStringLiteral("folder.badge.gearshape"),
         [](QPainter& p) {
             const QColor colour = p.brush().color();
             strokeWith(p, 7);
             p.drawPath(folderOutline());
             QPainterPath badge;
             // The badge disc of radius 24 is cleared first, so the folder's outline does not run
             // under the gear. The gear is then filled and its hub of radius 6 is cleared.
             badge.addEllipse(QPointF(72, 70), 24, 24);
             cutOut(p, badge);
             fillOnly(p, colour);
             p.drawPath(gear(QPointF(72, 70), 20, 14, 8));
             QPainterPath hub;
             hub.addEllipse(QPointF(72, 70), 6, 6);
             cutOut(p, hub);
         }},
        // Growth and shrinkage.
        {QStringLiteral("arrow.up.right"),
         [](QPainter& p) {
             strokeWith(p, 9);
             // The head is 0.55 × 64 = 35.2 long, stroked 9 wide.
             p.drawPath(diagonalArrow(QRectF(18, 18, 64, 64), false));
         }},
        {QStringLiteral("arrow.down.right"),
         [](QPainter& p) {
             strokeWith(p, 9);
             p.drawPath(diagonalArrow(QRectF(18, 18, 64, 64), true));
         }},
        {QStringLiteral("arrow.up.right.circle.fill"), [](QPainter& p) { drawArrowInDisc(p, false); }},
        {QStringLiteral("arrow.down.right.circle.fill"), [](QPainter& p) { drawArrowInDisc(p, true); }},
        {QStringLiteral("gearshape.fill"),
         [](QPainter& p) {
             // Ten teeth, so the step is 36°, between radii 32 and 44. The hub of radius 13 is
             // cleared afterwards.
             p.drawPath(gear(QPointF(50, 50), 44, 32, 10));
             QPainterPath hub;
             hub.addEllipse(QPointF(50, 50), 13, 13);
             cutOut(p, hub);
         }},
        {QStringLiteral("camera.viewfinder"),
         [](QPainter& p) {
             const QColor colour = p.brush().color();
             strokeWith(p, 6);
             QPainterPath corners;
             // In each tuple, (dx, dy) points inward, so each corner's L runs 18 along both edges.
             // For example {92, 8, −1, 1} goes from (92, 26) to (92, 8) to (74, 8).
             for (const auto& [x, y, dx, dy] : {std::tuple{8, 8, 1, 1}, std::tuple{92, 8, -1, 1},
                                                std::tuple{8, 92, 1, -1}, std::tuple{92, 92, -1, -1}}) {
                 corners.moveTo(x, y + dy * 18);
                 corners.lineTo(x, y);
                 corners.lineTo(x + dx * 18, y);
             }
             p.drawPath(corners);
             fillOnly(p, colour);
             QPainterPath body;
             body.addRoundedRect(QRectF(24, 34, 52, 36), 6, 6);
             // The small rectangle on top of the camera body runs from y 28 to 36, overlapping the
             // body's top at 34.
             body.addRect(QRectF(38, 28, 18, 8));
             p.drawPath(body);
             QPainterPath lens;
             lens.addEllipse(QPointF(50, 52), 11, 11);
             cutOut(p, lens);
         }},
        {QStringLiteral("opticaldiscdrive"),
         [](QPainter& p) {
             // A disc: its rim, its hole, and a glint across the surface.
             strokeWith(p, 6);
             p.drawEllipse(QRectF(8, 8, 84, 84));
             p.drawEllipse(QPointF(50, 50), 10, 10);
             QPainterPath glint;
             // The glint runs anticlockwise from 100° to 160° on a circle of radius 26, in the
             // disc's upper-left quarter.
             glint.arcMoveTo(QRectF(24, 24, 52, 52), 100);
             glint.arcTo(QRectF(24, 24, 52, 52), 100, 60);
             p.drawPath(glint);
         }},
        {QStringLiteral("exclamationmark.shield"),
         [](QPainter& p) {
             drawShieldWith(p, [](QPainter& q) {
                 // The pen's colour here is the one drawShieldWith's strokeWith set. It is kept so
                 // the dot can be filled after the bar is stroked.
                 const QColor colour = q.pen().color();
                 q.drawLine(QPointF(50, 30), QPointF(50, 56));
                 fillOnly(q, colour);
                 q.drawEllipse(QPointF(50, 70), 5, 5);
             });
         }},
        {QStringLiteral("checkmark.shield.fill"),
         [](QPainter& p) { fillShieldCutting(p, checkmark(50, 48, 0.9), 11); }},
        {QStringLiteral("exclamationmark.shield.fill"),
         [](QPainter& p) {
             QPainterPath bar;
             bar.moveTo(50, 28);
             bar.lineTo(50, 54);
             // The bar is cut inside fillShieldCutting. The dot is cleared separately afterwards
             // from the same filled shield.
             fillShieldCutting(p, bar, 12);
             QPainterPath dot;
             dot.addEllipse(QPointF(50, 71), 7, 7);
             cutOut(p, dot);
         }},
        {QStringLiteral("xmark.shield.fill"),
         [](QPainter& p) {
             QPainterPath cross;
             cross.moveTo(37, 35);
             cross.lineTo(63, 61);
             cross.moveTo(63, 35);
             cross.lineTo(37, 61);
             fillShieldCutting(p, cross, 11);
         }},
        {QStringLiteral("xmark.shield"),
         [](QPainter& p) {
             drawShieldWith(p, [](QPainter& q) {
                 q.drawLine(QPointF(37, 36), QPointF(63, 62));
                 q.drawLine(QPointF(63, 36), QPointF(37, 62));
             });
         }},
        {QStringLiteral("lock.shield"),
         [](QPainter& p) {
             drawShieldWith(p, [](QPainter& q) {
                 const QColor colour = q.pen().color();
                 QPainterPath shackle;
                 shackle.moveTo(41, 48);
                 shackle.lineTo(41, 40);
                 shackle.arcTo(QRectF(41, 31, 18, 18), 180, -180);
                 shackle.lineTo(59, 48);
                 // The shackle uses its own 5-wide, round-capped pen. Its ends at y 48 reach 2
                 // below the body's top at 46, so the two parts join.
                 q.setPen(QPen(colour, 5, Qt::SolidLine, Qt::RoundCap));
                 q.drawPath(shackle);
                 fillOnly(q, colour);
                 q.drawRoundedRect(QRectF(35, 46, 30, 24), 4, 4);
             });
         }},
        {QStringLiteral("trash.fill"),
         [](QPainter& p) {
             const QColor colour = p.brush().color();
             p.drawPath(trashBody());
             for (const qreal x : {40.0, 60.0}) {
                 QPainterPath groove;
                 groove.moveTo(x, 42);
                 groove.lineTo(x, 78);
                 // Each groove is cleared 6 wide, at x 40 and 60, from y 42 to 78.
                 cutOut(p, groove, 6);
             }
             strokeWith(p, 7);
             p.drawPath(trashLid(22));
             // After the lid is stroked 7 wide, fillOnly returns the painter to filling in the
             // colour saved at the start.
             fillOnly(p, colour);
         }},
    };
    return table;
}

} // namespace

// Sets no colour itself and draws with whatever brush the caller has set; drawFallback sets it
// first. When the name is not in this table, it returns false without touching the painter.
bool drawObjectSymbol(QPainter& painter, const QString& name)
{
    const auto drawing = drawings().constFind(name);
    if (drawing == drawings().constEnd())
        return false;
    (*drawing)(painter);
    return true;
}

} // namespace brimvale::symbolimage
