#pragma once

#include <QColor>
#include <QPainter>
#include <QString>

namespace brimvale::symbolimage {

/// Draws the symbol `name` into a 100 x 100 box of `painter` in `colour`, for icon themes that lack it.
/// Returns false, with the brush set to `colour` and nothing drawn, when there is no drawing of that name.
bool drawFallback(QPainter& painter, const QString& name, const QColor& colour);

} // namespace brimvale::symbolimage
