/*
 * Shows the tab's title centred in a single vertical layout, in a larger font and the secondary
 * text colour; `title()` returns the same string.
 */
#include "widgets/PlaceholderScreen.h"

#include "widgets/TextStyle.h"

#include <QLabel>
#include <QVBoxLayout>

namespace brimvale {

PlaceholderScreen::PlaceholderScreen(const QString& title, QWidget* parent) : QWidget(parent), m_title(title)
{
    auto* layout = new QVBoxLayout(this);
    auto* label = new QLabel(title);
    label->setAlignment(Qt::AlignCenter);
    label->setFont(textStyleFont(TextStyle::Title2, font()));
    QPalette labelPalette = label->palette();
    labelPalette.setColor(QPalette::WindowText, secondaryTextColor(palette()));
    label->setPalette(labelPalette);
    layout->addWidget(label);
}

} // namespace brimvale
