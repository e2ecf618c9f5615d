#pragma once

#include <QColor>
#include <array>

namespace brimvale {

/// The colours of the disk charts: the sunburst's segments and the scan loader's picture share them.
///
/// Pure functions of their arguments; any thread may call them (QColor needs no application object).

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

/// The colour of what is marked for deletion, in the chart and its legend: red at 0.8 opacity.
QColor markedForDeletionColor();

} // namespace brimvale
