#include "widgets/ChartPalette.h"

#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <cmath>

namespace brimvale {

const std::array<QColor, chartPaletteSize>& sunburstPalette()
{
    static const std::array<QColor, chartPaletteSize> palette = [] {
        static constexpr std::array<double, chartPaletteSize> hues{0.0, 0.08, 0.12, 0.17, 0.25, 0.33, 0.42,
                                                                   0.5, 0.58, 0.67, 0.75, 0.83, 0.92};
        std::array<QColor, chartPaletteSize> colors;
        for (std::size_t i = 0; i < hues.size(); ++i)
            colors[i] = QColor::fromHsvF(static_cast<float>(hues[i]), 0.7f, 0.9f, 1.0f);
        return colors;
    }();
    return palette;
}

QColor segmentColor(int colorIndex, int depth)
{
    // The chart's indices are never negative, but a wrap that stays inside the table costs nothing and
    // keeps a caller's arithmetic slip from reading past it.
    const int index = ((colorIndex % chartPaletteSize) + chartPaletteSize) % chartPaletteSize;
    QColor color = sunburstPalette()[static_cast<std::size_t>(index)];
    const double fade = std::min(0.08 * std::max(depth, 0), 0.4);
    color.setAlphaF(static_cast<float>(1.0 - fade));
    return color;
}

QColor adjustedBrightness(const QColor& color, double amount)
{
    if (!color.isValid())
        return color;
    float hue = 0;
    float saturation = 0;
    float brightness = 0;
    float alpha = 0;
    color.toHsv().getHsvF(&hue, &saturation, &brightness, &alpha);
    const auto adjusted = static_cast<float>(std::clamp(static_cast<double>(brightness) + amount, 0.0, 1.0));
    // An achromatic colour reports hue -1, which fromHsvF accepts and keeps achromatic.
    return QColor::fromHsvF(hue, saturation, adjusted, alpha);
}

void paintMarkedForDeletion(QPainter& painter, const QPainterPath& shape, const QColor& fill,
                            const QColor& outline)
{
    constexpr double stripePeriod = 7;
    constexpr double stripeWidth = 2.5;
    constexpr double outlineWidth = 1.5;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillPath(shape, fill);
    painter.setClipPath(shape, Qt::IntersectClip);
    // Stripes rising to the right along x + y = c, at multiples of the period from the painter's origin, so
    // the stripes of neighbouring marked segments line up.
    painter.setPen(QPen(QColor(0, 0, 0, 128), stripeWidth, Qt::SolidLine, Qt::FlatCap));
    const QRectF box = shape.boundingRect();
    const double first = std::floor((box.left() + box.top()) / stripePeriod) * stripePeriod;
    for (double c = first; c <= box.right() + box.bottom() + stripePeriod; c += stripePeriod)
        painter.drawLine(QPointF(c - box.bottom() - 1, box.bottom() + 1),
                         QPointF(c - box.top() + 1, box.top() - 1));
    // Twice the width, clipped to the shape: only the inner half shows.
    painter.strokePath(shape, QPen(outline, 2 * outlineWidth, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin));
    painter.restore();
}

QColor markedSwatchColor()
{
    return QColor(0x9a, 0x9a, 0x9a);
}

QPixmap markedSwatch(int side, const QColor& outline, qreal devicePixelRatio)
{
    QPixmap pixmap(QSize(side, side) * devicePixelRatio);
    pixmap.setDevicePixelRatio(devicePixelRatio);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(0, 0, side, side), 3, 3);
    paintMarkedForDeletion(painter, shape, markedSwatchColor(), outline);
    return pixmap;
}

} // namespace brimvale
