#pragma once

#include <QColor>

class QDialog;
class QPushButton;

namespace brimvale {

/// The button colour of a button that deletes or moves the user's data: a red deep enough, once the style
/// has drawn the button's face from it, for its light label to stand out by at least 4.5:1.
QColor destructiveButtonFill();

/// Gives `button` the destructive look: filled with `destructiveButtonFill`, light label. The disabled
/// colours stay the style's, so a button that cannot act does not look as if it could. Main thread only.
void makeDestructive(QPushButton& button);

/// Sets up a confirmation whose `destructive` button deletes or moves data, so that what it shows matches
/// what the keys do: `cancel` is the default button (drawn so; Return and Escape answer with it) and
/// `destructive` has the destructive look. Return presses `destructive` only while it has the keyboard
/// focus, as Space does; it is then drawn as the default, and Cancel is again once the focus leaves it.
/// Works for a plain dialog and for a message box. Main thread only.
void setUpDestructiveConfirmation(QDialog& dialog, QPushButton& cancel, QPushButton& destructive);

} // namespace brimvale
