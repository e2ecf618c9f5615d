/*
 * Polls the condition between short event-loop runs of at most 10 ms and a 1 ms sleep.
 */
#include "support/Wait.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>

namespace brimvale::test {

bool waitUntil(const std::function<bool()>& condition, int milliseconds)
{
    QDeadlineTimer deadline(milliseconds);
    while (!condition() && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(1);
    }
    // Checked once more, so a condition met just as the deadline passes still counts.
    return condition();
}

} // namespace brimvale::test
