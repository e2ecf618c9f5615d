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

void makeProminent(QPushButton& button)
{
    QPalette palette = button.palette();
    // A shade deeper than the accent, so the light label stays readable where the style lightens the fill.
    // The disabled colours stay the style's, so a button that cannot act does not look as if it could.
    const QColor fill = palette.color(QPalette::Active, QPalette::Highlight).darker(115);
    const QColor label = palette.color(QPalette::Active, QPalette::HighlightedText);
    for (const auto group : {QPalette::Active, QPalette::Inactive}) {
        palette.setColor(group, QPalette::Button, fill);
        palette.setColor(group, QPalette::ButtonText, label);
    }
    button.setPalette(palette);
}

int scaledPoints(const QWidget& widget, double points)
{
    const QFont base = widget.font();
    const double bodyPixels =
        base.pixelSize() > 0 ? base.pixelSize() : base.pointSizeF() * widget.logicalDpiY() / 72.0;
    return static_cast<int>(bodyPixels * points / 13.0 + 0.5);
}

QColor systemRed()
{
    return QColor(255, 59, 48);
}

QColor systemTeal()
{
    return QColor(48, 176, 199);
}

} // namespace brimvale
