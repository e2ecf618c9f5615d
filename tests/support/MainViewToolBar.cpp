/*
 * Reads the main window's toolbar for tests: one function lists its action texts in order and
 * skips empty ones, and the other returns the first action whose text matches exactly.
 */
#include "support/MainViewToolBar.h"

#include "app/MainView.h"

#include <QToolBar>

namespace brimvale::test {

QStringList toolBarItems(const MainView& view)
{
    QStringList items;
    for (auto* action : view.toolBar().actions())
        if (!action->text().isEmpty())
            items.append(action->text());
    return items;
}

QAction* toolBarAction(const MainView& view, const QString& text)
{
    for (auto* action : view.toolBar().actions())
        if (action->text() == text)
            return action;
    return nullptr;
}

} // namespace brimvale::test
