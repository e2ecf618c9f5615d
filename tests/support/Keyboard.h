#pragma once

#include <QString>
#include <QStringList>
#include <Qt>
#include <functional>
#include <optional>

class QWidget;

namespace brimvale::test {

/// The widget that a key press reaches now: an open menu, else the focused widget, else the active window.
QWidget* keyTarget();

/// Presses and lets go of `key` where the keyboard is (see keyTarget), then lets queued work run.
void press(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier);

/// Presses Tab (Shift+Tab when `backwards`) until `reached` holds for the focused widget, at most
/// `limit` times; true when it held.
bool tabUntil(const std::function<bool(QWidget*)>& reached, int limit = 60, bool backwards = false);

/// Activates `window` and waits until it is the active window.
bool activate(QWidget& window);

/// The texts of the open menu's entries, in order; nothing when no menu is open.
std::optional<QStringList> openMenuEntries();

/// Triggers the entry `text` of the open menu with the arrow keys and Return; false when no menu is open or
/// it has no such entry.
bool chooseMenuEntry(const QString& text);

} // namespace brimvale::test
