#include "app/BrimvaleApp.h"

#include "app/AboutBox.h"
#include "app/MainView.h"
#include "base/ByteCountFormatter.h"
#include "base/ReleaseBeside.h"
#include "base/Task.h"
#include "deletion/CleanupHistoryStore.h"
#include "deletion/FileDeleter.h"
#include "deletion/RemovalJournal.h"
#include "platform/FileStat.h"
#include "platform/MountTableWatch.h"
#include "platform/ProcessTable.h"
#include "platform/UserDefaults.h"
#include "platform/Volumes.h"
#include "scan/SavedScanLoader.h"
#include "scan/ScanIndexDatabase.h"
#include "scan/ScanTemporaryFile.h"
#include "services/PermissionProbe.h"
#include "settings/PackageManagerUpdaterController.h"
#include "settings/Preferences.h"
#include "settings/UpdateManager.h"
#include "settings/ui/OnboardingView.h"
#include "settings/ui/PrivacyPolicyView.h"
#include "settings/ui/SettingsWindow.h"
#include "widgets/OverflowScrollArea.h"
#include "widgets/ScreenFit.h"
#include "widgets/TextStyle.h"

#include <QAction>
#include <QApplication>
#include <QFile>
#include <QGridLayout>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMainWindow>
#include <QMenuBar>
#include <QMessageBox>
#include <QScreen>
#include <QSocketNotifier>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <iterator>
#include <set>
#include <unistd.h>

namespace brimvale {

BrimvaleApp::BrimvaleApp()
    : BrimvaleApp(detectFullDiskAccess, std::make_unique<PackageManagerUpdaterController>())
{}

BrimvaleApp::BrimvaleApp(PermissionManager::Probe probe, std::unique_ptr<UpdaterController> updaterController)
    : m_probe(std::move(probe)), m_permissionManager(std::make_unique<PermissionManager>(m_probe)),
      m_updateManager(std::make_unique<UpdateManager>(std::move(updaterController))),
      m_mainWindow(std::make_unique<QMainWindow>())
{
    m_mainWindow->setWindowTitle(QStringLiteral("Brimvale"));
    m_mainWindow->resize(1100, 720);
    buildMenus();
    showContent();
    // At least 900 × 600, and as wide as the content needs (the sidebar beside the Disk Space screen's chart
    // and list at their minimum widths), within the screen: there the content scrolls instead. An explicit
    // minimum would hide the content's own: without it the panes, each held at its minimum width, overlapped
    // at 900 points. The height does not follow the content, which may ask for more while a screen is being
    // replaced: a screen that needs more scrolls.
    m_screenFit = new ScreenFit(*m_mainWindow, ScreenFit::Limit::minimum, [this] {
        return QSize(std::max(900, m_mainWindow->minimumSizeHint().width()), 600);
    });
    restoreGeometry();
    m_mainWindow->installEventFilter(this);
    // Once per start, off the main thread: what scans and writes of the stores that were killed or crashed
    // left beside their files goes, and permanent deletions cut short are finished (into the history, and
    // out of the saved scan and the tree, as a deletion's items leave them).
    finishInterruptedRemovals(true);
    connect(qGuiApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        if (state == Qt::ApplicationActive)
            refreshFullDiskAccess();
    });
}

