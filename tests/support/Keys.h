#pragma once

#include <QApplication>
#include <QKeyEvent>
#include <QWidget>

namespace brimvale::test {

/// Presses and releases `key` where the keyboard focus of `window` (a dialog) is, or on `target` when one
/// is given; a key that the receiver ignores goes on to its parents, as typed keys do.
inline void pressKey(QWidget& window, Qt::Key key, QWidget* target = nullptr)
{
    QWidget* receiver = target ? target : window.focusWidget() ? window.focusWidget() : &window;
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier,
                    key == Qt::Key_Space ? QStringLiteral(" ") : QString());
    QApplication::sendEvent(receiver, &press);
    QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier,
                      key == Qt::Key_Space ? QStringLiteral(" ") : QString());
    QApplication::sendEvent(receiver, &release);
}

inline void pressReturn(QWidget& window, QWidget* target = nullptr)
{
    pressKey(window, Qt::Key_Return, target);
}

} // namespace brimvale::test
