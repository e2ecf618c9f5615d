#pragma once

#include "cleanup/SafetyLevel.h"

#include <QColor>
#include <QFont>
#include <QPoint>
#include <QSize>
#include <QString>

class QPainter;

namespace brimvale {

/// A safety level as the clean-up list shows it: a small tinted label of the level's shield symbol and word,
/// painted into list rows. The item rows use the symbol alone.
class SafetyBadge
{
public:
    /// "checkmark.shield.fill", "exclamationmark.shield.fill" or "xmark.shield.fill": filled, its mark cut
    /// out, since at the size of small text a shield's thin strokes fade to grey.
    static QString symbolName(SafetyLevel level);
    /// "Safe", "Caution" or "Risky".
    static QString word(SafetyLevel level);
    /// Green, orange or red.
    static QColor colour(SafetyLevel level);

    /// The badge's colours on a row of `background`: the level's colour at 15 % over it as the fill, and the
    /// level's colour deepened (lightened on a dark row) until the word reads on that fill.
    struct Look
    {
        QColor fill;
        QColor text;
    };
    static Look look(SafetyLevel level, const QColor& background, const QFont& base);

    /// The badge's size for rows whose body font is `base`.
    static QSize size(SafetyLevel level, const QFont& base);
    /// Paints the badge with its top left at `topLeft` on a row of `background`. Main thread only.
    static void paint(QPainter& painter, const QPoint& topLeft, SafetyLevel level, const QFont& base,
                      const QColor& background);
};

} // namespace brimvale
