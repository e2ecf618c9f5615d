/*
 * Builds an unshown warning dialog for a start that finds another instance unresponsive, picking
 * its details from the lock holder's process number and host name.
 */
#include "app/SecondStartNotice.h"

#include "widgets/TextStyle.h"

#include <QMessageBox>

namespace brimvale {

std::unique_ptr<QMessageBox> makeSecondStartNotice(const SingleInstance::Holder& holder)
{
    auto notice = std::make_unique<QMessageBox>();
    notice->setIcon(QMessageBox::Warning);
    notice->setWindowTitle(QObject::tr("Brimvale"));
    notice->setText(QObject::tr("Brimvale is already running but does not answer."));
    const QString process = QString::number(holder.processID);
    QString details;
    // A process number of zero or below names no process, so the text gives no kill command and
    // points to the system monitor.
    if (holder.processID <= 0) {
        details = QObject::tr("Another Brimvale keeps the saved scan, the settings and the cleanup history, "
                              "and did not answer within a few seconds: it may be busy, stopped or hung. "
                              "Wait for it, or close its window; if it does not close, end it with the "
                              "system monitor. Then start Brimvale again.");
    } else if (!holder.hostName.isEmpty() && holder.hostName != SingleInstance::hostName()) {
        // Only a non-empty host name different from this computer's leads here, since a kill
        // command must run on that other computer.
        details = QObject::tr("Brimvale runs on the computer “%1” (process %2) with the same saved scan, "
                              "settings and cleanup history, and did not answer. Close it there, or end it "
                              "there with “kill %2” in a terminal. Then start Brimvale again.")
                      .arg(holder.hostName, process);
    } else {
        // Same computer, or no host name recorded: both kill commands carry the process number.
        details = QObject::tr("Another Brimvale (process %1) keeps the saved scan, the settings and the "
                              "cleanup history, and did not answer within a few seconds: it may be busy, "
                              "stopped or hung. Wait for it, or close its window; if it does not close, end "
                              "it with “kill %1” in a terminal (“kill -KILL %1” if it still runs). Then "
                              "start Brimvale again.")
                      .arg(process);
    }
    notice->setInformativeText(details);
    // Selectable text lets the user copy the kill command.
    notice->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    notice->addButton(QMessageBox::Ok);
    fitAlertToTitle(*notice);
    // The caller owns the dialog and decides when it runs.
    return notice;
}

} // namespace brimvale
