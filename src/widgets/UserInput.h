#pragma once

#include <QAbstractItemView>
#include <QContextMenuEvent>
#include <QEvent>
#include <QKeyEvent>

namespace brimvale {

/// Whether `type` is an event of the user's hands (a mouse button or move, the wheel, a key, a context
/// menu request): what an overlay that blocks the screen under it swallows.
constexpr bool isUserInputEvent(QEvent::Type type)
{
    switch (type) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::Wheel:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::ContextMenu:
        return true;
    default:
        return false;
    }
}

/// Whether `key` asks for the menu of the current row: the Menu key, or Shift+F10.
inline bool isRowMenuKey(const QKeyEvent& key)
{
    const auto modifiers = key.modifiers() & ~Qt::KeypadModifier;
    return (key.key() == Qt::Key_Menu && modifiers == Qt::NoModifier) ||
           (key.key() == Qt::Key_F10 && modifiers == Qt::ShiftModifier);
}

/// The part of an event filter on a list whose current row answers keys. A key press goes to `handleKey`
/// (taken when it answers true). The context event that some platforms send after the Menu key is taken
/// too: `handleKey` has opened the row's menu already. Arriving with the focus on a list without a current
/// row puts it on the first row. True when the event is taken.
template <typename HandleKey>
bool filterRowListEvent(QAbstractItemView& list, QEvent* event, HandleKey&& handleKey)
{
    if (event->type() == QEvent::KeyPress && handleKey(*static_cast<QKeyEvent*>(event)))
        return true;
    if (event->type() == QEvent::ContextMenu &&
        static_cast<QContextMenuEvent*>(event)->reason() == QContextMenuEvent::Keyboard)
        return true;
    if (event->type() == QEvent::FocusIn && !list.currentIndex().isValid() && list.model() &&
        list.model()->rowCount() > 0)
        list.setCurrentIndex(list.model()->index(0, 0));
    return false;
}

} // namespace brimvale
