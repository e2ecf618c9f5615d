#pragma once

#include "app/MenuNotifications.h"
#include "deletion/FileDeleter.h"
#include "services/PermissionManager.h"

#include <QMessageBox>
#include <QObject>
#include <QPointer>
#include <QRect>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QAction;
class QSocketNotifier;
class QMainWindow;

namespace brimvale {

class MainView;
class MountTableWatch;
class TaskHandle;
class OnboardingView;
class ScreenFit;
class SettingsWindow;
class UpdateManager;
class UpdaterController;

/// The application: the two application-wide objects (`PermissionManager`, which probes access once when
/// it is made, and `UpdateManager`), the main window with its menu bar, the Settings window and the privacy
/// sheet. It holds no logic of its own.
///
/// The main window shows the onboarding while "hasCompletedOnboarding" is false and `MainView` from then on;
/// completing the onboarding switches it at once. It is at least 900 × 600, and wider when its content needs
/// it (the sidebar beside the Disk Space screen's chart and list at their minimum widths): the minimum width
/// follows the content whenever its layout changes. It never exceeds the room of the screen the window is on
/// (see `ScreenFit`): on a small or strongly scaled screen the content scrolls instead. Its frame position,
/// size and maximized state are stored when it closes ("mainWindowGeometry") and restored at the next
/// start, moved and shrunk into the screen it opens on (a screen since made smaller, a lower resolution or a
/// larger scale); a stored position that lies on no screen is not used, and the size then fits the primary
/// screen. Without a stored size it opens at 1100 × 720, or as much of it as the screen has room for.
///
/// The menus: Brimvale (About, "Check for Updates…" unless updates come through the package manager,
/// Settings, Quit), Scan ("New Scan..." Ctrl+N, "Cancel Scan" Escape, enabled only while a scan runs), View
/// (the seven screens, "Disk Space" ...
/// "Verify Archive", Ctrl+1 to Ctrl+7) and Help ("Privacy Policy"). The Scan and View commands only post
/// their MenuNotifications; without a main view nobody hears them.
///
/// Every time the application becomes active, access is probed again on the main thread and published.
///
/// Main thread only; one per process, made after the QApplication.
class BrimvaleApp : public QObject
{
    Q_OBJECT

public:
    BrimvaleApp();
    /// With another access probe and update controller (tests).
    BrimvaleApp(PermissionManager::Probe probe, std::unique_ptr<UpdaterController> updaterController);
    ~BrimvaleApp() override;

    /// The stored key of the main window's geometry: a data value holding a JSON object {"x", "y", "width",
    /// "height", "maximized"} (must not change).
    static inline const QString kMainWindowGeometryKey = QStringLiteral("mainWindowGeometry");
    /// The stored key of what the last "Deletions Left Unfinished" notice listed (text): the notice shows
    /// again only when that changes.
    static inline const QString kUnfinishedDeletionsShownKey = QStringLiteral("unfinishedDeletionsShown");

    /// Shows the main window, maximized when it was at the last close.
    void show();

    PermissionManager& permissionManager() const { return *m_permissionManager; }
    UpdateManager& updateManager() const { return *m_updateManager; }
    QMainWindow& mainWindow() const { return *m_mainWindow; }
    /// The main view while it is the window's content; null during the onboarding.
    MainView* mainView() const;
    /// The onboarding while it is the window's content; null otherwise.
    OnboardingView* onboardingView() const;
    /// The Settings window, once it was asked for; null before.
    SettingsWindow* settingsWindow() const;

    /// The menu item of a Scan or View command, and the others by their role.
    QAction* menuAction(MenuNotification notification) const { return m_menuActions.at(notification); }
    QAction* checkForUpdatesAction() const { return m_checkForUpdates; }
    QAction* privacyPolicyAction() const { return m_privacyPolicy; }
    /// The notice that the stored preferences could not be read, while it is open; null otherwise.
    QMessageBox* preferencesNotice() const { return m_preferencesNotice; }
    /// The notice naming what damaged removal journals left hidden (each item by its own name where known,
    /// with its size), or saying that one named nothing, while it is open; null otherwise.
    QMessageBox* unfinishedDeletionsNotice() const { return m_unfinishedDeletionsNotice; }
    /// How many times the finisher has looked at interrupted deletions and its answer arrived: once at
    /// start, and again whenever a process that held a run ended, or the mount table changed where a run
    /// waits for its disk (the mount that holds one of its folders, or any change while a folder does not
    /// answer). Changes anywhere else start no finish.
    int interruptedRemovalsLooks() const { return m_interruptedRemovalsLooks; }
    /// What the start-up finisher did: finished runs leave the Disk Space tree and the saved scan (and so do
    /// items found gone from where they were, and what runs recorded before they were killed removed); a run
    /// another process still holds is finished once that process has ended (its end is watched); a run that
    /// waits for its disk is finished once the mount table changes and its folder is back; what a damaged
    /// journal named that is still on disk is named to the user, with its size; why runs wait, or a finish
    /// went unrecorded, is told in a notice ("Interrupted Deletions Wait").
    void interruptedRemovalsFinished(const FileDeleter::InterruptedRemovals& report);
    /// The notice saying why interrupted deletions wait, while it is open; null otherwise.
    QMessageBox* waitingDeletionsNotice() const { return m_waitingDeletionsNotice; }
    /// Whether a finisher of interrupted deletions is at work in this process. It never holds the program:
    /// one still at work when the event loop ends (on a folder that does not answer) is left behind, and the
    /// process ends without waiting for it.
    static bool isFinisherAtWork();

