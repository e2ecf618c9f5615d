#pragma once

class QApplication;
class QGuiApplication;

namespace brimvale {

/// Keeps every alert (`QMessageBox`) of `application` within the screen it opens on, however long its
/// message: a message taller than the screen leaves room for (thousands of lines, one path of thousands of
/// characters) scrolls in the alert, under its title and above its buttons, which stay in view. The message
/// keeps the width the alert gives it (it scrolls only up and down); a message that fits is shown as
/// before, and a scrolling one is a Tab stop, so the keys move it. Applied as each alert is shown (sized for
/// the screen of the window it stands over), when its message is made anew while it is open, and when the
/// window system places it or it reaches another screen (then also moved back within that screen). Main
/// thread only.
void installAlertScreenFit(QApplication& application);

/// Keeps the keyboard on the modal dialog that waits for it: where the window system gives the keyboard to
/// a window such a dialog blocks (a click on the main window under an alert does so, with a window manager
/// or without), every key would be dropped there, Escape and Return included, and the dialog could be
/// answered only with the mouse; the dialog takes the keyboard back at once. Main thread only.
void installModalKeyboardKeeper(QGuiApplication& application);

} // namespace brimvale
