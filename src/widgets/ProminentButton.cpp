#include "widgets/ProminentButton.h"

#include <QPalette>
#include <QPushButton>

namespace brimvale {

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

} // namespace brimvale
