#pragma once

#include <QColor>
#include <QPixmap>
#include <QString>

class QLabel;
class QWidget;

namespace brimvale::aihealthsymbols {

/// The system symbol `name` for the AI Tool Health screens, `size` device-independent pixels square: the
/// screens' own drawings of the tool, device and severity symbols that the shared symbol images lack, and
/// every other name from the shared symbol images. Kept once made. Main thread only.
QPixmap pixmap(const QString& name, int size, const QColor& colour, qreal devicePixelRatio = 1.0);

/// A label that shows the symbol `name`, `size` pixels square, in `colour`; its accessible name is the
/// symbol's name.
QLabel* symbolLabel(const QString& name, int size, const QColor& colour, QWidget* parent);

} // namespace brimvale::aihealthsymbols
