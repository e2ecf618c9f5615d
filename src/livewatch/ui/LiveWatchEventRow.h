#pragma once

#include "livewatch/LiveDiskGrowthEvent.h"

#include <QColor>
#include <QLocale>
#include <QString>
#include <filesystem>
#include <utility>

class QPainter;
class QPalette;
class QFont;
class QRect;

namespace brimvale {

/// How one growth event reads in the history: computed from the event alone (pure), then painted.
///
/// With Δ = current − previous: Δ ≥ 1 GiB is rapid growth (up-right arrow, orange, "Rapid growth" badge);
/// 0 ≤ Δ < 1 GiB is growth (up-right arrow, blue); Δ < 0 is shrinkage (down-right arrow, green, never
/// orange). The change reads "+" or "−" (U+2212) directly before the byte count of |Δ|.
struct LiveWatchEventRow
{
    enum class Tint
    {
        orange,
        blue,
        green,
    };

    QString icon;
    Tint tint = Tint::blue;
    bool rapidGrowth = false;
    QString folderName;
    /// What measured the change: "Live change · " and the changed path ("~" for the home folder),
    /// "Periodic check" or "Manual refresh"; "Manual size refresh" for an event stored without it.
    QString pathText;
    QString changeText;
    /// The abbreviated date and short time of the recording.
    QString dateText;

    static LiveWatchEventRow of(const LiveDiskGrowthEvent& event, const std::filesystem::path& home,
                                const QLocale& locale = QLocale());

    QColor color() const;
    /// `color` deepened until the change reads on the rows (the palette's base).
    QColor textColor(const QPalette& palette, const QFont& font) const;
    /// The colours of the "Rapid growth" badge on the rows: an orange fill at 10 % and its word.
    static std::pair<QColor, QColor> rapidGrowthBadgeColors(const QPalette& palette, const QFont& font);

    /// The height of a row in `font`'s size.
    static int height(const QFont& font);
    /// Paints the row into `rect`.
    void paint(QPainter& painter, const QRect& rect, const QPalette& palette, const QFont& font,
               qreal devicePixelRatio) const;
};

} // namespace brimvale
