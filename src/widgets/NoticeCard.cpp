/*
 * Builds a small card with a symbol in the tint at the top left and, beside it, a column holding a
 * semibold title above a wrapping caption in the secondary text colour, with `padding` as the
 * card's inner margin. The constructor places the child widgets, and `paintEvent` only draws the
 * rounded tinted background, which the children then draw over.
 */
#include "widgets/NoticeCard.h"

#include "widgets/SymbolImage.h"
#include "widgets/TextStyle.h"

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

namespace brimvale {

NoticeCard::NoticeCard(const QString& symbol, const QColor& tint, const QString& title, const QString& text,
                       int padding, int cornerRadius, QWidget* parent)
    : QWidget(parent), m_tint(tint), m_cornerRadius(cornerRadius)
{
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(padding, padding, padding, padding);
    row->setSpacing(10);
    // The symbol is one line of the widget's font tall, so under AlignTop it lines up with the
    // title's first line.
    const int symbolSize = QFontMetrics(font()).height();
    row->addWidget(new symbolimage::SymbolView(symbol, symbolSize, tint, this), 0, Qt::AlignTop);

    auto* column = new QVBoxLayout;
    column->setSpacing(3);
    auto* titleLabel = new QLabel(title, this);
    titleLabel->setFont(textStyleFont(TextStyle::Subheadline, font(), QFont::DemiBold));
    auto* textLabel = new QLabel(text, this);
    textLabel->setFont(textStyleFont(TextStyle::Caption, font()));
    textLabel->setWordWrap(true);
    setTextColor(*textLabel, secondaryTextColor(palette()));
    // Plain text, so markup characters in either text show as typed.
    for (QLabel* label : {titleLabel, textLabel})
        label->setTextFormat(Qt::PlainText);
    column->addWidget(titleLabel);
    column->addWidget(textLabel);
    row->addLayout(column, 1);
}

void NoticeCard::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    // The tint at 7% opacity and no pen: a pale fill with no outline, light enough for the labels
    // to read on it.
    painter.setBrush(withOpacity(m_tint, 0.07));
    painter.drawRoundedRect(QRectF(rect()), m_cornerRadius, m_cornerRadius);
}

} // namespace brimvale
