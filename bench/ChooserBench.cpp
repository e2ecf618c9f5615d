// brimvale-bench chooser: how soon each of the program's file and folder choosers takes input when the
// folder last chosen for it is DIR.
//
//   chooser DIR [--seconds S]
//
// For each chooser (Scan Folder, the AI screen's project folders and archive destination, the archive
// manifest), DIR is remembered as its folder, the chooser is made as the program makes it and shown (Qt's
// own dialog, offscreen unless QT_QPA_PLATFORM says otherwise), and for S seconds (default 20) a timer due
// every 20 ms measures how late the main thread serves it; a key typed 100 ms after the dialog was shown
// is timed until it reaches the name field. Prints one JSON object: per chooser, the folder it opened in,
// stallMs (the longest the main thread was held) and typedMs (the key's wait; -1 when it never arrived).

#include "BenchCommand.h"
#include "TemporaryEnvironment.h"
#include "ai/ui/AIHealthChoosers.h"
#include "analyzer/ui/DiskScannerViewModel.h"
#include "archive/ui/ArchiveVerificationView.h"
#include "widgets/ChooserFolder.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QJsonObject>
#include <QKeyEvent>
#include <QLineEdit>
#include <QTimer>
#include <functional>
#include <memory>
#include <stdexcept>

namespace brimvale::bench {
namespace {

namespace fs = std::filesystem;

QJsonObject measure(QFileDialog& dialog, int seconds)
{
    QElapsedTimer clock;
    clock.start();
    dialog.show();
    qint64 stall = 0;
    qint64 due = clock.elapsed() + 20;
    QTimer tick;
    tick.setInterval(20);
    QObject::connect(&tick, &QTimer::timeout, &dialog, [&] {
        const qint64 now = clock.elapsed();
        stall = std::max(stall, now - due);
        due = now + 20;
    });
    tick.start();
    qint64 typedAt = -1;
    qint64 arrived = -1;
    auto* field = dialog.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    if (field) {
        QObject::connect(field, &QLineEdit::textEdited, &dialog, [&] {
            if (arrived < 0)
                arrived = clock.elapsed();
        });
        QTimer::singleShot(100, &dialog, [&] {
            typedAt = clock.elapsed();
            QCoreApplication::postEvent(field,
                                        new QKeyEvent(QEvent::KeyPress, Qt::Key_X, Qt::NoModifier, "x"));
        });
    }
    QTimer end;
    end.setSingleShot(true);
    end.start(seconds * 1000);
    while (end.isActive())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    return {{"folder", dialog.directory().absolutePath()},
            {"stallMs", stall},
            {"typedMs", arrived < 0 ? -1 : arrived - typedAt}};
}

int chooser(int argc, char* argv[], const std::vector<std::string>& args)
{
    if (args.size() < 2)
        throw std::invalid_argument("chooser needs a folder");
    const fs::path folder = fs::absolute(args[1]);
    int seconds = 20;
    for (std::size_t i = 2; i < args.size(); ++i) {
        if (args[i] == "--seconds" && i + 1 < args.size())
            seconds = std::max(1, std::stoi(args[++i]));
        else
            throw std::invalid_argument("unknown option " + args[i]);
    }
    useOffscreenUnlessChosen();
    const TemporaryEnvironment environment(true);
    QApplication application(argc, argv);

    const struct
    {
        const char* name;
        const char* purpose;
        std::function<QFileDialog*()> make;
    } choosers[] = {
        {"scanFolder", "scanFolder", [] { return DiskScannerViewModel::makeFolderChooser(nullptr); }},
        {"projectFolders", "projectFolders",
         [] { return AIHealthChoosers::makeProjectFolderChooser(nullptr); }},
        {"archiveDestination", "archiveDestination",
         [] {
             VibeProject project;
             project.url = "/nowhere/project";
             return AIHealthChoosers::makeArchiveDestinationChooser(project, nullptr);
         }},
        {"archiveManifest", "verifyArchive",
         [] { return ArchiveVerificationView::makeManifestChooser(nullptr); }},
    };
    QJsonObject figures;
    for (const auto& entry : choosers) {
        chooserfolder::remember(QString::fromLatin1(entry.purpose), folder);
        const std::unique_ptr<QFileDialog> dialog(entry.make());
        dialog->setAttribute(Qt::WA_DeleteOnClose, false);
        figures.insert(QString::fromLatin1(entry.name), measure(*dialog, seconds));
    }
    print(figures);
    std::fflush(stdout);
    std::_Exit(0);
}

const CommandRegistration registration{
    {"chooser", "chooser DIR [--seconds S]", Needs::widgetApplication, chooser}};

} // namespace
} // namespace brimvale::bench
