#include "app/BrimvaleApp.h"
#include "app/SecondStartNotice.h"
#include "base/ProgramEnd.h"
#include "base/ReleaseBeside.h"
#include "platform/SingleInstance.h"
#include "widgets/FocusRing.h"
#include "widgets/ModalDialogs.h"
#include "widgets/ProminentButton.h"

#include <QApplication>
#include <cstdio>
#include <optional>

int main(int argc, char* argv[])
{
    // Before any thread starts: a tree let go must give its memory back (see keepFreedMemoryReturnable).
    brimvale::keepFreedMemoryReturnable();
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Brimvale"));
    QApplication::setApplicationVersion(QStringLiteral(BRIMVALE_VERSION));
    brimvale::installFocusRing(application);
    brimvale::installReadableDisabledColours(application);
    brimvale::installAlertScreenFit(application);
    brimvale::installModalKeyboardKeeper(application);
    // One instance per set of stores: the saved scan, the settings and the history have one writer.
    auto claim = brimvale::SingleInstance::claim(brimvale::SingleInstance::guardFolder(),
                                                 brimvale::SingleInstance::socketFolder());
    if (!claim.problem.isEmpty())
        std::fprintf(stderr, "Brimvale: %s\n", qUtf8Printable(claim.problem));
    if (claim.role == brimvale::SingleInstance::Role::forwarded) {
        if (claim.problem.isEmpty())
            return 0;
        // Started from a launcher, nobody reads the line above: the user is told where it is seen.
        brimvale::makeSecondStartNotice(claim.holder)->exec();
        return 1;
    }
    std::optional<brimvale::BrimvaleApp> brimvale;
    brimvale.emplace();
    if (claim.instance)
        QObject::connect(claim.instance.get(), &brimvale::SingleInstance::activationRequested, &*brimvale,
                         &brimvale::BrimvaleApp::bringForward);
    brimvale->show();
    const int code = application.exec();
    // Quitting ends the program at once, whatever its work is doing: a scan, a restore, a look or a
    // deletion held by a volume that stopped answering must not keep the process alive, as waiting for the
    // worker threads would. What a deletion cut short has not finished waits in its journal for the next
    // start.
    return brimvale::endProgram(
        code, [&] { brimvale.reset(); }, [&] { claim = {}; });
}
