#include "widgets/ProminentButton.h"

#include "widgets/TextStyle.h"

#include <QPalette>
#include <QPushButton>

namespace brimvale {

void makeProminent(QPushButton& button)
{
    QPalette palette = button.palette();
    // A shade deeper than the accent, so the light label stays readable where the style lightens the fill.
    palette.setColor(QPalette::Button, accentColor(palette).darker(115));
    palette.setColor(QPalette::ButtonText, palette.color(QPalette::HighlightedText));
    button.setPalette(palette);
}

} // namespace brimvale