namespace {

/// The records of what interrupted runs removed, as a finish found them: those it recorded, and those the
/// history held already.
std::vector<CleanupOperation> whatWent(const FileDeleter::InterruptedRemovals& report)
{
    auto operations = report.finished;
    operations.insert(operations.end(), report.recordedEarlier.begin(), report.recordedEarlier.end());
    return operations;
}

/// Whether `removal` waits for its disk: its folder away or not answering, or another item found where it
/// was.
bool waitsForDisk(const FileDeleter::WaitingRemoval& removal)
{
    using Reason = FileDeleter::WaitingRemoval::Reason;
    return removal.reason == Reason::folderAway || removal.reason == Reason::notAnswering ||
           removal.reason == Reason::foundOther;
}

/// What of `mounts` concerns the entries of `waiting`: for each folder, the mount that holds it (where, which
/// file system, from where). A change of the table that leaves this as it is brings none of them back.
/// Absent while a folder does not answer: nothing in the table says when it will, so every change is a
/// reason to look again.
std::optional<std::string> mountsWaitedOn(const std::vector<FileDeleter::WaitingRemoval>& waiting,
                                          const std::vector<MountEntry>& mounts)
{
    std::set<std::filesystem::path> folders;
    for (const auto& removal : waiting) {
        if (removal.reason == FileDeleter::WaitingRemoval::Reason::notAnswering)
            return std::nullopt;
        folders.insert(removal.folder);
    }
    std::string key;
    for (const auto& folder : folders) {
        const auto mount = mountEntryFor(folder, mounts);
        key += folder.native() + '\0';
        if (mount)
            key += mount->mountPoint.native() + '\0' + std::to_string(mount->device) + '\0' + mount->root +
                   '\0' + mount->fileSystemType + '\0' + mount->source;
        key += '\n';
    }
    return key;
}

/// The finishers at work in this process (see `BrimvaleApp::isFinisherAtWork`).
std::atomic<int> finishersAtWork{0};

/// Counts a finisher at work while it lives.
class FinisherAtWork
{
public:
    FinisherAtWork() { ++finishersAtWork; }
    ~FinisherAtWork() { --finishersAtWork; }
    FinisherAtWork(const FinisherAtWork&) = delete;
    FinisherAtWork& operator=(const FinisherAtWork&) = delete;
};

} // namespace

BrimvaleApp::~BrimvaleApp()
{
    // A finish waiting for its lock or for folders that do not answer stops waiting at once; one held in the
    // system by a volume that stopped answering is left behind (see isFinisherAtWork).
    if (m_finisher)
        m_finisher->cancel();
}

bool BrimvaleApp::isFinisherAtWork()
{
    return finishersAtWork.load() > 0;
}

void BrimvaleApp::finishInterruptedRemovals(bool atStart)
{
    // One finish at a time; what asks for another meanwhile (a holder that ended, a disk mounted) has it run
    // once more when this one is done.
    if (m_finisher) {
        m_finishAgain = true;
        return;
    }
    const auto finished = [this] {
        m_finisher.reset();
        // Asked for again meanwhile, or the mounts changed where runs wait while it was at work: once more.
        if (std::exchange(m_finishAgain, false))
            finishInterruptedRemovals(false);
        else
            finishWhereMountsChanged();
    };
    // What the finish will find of the disks is what the mounts are now, or later.
    m_mountsAtFinish = readMountInfo();
    m_mountsChanged = false;
    m_finisher = Task::run(
        this,
        [index = ScanIndexDatabase::defaultIndexPath(), atStart](std::stop_token stop) {
            const FinisherAtWork atWork;
            if (atStart) {
                ScanTemporaryFile::removeStale(index.parent_path());
                CleanupHistoryStore::shared().removeInterruptedWrites();
                RemovalJournal::shared().removeInterruptedWrites();
                UserDefaults::standard().removeInterruptedWrites();
            }
            // Where a journal that names nothing may have left hidden folders: every folder of the saved
            // scan.
            const auto knownFolders =
                [&index](const std::function<void(const std::filesystem::path&)>& take) {
                    std::error_code missing;
                    if (!std::filesystem::exists(index, missing))
                        return;
                    try {
                        ScanIndexDatabase(index, false).forEachFolder(take);
                    } catch (const BrimvaleError&) {
                        // No saved scan to search: the other copies' folders are all there is.
                    }
                };
            auto report = FileDeleter().finishInterruptedRemovals(knownFolders, stop);
            // What went leaves the saved scan: what the finish removed, what it found gone from where it
            // was left, and what runs the history held already removed before they were killed.
            std::vector<std::filesystem::path> removed;
            for (const auto& operation : whatWent(report))
                for (const auto& item : operation.items)
                    if (item.succeeded() || namesNothing(item.originalPath))
                        removed.push_back(item.originalPath);
            std::error_code error;
            if (!removed.empty() && std::filesystem::exists(index, error)) {
                try {
                    SavedScanLoader().removeFolders(index, removed);
                } catch (const BrimvaleError&) {
                    // The next refresh of their folders brings the index up to date.
                }
            }
            // A finish that read a large history or a run's notes leaves what it freed with the process for
            // good otherwise: this thread's arena keeps it for the next finish, which may never come.
            returnFreedMemory();
            return report;
        },
        [this, finished](FileDeleter::InterruptedRemovals report) {
            interruptedRemovalsFinished(report);
            finished();
        },
        [this, finished](const std::exception_ptr& error) {
            FileDeleter::InterruptedRemovals report;
            if (!isCancellation(error))
                report.problem =
                    tr("Interrupted deletions could not be finished: %1").arg(errorMessage(error));
            interruptedRemovalsFinished(report);
            finished();
        });
}

