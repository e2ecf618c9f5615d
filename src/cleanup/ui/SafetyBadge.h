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
    /// "checkmark.shield", "exclamationmark.shield" or "xmark.shield".
    static QString symbolName(SafetyLevel level);
    /// "Safe", "Caution" or "Risky".
    static QString word(SafetyLevel level);
    /// Green, orange or red.
    static QColor colour(SafetyLevel level);

    /// The badge's size for rows whose body font is `base`.
    static QSize size(SafetyLevel level, const QFont& base);
    /// Paints the badge with its top left at `topLeft`. Main thread only.
    static void paint(QPainter& painter, const QPoint& topLeft, SafetyLevel level, const QFont& base);
};

} // namespace brimvale
