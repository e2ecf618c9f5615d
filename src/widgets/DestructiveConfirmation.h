#pragma once

#include <QColor>

class QDialog;
class QPushButton;

namespace brimvale {

/// The fill of a button that deletes or moves the user's data: the red of destructive actions, deep enough
/// for its white label to stand out by `readableLabelContrast`.
QColor destructiveButtonFill();

/// Gives `button` the destructive look: filled with `destructiveButtonFill`, white label (see
/// `applyFilledLook`, which also gives its disabled form). Main thread only.
void makeDestructive(QPushButton& button);

/// Sets up a confirmation whose `destructive` button deletes or moves data, so that what it shows matches
/// what the keys do: `cancel` is the default button (drawn so; Return and Escape answer with it) and
/// `destructive` has the destructive look. Return presses `destructive` only while it has the keyboard
/// focus, as Space does; it is then drawn as the default, and Cancel is again once the focus leaves it.
/// Works for a plain dialog and for a message box. Main thread only.
void setUpDestructiveConfirmation(QDialog& dialog, QPushButton& cancel, QPushButton& destructive);

} // namespace brimvale
