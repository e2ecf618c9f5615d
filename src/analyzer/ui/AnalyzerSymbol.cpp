/*
 * Draws the analyzer's symbols as vector paths in one colour, with every coordinate given as a
 * fraction of the side length s. analyzerSymbolPixmap makes a transparent pixmap for the device
 * pixel ratio and hands an antialiased painter to drawSymbol. drawSymbol sets a round pen whose
 * width scales with s and no brush, then draws the shapes of the chosen symbol. Filled variants
 * set the brush to the same colour. The filled circle symbols go through drawFilledCircleWithMark,
 * which punches the stroked mark out of the disc. analyzerSymbolIcon packs pixmaps at two sizes
 * into one icon.
 */
#include "analyzer/ui/AnalyzerSymbol.h"

#include <QPainter>
#include <QPainterPath>
#include <algorithm>

namespace brimvale {
namespace {

// The tab runs along y = 0.22 from x 0.08 to 0.38, then slopes down to the body's top edge at y =
// 0.32. The path is closed so that FolderFill can fill it.
QPainterPath folderOutline(double s)
{
    QPainterPath folder;
    folder.moveTo(s * 0.08, s * 0.22);
    folder.lineTo(s * 0.38, s * 0.22);
    folder.lineTo(s * 0.46, s * 0.32);
    folder.lineTo(s * 0.92, s * 0.32);
    folder.lineTo(s * 0.92, s * 0.82);
    folder.lineTo(s * 0.08, s * 0.82);
    folder.closeSubpath();
    return folder;
}

// The closed outline clips the top-right corner from (0.58, 0.08) to (0.8, 0.3). A second, open
// subpath then draws the folded-over corner.
QPainterPath pageOutline(double s)
{
    QPainterPath page;
    page.moveTo(s * 0.2, s * 0.08);
    page.lineTo(s * 0.58, s * 0.08);
    page.lineTo(s * 0.8, s * 0.3);
    page.lineTo(s * 0.8, s * 0.92);
    page.lineTo(s * 0.2, s * 0.92);
    page.closeSubpath();
    page.moveTo(s * 0.58, s * 0.08);
    page.lineTo(s * 0.58, s * 0.3);
    page.lineTo(s * 0.8, s * 0.3);
    return page;
}

// Coordinates scale by k = s × scale from the origin, so a smaller can keeps to the top-left
// corner. At s = 16 and scale 0.8, k = 12.8 and the lid spans x 1.28 to 11.52. The subpaths are
// open and meant to be stroked, not filled.
QPainterPath trashCan(double s, double scale)
{
    const double k = s * scale;
    QPainterPath can;
    can.moveTo(k * 0.1, k * 0.22);
    can.lineTo(k * 0.9, k * 0.22);
    can.moveTo(k * 0.36, k * 0.22);
    can.lineTo(k * 0.4, k * 0.1);
    can.lineTo(k * 0.6, k * 0.1);
    can.lineTo(k * 0.64, k * 0.22);
    can.moveTo(k * 0.2, k * 0.22);
    can.lineTo(k * 0.26, k * 0.92);
    can.lineTo(k * 0.74, k * 0.92);
    can.lineTo(k * 0.8, k * 0.22);
    return can;
}

/// A filled circle with `mark` cut out of it, so the mark shows whatever lies below.
void drawFilledCircleWithMark(QPainter& painter, double s, const QPainterPath& mark, double stroke)
{
    QPainterPath circle;
    circle.addEllipse(QPointF(s / 2, s / 2), s * 0.44, s * 0.44);
    // The stroker turns the mark's lines into an area of width `stroke`. Round caps make the info
    // symbol's near-zero-length segment a round dot.
    QPainterPathStroker stroker;
    stroker.setWidth(stroke);
    stroker.setCapStyle(Qt::RoundCap);
    stroker.setJoinStyle(Qt::RoundJoin);
    // Only the brush draws here, so the caller must set it first; every caller sets it to the
    // symbol's colour.
    painter.setPen(Qt::NoPen);
    painter.drawPath(circle.subtracted(stroker.createStroke(mark)));
}

void drawSymbol(QPainter& painter, AnalyzerSymbol symbol, double s, const QColor& color)
{
    // The pen scales with the symbol but never gets thinner than 1.2. At s = 16 it is 16/12 ≈
    // 1.33; at s = 12 it would be 1.0, so 1.2 is used.
    const double stroke = std::max(1.2, s / 12);
    QPen pen(color, stroke, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    painter.setPen(pen);
    // Symbols are outlines by default; a case that needs a fill sets the brush itself, and that
    // brush stays for the rest of the case.
    painter.setBrush(Qt::NoBrush);
    switch (symbol) {
    case AnalyzerSymbol::InfoCircle:
    case AnalyzerSymbol::InfoCircleFill: {
        QPainterPath mark;
        mark.moveTo(s * 0.5, s * 0.45);
        mark.lineTo(s * 0.5, s * 0.72);
        mark.moveTo(s * 0.5, s * 0.3);
        mark.lineTo(s * 0.5, s * 0.31); // a dot: a line of almost no length with round caps
        if (symbol == AnalyzerSymbol::InfoCircleFill) {
            painter.setBrush(color);
            // The cut-out mark is 1.2 times the pen width, about 1.6 at s = 16.
            drawFilledCircleWithMark(painter, s, mark, stroke * 1.2);
        } else {
            // The radius is 0.42 rather than 0.44 so the stroke stays inside the square: at s =
            // 16, 6.72 + 0.67 ≈ 7.39 is less than half of 16.
            painter.drawEllipse(QPointF(s / 2, s / 2), s * 0.42, s * 0.42);
            painter.drawPath(mark);
        }
        break;
    }
    case AnalyzerSymbol::CheckmarkCircleFill: {
        QPainterPath mark;
        mark.moveTo(s * 0.3, s * 0.52);
        mark.lineTo(s * 0.44, s * 0.66);
        mark.lineTo(s * 0.7, s * 0.36);
        painter.setBrush(color);
        drawFilledCircleWithMark(painter, s, mark, stroke * 1.2);
        break;
    }
    case AnalyzerSymbol::XmarkCircleFill: {
        QPainterPath mark;
        mark.moveTo(s * 0.35, s * 0.35);
        mark.lineTo(s * 0.65, s * 0.65);
        mark.moveTo(s * 0.65, s * 0.35);
        mark.lineTo(s * 0.35, s * 0.65);
        painter.setBrush(color);
        drawFilledCircleWithMark(painter, s, mark, stroke * 1.2);
        break;
    }
    case AnalyzerSymbol::Folder:
        painter.drawPath(folderOutline(s));
        break;
    case AnalyzerSymbol::FolderFill:
        painter.setBrush(color);
        painter.drawPath(folderOutline(s));
        break;
    case AnalyzerSymbol::TrayFullFill: {
        // The brush fills the tray, whose notch runs from 0.34 to 0.66. The three lines above it
        // are strokes, and the brush does not affect them.
        painter.setBrush(color);
        QPainterPath tray;
        tray.moveTo(s * 0.08, s * 0.56);
        tray.lineTo(s * 0.34, s * 0.56);
        tray.lineTo(s * 0.4, s * 0.66);
        tray.lineTo(s * 0.6, s * 0.66);
        tray.lineTo(s * 0.66, s * 0.56);
        tray.lineTo(s * 0.92, s * 0.56);
        tray.lineTo(s * 0.92, s * 0.88);
        tray.lineTo(s * 0.08, s * 0.88);
        tray.closeSubpath();
        painter.drawPath(tray);
        painter.drawLine(QPointF(s * 0.22, s * 0.14), QPointF(s * 0.78, s * 0.14));
        painter.drawLine(QPointF(s * 0.22, s * 0.28), QPointF(s * 0.78, s * 0.28));
        painter.drawLine(QPointF(s * 0.22, s * 0.42), QPointF(s * 0.78, s * 0.42));
        break;
    }
    case AnalyzerSymbol::Photo: {
        painter.drawRoundedRect(QRectF(s * 0.08, s * 0.18, s * 0.84, s * 0.64), s * 0.08, s * 0.08);
        QPainterPath hills;
        hills.moveTo(s * 0.14, s * 0.74);
        hills.lineTo(s * 0.38, s * 0.46);
        hills.lineTo(s * 0.56, s * 0.64);
        hills.lineTo(s * 0.68, s * 0.54);
        hills.lineTo(s * 0.86, s * 0.74);
        painter.drawPath(hills);
        // The frame and hills have already been drawn unfilled; only the sun dot takes the brush.
        painter.setBrush(color);
        painter.drawEllipse(QPointF(s * 0.7, s * 0.36), s * 0.05, s * 0.05);
        break;
    }
    case AnalyzerSymbol::Film: {
        const QRectF frame(s * 0.16, s * 0.08, s * 0.68, s * 0.84);
        painter.drawRect(frame);
        painter.drawLine(QPointF(s * 0.32, s * 0.08), QPointF(s * 0.32, s * 0.92));
        painter.drawLine(QPointF(s * 0.68, s * 0.08), QPointF(s * 0.68, s * 0.92));
        for (double y : {0.28, 0.5, 0.72}) {
            // With round caps, each point is drawn as a dot one pen width across.
            painter.drawPoint(QPointF(s * 0.24, s * y));
            painter.drawPoint(QPointF(s * 0.76, s * y));
        }
        break;
    }
    case AnalyzerSymbol::MusicNote: {
        painter.drawLine(QPointF(s * 0.62, s * 0.72), QPointF(s * 0.62, s * 0.12));
        painter.drawLine(QPointF(s * 0.62, s * 0.12), QPointF(s * 0.84, s * 0.24));
        painter.setBrush(color);
        // The stem and flag are strokes; the note head is a filled ellipse, wider than it is tall.
        painter.drawEllipse(QPointF(s * 0.48, s * 0.74), s * 0.14, s * 0.11);
        break;
    }
    case AnalyzerSymbol::Doc:
        painter.drawPath(pageOutline(s));
        break;
    case AnalyzerSymbol::DocText:
        painter.drawPath(pageOutline(s));
        for (double y : {0.48, 0.62, 0.76})
            painter.drawLine(QPointF(s * 0.32, s * y), QPointF(s * 0.68, s * y));
        break;
    case AnalyzerSymbol::ArchiveBox:
        // A wide lid sits over a narrower body, with a short handle line on the front.
        painter.drawRect(QRectF(s * 0.08, s * 0.16, s * 0.84, s * 0.2));
        painter.drawRect(QRectF(s * 0.14, s * 0.36, s * 0.72, s * 0.5));
        painter.drawLine(QPointF(s * 0.4, s * 0.52), QPointF(s * 0.6, s * 0.52));
        break;
    case AnalyzerSymbol::Code: {
        QPainterPath code;
        code.moveTo(s * 0.3, s * 0.28);
        code.lineTo(s * 0.08, s * 0.5);
        code.lineTo(s * 0.3, s * 0.72);
        code.moveTo(s * 0.7, s * 0.28);
        code.lineTo(s * 0.92, s * 0.5);
        code.lineTo(s * 0.7, s * 0.72);
        code.moveTo(s * 0.58, s * 0.2);
        code.lineTo(s * 0.42, s * 0.8);
        painter.drawPath(code);
        break;
    }
    case AnalyzerSymbol::App:
        painter.drawRoundedRect(QRectF(s * 0.1, s * 0.1, s * 0.8, s * 0.8), s * 0.2, s * 0.2);
        painter.drawLine(QPointF(s * 0.32, s * 0.68), QPointF(s * 0.5, s * 0.3));
        painter.drawLine(QPointF(s * 0.5, s * 0.3), QPointF(s * 0.68, s * 0.68));
        painter.drawLine(QPointF(s * 0.38, s * 0.56), QPointF(s * 0.62, s * 0.56));
        break;
    case AnalyzerSymbol::Gearshape: {
        const QPointF centre(s / 2, s / 2);
        for (int tooth = 0; tooth < 8; ++tooth) {
            // save and restore give each tooth a fresh rotation about the centre, eight teeth at
            // 45° apart. Negative y points up from the centre.
            painter.save();
            painter.translate(centre);
            painter.rotate(45.0 * tooth);
            painter.drawLine(QPointF(0, -s * 0.3), QPointF(0, -s * 0.42));
            painter.restore();
        }
        // The teeth start at 0.3, just past this 0.28 ring. At s = 16 the gap is 0.32 px, which
        // the 0.67 px half-pen and round caps cover.
        painter.drawEllipse(centre, s * 0.28, s * 0.28);
        painter.drawEllipse(centre, s * 0.1, s * 0.1);
        break;
    }
    case AnalyzerSymbol::MagnifyingGlass:
        painter.drawEllipse(QPointF(s * 0.42, s * 0.42), s * 0.28, s * 0.28);
        // The handle starts at a distance of 0.2 × √2 ≈ 0.283 from the lens centre, so it begins
        // on the rim.
        painter.drawLine(QPointF(s * 0.62, s * 0.62), QPointF(s * 0.88, s * 0.88));
        break;
    case AnalyzerSymbol::TrashBadgePlus:
        painter.drawPath(trashCan(s, 0.8));
        // The plus badge is centred at (0.8, 0.76) with arms 0.18 long, beside the smaller can.
        painter.drawLine(QPointF(s * 0.8, s * 0.58), QPointF(s * 0.8, s * 0.94));
        painter.drawLine(QPointF(s * 0.62, s * 0.76), QPointF(s * 0.98, s * 0.76));
        break;
    case AnalyzerSymbol::TrashSlash:
        painter.drawPath(trashCan(s, 1.0));
        // The slash runs corner to corner over the full-size can.
        painter.drawLine(QPointF(s * 0.08, s * 0.08), QPointF(s * 0.92, s * 0.92));
        break;
    case AnalyzerSymbol::Eye: {
        QPainterPath eye;
        eye.moveTo(s * 0.06, s * 0.5);
        // Two quadratic curves with control points above and below the middle form the almond
        // shape between (0.06, 0.5) and (0.94, 0.5).
        eye.quadTo(s * 0.5, s * 0.08, s * 0.94, s * 0.5);
        eye.quadTo(s * 0.5, s * 0.92, s * 0.06, s * 0.5);
        painter.drawPath(eye);
        painter.setBrush(color);
        painter.drawEllipse(QPointF(s / 2, s / 2), s * 0.12, s * 0.12);
        break;
    }
    }
}

} // namespace

QPixmap analyzerSymbolPixmap(AnalyzerSymbol symbol, int side, const QColor& color, qreal devicePixelRatio)
{
    // The buffer is sized in device pixels, while setDevicePixelRatio keeps painting in
    // device-independent units. For example, side 16 at ratio 2 gives a 32 × 32 buffer drawn with
    // s = 16.
    QPixmap pixmap(QSize(side, side) * devicePixelRatio);
    pixmap.setDevicePixelRatio(devicePixelRatio);
    // The new pixmap's contents are undefined, so it is cleared to transparent before drawing.
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    drawSymbol(painter, symbol, side, color);
    return pixmap;
}

QIcon analyzerSymbolIcon(AnalyzerSymbol symbol, const QColor& color, qreal devicePixelRatio, int side)
{
    QIcon icon;
    icon.addPixmap(analyzerSymbolPixmap(symbol, side, color, devicePixelRatio));
    // QIcon picks among the added pixmaps by size, so the double-size copy serves larger requests
    // without scaling up the small one.
    icon.addPixmap(analyzerSymbolPixmap(symbol, side * 2, color, devicePixelRatio));
    return icon;
}

} // namespace brimvale
