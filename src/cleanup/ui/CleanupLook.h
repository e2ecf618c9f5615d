#pragma once

#include "widgets/ProminentButton.h"
#include "widgets/TextStyle.h"

#include <QColor>
#include <QString>

class QLabel;
class QPushButton;
class QWidget;

namespace brimvale {

// The looks the System Cleanup screen's pieces share. Main thread only.

/// A plain-text label (outside data is never markup) in `style` and, when valid, `color`.
QLabel* makeCleanupLabel(const QString& text, TextStyle style, QWidget* parent, const QColor& color = {},
                         bool wrap = false);

/// `points` on the scale of a 13-point body text, in pixels of `widget`'s font.
int scaledPoints(const QWidget& widget, double points);

} // namespace brimvale
