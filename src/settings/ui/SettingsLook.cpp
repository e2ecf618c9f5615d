#include "settings/ui/SettingsLook.h"

#include "widgets/ProminentButton.h"
#include "widgets/SymbolImage.h"

#include <QApplication>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>

namespace brimvale::settingslook {

QFont textFont(TextStyle style, QFont::Weight weight)
{
    // Settings sets its headings in demi-bold rather than the bold of the disk views.
    if (style == TextStyle::Headline && weight == QFont::Normal)
        weight = QFont::DemiBold;
    return textStyleFont(style, QApplication::font(), weight);
}

QLabel* label(const QString& text, TextStyle style, QFont::Weight weight, QWidget* parent)
{
    auto* result = new QLabel(text, parent);
    result->setTextFormat(Qt::PlainText);
    result->setWordWrap(true);
    result->setFont(textFont(style, weight));
    return result;
}

void makeProminent(QPushButton& button)
{
    // The shared prominent look: the accent deepened until the label reads, a paler fill when disabled.
    brimvale::makeProminent(button);
}

Card::Card(qreal cornerRadius, QWidget* parent) : QFrame(parent), m_cornerRadius(cornerRadius)
{
    setFrameShape(QFrame::NoFrame);
}

void Card::setFill(const QColor& colour)
{
    m_fill = colour;
    update();
}

void Card::paintEvent(QPaintEvent* event)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), m_cornerRadius, m_cornerRadius);
    painter.fillPath(path, m_fill.isValid() ? m_fill : palette().color(QPalette::Base));
    QFrame::paintEvent(event);
}

IconDisc::IconDisc(const QString& symbol, const QColor& colour, int diameter, int symbolSize, QWidget* parent)
    : QWidget(parent), m_symbol(symbol), m_colour(colour), m_symbolSize(symbolSize)
{
    setFixedSize(diameter, diameter);
    setAccessibleName(symbol);
}

void IconDisc::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    // The symbol stands on the tinted disc, not on the window: its colour is made readable there.
    const QColor disc = blendedOver(withOpacity(m_colour, 0.15), palette().color(QPalette::Window));
    painter.setBrush(disc);
    painter.drawEllipse(QRectF(rect()));
    const QPixmap symbol = symbolimage::pixmap(
        m_symbol, m_symbolSize,
        symbolimage::readableSymbolColor(m_symbol, m_symbolSize, m_colour, disc, devicePixelRatioF()),
        devicePixelRatioF());
    const int offset = (width() - m_symbolSize) / 2;
    painter.drawPixmap(QPoint(offset, (height() - m_symbolSize) / 2), symbol);
}

} // namespace brimvale::settingslook
