#pragma once

#include <QString>

class QAction;
class QObject;

namespace brimvale {

/// A label of a title and a named system symbol ("internaldrive", "trash", ...), as an action that a toolbar
/// shows as a button (`QToolBar::addAction`) and a push or tool button takes over (`setDefaultAction`). The
/// symbol is drawn in the application palette's button-text colour (see symbolimage). The caller connects
/// `triggered` and owns the action through `parent`. Main thread only.
QAction* makeSystemImageLabel(const QString& title, const QString& symbol, QObject* parent);

/// The same label with the symbol "folder.badge.plus", for buttons that add or scan a folder.
QAction* folderBadgePlusLabel(const QString& title, QObject* parent);

} // namespace brimvale
