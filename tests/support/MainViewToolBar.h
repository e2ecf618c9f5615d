#pragma once

#include <QAction>
#include <QString>
#include <QStringList>

namespace brimvale {
class MainView;
}

namespace brimvale::test {

/// The texts of the main window's toolbar items in their order, leaving out separators and spacers.
QStringList toolBarItems(const MainView& view);

/// The toolbar's action with the text `text`; null when there is none.
QAction* toolBarAction(const MainView& view, const QString& text);

} // namespace brimvale::test
