#pragma once

#include <QColor>
#include <QPixmap>
#include <QString>

namespace brimvale::livewatchsymbols {

/// The system symbol `name` for the Live Disk Watch screen, `size` device-independent pixels square: the
/// screen's own drawings of the arrows, "ellipsis.circle" and "folder.badge.gearshape", which the shared
/// symbol images lack, and every other name from the shared symbol images. Kept once made. Main thread.
QPixmap pixmap(const QString& name, int size, const QColor& colour, qreal devicePixelRatio);

} // namespace brimvale::livewatchsymbols
