#pragma once

#include <QString>

class QWidget;

namespace brimvale::test {

/// Renders `widget` (shown and laid out at its current size) into build/screenshots/<name>, with an open
/// menu drawn over it where it stands. Returns the
/// file's path; fails the current test when the file cannot be written.
QString saveScreenshot(QWidget& widget, const QString& name);

} // namespace brimvale::test
