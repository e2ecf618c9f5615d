// The drawings of the AI coding tools, devices, severities and project symbols.

#include "widgets/SymbolDrawingKit.h"
#include "widgets/SymbolImage.h"

#include <QFont>
#include <QHash>
#include <QPainter>
#include <QPainterPath>
#include <cmath>
#include <functional>

namespace brimvale::symbolimage {
namespace {

// Each drawing works in a 100 × 100 box, like the others, and is given its colour; cut-outs clear what lies
// below by its coverage.
constexpr qreal stroke = 8.0;
using ColouredDrawing = std::function<void(QPainter&, const QColor&)>;

// Sets a round-capped, round-joined outline pen and clears the brush, so shapes drawn after it are
// stroked and not filled.
void pen(QPainter& painter, const QColor& colour, qreal width = stroke)
{
    painter.setPen(QPen(colour, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.setBrush(Qt::NoBrush);
}

// Clears the pen so that filled shapes keep their exact geometry, with no stroke widening their
// edges.
void fill(QPainter& painter, const QColor& colour)
{
    painter.setPen(Qt::NoPen);
    painter.setBrush(colour);
}

// Under DestinationOut only the alpha of what `draw` paints matters, so the colour used inside is
// irrelevant. The mode is always reset to SourceOver, not to whatever was set before.
void clearing(QPainter& painter, const std::function<void()>& draw)
{
    // Removes what is drawn, by its coverage: a pixmap clears only its own shape.
    painter.setCompositionMode(QPainter::CompositionMode_DestinationOut);
    draw();
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
}

// A shared symbol drawn into `box` of the 100 × 100 drawing.
void shared(QPainter& painter, const QString& name, const QRectF& box, const QColor& colour)
{
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    // The symbol is always rendered at 128 px with ratio 1 and then scaled into `box`. The
    // smooth-transform hint is left switched on for the painter afterwards.
    painter.drawPixmap(box, pixmap(name, 128, colour, 1.0), QRectF(0, 0, 128, 128));
}

// A filled shape with a letter cut out of it.
void letterIn(QPainter& painter, const QColor& colour, const QPainterPath& shape, const QString& letter)
{
    fill(painter, colour);
    painter.drawPath(shape);
    QFont font;
    font.setPixelSize(58);
    font.setBold(true);
    QPainterPath text;
    // The text is placed with its baseline at the origin, so the glyph lies mostly at negative y.
    text.addText(0, 0, font, letter);
    const QRectF bounds = text.boundingRect();
    // Moves the centre of the glyph's bounding box to (50, 50). For example, a box centred at (18,
    // −20) is shifted by (32, 70).
    text.translate(50 - bounds.center().x(), 50 - bounds.center().y());
    clearing(painter, [&] { painter.drawPath(text); });
}

QPainterPath disc()
{
    QPainterPath path;
    // A circle of diameter 88 centred on (50, 50), which leaves a 6-unit margin on every side.
    path.addEllipse(QRectF(6, 6, 88, 88));
    return path;
}

QPainterPath roundedSquare(qreal inset = 8, qreal radius = 18)
{
    QPainterPath path;
    // With the defaults this gives an 84 × 84 square from (8, 8). With inset 6 it gives 88 × 88.
    path.addRoundedRect(QRectF(inset, inset, 100 - 2 * inset, 100 - 2 * inset), radius, radius);
    return path;
}

// A chip: a rounded square with pins on every side and `label` cut out of it.
void chip(QPainter& painter, const QColor& colour, const QString& label)
{
    pen(painter, colour, 7);
    // Three pins per side, at 32, 50 and 68. Each runs from the outer edge (6 or 94) to the body's
    // edge (20 or 80).
    for (int i = 0; i < 3; ++i) {
        const qreal at = 32 + i * 18;
        painter.drawLine(QPointF(at, 6), QPointF(at, 20));
        painter.drawLine(QPointF(at, 80), QPointF(at, 94));
        painter.drawLine(QPointF(6, at), QPointF(20, at));
        painter.drawLine(QPointF(80, at), QPointF(94, at));
    }
    QPainterPath body;
    body.addRoundedRect(QRectF(20, 20, 60, 60), 10, 10);
    // The body is drawn after the pins, so the pins meet its filled edge.
    letterIn(painter, colour, body, label);
}

QPainterPath octagon(const QPointF& centre, qreal radius)
{
    QPainterPath path;
    for (int i = 0; i < 8; ++i) {
        // The first vertex is at π/8 and each step adds π/4. This gives flat edges at the top,
        // bottom and sides, not points.
        const qreal angle = M_PI / 8 + M_PI * i / 4;
        const QPointF point(centre.x() + radius * std::cos(angle), centre.y() + radius * std::sin(angle));
        if (i == 0)
            path.moveTo(point);
        else
            path.lineTo(point);
    }
    path.closeSubpath();
    return path;
}

const QHash<QString, ColouredDrawing>& drawings()
{
    // A function-local static, built once on first call. Its lambdas capture nothing, so the table
    // can be shared by every caller.
    static const QHash<QString, ColouredDrawing> table = {
        {QStringLiteral("exclamationmark.octagon.fill"),
         [](QPainter& p, const QColor& c) {
             fill(p, c);
             p.drawPath(octagon({50, 50}, 46));
             clearing(p, [&] {
                 // The black here only supplies coverage for the cut-out. Bar and dot are cleared
                 // together.
                 p.setPen(QPen(Qt::black, 11, Qt::SolidLine, Qt::RoundCap));
                 p.drawLine(QPointF(50, 26), QPointF(50, 56));
                 p.setPen(Qt::NoPen);
                 p.setBrush(Qt::black);
                 p.drawEllipse(QPointF(50, 73), 6.5, 6.5);
             });
         }},
        {QStringLiteral("trash.circle.fill"),
         [](QPainter& p, const QColor& c) {
             fill(p, c);
             p.drawPath(disc());
             // The shared trash glyph, drawn in black under DestinationOut, clears its own shape
             // out of the disc.
             clearing(p, [&] { shared(p, QStringLiteral("trash"), QRectF(24, 22, 52, 56), Qt::black); });
         }},
        {QStringLiteral("trash.slash.fill"),
         [](QPainter& p, const QColor& c) {
             shared(p, QStringLiteral("trash.slash"), QRectF(0, 0, 100, 100), c);
         }},
        {QStringLiteral("archivebox.fill"),
         [](QPainter& p, const QColor& c) {
             fill(p, c);
             // A lid bar, then a separate box below it with a 4-unit gap. A horizontal slot is cut
             // into the box.
             p.drawRoundedRect(QRectF(6, 14, 88, 20), 5, 5);
             p.drawRoundedRect(QRectF(12, 38, 76, 50), 6, 6);
             clearing(p, [&] {
                 p.setPen(QPen(Qt::black, 8, Qt::SolidLine, Qt::RoundCap));
                 p.drawLine(QPointF(38, 52), QPointF(62, 52));
             });
         }},
        {QStringLiteral("shield.lefthalf.filled.badge.checkmark"),
         [](QPainter& p, const QColor& c) {
             QPainterPath shield;
             shield.moveTo(50, 6);
             shield.lineTo(88, 20);
             // Two quadratic curves bring the sides down to the point at (50, 94), making the
             // shield symmetric about x = 50.
             shield.quadTo(88, 72, 50, 94);
             shield.quadTo(12, 72, 12, 20);
             shield.closeSubpath();
             fill(p, c);
             p.drawPath(shield);
             clearing(p, [&] {
                 p.setPen(QPen(Qt::black, 10, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
                 QPainterPath check;
                 check.moveTo(32, 50);
                 check.lineTo(45, 63);
                 check.lineTo(68, 36);
                 p.drawPath(check);
             });
         }},
        {QStringLiteral("memorychip"), [](QPainter& p, const QColor& c) { chip(p, c, QStringLiteral("M")); }},
        {QStringLiteral("cpu"), [](QPainter& p, const QColor& c) { chip(p, c, QStringLiteral("C")); }},
        {QStringLiteral("externaldrive.badge.timemachine"),
         [](QPainter& p, const QColor& c) {
             shared(p, QStringLiteral("externaldrive"), QRectF(0, 0, 86, 86), c);
             clearing(p, [&] { p.drawEllipse(QPointF(74, 74), 24, 24); });
             pen(p, c, 6);
             // Clock face and two hands on the badge, drawn after the cut-out so they sit in the
             // cleared space.
             p.drawEllipse(QPointF(74, 74), 18, 18);
             p.drawLine(QPointF(74, 74), QPointF(74, 63));
             p.drawLine(QPointF(74, 74), QPointF(82, 78));
         }},
        {QStringLiteral("point.3.connected.trianglepath.dotted"),
         [](QPainter& p, const QColor& c) {
             const QPointF a(50, 16), b(16, 80), d(84, 80);
             QPen dotted(c, 6, Qt::DotLine, Qt::RoundCap);
             p.setPen(dotted);
             p.drawLine(a, b);
             p.drawLine(b, d);
             p.drawLine(d, a);
             fill(p, c);
             // The dots are drawn after the dotted edges, so each 13-radius dot covers the line
             // ends at its corner.
             for (const QPointF& point : {a, b, d})
                 p.drawEllipse(point, 13, 13);
         }},
        {QStringLiteral("thermometer.medium"),
         [](QPainter& p, const QColor& c) {
             pen(p, c, 7);
             // Outline of the tube. The filled bulb and the column reaching up to y = 40 are drawn
             // over it.
             p.drawRoundedRect(QRectF(38, 6, 24, 64), 12, 12);
             fill(p, c);
             p.drawEllipse(QPointF(50, 76), 18, 18);
             p.drawRect(QRectF(45, 40, 10, 36));
         }},
        {QStringLiteral("square.grid.2x2"),
         [](QPainter& p, const QColor& c) {
             pen(p, c, 7);
             // Four 36-unit squares at 8 and 56, which leaves a 12-unit gap between them.
             for (const QPointF& corner : {QPointF(8, 8), QPointF(56, 8), QPointF(8, 56), QPointF(56, 56)})
                 p.drawRoundedRect(QRectF(corner, QSizeF(36, 36)), 8, 8);
         }},
        {QStringLiteral("lightbulb"),
         [](QPainter& p, const QColor& c) {
             pen(p, c, 7);
             QPainterPath bulb;
             bulb.moveTo(38, 66);
             // Four cubic curves trace the bulb from its left foot over the top to its right foot.
             // Closing the path adds the neck at y = 66.
             bulb.cubicTo(38, 52, 20, 46, 20, 32);
             bulb.cubicTo(20, 14, 34, 4, 50, 4);
             bulb.cubicTo(66, 4, 80, 14, 80, 32);
             bulb.cubicTo(80, 46, 62, 52, 62, 66);
             bulb.closeSubpath();
             p.drawPath(bulb);
             // Two bars below the bulb, the lower one shorter.
             p.drawLine(QPointF(38, 80), QPointF(62, 80));
             p.drawLine(QPointF(42, 93), QPointF(58, 93));
         }},
        {QStringLiteral("lock.fill"),
         [](QPainter& p, const QColor& c) {
             pen(p, c, 9);
             // Qt arc angles are in sixteenths of a degree, so 0 to 180 × 16 is the upper half of
             // the ellipse. It ends at y = 36, the ellipse's centre line.
             p.drawArc(QRectF(28, 8, 44, 56), 0, 180 * 16);
             // The straight legs continue the shackle from the arc ends down to y = 46, just
             // inside the body that starts at y = 44.
             p.drawLine(QPointF(28, 36), QPointF(28, 46));
             p.drawLine(QPointF(72, 36), QPointF(72, 46));
             fill(p, c);
             p.drawRoundedRect(QRectF(16, 44, 68, 50), 9, 9);
         }},
        {QStringLiteral("c.circle.fill"),
         [](QPainter& p, const QColor& c) { letterIn(p, c, disc(), QStringLiteral("C")); }},
        {QStringLiteral("z.square.fill"),
         [](QPainter& p, const QColor& c) { letterIn(p, c, roundedSquare(), QStringLiteral("Z")); }},
        {QStringLiteral("terminal.fill"),
         [](QPainter& p, const QColor& c) {
             fill(p, c);
             p.drawPath(roundedSquare(6, 14));
             clearing(p, [&] {
                 p.setPen(QPen(Qt::black, 8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
                 // A prompt chevron and an underscore, both cut out of the rounded square.
                 p.drawPolyline(QPolygonF({QPointF(26, 34), QPointF(42, 50), QPointF(26, 66)}));
                 p.drawLine(QPointF(50, 68), QPointF(72, 68));
             });
         }},
        {QStringLiteral("cursorarrow"),
         [](QPainter& p, const QColor& c) {
             QPainterPath arrow;
             // The arrow is drawn as an outline only: seven points closed back to the tip.
             arrow.moveTo(22, 6);
             arrow.lineTo(22, 82);
             arrow.lineTo(42, 64);
             arrow.lineTo(56, 94);
             arrow.lineTo(68, 88);
             arrow.lineTo(55, 59);
             arrow.lineTo(80, 58);
             arrow.closeSubpath();
             pen(p, c, 6);
             p.drawPath(arrow);
         }},
        {QStringLiteral("wind"),
         [](QPainter& p, const QColor& c) {
             pen(p, c, 8);
             QPainterPath gusts;
             // Three strokes, each begun with moveTo. Two of them curl back at their right end,
             // and the path is never closed, so nothing is filled.
             gusts.moveTo(8, 36);
             gusts.lineTo(64, 36);
             gusts.cubicTo(84, 36, 84, 10, 66, 12);
             gusts.moveTo(8, 58);
             gusts.lineTo(78, 58);
             gusts.cubicTo(96, 58, 96, 84, 78, 84);
             gusts.moveTo(8, 78);
             gusts.lineTo(44, 78);
             p.drawPath(gusts);
         }},
        {QStringLiteral("hare.fill"),
         [](QPainter& p, const QColor& c) {
             fill(p, c);
             // Body, head, two ears and a small tail, all filled in one colour and overlapping.
             p.drawEllipse(QRectF(14, 44, 62, 40));
             p.drawEllipse(QRectF(60, 34, 30, 26));
             p.drawRoundedRect(QRectF(62, 4, 10, 36), 5, 5);
             p.drawRoundedRect(QRectF(76, 8, 10, 32), 5, 5);
             p.drawEllipse(QRectF(6, 50, 14, 14));
         }},
        {QStringLiteral("forward.fill"),
         [](QPainter& p, const QColor& c) {
             fill(p, c);
             // Two triangles that touch at (50, 50).
             p.drawPolygon(QPolygonF({QPointF(6, 22), QPointF(50, 50), QPointF(6, 78)}));
             p.drawPolygon(QPolygonF({QPointF(50, 22), QPointF(94, 50), QPointF(50, 78)}));
         }},
        {QStringLiteral("person.crop.circle.badge.checkmark"),
         [](QPainter& p, const QColor& c) {
             pen(p, c, 7);
             // The ring and head stay whole apart from the badge area, which is cleared and then
             // redrawn.
             p.drawEllipse(QRectF(6, 6, 76, 76));
             fill(p, c);
             p.drawEllipse(QPointF(44, 34), 13, 13);
             p.drawChord(QRectF(20, 52, 48, 40), 0, 180 * 16);
             // `fill` above left a brush set, so this ellipse clears a solid disc for the badge.
             clearing(p, [&] { p.drawEllipse(QPointF(76, 76), 24, 24); });
             // The pen is set again because `fill` removed it, and the check needs a stroke.
             pen(p, c, 7);
             p.drawPolyline(QPolygonF({QPointF(64, 76), QPointF(72, 84), QPointF(88, 66)}));
         }},
        {QStringLiteral("curlybraces"),
         [](QPainter& p, const QColor& c) {
             pen(p, c, 8);
             QPainterPath braces;
             braces.moveTo(36, 8);
             // Each brace is two cubic curves meeting at its middle tip (12 or 88, 50). The right
             // brace mirrors the left about x = 50.
             braces.cubicTo(20, 8, 28, 44, 12, 50);
             braces.cubicTo(28, 56, 20, 92, 36, 92);
             braces.moveTo(64, 8);
             braces.cubicTo(80, 8, 72, 44, 88, 50);
             braces.cubicTo(72, 56, 80, 92, 64, 92);
             p.drawPath(braces);
         }},
        {QStringLiteral("cube.fill"),
         [](QPainter& p, const QColor& c) {
             fill(p, c);
             p.drawPolygon(QPolygonF({QPointF(50, 6), QPointF(90, 27), QPointF(50, 48), QPointF(10, 27)}));
             // The pen stays off from `fill`, so only the brush changes. The left face is the
             // colour darkened by 1.15 and the right face by 1.3, so the three faces stay
             // distinct.
             p.setBrush(c.darker(115));
             p.drawPolygon(QPolygonF({QPointF(10, 33), QPointF(47, 53), QPointF(47, 96), QPointF(10, 75)}));
             p.setBrush(c.darker(130));
             p.drawPolygon(QPolygonF({QPointF(90, 33), QPointF(53, 53), QPointF(53, 96), QPointF(90, 75)}));
         }},
        // The sessions and projects layers.
        {QStringLiteral("clock.arrow.2.circlepath"),
         [](QPainter& p, const QColor& c) {
             pen(p, c, 7);
             // Qt angles run counter-clockwise from three o'clock. The arcs cover 100°–260° and
             // 280°–440° (80°), which leaves 20° gaps at the top and bottom.
             p.drawArc(QRectF(10, 10, 80, 80), 100 * 16, 160 * 16);
             p.drawArc(QRectF(10, 10, 80, 80), 280 * 16, 160 * 16);
             fill(p, c);
             // Arrowheads at the lower left and upper right, at the arc ends, showing the
             // direction of travel.
             p.drawPolygon(QPolygonF({QPointF(2, 56), QPointF(22, 56), QPointF(12, 70)}));
             p.drawPolygon(QPolygonF({QPointF(78, 44), QPointF(98, 44), QPointF(88, 30)}));
             pen(p, c, 7);
             // Clock hands from the centre, drawn last so they sit over the arcs.
             p.drawLine(QPointF(50, 50), QPointF(50, 30));
             p.drawLine(QPointF(50, 50), QPointF(64, 58));
         }},
        {QStringLiteral("person.2.fill"),
         [](QPainter& p, const QColor& c) {
             fill(p, c);
             // The back figure is drawn first. The larger front figure is then painted over it.
             p.drawEllipse(QPointF(66, 30), 14, 14);
             // `drawPie` from 0 to 180 × 16 fills the upper half of the rectangle as the
             // shoulders. The lower half, which reaches below the box for the front figure, is
             // never drawn.
             p.drawPie(QRectF(44, 50, 46, 44), 0, 180 * 16);
             p.drawEllipse(QPointF(36, 36), 16, 16);
             p.drawPie(QRectF(8, 58, 56, 50), 0, 180 * 16);
         }},
        {QStringLiteral("arrow.triangle.branch"),
         [](QPainter& p, const QColor& c) {
             pen(p, c, 8);
             // Trunk from the bottom up to the fork at (50, 56), then two branches. Each branch is
             // its own subpath, so the fork joint is not rounded.
             QPainterPath path;
             path.moveTo(50, 94);
             path.lineTo(50, 56);
             path.lineTo(24, 22);
             path.moveTo(50, 56);
             path.lineTo(76, 22);
             p.drawPath(path);
             fill(p, c);
             p.drawPolygon(QPolygonF({QPointF(12, 12), QPointF(36, 14), QPointF(20, 34)}));
             p.drawPolygon(QPolygonF({QPointF(88, 12), QPointF(64, 14), QPointF(80, 34)}));
         }},
        {QStringLiteral("questionmark.folder.fill"),
         [](QPainter& p, const QColor& c) {
             QPainterPath folder;
             folder.addRoundedRect(QRectF(6, 30, 88, 58), 8, 8);
             folder.addRoundedRect(QRectF(6, 18, 38, 20), 6, 6);
             // The body and tab overlap between y = 30 and 38. `simplified` merges them into one
             // outline, so the overlap is not left as a hole when filled.
             letterIn(p, c, folder.simplified(), QStringLiteral("?"));
         }},
        {QStringLiteral("questionmark.circle.fill"),
         [](QPainter& p, const QColor& c) { letterIn(p, c, disc(), QStringLiteral("?")); }},
        {QStringLiteral("questionmark.circle"),
         [](QPainter& p, const QColor& c) {
             pen(p, c, 7);
             p.drawEllipse(QRectF(8, 8, 84, 84));
             QFont font;
             font.setPixelSize(56);
             font.setBold(true);
             QPainterPath mark;
             mark.addText(0, 0, font, QStringLiteral("?"));
             // Centres the mark the same way as `letterIn`, but here it is filled in the colour
             // rather than cut out.
             mark.translate(50 - mark.boundingRect().center().x(), 50 - mark.boundingRect().center().y());
             fill(p, c);
             p.drawPath(mark);
         }},
        {QStringLiteral("clock.badge.questionmark"),
         [](QPainter& p, const QColor& c) {
             pen(p, c, 7);
             // The clock sits in the upper-left 70 × 70 area, with its centre at (41, 41).
             p.drawEllipse(QRectF(6, 6, 70, 70));
             p.drawLine(QPointF(41, 41), QPointF(41, 20));
             p.drawLine(QPointF(41, 41), QPointF(56, 48));
             QPainterPath badge;
             badge.addEllipse(QRectF(52, 52, 46, 46));
             clearing(p, [&] {
                 p.setPen(Qt::NoPen);
                 p.setBrush(Qt::black);
                 // Clears a disc of radius 27 around (75, 75) to make room for the badge.
                 p.drawEllipse(QRectF(48, 48, 54, 54));
             });
             p.save();
             // Translate, scale, translate maps the grid's centre (50, 50) onto (75, 75). This
             // scales the 44-radius disc to about 20, leaving roughly a 7-unit ring of cleared
             // space.
             p.translate(75, 75);
             p.scale(0.46, 0.46);
             p.translate(-50, -50);
             letterIn(p, c, disc(), QStringLiteral("?"));
             // `restore` undoes the transform, and the pen and brush that `letterIn` set.
             p.restore();
         }},
        {QStringLiteral("folder.badge.questionmark"),
         [](QPainter& p, const QColor& c) {
             shared(p, QStringLiteral("folder"), QRectF(0, 0, 100, 100), c);
             clearing(p, [&] {
                 p.setPen(Qt::NoPen);
                 p.setBrush(Qt::black);
                 // Cleared disc for the badge, centred where the scaled `letterIn` disc is placed
                 // below.
                 p.drawEllipse(QPointF(74, 72), 27, 27);
             });
             p.save();
             p.translate(74, 72);
             p.scale(0.46, 0.46);
             p.translate(-50, -50);
             letterIn(p, c, disc(), QStringLiteral("?"));
             p.restore();
         }},
        {QStringLiteral("checkmark.seal.fill"),
         [](QPainter& p, const QColor& c) {
             QPainterPath seal;
             const int points = 12;
             for (int i = 0; i < points * 2; ++i) {
                 // 24 vertices 15° apart, alternating between radius 46 and 38. This gives a seal
                 // with 12 points.
                 const qreal angle = M_PI * i / points;
                 const qreal radius = i % 2 == 0 ? 46 : 38;
                 const QPointF point(50 + radius * std::cos(angle), 50 + radius * std::sin(angle));
                 if (i == 0)
                     seal.moveTo(point);
                 else
                     seal.lineTo(point);
             }
             seal.closeSubpath();
             fill(p, c);
             p.drawPath(seal);
             clearing(p, [&] {
                 p.setPen(QPen(Qt::black, 10, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
                 // The brush is cleared because `fill` had set one. Otherwise the open check path
                 // would also clear the filled triangle it encloses.
                 p.setBrush(Qt::NoBrush);
                 QPainterPath check;
                 check.moveTo(32, 51);
                 check.lineTo(45, 64);
                 check.lineTo(69, 38);
                 p.drawPath(check);
             });
         }},
        {QStringLiteral("swift"),
         [](QPainter& p, const QColor& c) {
             fill(p, c);
             QPainterPath bird;
             // A single closed outline of cubic and quadratic curves, filled with no stroke.
             bird.moveTo(8, 58);
             bird.cubicTo(30, 80, 62, 86, 82, 70);
             bird.quadTo(92, 76, 94, 86);
             bird.cubicTo(98, 66, 92, 44, 70, 22);
             bird.cubicTo(78, 40, 78, 52, 70, 58);
             bird.cubicTo(52, 48, 34, 32, 22, 16);
             bird.cubicTo(32, 34, 44, 46, 54, 56);
             bird.cubicTo(40, 54, 22, 46, 8, 58);
             p.drawPath(bird);
         }},
        {QStringLiteral("gearshape.2"),
         [](QPainter& p, const QColor& c) {
             // A larger gear at the lower left and a smaller one at the upper right, both from the
             // shared gear symbol.
             shared(p, QStringLiteral("gearshape"), QRectF(2, 30, 64, 64), c);
             shared(p, QStringLiteral("gearshape"), QRectF(56, 6, 42, 42), c);
         }},
        {QStringLiteral("hare"),
         [](QPainter& p, const QColor& c) { drawings().value(QStringLiteral("hare.fill"))(p, c); }},
        {QStringLiteral("diamond"),
         [](QPainter& p, const QColor& c) {
             pen(p, c, 7);
             p.drawPolygon(QPolygonF({QPointF(50, 6), QPointF(94, 50), QPointF(50, 94), QPointF(6, 50)}));
         }},
        {QStringLiteral("diamond.fill"),
         [](QPainter& p, const QColor& c) {
             fill(p, c);
             // The filled diamond reaches 4–96, slightly wider than the 6–94 outline of the
             // stroked one.
             p.drawPolygon(QPolygonF({QPointF(50, 4), QPointF(96, 50), QPointF(50, 96), QPointF(4, 50)}));
         }},
        {QStringLiteral("server.rack"),
         [](QPainter& p, const QColor& c) {
             for (int i = 0; i < 3; ++i) {
                 const qreal top = 8 + i * 30;
                 // The pen is set again in each row because `fill` clears it. Rows start at 8, 38
                 // and 68, each 24 units high.
                 pen(p, c, 6);
                 p.drawRoundedRect(QRectF(10, top, 80, 24), 6, 6);
                 fill(p, c);
                 p.drawEllipse(QPointF(24, top + 12), 4, 4);
                 p.drawEllipse(QPointF(36, top + 12), 4, 4);
             }
         }},
        {QStringLiteral("cup.and.saucer.fill"),
         [](QPainter& p, const QColor& c) {
             fill(p, c);
             QPainterPath cup;
             cup.moveTo(14, 22);
             cup.lineTo(74, 22);
             cup.lineTo(70, 60);
             cup.quadTo(66, 76, 50, 76);
             cup.lineTo(38, 76);
             cup.quadTo(22, 76, 18, 60);
             cup.closeSubpath();
             p.drawPath(cup);
             pen(p, c, 7);
             // From −90° to +90° is the right half of the ellipse, which forms the handle.
             p.drawArc(QRectF(62, 28, 28, 24), -90 * 16, 180 * 16);
             fill(p, c);
             p.drawRoundedRect(QRectF(6, 82, 88, 10), 5, 5);
         }},
        {QStringLiteral("cube.transparent"),
         [](QPainter& p, const QColor& c) {
             pen(p, c, 6);
             // Hexagonal silhouette. The three inner edges meet at (50, 48) to suggest the near
             // corner.
             p.drawPolygon(QPolygonF({QPointF(50, 6), QPointF(90, 27), QPointF(90, 73), QPointF(50, 94),
                                      QPointF(10, 73), QPointF(10, 27)}));
             p.drawLine(QPointF(10, 27), QPointF(50, 48));
             p.drawLine(QPointF(90, 27), QPointF(50, 48));
             p.drawLine(QPointF(50, 48), QPointF(50, 94));
         }},
    };
    return table;
}

} // namespace

bool drawToolSymbol(QPainter& painter, const QString& name)
{
    // Unknown names return false before anything is painted, leaving the painter as it was.
    const auto drawing = drawings().constFind(name);
    if (drawing == drawings().constEnd())
        return false;
    // These drawings set their own pen and brush, starting from the painter's defaults.
    const QColor colour = painter.brush().color();
    painter.setPen(QPen());
    painter.setBrush(Qt::NoBrush);
    (*drawing)(painter, colour);
    return true;
}

} // namespace brimvale::symbolimage
