// brimvale-bench chooser: what the program's folder and file choosers cost the main thread and the memory
// when they enter DIR.
//
//   chooser DIR [--seconds S]
//
// Each folder chooser (Scan Folder, the AI screen's project folders and archive destination; Live Disk
// Watch's is the same dialog) is made as the program makes it, shown (offscreen unless QT_QPA_PLATFORM says
// otherwise) and, once its start folder is listed, asked to enter DIR, as a double-click or a typed path
// does; then it is closed and let go. Measured for each: mainThreadMs (CPU time the main thread spent from
// the request to DIR's folders on screen), stallMs (the longest the main thread was late for a timer due
// every 20 ms meanwhile), listedMs (wall time to DIR's folders on screen), and the resident memory in MiB
// before (rssBeforeMiB), inside DIR (rssInsideMiB) and half a second after the chooser was let go
// (rssAfterCloseMiB).
//
// For comparison, Qt's own file dialog as a folder chooser ("qtFolderDialog": folders only, names typed by
// name) entering DIR the same way, timed until its model has loaded DIR; and the archive manifest chooser,
// a Qt file dialog, with DIR remembered as its folder: the folder it opened in and stallMs over S seconds
// (default 5).
// Prints one JSON object.

#include "BenchCommand.h"
#include "TemporaryEnvironment.h"
#include "ai/ui/AIHealthChoosers.h"
#include "analyzer/ui/DiskScannerViewModel.h"
#include "archive/ui/ArchiveVerificationView.h"
#include "widgets/ChooserFolder.h"
#include "widgets/FolderChooserDialog.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QJsonObject>
#include <QTimer>
#include <ctime>
#include <fstream>
#include <functional>
#include <memory>
#include <stdexcept>
#include <unistd.h>

