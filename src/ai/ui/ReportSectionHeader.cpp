/*
 * Lays out one section's title row in a single horizontal layout. The symbol and the title sit at
 * the left, then comes a stretch, and the subtitle fills the remaining width on the right. Every
 * item is aligned to the top, so a subtitle that wraps grows downward and the title does not move.
 */
#include "ai/ui/ReportSectionHeader.h"

#include "widgets/SymbolImage.h"
#include "widgets/TextStyle.h"

#include <QHBoxLayout>
#include <QLabel>

namespace brimvale {

ReportSectionHeader::ReportSectionHeader(const QString& title, const QString& subtitle, const QString& icon,
                                         QWidget* parent)
    : QWidget(parent)
{
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 2, 0, 0);
    const QFont headline = textStyleFont(TextStyle::Headline, font());
    // The symbol is as tall as one headline line, so it matches the title at any font size. Its
    // colour is the accent passed through readableSymbolColor, with the window colour as the
    // background, at the screen's pixel ratio.
    const int side = QFontMetrics(headline).height();
    row->addWidget(symbolimage::symbolLabel(icon, side,
                                            symbolimage::readableSymbolColor(
                                                icon, side, accentColor(palette()),
                                                palette().color(QPalette::Window), devicePixelRatioF()),
                                            this),
                   0, Qt::AlignTop);
    auto* heading = new QLabel(title, this);
    heading->setObjectName(QStringLiteral("sectionTitle"));
    heading->setFont(headline);
    heading->setTextFormat(Qt::PlainText);
    row->addWidget(heading, 0, Qt::AlignTop);
    row->addStretch(1);
    auto* caption = new QLabel(subtitle, this);
    caption->setObjectName(QStringLiteral("sectionSubtitle"));
    caption->setFont(textStyleFont(TextStyle::Caption, font()));
    caption->setTextFormat(Qt::PlainText);
    caption->setWordWrap(true);
    caption->setAlignment(Qt::AlignRight | Qt::AlignTop);
    setTextColor(*caption, secondaryTextColor(palette()));
    // A stretch factor of 1 gives the subtitle the width left over, which lets word wrap break it
    // instead of widening the row.
    row->addWidget(caption, 1, Qt::AlignTop);
}

} // namespace brimvale
