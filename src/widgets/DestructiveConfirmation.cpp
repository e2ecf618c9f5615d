#include "widgets/DestructiveConfirmation.h"

#include <QDialog>
#include <QMessageBox>
#include <QPalette>
#include <QPushButton>

namespace brimvale {

QColor destructiveButtonFill()
{
    // The system red (255, 59, 48) carries white text at only about 3.6:1; a red of (215, 0, 21) reaches
    // 5.4:1. The style lightens the colour it is given for a button's face, so it is given a shade deeper.
    return QColor(215, 0, 21).darker(125);
}

void makeDestructive(QPushButton& button)
{
    QPalette palette = button.palette();
    for (const auto group : {QPalette::Active, QPalette::Inactive}) {
        palette.setColor(group, QPalette::Button, destructiveButtonFill());
        palette.setColor(group, QPalette::ButtonText, Qt::white);
    }
    button.setPalette(palette);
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
