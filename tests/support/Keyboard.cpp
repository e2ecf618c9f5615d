/*
 * Keyboard helpers for widget tests that send real key events to wherever the keyboard is, so
 * tests move through the interface as a user would. Each press goes to the target keyTarget picks
 * and then drains the event queue, so the next helper sees the focus and popups that press left.
 * The menu helpers act only when the active popup is a QMenu.
 */
#include "support/Keyboard.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QTest>
#include <QWidget>

namespace brimvale::test {

QWidget* keyTarget()
{
    if (QWidget* popup = QApplication::activePopupWidget())
        return popup;
    if (QWidget* focused = QApplication::focusWidget())
        return focused;
    return QApplication::activeWindow();
}

void press(Qt::Key key, Qt::KeyboardModifiers modifiers)
{
    if (QWidget* target = keyTarget())
        QTest::keyClick(target, key, modifiers);
    QApplication::processEvents();
}

bool tabUntil(const std::function<bool(QWidget*)>& reached, int limit, bool backwards)
{
    for (int step = 0; step < limit; ++step) {
        // Checks before each press, so a widget already focused needs no Tab; after limit presses
        // one last check decides.
        if (QWidget* focused = QApplication::focusWidget(); focused && reached(focused))
            return true;
        press(backwards ? Qt::Key_Backtab : Qt::Key_Tab, backwards ? Qt::ShiftModifier : Qt::NoModifier);
    }
    QWidget* focused = QApplication::focusWidget();
    return focused && reached(focused);
}

bool activate(QWidget& window)
{
    window.show();
    window.activateWindow();
    return QTest::qWaitForWindowActive(&window);
}

std::optional<QStringList> openMenuEntries()
{
    const auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    if (!menu)
        return std::nullopt;
    QStringList entries;
    for (const auto* action : menu->actions())
        entries.append(action->text());
    return entries;
}

bool chooseMenuEntry(const QString& text)
{
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    if (!menu)
        return false;
    const auto actions = menu->actions();
    const bool found = std::any_of(actions.begin(), actions.end(),
                                   [&](const QAction* action) { return action->text() == text; });
    if (!found)
        return false;
    // Steps down at most one more time than there are entries, enough to reach any entry from any
    // start as the highlight wraps; Return triggers the entry once it is active.
    for (int step = 0; step <= actions.size(); ++step) {
        press(Qt::Key_Down);
        if (menu->activeAction() && menu->activeAction()->text() == text) {
            press(Qt::Key_Return);
            return true;
        }
    }
    return false;
}

} // namespace brimvale::test