    /// Brings the main window forward: shown, no longer minimized, raised and activated. What another start
    /// of the program asks for; `activationToken` is the desktop's token that start was given (empty: none).
    void bringForward(const QString& activationToken = {});
    /// Probes access on the main thread and publishes the answer: what becoming active does.
    void refreshFullDiskAccess();

    /// `frame` moved and shrunk into `available` (a screen's area without its panels), never below
    /// `minimum`: a window larger than the area even at its minimum keeps its top-left corner, with the
    /// title bar and the first controls, on it. An empty area changes nothing.
    static QRect fittedFrame(QRect frame, const QRect& available, const QSize& minimum);
    /// Presents the privacy policy over the main window (600 × 700), a new sheet each time.
    void showPrivacyPolicy();
    void showSettings();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void buildMenus();
    void showContent();
    void restoreGeometry();
    void saveGeometry() const;
    /// Opens a window-modal notice over the main window, titled `title` and saying `text`, with one OK
    /// button; it deletes itself when closed.
    QMessageBox* openNotice(QMessageBox::Icon icon, const QString& title, const QString& text);
    /// Finishes interrupted permanent deletions off the main thread; `atStart` first removes what killed
    /// writes and scans left.
    void finishInterruptedRemovals(bool atStart);
    /// Tells why runs wait or went unrecorded, and which notes were set aside, once for each new text.
    void showWaitingDeletions(const FileDeleter::InterruptedRemovals& report);
    /// Watches for the end of every process that holds a run in `waiting`, once each.
    void waitForHolders(const std::vector<FileDeleter::WaitingRemoval>& waiting);
    void holderEnded(std::int64_t process);
    /// A change of the mount table while runs wait for their disks: a finish, where it concerns them.
    void mountTableChanged();
    /// A finish, unless one is at work, when the mounts that hold the waiting runs' folders changed since the
    /// last finish began (or, while a folder does not answer, when the table changed at all).
    void finishWhereMountsChanged();

    std::shared_ptr<TaskHandle> m_finisher; ///< the finish at work, if any; cancelled when the app goes
    bool m_finishAgain = false;             ///< asked for while one was at work: run once more after it
    /// Watches the mount table while a run waits for its disk, to finish it once the disk is back.
    std::unique_ptr<MountTableWatch> m_mountWatch;
    /// The mount table as the finish at work (or the last one) began.
    std::vector<MountEntry> m_mountsAtFinish;
    /// What of the mount table concerned the waiting runs as the last finish saw it (see
    /// `mountsWaitedOn`); absent: every change concerns them.
    std::optional<std::string> m_mountsWaitedOn;
    /// The entries that waited for their disks after the last finish.
    std::vector<FileDeleter::WaitingRemoval> m_waitingForDisks;
    /// The mount table changed since the last finish began.
    bool m_mountsChanged = false;
    QPointer<QMessageBox> m_waitingDeletionsNotice; ///< owned by the main window while open
    QString m_waitingDeletionsShown;                ///< what that notice said last
    PermissionManager::Probe m_probe;
    std::unique_ptr<PermissionManager> m_permissionManager;
    std::unique_ptr<UpdateManager> m_updateManager;
    // Declared after the managers, so the window and its views, which watch them, go first.
    std::unique_ptr<QMainWindow> m_mainWindow;
    QPointer<QMessageBox> m_preferencesNotice;         ///< owned by the main window while open
    QPointer<QMessageBox> m_unfinishedDeletionsNotice; ///< owned by the main window while open
    bool m_preferencesNoticeShown = false;
    QPointer<SettingsWindow> m_settingsWindow; ///< owned by the main window (a child window)
    /// The processes holding runs, each with the watch of its end (null while looked at again by a timer).
    std::map<std::int64_t, QPointer<QSocketNotifier>> m_holderWatches;
    std::map<MenuNotification, QAction*> m_menuActions;
    QAction* m_checkForUpdates = nullptr;
    QAction* m_privacyPolicy = nullptr;
    bool m_restoreMaximized = false;
    int m_interruptedRemovalsLooks = 0;
    ScreenFit* m_screenFit = nullptr; ///< a child of the main window
};

} // namespace brimvale
