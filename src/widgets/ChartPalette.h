#pragma once

#include <QColor>
#include <QPixmap>
#include <array>

class QPainter;
class QPainterPath;

namespace brimvale {

/// The colours of the disk charts: the sunburst's segments and the scan loader's picture share them.
///
/// Pure functions of their arguments; any thread may call the colour functions (QColor needs no application
/// object); the painting functions draw on what the caller gives them.

/// Number of hues in `sunburstPalette`; colour indices wrap around this.
inline constexpr int chartPaletteSize = 13;

/// The 13 chart hues, in order (0.0, 0.08, 0.12, 0.17, 0.25, 0.33, 0.42, 0.5, 0.58, 0.67, 0.75, 0.83, 0.92),
/// each at saturation 0.7, brightness (HSV value) 0.9 and full opacity. Built once for the process.
const std::array<QColor, chartPaletteSize>& sunburstPalette();

/// The palette entry at `colorIndex` modulo 13, at opacity 1.0 − min(0.08 × depth, 0.4): depth 0 is opaque,
/// each ring further out is 0.08 fainter, and from depth 5 on the opacity stays at 0.6. A negative index
/// wraps like a positive one; a negative depth counts as 0.
QColor segmentColor(int colorIndex, int depth);

/// `color` with the same hue, saturation and opacity and its brightness moved by `amount`, clamped to
/// 0.0 … 1.0. An invalid colour is returned unchanged.
QColor adjustedBrightness(const QColor& color, double amount);

/// How whatever is marked for deletion is drawn, in the chart, its legend and the file list: `shape` filled
/// with `fill` (a segment keeps its own colour) under diagonal stripes of black at half opacity, inside an
/// outline of `outline` 1.5 points wide drawn within the shape (so neighbours drawn later cannot cover
/// it). The stripes darken any hue far below the palette's brightness, so a marked segment stands apart
/// from every colour of the chart at a glance. Leaves the painter as it found it.
void paintMarkedForDeletion(QPainter& painter, const QPainterPath& shape, const QColor& fill,
                            const QColor& outline);

/// The fill of the marked look where no segment colour applies (the legend's swatch, the file list's
/// mark): a neutral grey, so the stripes, not a hue, say "marked".
QColor markedSwatchColor();

/// A swatch of the marked look: a rounded square of `side` points (corner radius 3) with the given outline,
/// on a transparent background, for a screen of `devicePixelRatio`.
QPixmap markedSwatch(int side, const QColor& outline, qreal devicePixelRatio);

} // namespace brimvale