void BrimvaleApp::waitForHolders(const std::vector<FileDeleter::WaitingRemoval>& waiting)
{
    for (const auto& removal : waiting) {
        if (!removal.heldBy || m_holderWatches.contains(*removal.heldBy))
            continue;
        const auto process = *removal.heldBy;
        const int handle = openProcessHandle(static_cast<pid_t>(process));
        if (handle < 0) {
            // Ended already, or the kernel gives no handle: looked at again in a while.
            m_holderWatches.emplace(process, nullptr);
            QTimer::singleShot(errno == ESRCH ? 0 : 2000, this, [this, process] { holderEnded(process); });
            continue;
        }
        auto* watch = new QSocketNotifier(handle, QSocketNotifier::Read, this);
        connect(watch, &QSocketNotifier::activated, this, [this, process] { holderEnded(process); });
        m_holderWatches.emplace(process, watch);
    }
}

void BrimvaleApp::holderEnded(std::int64_t process)
{
    const auto watch = m_holderWatches.find(process);
    if (watch == m_holderWatches.end())
        return;
    if (auto* notifier = watch->second.data()) {
        const int handle = static_cast<int>(notifier->socket());
        delete notifier;
        ::close(handle);
    }
    m_holderWatches.erase(watch);
    // The run it held is finished now as any interrupted run is; one it ended well has left the journal.
    finishInterruptedRemovals(false);
}

void BrimvaleApp::mountTableChanged()
{
    m_mountsChanged = true;
    finishWhereMountsChanged();
}

void BrimvaleApp::finishWhereMountsChanged()
{
    // A finish at work says what waits once it is done, and the table is looked at again then.
    if (m_finisher || m_waitingForDisks.empty())
        return;
    const auto now = mountsWaitedOn(m_waitingForDisks, readMountInfo());
    // Where a folder does not answer, nothing in the table tells: any change since the last finish began
    // may have brought it back.
    const bool changed =
        now && m_mountsWaitedOn ? *now != *m_mountsWaitedOn : std::exchange(m_mountsChanged, false);
    if (changed)
        finishInterruptedRemovals(false);
}

