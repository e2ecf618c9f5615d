#pragma once

#include <QPainter>
#include <QPainterPath>
#include <QString>

// The pieces the fallback drawings of the symbols are made of. Each drawing works in a 100 × 100 box; the
// painter is scaled to the requested size. Filled shapes use the brush, outlines a pen of the symbol's
// colour; cut-outs are cleared so the background shows through. Main thread only.
namespace brimvale::symbolimage {

inline constexpr qreal kStroke = 8.0;

inline void strokeWith(QPainter& painter, qreal width = kStroke)
{
    QPen pen(painter.brush().color(), width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
}

inline void fillOnly(QPainter& painter, const QColor& colour)
{
    painter.setPen(Qt::NoPen);
    painter.setBrush(colour);
}

// Clears `path` out of what is drawn so far.
inline void cutOut(QPainter& painter, const QPainterPath& path, qreal width = 0)
{
    const QPainter::CompositionMode mode = painter.compositionMode();
    const QBrush brush = painter.brush();
    const QPen pen = painter.pen();
    painter.setCompositionMode(QPainter::CompositionMode_Clear);
    if (width > 0) {
        painter.setPen(QPen(Qt::black, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        painter.setBrush(Qt::NoBrush);
    } else {
        painter.setPen(Qt::NoPen);
        painter.setBrush(Qt::black);
    }
    painter.drawPath(path);
    painter.setCompositionMode(mode);
    painter.setBrush(brush);
    painter.setPen(pen);
}

inline QPainterPath checkmark(qreal x, qreal y, qreal scale)
{
    QPainterPath path;
    path.moveTo(x - 18 * scale, y + 1 * scale);
    path.lineTo(x - 5 * scale, y + 14 * scale);
    path.lineTo(x + 19 * scale, y - 12 * scale);
    return path;
}

inline QPainterPath sparkle(QPointF centre, qreal radius)
{
    QPainterPath path;
    const qreal waist = radius * 0.22;
    path.moveTo(centre.x(), centre.y() - radius);
    path.quadTo(centre.x() + waist, centre.y() - waist, centre.x() + radius, centre.y());
    path.quadTo(centre.x() + waist, centre.y() + waist, centre.x(), centre.y() + radius);
    path.quadTo(centre.x() - waist, centre.y() + waist, centre.x() - radius, centre.y());
    path.quadTo(centre.x() - waist, centre.y() - waist, centre.x(), centre.y() - radius);
    return path;
}

inline QPainterPath folderOutline()
{
    QPainterPath folder;
    folder.moveTo(8, 26);
    folder.quadTo(8, 20, 14, 20);
    folder.lineTo(36, 20);
    folder.lineTo(44, 28);
    folder.lineTo(86, 28);
    folder.quadTo(92, 28, 92, 34);
    folder.lineTo(92, 78);
    folder.quadTo(92, 84, 86, 84);
    folder.lineTo(14, 84);
    folder.quadTo(8, 84, 8, 78);
    folder.closeSubpath();
    return folder;
}

/// The lid of a trash can, its line at `y` and its handle above it, to be stroked.
inline QPainterPath trashLid(qreal y)
{
    QPainterPath lid;
    lid.moveTo(12, y);
    lid.lineTo(88, y);
    lid.moveTo(36, y);
    lid.lineTo(38, y - 12);
    lid.lineTo(62, y - 12);
    lid.lineTo(64, y);
    return lid;
}

/// Draws the symbols of objects, places, badges and arrows (globe, box, shields, ...) into `painter`, whose
/// brush holds the symbol's colour; false, with nothing drawn, when `name` is not one of them.
bool drawObjectSymbol(QPainter& painter, const QString& name);

/// Draws the symbols of the AI coding tools, devices, severities and projects (cpu, memorychip, the tools'
/// marks, ...) into `painter`, whose brush holds the symbol's colour; false, with nothing drawn, when `name`
/// is not one of them.
bool drawToolSymbol(QPainter& painter, const QString& name);

} // namespace brimvale::symbolimage
