#pragma once

#include <QObject>
#include <QPointer>
#include <QSize>
#include <functional>

class QScreen;
class QWidget;
class QWindow;

namespace brimvale {

/// The screen a top-level window is on, or will open on: its own once it has one, else its parent window's
/// (a sheet opens over it), else the one under it, else the primary screen. Null when there is no screen.
QScreen* screenOf(const QWidget& window);

/// The room a top-level window's content may take on `screen`: the screen's available area (without the
/// desktop's panels) less the frame the window manager draws round `window`, in logical pixels at that
/// screen's scale (on the screen the window is on, as soon as it is there). The frame is known once the
/// window has been shown; before that it counts as none.
QSize roomOnScreen(const QWidget& window, const QScreen& screen);

/// Keeps a top-level window's size limit within the screen it is on: its minimum size (`Limit::minimum`) or
/// its fixed size (`Limit::fixed`) is what `wanted()` gives where the screen has room for it, and the room
/// where it has not; what the content then lacks, it scrolls (see `OverflowScrollArea`). A window larger than
/// the room (opened at its default size on a small screen, or moved to a smaller one) is shrunk into it,
/// unless it is maximized or full-screen.
///
/// Applied when made, whenever the window is shown or moved (its frame becomes known, it may reach another
/// screen), when its screen changes or that screen's area does, and by `apply()` when what `wanted()` gives
/// has changed. A child of the window; main thread only.
class ScreenFit : public QObject
{
    Q_OBJECT

public:
    enum class Limit
    {
        minimum,
        fixed,
    };

    ScreenFit(QWidget& window, Limit limit, std::function<QSize()> wanted);

    /// `wanted()` bounded by the room on `screen`.
    QSize limitOn(const QScreen& screen) const;
    /// Sets the limit for the screen the window is on now, and shrinks a window larger than the room.
    void apply();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void watchScreen();
    /// `apply()` once control is back in the event loop (once for several asks meanwhile).
    void applySoon();

    QWidget& m_window;
    Limit m_limit;
    std::function<QSize()> m_wanted;
    QPointer<QScreen> m_watchedScreen;
    QPointer<QWindow> m_watchedHandle;
    bool m_applyPending = false;
};

} // namespace brimvale