void BrimvaleApp::interruptedRemovalsFinished(const FileDeleter::InterruptedRemovals& report)
{
    ++m_interruptedRemovalsLooks;
    if (auto* main = mainView())
        main->interruptedRemovalsFinished(whatWent(report));
    waitForHolders(report.waiting);
    // A run that waits for its disk is finished in this session once the disk is back: a change of the
    // mount table where it waits looks again. Mounts elsewhere (containers, automounts, by the hundred a
    // second) cost a look at the table, never a finish.
    m_waitingForDisks.clear();
    std::copy_if(report.waiting.begin(), report.waiting.end(), std::back_inserter(m_waitingForDisks),
                 waitsForDisk);
    if (!m_waitingForDisks.empty()) {
        m_mountsWaitedOn = mountsWaitedOn(m_waitingForDisks, m_mountsAtFinish);
        if (!m_mountWatch)
            m_mountWatch = std::make_unique<MountTableWatch>([this] { mountTableChanged(); });
        m_mountWatch->start();
    } else if (m_mountWatch) {
        m_mountWatch->stop();
    }
    showWaitingDeletions(report);
    if (report.stranded.empty() && report.unreadableJournals.empty())
        return;
    // Hidden space the program will not touch without a journal: the user decides, and must know of it;
    // once told, only a change of what is listed tells again.
    QStringList lines;
    QStringList shown;
    for (const auto& item : report.stranded) {
        const auto path = QFile::decodeName(item.path.c_str());
        const auto size = item.bytes ? formatByteCount(*item.bytes) : tr("size unknown");
        lines << (item.name.empty()
                      ? tr("%1 (%2)").arg(path, size)
                      : tr("%1 (%2), hidden as %3").arg(QFile::decodeName(item.name.c_str()), size, path));
        shown << path;
    }
    QStringList copies;
    for (const auto& copy : report.damagedJournals)
        copies << QFile::decodeName(copy.c_str());
    for (const auto& copy : report.unreadableJournals)
        shown << QStringLiteral("unreadable:") + QFile::decodeName(copy.c_str());
    shown.sort();
    const QString listed = shown.join(QLatin1Char('\n'));
    auto& defaults = UserDefaults::standard();
    if (defaults.stringValue(kUnfinishedDeletionsShownKey) == listed)
        return;
    defaults.setString(kUnfinishedDeletionsShownKey, listed);

    QString text =
        tr("The record of interrupted deletions could not be read, so Brimvale did not finish them.");
    if (!report.unreadableJournals.empty())
        text += QLatin1Char(' ') +
                tr("No item could be read from it: hidden folders named “.brimvale-removing-…” may "
                   "remain where those deletions were.");
    if (!lines.isEmpty())
        text +=
            QLatin1Char(' ') +
            tr("These items are still on disk under hidden names and were left as they are:\n\n%1\n\nRemove "
               "them yourself, or give them back a name you can see.")
                .arg(lines.join(QLatin1Char('\n')));
    else
        text += QLatin1Char(' ') + tr("None was found in the folders Brimvale knows.");
    // What only the notes of a run that never entered the journal name (it could not be written) has no
    // damaged record to speak of.
    if (!copies.isEmpty())
        text += QStringLiteral("\n\n") + tr("The damaged record is kept as %1.").arg(copies.join(tr(", ")));
    m_unfinishedDeletionsNotice = openNotice(QMessageBox::Warning, tr("Deletions Left Unfinished"), text);
}

void BrimvaleApp::showWaitingDeletions(const FileDeleter::InterruptedRemovals& report)
{
    QString text = report.problem.value_or(QString());
    if (!report.setAside.empty()) {
        QStringList kept;
        for (const auto& file : report.setAside)
            kept << QFile::decodeName(file.c_str());
        if (!text.isEmpty())
            text += QStringLiteral("\n\n");
        text += tr("The notes of interrupted deletions were no plain file Brimvale could read, and were set "
                   "aside unread as %1. Those deletions were finished without them.")
                    .arg(kept.join(tr(", ")));
    }
    // Told once for each new reason: a finish that runs again for the same reason says nothing new.
    if (text.isEmpty() || text == m_waitingDeletionsShown)
        return;
    m_waitingDeletionsShown = text;
    if (m_waitingDeletionsNotice)
        m_waitingDeletionsNotice->close();
    m_waitingDeletionsNotice = openNotice(QMessageBox::Warning, tr("Interrupted Deletions Wait"), text);
}

QMessageBox* BrimvaleApp::openNotice(QMessageBox::Icon icon, const QString& title, const QString& text)
{
    auto* box = new QMessageBox(m_mainWindow.get());
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::WindowModal);
    box->setIcon(icon);
    box->setWindowTitle(title);
    box->setText(title);
    box->setInformativeText(text);
    box->setTextFormat(Qt::PlainText);
    box->addButton(QMessageBox::Ok);
    fitAlertToTitle(*box);
    box->open();
    return box;
}