namespace brimvale::bench {
namespace {

namespace fs = std::filesystem;

double mainThreadMs()
{
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1000.0 + static_cast<double>(now.tv_nsec) / 1e6;
}

double rssMiB()
{
    std::ifstream statm("/proc/self/statm");
    long size = 0;
    long resident = 0;
    statm >> size >> resident;
    return static_cast<double>(resident) * static_cast<double>(::sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

/// The longest the main thread was late for a timer due every 20 ms, while it lives.
class StallMeter
{
public:
    StallMeter()
    {
        m_clock.start();
        m_due = 20;
        m_tick.setInterval(20);
        QObject::connect(&m_tick, &QTimer::timeout, &m_tick, [this] {
            const qint64 now = m_clock.elapsed();
            m_stall = std::max(m_stall, now - m_due);
            m_due = now + 20;
        });
        m_tick.start();
    }
    qint64 stallMs() const { return m_stall; }

private:
    QElapsedTimer m_clock;
    QTimer m_tick;
    qint64 m_due = 0;
    qint64 m_stall = 0;
};

void settle(int milliseconds)
{
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < milliseconds)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

/// Shows `dialog`, has `enter` ask it into the folder, waits until `entered` says it is there, lets it go.
QJsonObject measureEntering(std::unique_ptr<QDialog> dialog, const std::function<void()>& waitForStart,
                            const std::function<void()>& enter, const std::function<bool()>& entered)
{
    dialog->setAttribute(Qt::WA_DeleteOnClose, false);
    dialog->show();
    waitForStart();
    settle(200);
    const double before = rssMiB();
    StallMeter stalls;
    QElapsedTimer wall;
    wall.start();
    const double cpuStarted = mainThreadMs();
    enter();
    spinUntil(entered);
    QCoreApplication::processEvents();
    const double cpu = mainThreadMs() - cpuStarted;
    const qint64 listed = wall.elapsed();
    const qint64 stall = stalls.stallMs();
    const double inside = rssMiB();
    dialog.reset();
    settle(500);
    return {{"mainThreadMs", cpu},    {"stallMs", stall},       {"listedMs", listed},
            {"rssBeforeMiB", before}, {"rssInsideMiB", inside}, {"rssAfterCloseMiB", rssMiB()}};
}

QJsonObject measureFolderChooser(FolderChooserDialog* made, const fs::path& folder)
{
    std::unique_ptr<QDialog> dialog(made);
    auto* chooser = made;
    return measureEntering(
        std::move(dialog), [chooser] { spinUntil([chooser] { return !chooser->isListing(); }); },
        [chooser, folder] { chooser->openFolder(folder); },
        [chooser, folder] { return !chooser->isListing() && chooser->folder() == folder; });
}

QJsonObject measureQtFolderDialog(const fs::path& folder)
{
    auto* made = new QFileDialog(nullptr, QStringLiteral("Select a folder to scan"));
    made->setOption(QFileDialog::DontUseNativeDialog);
    made->setFileMode(QFileDialog::Directory);
    made->setOption(QFileDialog::ShowDirsOnly);
    chooserfolder::open(*made, QStringLiteral("qtFolderDialog"));
    auto* model = made->findChild<QFileSystemModel*>();
    if (!model)
        throw std::runtime_error("Qt's file dialog has no file system model");
    auto loaded = std::make_shared<QString>();
    QObject::connect(model, &QFileSystemModel::directoryLoaded, made,
                     [loaded](const QString& path) { *loaded = path; });
    const QString target = QString::fromStdString(folder.native());
    return measureEntering(
        std::unique_ptr<QDialog>(made), [] { settle(300); }, [made, target] { made->setDirectory(target); },
        [loaded, target] { return *loaded == target; });
}

QJsonObject measureManifestChooser(const fs::path& folder, int seconds)
{
    chooserfolder::remember(QStringLiteral("verifyArchive"), folder);
    const std::unique_ptr<QFileDialog> dialog(ArchiveVerificationView::makeManifestChooser(nullptr));
    dialog->setAttribute(Qt::WA_DeleteOnClose, false);
    dialog->show();
    StallMeter stalls;
    settle(seconds * 1000);
    return {{"folder", dialog->directory().absolutePath()}, {"stallMs", stalls.stallMs()}};
}

int chooser(int argc, char* argv[], const std::vector<std::string>& args)
{
    if (args.size() < 2)
        throw std::invalid_argument("chooser needs a folder");
    const fs::path folder = fs::absolute(args[1]).lexically_normal();
    int seconds = 5;
    for (std::size_t i = 2; i < args.size(); ++i) {
        if (args[i] == "--seconds" && i + 1 < args.size())
            seconds = std::max(1, std::stoi(args[++i]));
        else
            throw std::invalid_argument("unknown option " + args[i]);
    }
    useOffscreenUnlessChosen();
    const TemporaryEnvironment environment(true);
    QApplication application(argc, argv);

    VibeProject project;
    project.url = "/nowhere/project";
    const struct
    {
        const char* name;
        std::function<FolderChooserDialog*()> make;
    } choosers[] = {
        {"scanFolder", [] { return DiskScannerViewModel::makeFolderChooser(nullptr); }},
        {"projectFolders", [] { return AIHealthChoosers::makeProjectFolderChooser(nullptr); }},
        {"archiveDestination",
         [&project] { return AIHealthChoosers::makeArchiveDestinationChooser(project, nullptr); }},
    };
    QJsonObject figures;
    for (const auto& entry : choosers)
        figures.insert(QString::fromLatin1(entry.name), measureFolderChooser(entry.make(), folder));
    figures.insert(QStringLiteral("qtFolderDialog"), measureQtFolderDialog(folder));
    figures.insert(QStringLiteral("archiveManifest"), measureManifestChooser(folder, seconds));
    print(figures);
    std::fflush(stdout);
    std::_Exit(0);
}

const CommandRegistration registration{
    {"chooser", "chooser DIR [--seconds S]", Needs::widgetApplication, chooser}};

} // namespace
} // namespace brimvale::bench
