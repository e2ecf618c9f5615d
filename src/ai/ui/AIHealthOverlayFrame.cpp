/*
 * Lays a dimming layer over the screen with one centred, rounded card on it, and keeps user input
 * from reaching what lies beneath. The constructor places the card in a single grid cell with
 * centre alignment, so it keeps its own size instead of stretching, and a subclass fills the
 * card's column through card(). paintEvent dims the whole frame and draws a shadow around the
 * card's current geometry; the card then paints its own background over that. event() consumes the
 * user-input kinds that arrive at the frame itself.
 */
#include "ai/ui/AIHealthOverlayFrame.h"

#include "widgets/TextStyle.h"
#include "widgets/UserInput.h"

#include <QEvent>
#include <QGridLayout>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace brimvale {
namespace {

constexpr qreal cardRadius = 16;

/// The card itself: the window colour, nearly opaque, in a rounded rectangle.
class OverlayCard : public QWidget
{
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath shape;
        shape.addRoundedRect(QRectF(rect()), cardRadius, cardRadius);
        painter.fillPath(shape, withOpacity(palette().color(QPalette::Window), 0.96));
    }
};

} // namespace

AIHealthOverlayFrame::AIHealthOverlayFrame(QWidget* parent) : QWidget(parent)
{
    // Qt does not clear the background before paintEvent, so only the translucent black fill
    // covers what lies underneath.
    setAttribute(Qt::WA_NoSystemBackground);
    // The frame can take keyboard focus, so key presses reach event() here instead of a widget
    // underneath.
    setFocusPolicy(Qt::StrongFocus);
    auto* centring = new QGridLayout(this);
    m_card = new OverlayCard(this);
    m_card->setObjectName(QStringLiteral("overlayCard"));
    m_items = new QVBoxLayout(m_card);
    m_items->setContentsMargins(30, 30, 30, 30);
    m_items->setSpacing(16);
    m_items->setAlignment(Qt::AlignHCenter);
    centring->addWidget(m_card, 0, 0, Qt::AlignCenter);
}

bool AIHealthOverlayFrame::event(QEvent* event)
{
    if (isUserInputEvent(event->type())) {
        // Swallowed: nothing under the overlay may act while it runs.
        event->accept();
        return true;
    }
    return QWidget::event(event);
}

void AIHealthOverlayFrame::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Alpha 107 of 255 is the 42 % dimming.
    painter.fillRect(rect(), QColor(0, 0, 0, 107));
    // A shadow of black at a third, spread over 18 px around the card.
    const QRectF card = QRectF(m_card->geometry());
    // Six rings with spread 18, 15, 12, 9, 6 and 3 get integer alphas of 2, 4, 6, 8, 10 and 12.
    // For example, spread 18 gives 84*3/21/6 = 2. The rings overlap, so the shadow is darkest next
    // to the card and fades out towards 18 px.
    for (int spread = 18; spread > 0; spread -= 3) {
        QPainterPath shadow;
        shadow.addRoundedRect(card.adjusted(-spread, -spread, spread, spread), cardRadius + spread,
                              cardRadius + spread);
        painter.fillPath(shadow, QColor(0, 0, 0, 84 * (21 - spread) / 21 / 6));
    }
}

} // namespace brimvale
