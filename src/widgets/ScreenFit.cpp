#include "widgets/ScreenFit.h"

#include <QEvent>
#include <QScreen>
#include <QWidget>
#include <QWindow>

namespace brimvale {

QScreen* screenOf(const QWidget& window)
{
    if (const QWindow* handle = window.windowHandle(); handle && handle->screen())
        return handle->screen();
    if (const QWidget* parent = window.parentWidget())
        if (QScreen* screen = screenOf(*parent->window()))
            return screen;
    return window.screen();
}

QSize roomOnScreen(const QWidget& window, const QScreen& screen)
{
    // On the screen it is on, the window's handle gives the frame at that screen's scale at once; the
    // widget's own frame geometry follows only with the window system's next report of a move or a resize,
    // so for a moment after the window reached a screen of another scale it still holds the old scale's.
    QSize frame = window.frameGeometry().size() - window.geometry().size();
    if (const QWindow* handle = window.windowHandle(); handle && handle->screen() == &screen) {
        const QMargins margins = handle->frameMargins();
        frame = QSize(margins.left() + margins.right(), margins.top() + margins.bottom());
    }
    return (screen.availableGeometry().size() - frame).expandedTo(QSize(0, 0));
}

ScreenFit::ScreenFit(QWidget& window, Limit limit, std::function<QSize()> wanted)
    : QObject(&window), m_window(window), m_limit(limit), m_wanted(std::move(wanted))
{
    window.installEventFilter(this);
    apply();
}

QSize ScreenFit::limitOn(const QScreen& screen) const
{
    const QSize room = roomOnScreen(m_window, screen);
    return room.isEmpty() ? m_wanted() : m_wanted().boundedTo(room);
}

void ScreenFit::apply()
{
    QScreen* screen = screenOf(m_window);
    const QSize limit = screen ? limitOn(*screen) : m_wanted();
    if (m_limit == Limit::fixed) {
        m_window.setFixedSize(limit);
        return;
    }
    m_window.setMinimumSize(limit);
    if (!screen || (m_window.windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen)))
        return;
    const QSize room = roomOnScreen(m_window, *screen);
    if (room.isEmpty())
        return;
    const QSize fitted = m_window.size().boundedTo(room).expandedTo(limit);
    if (fitted != m_window.size())
        m_window.resize(fitted);
}

bool ScreenFit::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == &m_window && event->type() == QEvent::Show) {
        watchScreen();
        apply();
    } else if (watched == &m_window && event->type() == QEvent::Move) {
        applySoon();
    }
    return QObject::eventFilter(watched, event);
}

void ScreenFit::applySoon()
{
    // Once the window system has finished moving the window: a size set while it reports the move would
    // be overwritten by the size that report carries.
    if (m_applyPending)
        return;
    m_applyPending = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            m_applyPending = false;
            watchScreen();
            apply();
        },
        Qt::QueuedConnection);
}

void ScreenFit::watchScreen()
{
    // The window's handle exists once it is shown; it says when the window reaches another screen (which
    // may have another scale without any move).
    if (QWindow* handle = m_window.windowHandle(); handle && handle != m_watchedHandle) {
        m_watchedHandle = handle;
        connect(handle, &QWindow::screenChanged, this, &ScreenFit::applySoon);
    }
    QScreen* screen = screenOf(m_window);
    if (screen == m_watchedScreen)
        return;
    if (m_watchedScreen)
        disconnect(m_watchedScreen, nullptr, this, nullptr);
    m_watchedScreen = screen;
    if (screen)
        connect(screen, &QScreen::availableGeometryChanged, this, &ScreenFit::applySoon);
}

} // namespace brimvale
