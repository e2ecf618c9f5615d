#include "cleanup/ui/DeletionProgressOverlay.h"

#include "widgets/TextStyle.h"
#include "widgets/UserInput.h"

#include <QEvent>
#include <QPainter>
#include <QPainterPath>
#include <cmath>

namespace brimvale {
namespace {

constexpr int barWidth = 300;
constexpr int cardInset = 40;
constexpr int spacing = 20;

} // namespace

DeletionProgressOverlay::DeletionProgressOverlay(QWidget* parent) : QWidget(parent)
{
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::StrongFocus);
}

void DeletionProgressOverlay::setProgress(double progress, const QString& status)
{
    m_progress = std::clamp(progress, 0.0, 1.0);
    m_status = status;
    update();
}

QString DeletionProgressOverlay::percentText(double progress)
{
    // Truncated, but not below the whole number that the fraction stands for: 57 of 100 items is 0.57,
    // which times 100 comes out a hair under 57 in binary floating point.
    return QString::number(static_cast<int>(std::trunc(progress * 100 + 1e-9))) + QLatin1Char('%');
}

bool DeletionProgressOverlay::event(QEvent* event)
{
    if (isUserInputEvent(event->type())) {
        // Swallowed: nothing under the overlay may act while the deletion runs.
        event->accept();
        return true;
    }
    return QWidget::event(event);
}

void DeletionProgressOverlay::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillRect(rect(), QColor(0, 0, 0, 128));

    const QFont base = font();
    const QFont headline = textStyleFont(TextStyle::Headline, base);
    const QFont caption = textStyleFont(TextStyle::Caption, base);
    const QFont percent = textStyleFont(TextStyle::Title2, base, QFont::Bold);
    const int headlineHeight = QFontMetrics(headline).height();
    const int captionHeight = QFontMetrics(caption).height();
    const int percentHeight = QFontMetrics(percent).height();
    constexpr int barHeight = 6;
    const int contentHeight = headlineHeight + barHeight + captionHeight + percentHeight + 3 * spacing;
    const QRect card(QPoint(0, 0), QSize(barWidth + 2 * cardInset, contentHeight + 2 * cardInset));
    const QRect placed = card.translated(rect().center() - card.center());

    // The card's shadow, then the card in the window's colour at 95 %.
    QPainterPath shape;
    shape.addRoundedRect(QRectF(placed), 16, 16);
    for (int spread = 20; spread > 0; spread -= 4) {
        QPainterPath shadow;
        shadow.addRoundedRect(QRectF(placed).adjusted(-spread, -spread + 4, spread, spread + 4), 16 + spread,
                              16 + spread);
        // Five layers that add up to about a third of black nearest the card, fading out over 20 points.
        painter.fillPath(shadow, QColor(0, 0, 0, 84 * (24 - spread) / 24 / 5));
    }
    // The main window disables the screen while a deletion runs, and the overlay with it; the card still
    // speaks to the user, so it keeps the colours of an active window rather than greying out.
    QPalette colours = palette();
    colours.setCurrentColorGroup(QPalette::Active);
    painter.fillPath(shape, withOpacity(colours.color(QPalette::Window), 0.95));

    // The window's text colour rather than white, which would vanish on a light window's card.
    const QColor text = colours.color(QPalette::WindowText);
    int top = placed.top() + cardInset;
    const int left = placed.left() + cardInset;
    painter.setFont(headline);
    painter.setPen(text);
    painter.drawText(QRect(left, top, barWidth, headlineHeight), Qt::AlignCenter, tr("Cleaning Up..."));
    top += headlineHeight + spacing;

    QPainterPath track;
    track.addRoundedRect(QRectF(left, top, barWidth, barHeight), 3, 3);
    painter.fillPath(track, withOpacity(text, 0.2));
    QPainterPath filled;
    filled.addRoundedRect(QRectF(left, top, barWidth * m_progress, barHeight), 3, 3);
    painter.fillPath(filled, accentIconColor(colours, colours.color(QPalette::Window)));
    top += barHeight + spacing;

    painter.setFont(caption);
    painter.setPen(withOpacity(text, 0.8));
    painter.drawText(QRect(left, top, barWidth, captionHeight), Qt::AlignCenter,
                     QFontMetrics(caption).elidedText(m_status, Qt::ElideMiddle, barWidth));
    top += captionHeight + spacing;

    painter.setFont(percent);
    painter.setPen(text);
    painter.drawText(QRect(left, top, barWidth, percentHeight), Qt::AlignCenter, percentText(m_progress));
}

} // namespace brimvale