void BrimvaleApp::show()
{
    if (m_restoreMaximized)
        m_mainWindow->showMaximized();
    else
        m_mainWindow->show();
    // Settings that could not be read otherwise show only as onboarding coming back: say why, once.
    if (const auto notice = UserDefaults::standard().readProblemNotice();
        notice && !m_preferencesNoticeShown) {
        m_preferencesNoticeShown = true;
        m_preferencesNotice = openNotice(QMessageBox::Information, tr("Settings Could Not Be Read"), *notice);
    }
}

bool BrimvaleApp::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_mainWindow.get()) {
        if (event->type() == QEvent::LayoutRequest)
            m_screenFit->apply();
        else if (event->type() == QEvent::Close)
            saveGeometry();
    }
    return QObject::eventFilter(watched, event);
}

void BrimvaleApp::restoreGeometry()
{
    const auto stored = UserDefaults::standard().dataValue(kMainWindowGeometryKey);
    if (!stored)
        return;
    const QJsonObject object = QJsonDocument::fromJson(*stored).object();
    const auto number = [&](const char* key) { return object.value(QLatin1String(key)).toInteger(-1); };
    const QRect frame(QPoint(static_cast<int>(number("x")), static_cast<int>(number("y"))),
                      QSize(static_cast<int>(number("width")), static_cast<int>(number("height"))));
    // A damaged value is ignored: the window opens at its default size.
    if (frame.width() <= 0 || frame.height() <= 0 || frame.width() > 100'000 || frame.height() > 100'000)
        return;
    // The screen the window opens on: the one that holds most of it. A screen that is gone (a monitor
    // unplugged) must not leave the window out of sight: the position is then not used, and the primary
    // screen takes the window.
    const QScreen* target = nullptr;
    qint64 largest = 0;
    for (const QScreen* screen : QGuiApplication::screens()) {
        const QRect shared = screen->availableGeometry().intersected(frame);
        if (!shared.isEmpty() && qint64(shared.width()) * shared.height() > largest) {
            largest = qint64(shared.width()) * shared.height();
            target = screen;
        }
    }
    const QScreen* opensOn = target ? target : QGuiApplication::primaryScreen();
    // A screen that became smaller since (a lower resolution, a larger scale) must not leave the window
    // past its edges; the minimum is the one of that screen.
    if (opensOn)
        m_mainWindow->setMinimumSize(m_screenFit->limitOn(*opensOn));
    const QRect fitted =
        opensOn ? fittedFrame(frame, opensOn->availableGeometry(), m_mainWindow->minimumSize()) : frame;
    m_mainWindow->resize(fitted.size());
    if (target)
        m_mainWindow->move(fitted.topLeft());
    m_restoreMaximized = object.value(QLatin1String("maximized")).toBool(false);
}

QRect BrimvaleApp::fittedFrame(QRect frame, const QRect& available, const QSize& minimum)
{
    if (available.isEmpty())
        return frame;
    frame.setWidth(std::max(minimum.width(), std::min(frame.width(), available.width())));
    frame.setHeight(std::max(minimum.height(), std::min(frame.height(), available.height())));
    // The far edges first, then the near ones: what does not fit at all lies past the right and the bottom.
    frame.moveRight(std::min(frame.right(), available.right()));
    frame.moveBottom(std::min(frame.bottom(), available.bottom()));
    frame.moveLeft(std::max(frame.left(), available.left()));
    frame.moveTop(std::max(frame.top(), available.top()));
    return frame;
}

