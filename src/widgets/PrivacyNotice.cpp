/*
 * Builds a card like NoticeCard but with fixed values: 12-pixel padding, a 16-pixel symbol, the
 * system blue as tint and 10-pixel corners. `paintEvent` fills the widget with that blue at low
 * opacity beneath the labels.
 */
#include "widgets/PrivacyNotice.h"

#include "widgets/SymbolImage.h"
#include "widgets/TextStyle.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

namespace brimvale {

PrivacyNotice::PrivacyNotice(const QString& symbol, const QString& title, const QString& text,
                             QWidget* parent)
    : QWidget(parent)
{
    // A fixed object name, by which findChild or a style sheet selector can reach this notice.
    setObjectName(QStringLiteral("privacyNotice"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(12, 12, 12, 12);
    row->setSpacing(10);
    row->addWidget(new symbolimage::SymbolView(symbol, 16, systemBlue(), this), 0, Qt::AlignTop);

    auto* column = new QVBoxLayout;
    column->setSpacing(3);
    auto* heading = new QLabel(title, this);
    heading->setFont(textStyleFont(TextStyle::Subheadline, font(), QFont::DemiBold));
    auto* sentence = new QLabel(text, this);
    sentence->setFont(textStyleFont(TextStyle::Caption, font()));
    sentence->setWordWrap(true);
    setTextColor(*sentence, secondaryTextColor(palette()));
    // Plain text, so markup characters in the title or sentence show as typed.
    for (QLabel* label : {heading, sentence})
        label->setTextFormat(Qt::PlainText);
    column->addWidget(heading);
    column->addWidget(sentence);
    row->addLayout(column, 1);
}

void PrivacyNotice::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(withOpacity(systemBlue(), 0.07));
    painter.drawRoundedRect(QRectF(rect()), 10, 10);
}

} // namespace brimvale
