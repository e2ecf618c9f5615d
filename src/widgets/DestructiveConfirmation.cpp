#include "widgets/DestructiveConfirmation.h"

#include "widgets/ProminentButton.h"
#include "widgets/TextStyle.h"

#include <QDialog>
#include <QMessageBox>
#include <QPushButton>

namespace brimvale {

QColor destructiveButtonFill()
{
    // The system red of destructive actions, deepened until its white label reads on it.
    return readableAgainst(systemRed(), Qt::white, readableLabelContrast);
}

void makeDestructive(QPushButton& button)
{
    applyFilledLook(button, {destructiveButtonFill(), Qt::white});
}

void setUpDestructiveConfirmation(QDialog& dialog, QPushButton& cancel, QPushButton& destructive)
{
    if (auto* box = qobject_cast<QMessageBox*>(&dialog)) {
        box->setDefaultButton(&cancel);
        box->setEscapeButton(&cancel);
    } else {
        cancel.setDefault(true);
    }
    // An auto-default button becomes the dialog's default while it has the focus and takes Return itself;
    // when the focus leaves it, the dialog's own default (Cancel) is restored. So Return only ever presses
    // the button drawn as the default.
    destructive.setAutoDefault(true);
    makeDestructive(destructive);
}

} // namespace brimvale