void BrimvaleApp::saveGeometry() const
{
    // The frame's position and the content's size, as move() and resize() take them back; a maximized
    // window keeps the size it returns to.
    const QRect normal =
        m_mainWindow->isMaximized() ? m_mainWindow->normalGeometry() : m_mainWindow->geometry();
    const QPoint position = m_mainWindow->isMaximized() ? normal.topLeft() : m_mainWindow->pos();
    const QJsonObject object{{QStringLiteral("x"), position.x()},
                             {QStringLiteral("y"), position.y()},
                             {QStringLiteral("width"), normal.width()},
                             {QStringLiteral("height"), normal.height()},
                             {QStringLiteral("maximized"), m_mainWindow->isMaximized()}};
    UserDefaults::standard().setData(kMainWindowGeometryKey,
                                     QJsonDocument(object).toJson(QJsonDocument::Compact));
}

MainView* BrimvaleApp::mainView() const
{
    return qobject_cast<MainView*>(m_mainWindow->centralWidget());
}

OnboardingView* BrimvaleApp::onboardingView() const
{
    const QWidget* content = m_mainWindow->centralWidget();
    return content ? content->findChild<OnboardingView*>() : nullptr;
}

SettingsWindow* BrimvaleApp::settingsWindow() const
{
    return m_settingsWindow;
}

