/*
 * Builds a fixed notice row: a blue raised-hand symbol beside a bold title and a wrapped caption,
 * all laid out in the constructor, while paintEvent only fills the widget with a faint blue
 * rounded band behind them.
 */
#include "livewatch/ui/LiveWatchPrivacyNotice.h"

#include "widgets/SymbolImage.h"
#include "widgets/TextStyle.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

namespace brimvale {

LiveWatchPrivacyNotice::LiveWatchPrivacyNotice(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("privacyNotice"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(12, 12, 12, 12);
    row->setSpacing(10);
    auto* hand = new symbolimage::SymbolView(QStringLiteral("hand.raised.fill"), 16, systemBlue(), this);
    // Top alignment keeps the symbol level with the title even when the caption wraps and the row
    // grows taller.
    row->addWidget(hand, 0, Qt::AlignTop);

    auto* column = new QVBoxLayout;
    column->setSpacing(3);
    auto* title = new QLabel(tr("Local metadata monitoring"), this);
    title->setFont(textStyleFont(TextStyle::Subheadline, font(), QFont::DemiBold));
    // The platform's own change notifications are named; the rest of the sentence is the same everywhere.
    auto* text =
        new QLabel(tr("Brimvale receives Linux file-system change notifications, then measures the "
                      "selected folder's allocated size. It does not open file contents, run at login, "
                      "or monitor folders you did not choose."),
                   this);
    text->setFont(textStyleFont(TextStyle::Caption, font()));
    text->setWordWrap(true);
    setTextColor(*text, secondaryTextColor(palette()));
    // Plain text keeps a translation that contains markup-like characters from being rendered as
    // rich text.
    for (QLabel* label : {title, text})
        label->setTextFormat(Qt::PlainText);
    column->addWidget(title);
    column->addWidget(text);
    // Stretch 1 gives the text column all the width the symbol leaves, so the caption wraps
    // against the widget's right edge.
    row->addLayout(column, 1);
}

void LiveWatchPrivacyNotice::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    // This is the symbol's blue at 7 % opacity, spread over the whole widget rectangle with 10 px
    // corners.
    painter.setBrush(withOpacity(systemBlue(), 0.07));
    painter.drawRoundedRect(QRectF(rect()), 10, 10);
}

} // namespace brimvale
