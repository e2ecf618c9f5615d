#pragma once

#include <QStringList>

class QWidget;

namespace brimvale::test {

/// Every text a user can see on `root` and below, hidden parts included (they show in another state):
/// window titles, label, button and line-edit texts and placeholders, tooltips, combo-box items, tab
/// titles, group-box titles, the texts of the kit's painted widgets, action and menu texts (submenus
/// too), and the cells and headers of item views (display and tooltip roles). Rich text is reduced to
/// its plain text.
QStringList shownTexts(const QWidget& root);

/// What is wrong with `texts`, one line per problem naming the text: words of another operating system
/// ("Mac", "macOS", "Finder", "Full Disk Access", "secure access", "bookmark", "Quick Look", "Startup
/// Disk", "Zero KB"), "(s)" after a noun, a number of five or more digits without grouping, and one of a
/// counted noun in its plural ("1 files"). A path (a word with "/") and a process id ("PID 12345") are data,
/// not counts. Empty when all is well.
QStringList textProblems(const QStringList& texts);

/// `textProblems(shownTexts(root))`.
QStringList shownTextProblems(const QWidget& root);

} // namespace brimvale::test