void BrimvaleApp::bringForward(const QString& activationToken)
{
    // The platform plugin hands the compositor the token of the start that asked, which lets it raise a
    // window of a program that is not the active one.
    if (!activationToken.isEmpty())
        qputenv("XDG_ACTIVATION_TOKEN", activationToken.toLatin1());
    m_mainWindow->setWindowState((m_mainWindow->windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    m_mainWindow->show();
    m_mainWindow->raise();
    m_mainWindow->activateWindow();
}

void BrimvaleApp::refreshFullDiskAccess()
{
    m_permissionManager->publish(m_probe());
}

void BrimvaleApp::showPrivacyPolicy()
{
    auto* sheet = new PrivacyPolicyView(m_mainWindow.get());
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->resize(600, 700);
    sheet->open();
}

void BrimvaleApp::showSettings()
{
    if (!m_settingsWindow)
        m_settingsWindow =
            new SettingsWindow(m_permissionManager.get(), m_updateManager.get(), m_mainWindow.get());
    m_settingsWindow->present();
}

void BrimvaleApp::showContent()
{
    // The content that goes may be the sender of the signal that led here: it leaves once control is back
    // in the event loop.
    if (QWidget* previous = m_mainWindow->takeCentralWidget()) {
        previous->hide();
        previous->deleteLater();
    }
    // Cancel Scan can act only while one of the main view's scans runs.
    QAction* cancelScan = m_menuActions.at(MenuNotification::cancelScan);
    if (preferences::hasCompletedOnboarding()) {
        auto* main = new MainView(*m_permissionManager);
        cancelScan->setEnabled(main->isAnyScanRunning());
        connect(main, &MainView::anyScanRunningChanged, cancelScan, &QAction::setEnabled);
        m_mainWindow->setCentralWidget(main);
        return;
    }
    cancelScan->setEnabled(false);
    // The pages have a fixed size of their own: they stand in the middle of the window, whatever its size,
    // and scroll in a window that a small screen holds smaller.
    auto* frame = new QWidget;
    auto* layout = new QGridLayout(frame);
    auto* onboarding = new OnboardingView(m_permissionManager.get(), 4, frame);
    layout->addWidget(onboarding, 0, 0, Qt::AlignCenter);
    connect(onboarding, &OnboardingView::completed, this, &BrimvaleApp::showContent);
    m_mainWindow->setCentralWidget(new OverflowScrollArea(frame));
}

void BrimvaleApp::buildMenus()
{
    QMenuBar* bar = m_mainWindow->menuBar();
    // Menu commands work from every window of the application, as a menu bar's do.
    const auto command = [this](QMenu* menu, const QString& title, const QKeySequence& shortcut = {}) {
        auto* action = menu->addAction(title);
        action->setShortcut(shortcut);
        action->setShortcutContext(Qt::ApplicationShortcut);
        return action;
    };
    const auto postingCommand = [&](QMenu* menu, const QString& title, MenuNotification notification,
                                    const QKeySequence& shortcut) {
        auto* action = command(menu, title, shortcut);
        action->setObjectName(QLatin1String(menuNotificationName(notification)));
        connect(action, &QAction::triggered, this, [notification] { postMenuNotification(notification); });
        m_menuActions[notification] = action;
    };

    QMenu* application = bar->addMenu(tr("&Brimvale"));
    auto* about = command(application, tr("About Brimvale"));
    about->setMenuRole(QAction::AboutRole);
    connect(about, &QAction::triggered, this, [this] { showAboutBox(m_mainWindow.get()); });
    m_checkForUpdates = command(application, tr("Check for Updates…"));
    // Where new versions come with the system's packages the program never checks: no item for it.
    m_checkForUpdates->setVisible(!m_updateManager->updatesComeThroughPackageManager());
    m_checkForUpdates->setEnabled(m_updateManager->canCheckForUpdates());
    connect(m_updateManager.get(), &UpdateManager::canCheckForUpdatesChanged, m_checkForUpdates,
            &QAction::setEnabled);
    connect(m_checkForUpdates, &QAction::triggered, this,
            [this] { m_updateManager->updaterController().checkForUpdates(); });
    application->addSeparator();
    auto* settings = command(application, tr("Settings…"), QKeySequence(Qt::CTRL | Qt::Key_Comma));
    settings->setMenuRole(QAction::PreferencesRole);
    connect(settings, &QAction::triggered, this, &BrimvaleApp::showSettings);
    application->addSeparator();
    auto* quit = command(application, tr("Quit Brimvale"), QKeySequence(Qt::CTRL | Qt::Key_Q));
    quit->setMenuRole(QAction::QuitRole);
    connect(quit, &QAction::triggered, this, [] { QApplication::closeAllWindows(); });

    QMenu* scan = bar->addMenu(tr("&Scan"));
    postingCommand(scan, tr("New Scan..."), MenuNotification::newScan, QKeySequence(Qt::CTRL | Qt::Key_N));
    postingCommand(scan, tr("Cancel Scan"), MenuNotification::cancelScan, QKeySequence(Qt::Key_Escape));
    // Escape is the main window's alone, and only while a scan runs (see showContent): everywhere else it
    // closes a dialog, a menu or a popup as usual.
    m_menuActions[MenuNotification::cancelScan]->setShortcutContext(Qt::WindowShortcut);
    m_menuActions[MenuNotification::cancelScan]->setEnabled(false);

    QMenu* view = bar->addMenu(tr("&View"));
    postingCommand(view, tr("Disk Space"), MenuNotification::showDiskSpace,
                   QKeySequence(Qt::CTRL | Qt::Key_1));
    postingCommand(view, tr("Duplicates"), MenuNotification::showDuplicates,
                   QKeySequence(Qt::CTRL | Qt::Key_2));
    postingCommand(view, tr("System Cleanup"), MenuNotification::showCleanup,
                   QKeySequence(Qt::CTRL | Qt::Key_3));
    postingCommand(view, tr("AI Tool Health"), MenuNotification::showAIHealth,
                   QKeySequence(Qt::CTRL | Qt::Key_4));
    postingCommand(view, tr("Live Disk Watch"), MenuNotification::showLiveDiskWatch,
                   QKeySequence(Qt::CTRL | Qt::Key_5));
    postingCommand(view, tr("Cleanup History"), MenuNotification::showCleanupHistory,
                   QKeySequence(Qt::CTRL | Qt::Key_6));
    postingCommand(view, tr("Verify Archive"), MenuNotification::showVerifyArchive,
                   QKeySequence(Qt::CTRL | Qt::Key_7));

    // No "Brimvale Help": no help is installed with the program, and an item that opens nothing misleads.
    QMenu* help = bar->addMenu(tr("&Help"));
    m_privacyPolicy = command(help, tr("Privacy Policy"));
    connect(m_privacyPolicy, &QAction::triggered, this, &BrimvaleApp::showPrivacyPolicy);
}

} // namespace brimvale
