#pragma once

#include <QEvent>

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

} // namespace brimvale
