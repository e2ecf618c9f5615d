#pragma once

#include <QColor>
#include <QString>

namespace brimvale {

/// What one metric tile of the AI Tool Health screens shows, computed by its layer: the title, the main
/// figure and a line of context (already formatted), a system symbol and the tint.
struct AIMetricCardContent
{
    QString title;
    QString value;
    QString detail;
    QString icon;
    QColor tint;
};

} // namespace brimvale
