#pragma once

#include "widgets/TextStyle.h"

#include <QColor>
#include <QPalette>
#include <QPixmap>
#include <QString>

class QAbstractItemView;
class QLabel;
class QPainter;
class QRect;
class QWidget;

namespace brimvale {

/// The system symbol `name` ("exclamationmark.triangle", ...) as the shared symbol images draw it, kept
/// once made: list rows ask for the same few symbols on every paint. Main thread only.
QPixmap cleanupSymbolPixmap(const QString& name, int size, const QColor& colour, qreal devicePixelRatio);

/// A label for `text` as it stands (Qt::PlainText: paths, names and errors are never markup) in `style`,
/// word-wrapped when `wrap`. Its colour is the palette's unless `color` is valid.
QLabel* makePlainLabel(const QString& text, TextStyle style, QWidget* parent, const QColor& color = {},
                       bool wrap = false);

/// A row of a small system symbol and a plain-text label in `style` and `color`, as a label with an icon
/// reads; the text wraps when `wrap`.
QWidget* makeSymbolLabel(const QString& symbol, const QString& text, TextStyle style, const QColor& color,
                         QWidget* parent, bool wrap = true);

/// The height of `text` in `font` wrapped to `width`: at word boundaries, and inside a word (a long path)
/// only where a word is wider than the line.
int wrappedTextHeight(const QString& text, const QFont& font, int width);
/// Draws `text` as `wrappedTextHeight` measures it, from the top left of `rect`, in `color`.
void drawWrappedText(QPainter& painter, const QRect& rect, const QString& text, const QFont& font,
                     const QColor& color);

/// Makes `view`'s selection a light tint of the accent colour with the normal text colour on it, so the
/// rows' secondary, orange and red texts stay readable when selected.
void useTintedSelection(QAbstractItemView& view);

} // namespace brimvale
