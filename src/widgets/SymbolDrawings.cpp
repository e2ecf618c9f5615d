#include "widgets/SymbolDrawings.h"

#include "widgets/SymbolDrawingKit.h"

#include <QHash>
#include <QLineF>
#include <QPainterPath>
#include <cmath>
#include <functional>

namespace brimvale::symbolimage {

namespace {

// Each drawing works in a 100 × 100 box; the painter is scaled to the requested size. Filled shapes use
// the brush, outlines a pen of the symbol's colour; cut-outs are cleared so the background shows through.
using Drawing = std::function<void(QPainter&)>;

// Draws a ring with `digit` centred inside it, for the "1.circle", "2.circle" and "3.circle"
// entries. The ring's box is inset by 8, so the 7-wide pen's outer edge falls at 4.5 and stays
// inside the 100 box.
void drawDigitInCircle(QPainter& painter, const QString& digit)
{
    // The colour is read from the brush before strokeWith runs, because the text drawn at the end
    // needs it.
    const QColor colour = painter.brush().color();
    strokeWith(painter, 7);
    painter.drawEllipse(QRectF(8, 8, 84, 84));
    QFont font = painter.font();
    font.setPixelSize(52);
    font.setBold(true);
    painter.setFont(font);
    // QPainter draws text with the pen, not the brush, so the saved colour becomes the pen here.
    // The bold 52 px font makes one digit about half the box's height.
    painter.setPen(colour);
    painter.drawText(QRectF(0, 0, 100, 100), Qt::AlignCenter, digit);
}

// Draws one person, a head disc above a rounded body, centred on `centreX`. `scale` shrinks the
// sizes and horizontal offsets only: the head stays at y 34 and the body's top at 54. With centreX
// 22 and scale 0.7, the head's radius is 10.5 and the body spans x 3.1 to 40.9 and y 54 to 77.8.
void drawPerson(QPainter& painter, qreal centreX, qreal scale)
{
    painter.drawEllipse(QPointF(centreX, 34), 15 * scale, 15 * scale);
    QPainterPath body;
    body.addRoundedRect(QRectF(centreX - 27 * scale, 54, 54 * scale, 34 * scale), 16 * scale, 16 * scale);
    painter.drawPath(body);
}

// Builds an open heartbeat trace from `left` to `right` at height `middle`. It runs flat, spikes
// up by `height`, drops below by `height`, rebounds up by 0.4 × height, then runs flat again. For
// ecgLine(6, 94, 52, 34) the width is 88, the corners fall at x 30.64, 39.44, 51.76, 60.56 and
// 67.6, and the peaks reach y 18, 86 and 38.4.
QPainterPath ecgLine(qreal left, qreal right, qreal middle, qreal height)
{
    const qreal w = right - left;
    QPainterPath path;
    path.moveTo(left, middle);
    path.lineTo(left + w * 0.28, middle);
    path.lineTo(left + w * 0.38, middle - height);
    path.lineTo(left + w * 0.52, middle + height);
    path.lineTo(left + w * 0.62, middle - height * 0.4);
    path.lineTo(left + w * 0.7, middle);
    path.lineTo(right, middle);
    return path;
}

// A drive in outline: its case, a line across it (a seam or a slot) and its light.
void driveOutline(QPainter& painter, const QRectF& body, qreal radius, const QLineF& line, QPointF light)
{
    // The colour is saved from the brush before strokeWith, so fillOnly can paint the light solid
    // after the case and line are outlined.
    const QColor colour = painter.brush().color();
    strokeWith(painter, 7);
    painter.drawRoundedRect(body, radius, radius);
    painter.drawLine(line);
    fillOnly(painter, colour);
    painter.drawEllipse(light, 5, 5);
}

// A closed triangle with its apex at (50, 10) and its base on y 86. The outlined and the filled
// warning symbols both use it, so they keep one shape.
QPainterPath warningTriangle()
{
    QPainterPath triangle;
    triangle.moveTo(50, 10);
    triangle.lineTo(92, 86);
    triangle.lineTo(8, 86);
    triangle.closeSubpath();
    return triangle;
}

// Maps each symbol name to its drawing. The function-local static is built on the first call, and
// every later call returns the same table. Lookups need the exact name, so "folder" and
// "folder.fill" are separate entries.
const QHash<QString, Drawing>& drawings()
{
    static const QHash<QString, Drawing> table = {
        {QStringLiteral("checkmark.circle.fill"),
         [](QPainter& p) {
             // The disc is filled first and the checkmark is then cleared 11 wide from it, so the
             // mark shows the background rather than a second colour.
             p.drawEllipse(QRectF(4, 4, 92, 92));
             cutOut(p, checkmark(50, 50, 1.15), 11);
         }},
        {QStringLiteral("externaldrive.fill"),
         [](QPainter& p) {
             QPainterPath body;
             body.addRoundedRect(QRectF(6, 30, 88, 44), 12, 12);
             p.drawPath(body);
             QPainterPath light;
             light.addEllipse(QPointF(76, 52), 5, 5);
             // The light and the slot are cut after the case is filled; anything cut before that
             // would be painted over.
             cutOut(p, light);
             // The slot runs from x 18 to 52 at the case's mid-height, y 52, and is cut 5 wide.
             QPainterPath slot;
             slot.moveTo(18, 52);
             slot.lineTo(52, 52);
             cutOut(p, slot, 5);
         }},
        {QStringLiteral("internaldrive.fill"),
         [](QPainter& p) {
             QPainterPath body;
             body.addRoundedRect(QRectF(6, 26, 88, 52), 10, 10);
             p.drawPath(body);
             QPainterPath light;
             light.addEllipse(QPointF(78, 62), 5, 5);
             cutOut(p, light);
             QPainterPath seam;
             // The seam stops 4 short of each end of the case, which spans x 6 to 94. Thin bridges
             // therefore remain at both ends and hold the two halves together as one shape.
             seam.moveTo(10, 46);
             seam.lineTo(90, 46);
             cutOut(p, seam, 4);
         }},
        {QStringLiteral("chart.pie.fill"),
         [](QPainter& p) {
             // drawPie takes angles in sixteenths of a degree, counted anticlockwise from 3
             // o'clock. The first pie starts at 12 o'clock and spans 270°, which leaves out the
             // upper-right quarter. The second draws just that quarter, in a box shifted 6 right
             // and 6 up, so the slice stands apart.
             p.drawPie(QRectF(6, 12, 82, 82), 90 * 16, 270 * 16);
             p.drawPie(QRectF(12, 6, 82, 82), 0, 90 * 16);
         }},
        {QStringLiteral("doc.on.doc.fill"),
         [](QPainter& p) {
             QPainterPath back;
             back.addRoundedRect(QRectF(30, 6, 56, 70), 9, 9);
             p.drawPath(back);
             // The gap is the front page's box grown by 6 on every side: (8, 18, 64 × 80) around
             // (14, 24, 52 × 70). Cutting it after the back page and before the front page leaves
             // a 6-wide band of background between the two pages.
             QPainterPath gap;
             gap.addRoundedRect(QRectF(8, 18, 64, 80), 12, 12);
             cutOut(p, gap);
             QPainterPath front;
             front.addRoundedRect(QRectF(14, 24, 52, 70), 9, 9);
             p.drawPath(front);
         }},
        {QStringLiteral("waveform.path.ecg"),
         [](QPainter& p) {
             // Stroke only, with no fill; see ecgLine for where the corners fall.
             strokeWith(p, 8);
             p.drawPath(ecgLine(6, 94, 52, 34));
         }},
        {QStringLiteral("waveform.path.ecg.rectangle"),
         [](QPainter& p) {
             QPainterPath frame;
             frame.addRoundedRect(QRectF(4, 14, 92, 72), 14, 14);
             p.drawPath(frame);
             // The trace is narrower and lower here (x 16 to 84, peaks y 30 to 74). With its
             // 7-wide cut it spans y 26.5 to 77.5, inside the frame's y 14 to 86.
             cutOut(p, ecgLine(16, 84, 52, 22), 7);
         }},
        {QStringLiteral("hammer.fill"),
         [](QPainter& p) {
             // The head and handle are laid out upright around the origin, then turned 45°
             // anticlockwise about the box's centre. save and restore keep that transform from
             // staying on the caller's painter.
             p.save();
             p.translate(50, 50);
             p.rotate(-45);
             QPainterPath head;
             head.addRoundedRect(QRectF(-34, -40, 56, 22), 5, 5);
             p.drawPath(head);
             QPainterPath handle;
             // The handle's top at y −22 is 4 above the head's bottom edge at −18, so the two
             // pieces overlap and read as one tool.
             handle.addRoundedRect(QRectF(-7, -22, 14, 66), 6, 6);
             p.drawPath(handle);
             p.restore();
         }},
        {QStringLiteral("sparkles"),
         [](QPainter& p) {
             // Three sparkles of falling size: a large one at the lower left, smaller ones at the
             // upper right and lower right.
             p.drawPath(sparkle(QPointF(42, 56), 36));
             p.drawPath(sparkle(QPointF(78, 22), 16));
             p.drawPath(sparkle(QPointF(82, 80), 11));
         }},
        {QStringLiteral("lock.shield.fill"),
         [](QPainter& p) {
             QPainterPath shield;
             // The four cubics mirror each other about x 50. They run from the point at (50, 4)
             // across the shoulders at y 16 and down to the tip at (50, 96).
             shield.moveTo(50, 4);
             shield.cubicTo(64, 12, 78, 16, 90, 16);
             shield.cubicTo(90, 60, 78, 82, 50, 96);
             shield.cubicTo(22, 82, 10, 60, 10, 16);
             shield.cubicTo(22, 16, 36, 12, 50, 4);
             p.drawPath(shield);
             QPainterPath lockBody;
             lockBody.addRoundedRect(QRectF(34, 46, 32, 26), 4, 4);
             cutOut(p, lockBody);
             // The shackle starts at y 47, one unit inside the lock body's top edge at 46, so the
             // two cut-outs join. arcTo from 180° with a −180° sweep passes over the top through
             // (50, 28) to (60, 38), and the path then drops back to 47.
             QPainterPath shackle;
             shackle.moveTo(40, 47);
             shackle.lineTo(40, 38);
             shackle.arcTo(QRectF(40, 28, 20, 20), 180, -180);
             shackle.lineTo(60, 47);
             cutOut(p, shackle, 6);
         }},
        {QStringLiteral("arrow.clockwise"),
         [](QPainter& p) {
             // The colour is saved before strokeWith so that fillOnly can fill the arrowhead in it
             // afterwards.
             const QColor colour = p.brush().color();
             strokeWith(p, 9);
             QPainterPath arc;
             // The circle is centred at (50, 52) with radius 36. arcMoveTo starts the path on it
             // at 100°, just left of the top, without drawing a line to that point. The −300°
             // sweep runs clockwise round to 160°, leaving a 60° gap at the upper left.
             arc.arcMoveTo(QRectF(14, 16, 72, 72), 100);
             arc.arcTo(QRectF(14, 16, 72, 72), 100, -300);
             p.drawPath(arc);
             fillOnly(p, colour);
             QPainterPath head;
             // The filled head sits at the arc's start near the top, with its tip at (70, 17)
             // pointing along the clockwise sweep.
             head.moveTo(50, 2);
             head.lineTo(70, 17);
             head.lineTo(48, 32);
             head.closeSubpath();
             p.drawPath(head);
         }},
        {QStringLiteral("info.circle"),
         [](QPainter& p) {
             const QColor colour = p.brush().color();
             // The ring and the bar share the 7-wide pen. The dot is filled afterwards in the
             // saved colour, so it reads as a solid point rather than a small ring.
             strokeWith(p, 7);
             p.drawEllipse(QRectF(8, 8, 84, 84));
             p.drawLine(QPointF(50, 44), QPointF(50, 72));
             fillOnly(p, colour);
             p.drawEllipse(QPointF(50, 30), 6, 6);
         }},
        {QStringLiteral("1.circle"), [](QPainter& p) { drawDigitInCircle(p, QStringLiteral("1")); }},
        {QStringLiteral("2.circle"), [](QPainter& p) { drawDigitInCircle(p, QStringLiteral("2")); }},
        {QStringLiteral("3.circle"), [](QPainter& p) { drawDigitInCircle(p, QStringLiteral("3")); }},
        {QStringLiteral("doc.text"),
         [](QPainter& p) {
             strokeWith(p, 7);
             QPainterPath page;
             // The page's top-right corner is cut off from (60, 8) to (80, 28).
             page.moveTo(20, 8);
             page.lineTo(60, 8);
             page.lineTo(80, 28);
             page.lineTo(80, 92);
             page.lineTo(20, 92);
             page.closeSubpath();
             p.drawPath(page);
             // Three lines of text at y 44, 60 and 76, each running from x 33 to 67.
             for (const qreal y : {44.0, 60.0, 76.0})
                 p.drawLine(QPointF(33, y), QPointF(67, y));
         }},
        {QStringLiteral("hand.raised.fill"),
         [](QPainter& p) {
             // The palm is drawn first. Each finger is 12 wide and is given as its left edge, top
             // and height; for example {38, 10, 52} spans x 38 to 50 and y 10 to 62. Every finger
             // reaches past the palm's top at y 44.
             p.drawRoundedRect(QRectF(24, 44, 54, 52), 22, 22);
             const qreal fingers[][3] = {{24, 24, 44}, {38, 10, 52}, {52, 8, 54}, {66, 16, 48}};
             for (const auto& finger : fingers)
                 p.drawRoundedRect(QRectF(finger[0], finger[1], 12, finger[2]), 6, 6);
             p.save();
             // The thumb is drawn upright about the origin, then turned 35° clockwise about (80,
             // 60). save and restore undo that transform.
             p.translate(80, 60);
             p.rotate(35);
             p.drawRoundedRect(QRectF(-7, -8, 14, 34), 7, 7);
             p.restore();
         }},
        {QStringLiteral("folder.fill"),
         [](QPainter& p) {
             QPainterPath folder;
             // Each corner is a quadratic curve with its control point on the corner, which rounds
             // it by 8. The tab runs from x 14 to 36 at y 18 and slopes down to the body's top at
             // (44, 26).
             folder.moveTo(6, 26);
             folder.quadTo(6, 18, 14, 18);
             folder.lineTo(36, 18);
             folder.lineTo(44, 26);
             folder.lineTo(86, 26);
             folder.quadTo(94, 26, 94, 34);
             folder.lineTo(94, 78);
             folder.quadTo(94, 86, 86, 86);
             folder.lineTo(14, 86);
             folder.quadTo(6, 86, 6, 78);
             folder.closeSubpath();
             p.drawPath(folder);
         }},
        {QStringLiteral("person.3.fill"),
         [](QPainter& p) {
             // The two side people are drawn first, at 0.7 scale. A gap (a disc of radius 21 plus
             // a rounded box) is then cleared where the centre person goes. The centre person,
             // drawn last at full size, is ringed by background: 4 to 8 around its head of radius
             // 15 and 9 beside its 54-wide body.
             drawPerson(p, 22, 0.7);
             drawPerson(p, 78, 0.7);
             QPainterPath gap;
             gap.addEllipse(QPointF(50, 32), 21, 21);
             gap.addRoundedRect(QRectF(14, 48, 72, 46), 22, 22);
             cutOut(p, gap);
             drawPerson(p, 50, 1.0);
         }},
        {QStringLiteral("person.fill.checkmark"),
         [](QPainter& p) {
             drawPerson(p, 38, 1.0);
             // The checkmark is cleared 24 wide and then stroked 9 wide along the same path. This
             // leaves 7.5 of background on each side of it, between the mark and the person.
             QPainterPath gap = checkmark(74, 60, 0.9);
             cutOut(p, gap, 24);
             strokeWith(p, 9);
             p.drawPath(checkmark(74, 60, 0.9));
         }},
        {QStringLiteral("envelope.fill"),
         [](QPainter& p) {
             QPainterPath body;
             body.addRoundedRect(QRectF(6, 20, 88, 62), 9, 9);
             p.drawPath(body);
             QPainterPath flap;
             // The flap is an open V from the top corners down to (50, 56), cut 5 wide into the
             // filled body.
             flap.moveTo(10, 26);
             flap.lineTo(50, 56);
             flap.lineTo(90, 26);
             cutOut(p, flap, 5);
         }},
        // Outlined symbols of the main window: a pen of the symbol's colour, no fill unless named ".fill".
        {QStringLiteral("chart.pie"),
         [](QPainter& p) {
             // An outlined ring of radius 40, with radii drawn from the centre to 12 o'clock and 3
             // o'clock.
             strokeWith(p, 7);
             p.drawEllipse(QRectF(10, 10, 80, 80));
             p.drawLine(QPointF(50, 50), QPointF(50, 10));
             p.drawLine(QPointF(50, 50), QPointF(90, 50));
             // fillOnly takes the pen's colour, which is the symbol's colour once strokeWith has
             // run. It fills the upper-right quarter of a smaller circle of radius 32, so the
             // wedge sits inside the outlined sector.
             fillOnly(p, p.pen().color());
             p.drawPie(QRectF(18, 18, 64, 64), 0, 90 * 16);
         }},
        {QStringLiteral("doc.on.doc"),
         [](QPainter& p) {
             strokeWith(p, 7);
             p.save();
             // The clip removes a box from (16, 22) to (78, 102) around the front page, so the
             // back page's outline stops short of it. The clip is restored before the front page
             // is drawn.
             p.setClipRegion(QRegion(0, 0, 100, 100).subtracted(QRegion(16, 22, 62, 80)));
             p.drawRoundedRect(QRectF(34, 8, 50, 64), 8, 8);
             p.restore();
             p.drawRoundedRect(QRectF(18, 28, 50, 64), 8, 8);
         }},
        {QStringLiteral("trash"),
         [](QPainter& p) {
             strokeWith(p, 7);
             // The body's open sides start at y 24, the same value passed to trashLid, and run
             // down to the floor at y 90. Two grooves follow at x 40 and 60.
             p.drawPath(trashLid(24));
             QPainterPath body;
             body.moveTo(22, 24);
             body.lineTo(27, 90);
             body.lineTo(73, 90);
             body.lineTo(78, 24);
             p.drawPath(body);
             for (const qreal x : {40.0, 60.0})
                 p.drawLine(QPointF(x, 38), QPointF(x, 76));
         }},
        {QStringLiteral("waveform.path"),
         [](QPainter& p) {
             strokeWith(p, 7);
             // Eight bars, 10 apart, from x 15 to 85. Each reaches heights[i] above and below the
             // mid-line; bar 4, for example, sits at x 55 and spans y 10 to 90.
             const qreal heights[] = {6, 18, 34, 22, 40, 14, 28, 8};
             for (int i = 0; i < 8; ++i) {
                 const qreal x = 15 + i * 10;
                 p.drawLine(QPointF(x, 50 - heights[i]), QPointF(x, 50 + heights[i]));
             }
         }},
        {QStringLiteral("clock.arrow.circlepath"),
         [](QPainter& p) {
             const QColor colour = p.brush().color();
             strokeWith(p, 7);
             QPainterPath arc;
             // The circle is centred at (50, 50) with radius 38. The arc runs clockwise from 160°
             // for 320° round to 200°, leaving a 40° gap on the left. The clock hands meet at (50,
             // 52).
             arc.arcMoveTo(QRectF(12, 12, 76, 76), 160);
             arc.arcTo(QRectF(12, 12, 76, 76), 160, -320);
             p.drawPath(arc);
             p.drawLine(QPointF(50, 30), QPointF(50, 52));
             p.drawLine(QPointF(50, 52), QPointF(64, 60));
             fillOnly(p, colour);
             QPainterPath head;
             // The filled head hangs below the arc's 160° end, near (14, 37), with its tip
             // pointing down to (12, 58).
             head.moveTo(2, 40);
             head.lineTo(24, 40);
             head.lineTo(12, 58);
             head.closeSubpath();
             p.drawPath(head);
         }},
        {QStringLiteral("checkmark.shield"),
         [](QPainter& p) {
             strokeWith(p, 7);
             // The outline is symmetric about x 50: the point at (50, 6), the shoulders at y 17
             // and the tip at (50, 94). The checkmark is centred at (50, 48), above the shield's
             // middle.
             QPainterPath shield;
             shield.moveTo(50, 6);
             shield.cubicTo(63, 13, 76, 17, 87, 17);
             shield.cubicTo(87, 58, 76, 80, 50, 94);
             shield.cubicTo(24, 80, 13, 58, 13, 17);
             shield.cubicTo(24, 17, 37, 13, 50, 6);
             p.drawPath(shield);
             p.drawPath(checkmark(50, 48, 0.9));
         }},
        {QStringLiteral("folder"),
         [](QPainter& p) {
             strokeWith(p, 7);
             p.drawPath(folderOutline());
         }},
        {QStringLiteral("folder.badge.plus"),
         [](QPainter& p) {
             strokeWith(p, 7);
             p.drawPath(folderOutline());
             // A plus centred at (50, 57) with arms 15 long, inside the folder's body.
             p.drawLine(QPointF(50, 42), QPointF(50, 72));
             p.drawLine(QPointF(35, 57), QPointF(65, 57));
         }},
        {QStringLiteral("internaldrive"),
         [](QPainter& p) {
             // The case is 84 × 48, with a seam across it at y 48 and the light at (76, 62).
             driveOutline(p, QRectF(8, 28, 84, 48), 10, QLineF(10, 48, 90, 48), QPointF(76, 62));
         }},
        {QStringLiteral("externaldrive"),
         [](QPainter& p) {
             // The filled external drive's shape in outline: a slimmer case with a slot.
             driveOutline(p, QRectF(8, 32, 84, 40), 12, QLineF(22, 52, 50, 52), QPointF(75, 52));
         }},
        {QStringLiteral("house"),
         [](QPainter& p) {
             strokeWith(p, 7);
             QPainterPath house;
             // The roof is an open inverted V. The walls begin a new subpath under the eaves at y
             // 40, so no stray line joins them to the roof. The door stands on the floor at y 86.
             house.moveTo(12, 48);
             house.lineTo(50, 14);
             house.lineTo(88, 48);
             house.moveTo(22, 40);
             house.lineTo(22, 86);
             house.lineTo(78, 86);
             house.lineTo(78, 40);
             p.drawPath(house);
             p.drawRect(QRectF(42, 60, 16, 26));
         }},
        {QStringLiteral("chevron.left"),
         [](QPainter& p) {
             // The chevron's tip is at (32, 50) and its arms end at y 14 and 86, stroked 10 wide.
             strokeWith(p, 10);
             QPainterPath chevron;
             chevron.moveTo(64, 14);
             chevron.lineTo(32, 50);
             chevron.lineTo(64, 86);
             p.drawPath(chevron);
         }},
        {QStringLiteral("xmark"),
         [](QPainter& p) {
             strokeWith(p, 9);
             // Two diagonals from 22 to 78 on both axes, stroked 9 wide.
             p.drawLine(QPointF(22, 22), QPointF(78, 78));
             p.drawLine(QPointF(78, 22), QPointF(22, 78));
         }},
        {QStringLiteral("xmark.circle"),
         [](QPainter& p) {
             strokeWith(p, 7);
             p.drawEllipse(QRectF(8, 8, 84, 84));
             // The cross's arms span 36 to 64, so they stay clear of the ring.
             p.drawLine(QPointF(36, 36), QPointF(64, 64));
             p.drawLine(QPointF(64, 36), QPointF(36, 64));
         }},
        {QStringLiteral("checkmark.circle"),
         [](QPainter& p) {
             strokeWith(p, 7);
             p.drawEllipse(QRectF(8, 8, 84, 84));
             p.drawPath(checkmark(50, 50, 0.95));
         }},
        {QStringLiteral("circle"),
         [](QPainter& p) {
             strokeWith(p, 7);
             p.drawEllipse(QRectF(8, 8, 84, 84));
         }},
        {QStringLiteral("wand.and.stars"),
         [](QPainter& p) {
             const QColor colour = p.brush().color();
             // The wand is stroked 10 wide. fillOnly then turns back to the saved colour, so the
             // three sparkles are drawn solid.
             strokeWith(p, 10);
             p.drawLine(QPointF(16, 86), QPointF(62, 40));
             fillOnly(p, colour);
             p.drawPath(sparkle(QPointF(74, 28), 20));
             p.drawPath(sparkle(QPointF(34, 24), 12));
             p.drawPath(sparkle(QPointF(82, 70), 10));
         }},
        {QStringLiteral("exclamationmark.triangle"),
         [](QPainter& p) {
             const QColor colour = p.brush().color();
             strokeWith(p, 7);
             p.drawPath(warningTriangle());
             p.drawLine(QPointF(50, 38), QPointF(50, 62));
             fillOnly(p, colour);
             p.drawEllipse(QPointF(50, 76), 5, 5);
         }},
        {QStringLiteral("exclamationmark.triangle.fill"),
         [](QPainter& p) {
             // The triangle is filled with the brush and stroked with a 7-wide, round-joined pen
             // in the same colour. Its corners therefore come out rounded and the shape grows 3.5
             // past the path. The bar and the dot are then cut through both the fill and the edge.
             QPen edge(p.brush().color(), 7, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
             p.setPen(edge);
             p.drawPath(warningTriangle());
             QPainterPath bar;
             bar.moveTo(50, 38);
             bar.lineTo(50, 62);
             cutOut(p, bar, 9);
             QPainterPath dot;
             dot.addEllipse(QPointF(50, 76), 5.5, 5.5);
             cutOut(p, dot);
         }},
        // The Disk Space chart and file list: the legend button, the file kinds, the row and menu symbols.
        {QStringLiteral("info.circle.fill"),
         [](QPainter& p) {
             // From a disc of radius 46, a 10-wide bar from y 46 to 72 and a dot of radius 6.5 at
             // y 29 are cleared.
             p.drawEllipse(QRectF(4, 4, 92, 92));
             QPainterPath bar;
             bar.moveTo(50, 46);
             bar.lineTo(50, 72);
             cutOut(p, bar, 10);
             QPainterPath dot;
             dot.addEllipse(QPointF(50, 29), 6.5, 6.5);
             cutOut(p, dot);
         }},
        {QStringLiteral("xmark.circle.fill"),
         [](QPainter& p) {
             p.drawEllipse(QRectF(4, 4, 92, 92));
             QPainterPath cross;
             // The cross is one path made of two subpaths, so a single call cuts both strokes 10
             // wide.
             cross.moveTo(34, 34);
             cross.lineTo(66, 66);
             cross.moveTo(66, 34);
             cross.lineTo(34, 66);
             cutOut(p, cross, 10);
         }},
        {QStringLiteral("tray.full.fill"),
         [](QPainter& p) {
             QPainterPath tray;
             // The filled tray has a notch that dips to y 66 between x 38 and 62. strokeWith comes
             // only after the tray, for the three paper lines above it at y 14, 28 and 42.
             tray.moveTo(6, 56);
             tray.lineTo(32, 56);
             tray.lineTo(38, 66);
             tray.lineTo(62, 66);
             tray.lineTo(68, 56);
             tray.lineTo(94, 56);
             tray.lineTo(94, 80);
             tray.quadTo(94, 88, 86, 88);
             tray.lineTo(14, 88);
             tray.quadTo(6, 88, 6, 80);
             tray.closeSubpath();
             p.drawPath(tray);
             strokeWith(p, 7);
             for (const qreal y : {14.0, 28.0, 42.0})
                 p.drawLine(QPointF(22, y), QPointF(78, y));
         }},
        {QStringLiteral("photo"),
         [](QPainter& p) {
             const QColor colour = p.brush().color();
             strokeWith(p, 7);
             // The frame and the open hill line are stroked. The sun at (70, 36) is filled
             // afterwards in the saved colour.
             p.drawRoundedRect(QRectF(8, 18, 84, 64), 8, 8);
             QPainterPath hills;
             hills.moveTo(16, 74);
             hills.lineTo(38, 48);
             hills.lineTo(56, 66);
             hills.lineTo(68, 56);
             hills.lineTo(84, 74);
             p.drawPath(hills);
             fillOnly(p, colour);
             p.drawEllipse(QPointF(70, 36), 6, 6);
         }},
        {QStringLiteral("film"),
         [](QPainter& p) {
             const QColor colour = p.brush().color();
             strokeWith(p, 7);
             // The two lines at x 32 and 68 mark off the sprocket strips. The holes, 6 × 6, are
             // centred on x 24 and 76 at four heights.
             p.drawRoundedRect(QRectF(16, 8, 68, 84), 4, 4);
             p.drawLine(QPointF(32, 8), QPointF(32, 92));
             p.drawLine(QPointF(68, 8), QPointF(68, 92));
             fillOnly(p, colour);
             for (const qreal y : {24.0, 44.0, 64.0, 80.0}) {
                 p.drawRect(QRectF(21, y - 3, 6, 6));
                 p.drawRect(QRectF(73, y - 3, 6, 6));
             }
         }},
        {QStringLiteral("music.note"),
         [](QPainter& p) {
             const QColor colour = p.brush().color();
             strokeWith(p, 8);
             // The stem at x 62 runs from y 74 up to 12, with a flag out to (84, 26). The filled
             // head, with radii 15 × 12 about (47, 76), reaches x 62 and so meets the stem.
             p.drawLine(QPointF(62, 74), QPointF(62, 12));
             p.drawLine(QPointF(62, 12), QPointF(84, 26));
             fillOnly(p, colour);
             p.drawEllipse(QPointF(47, 76), 15, 12);
         }},
        {QStringLiteral("arrow.down.doc"),
         [](QPainter& p) {
             strokeWith(p, 7);
             QPainterPath page;
             page.moveTo(22, 8);
             page.lineTo(60, 8);
             page.lineTo(78, 26);
             page.lineTo(78, 92);
             page.lineTo(22, 92);
             page.closeSubpath();
             p.drawPath(page);
             // The arrow's shaft runs from y 34 down to its tip at (50, 74), and two arms rise
             // from the tip to y 60.
             p.drawLine(QPointF(50, 34), QPointF(50, 74));
             p.drawLine(QPointF(36, 60), QPointF(50, 74));
             p.drawLine(QPointF(64, 60), QPointF(50, 74));
         }},
        {QStringLiteral("doc"),
         [](QPainter& p) {
             strokeWith(p, 7);
             QPainterPath page;
             page.moveTo(20, 8);
             page.lineTo(58, 8);
             page.lineTo(80, 30);
             page.lineTo(80, 92);
             page.lineTo(20, 92);
             page.closeSubpath();
             // A second subpath draws the fold, from (58, 8) down to (58, 30) and across to (80,
             // 30), where the cut corner ends.
             page.moveTo(58, 8);
             page.lineTo(58, 30);
             page.lineTo(80, 30);
             p.drawPath(page);
         }},
        {QStringLiteral("archivebox"),
         [](QPainter& p) {
             strokeWith(p, 7);
             // The lid is 84 × 20. The body hangs from the lid's bottom at y 36, and a handle line
             // sits at y 52.
             p.drawRoundedRect(QRectF(8, 16, 84, 20), 3, 3);
             p.drawRect(QRectF(14, 36, 72, 50));
             p.drawLine(QPointF(40, 52), QPointF(60, 52));
         }},
        {QStringLiteral("chevron.left.forwardslash.chevron.right"),
         [](QPainter& p) {
             strokeWith(p, 8);
             QPainterPath code;
             // Three separate subpaths, for the two chevrons and the slash between them, drawn in
             // a single call.
             code.moveTo(28, 28);
             code.lineTo(8, 50);
             code.lineTo(28, 72);
             code.moveTo(72, 28);
             code.lineTo(92, 50);
             code.lineTo(72, 72);
             code.moveTo(58, 18);
             code.lineTo(42, 82);
             p.drawPath(code);
         }},
        {QStringLiteral("app"),
         [](QPainter& p) {
             strokeWith(p, 7);
             p.drawRoundedRect(QRectF(10, 10, 80, 80), 20, 20);
             // Two strokes meet at (50, 30), and a crossbar at y 56 joins them.
             p.drawLine(QPointF(34, 68), QPointF(50, 30));
             p.drawLine(QPointF(50, 30), QPointF(66, 68));
             p.drawLine(QPointF(40, 56), QPointF(60, 56));
         }},
        {QStringLiteral("gearshape"),
         [](QPainter& p) {
             strokeWith(p, 7);
             // Each tooth is drawn straight up from the origin, from radius 30 to 42, after a
             // translate and a rotation of 45° × tooth. save and restore reset both for the next
             // tooth; without them the translations and rotations would add up. The ring of radius
             // 28 reaches 31.5 with the 7-wide pen, so each tooth starts inside it.
             for (int tooth = 0; tooth < 8; ++tooth) {
                 p.save();
                 p.translate(50, 50);
                 p.rotate(45.0 * tooth);
                 p.drawLine(QPointF(0, -30), QPointF(0, -42));
                 p.restore();
             }
             p.drawEllipse(QPointF(50, 50), 28, 28);
             p.drawEllipse(QPointF(50, 50), 10, 10);
         }},
        {QStringLiteral("magnifyingglass"),
         [](QPainter& p) {
             strokeWith(p, 8);
             p.drawEllipse(QPointF(42, 42), 28, 28);
             // The handle starts at (62, 62), about 28.3 from the lens centre, which is just on
             // the rim of radius 28.
             p.drawLine(QPointF(62, 62), QPointF(88, 88));
         }},
        {QStringLiteral("trash.badge.plus"),
         [](QPainter& p) {
             strokeWith(p, 7);
             QPainterPath can;
             // The can is shifted left to x 8 to 70 to make room for the plus. The plus is centred
             // at (80, 74) with arms 18 long.
             can.moveTo(8, 22);
             can.lineTo(70, 22);
             can.moveTo(28, 22);
             can.lineTo(32, 10);
             can.lineTo(46, 10);
             can.lineTo(50, 22);
             can.moveTo(16, 22);
             can.lineTo(21, 84);
             can.lineTo(57, 84);
             can.lineTo(62, 22);
             p.drawPath(can);
             p.drawLine(QPointF(80, 56), QPointF(80, 92));
             p.drawLine(QPointF(62, 74), QPointF(98, 74));
         }},
        {QStringLiteral("trash.slash"),
         [](QPainter& p) {
             strokeWith(p, 7);
             QPainterPath can;
             can.moveTo(12, 22);
             can.lineTo(88, 22);
             can.moveTo(36, 22);
             can.lineTo(40, 10);
             can.lineTo(60, 10);
             can.lineTo(64, 22);
             can.moveTo(22, 22);
             can.lineTo(28, 90);
             can.lineTo(72, 90);
             can.lineTo(78, 22);
             p.drawPath(can);
             // The slash crosses the whole box from corner to corner, over the can.
             p.drawLine(QPointF(8, 8), QPointF(92, 92));
         }},
        {QStringLiteral("eye"),
         [](QPainter& p) {
             const QColor colour = p.brush().color();
             strokeWith(p, 7);
             QPainterPath eye;
             // Each quadratic curve with its control point at y 8 or 92 peaks only halfway there,
             // at y 29 and 71, which gives the almond shape.
             eye.moveTo(6, 50);
             eye.quadTo(50, 8, 94, 50);
             eye.quadTo(50, 92, 6, 50);
             p.drawPath(eye);
             fillOnly(p, colour);
             p.drawEllipse(QPointF(50, 50), 12, 12);
         }},
        {QStringLiteral("eye.slash.fill"),
         [](QPainter& p) {
             const QColor colour = p.brush().color();
             QPainterPath eye;
             eye.moveTo(4, 50);
             eye.quadTo(50, 4, 96, 50);
             eye.quadTo(50, 96, 4, 50);
             p.drawPath(eye);
             QPainterPath pupil;
             pupil.addEllipse(QPointF(50, 50), 15, 15);
             cutOut(p, pupil);
             QPainterPath slash;
             slash.moveTo(16, 8);
             slash.lineTo(86, 92);
             // The slash is cleared 18 wide and then stroked 7 wide along the same line, leaving
             // 5.5 of background on each side.
             cutOut(p, slash, 18);
             strokeWith(p, 7);
             p.drawPath(slash);
             // fillOnly returns the painter to filling in the colour saved at the start.
             fillOnly(p, colour);
         }},
    };
    return table;
}

} // namespace

// The brush is set to `colour` before any lookup, so the drawings here and in the other tables all
// start from that fill. A name in this file's table takes priority. Otherwise drawObjectSymbol is
// tried and then drawToolSymbol, and the result is false only when none of them has the name.
bool drawFallback(QPainter& painter, const QString& name, const QColor& colour)
{
    fillOnly(painter, colour);
    const auto drawing = drawings().constFind(name);
    if (drawing == drawings().constEnd())
        return drawObjectSymbol(painter, name) || drawToolSymbol(painter, name);
    (*drawing)(painter);
    return true;
}

} // namespace brimvale::symbolimage
