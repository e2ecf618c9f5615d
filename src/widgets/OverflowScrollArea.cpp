#include "widgets/OverflowScrollArea.h"

#include <QApplication>
#include <QEvent>
#include <QPointer>
#include <QScrollBar>
#include <QTimer>

namespace brimvale {
namespace {

/// What a layout would give `content` at least if it stood there itself: its own minimum where one was
/// set, else its minimum size hint, never past its maximum.
QSize layoutMinimum(const QWidget& content)
{
    const QSize hint = content.minimumSizeHint().expandedTo(QSize(0, 0));
    const QSize set = content.minimumSize();
    return QSize(set.width() > 0 ? set.width() : hint.width(),
                 set.height() > 0 ? set.height() : hint.height())
        .boundedTo(content.maximumSize());
}

} // namespace

OverflowScrollArea::OverflowScrollArea(QWidget* content, QWidget* parent) : QScrollArea(parent)
{
    setFrameShape(QFrame::NoFrame);
    setWidgetResizable(true);
    setWidget(content);
    // The content's minimum may change with what it shows: the layouts above hear of it.
    content->installEventFilter(this);
    for (QScrollBar* bar : {horizontalScrollBar(), verticalScrollBar()})
        connect(bar, &QScrollBar::rangeChanged, this, &OverflowScrollArea::updateFocusPolicy);
    m_focusChanged = connect(qApp, &QApplication::focusChanged, this,
                             [this](QWidget*, QWidget* now) { bringIntoView(now); });
    updateFocusPolicy();
}

OverflowScrollArea::~OverflowScrollArea()
{
    // Taking the content down moves the focus: that must not reach a half-gone area.
    disconnect(m_focusChanged);
}

QSize OverflowScrollArea::minimumSizeHint() const
{
    if (!widget())
        return QScrollArea::minimumSizeHint();
    const int frame = 2 * frameWidth();
    return layoutMinimum(*widget()) + QSize(frame, frame);
}

QSize OverflowScrollArea::sizeHint() const
{
    if (!widget())
        return QScrollArea::sizeHint();
    const int frame = 2 * frameWidth();
    return widget()->sizeHint().expandedTo(layoutMinimum(*widget())) + QSize(frame, frame);
}

bool OverflowScrollArea::scrolls() const
{
    return horizontalScrollBar()->maximum() > 0 || verticalScrollBar()->maximum() > 0;
}

bool OverflowScrollArea::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == widget() && event->type() == QEvent::LayoutRequest)
        updateGeometry();
    return QScrollArea::eventFilter(watched, event);
}

void OverflowScrollArea::updateFocusPolicy()
{
    // Tab only: a click on the content's background must not take the focus from the control the user
    // works in.
    setFocusPolicy(scrolls() ? Qt::TabFocus : Qt::NoFocus);
}

void OverflowScrollArea::bringIntoView(QWidget* focused)
{
    if (!focused || !widget() || !widget()->isAncestorOf(focused))
        return;
    // After the scroll areas inside this one have brought the control into their own view.
    QTimer::singleShot(0, this, [this, target = QPointer<QWidget>(focused)] {
        if (target && target->hasFocus() && scrolls())
            ensureWidgetVisible(target, 8, 8);
    });
}

} // namespace brimvale
