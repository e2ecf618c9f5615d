/*
 * Shared pieces of the System Cleanup screen: a plain-text label factory, and pixel sizes scaled
 * from a 13-point body.
 */
#include "cleanup/ui/CleanupLook.h"

#include <QLabel>
#include <QPushButton>

namespace brimvale {

QLabel* makeCleanupLabel(const QString& text, TextStyle style, QWidget* parent, const QColor& color,
                         bool wrap)
{
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setFont(textStyleFont(style, parent ? parent->font() : label->font()));
    label->setWordWrap(wrap);
    if (color.isValid())
        setTextColor(*label, color);
    return label;
}

int scaledPoints(const QWidget& widget, double points)
{
    const QFont base = widget.font();
    const double bodyPixels =
        base.pixelSize() > 0 ? base.pixelSize() : base.pointSizeF() * widget.logicalDpiY() / 72.0;
    // Pixels per body point times `points`, rounded: a 12-point font at 96 dpi gives 16 pixels, so
    // 26 points gives 32.
    return static_cast<int>(bodyPixels * points / 13.0 + 0.5);
}

} // namespace brimvale
