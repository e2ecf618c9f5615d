#pragma once

#include "deletion/CleanupOperation.h"
#include "deletion/CleanupPreviewItem.h"

#include <QMessageBox>
#include <QPointer>
#include <QSet>
#include <QUuid>
#include <QWidget>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <vector>

class QSplitter;
class QToolBar;
class QVBoxLayout;

namespace brimvale {

class AIHealthChoosers;
class AIHealthViewModel;
class ArchiveVerificationViewModel;
class DiskScannerViewModel;
class DuplicateFinderViewModel;
class LiveDiskWatchViewModel;
class OverflowScrollArea;
class PermissionManager;
class PermissionPromptBanner;
class ScanHistoryManager;
class SidebarView;
class SystemCleanupViewModel;
class UserDefaults;
struct ScanHistoryEntry;

/// The content of the main window once onboarding is done: a toolbar over the sidebar and the detail
/// column. The detail column holds, top to bottom, the limited-access banner, the screen of the selected
/// tab (made anew on every tab change but for Cleanup History, which is kept with its place in the list;
/// disabled while its own model deletes; a deletion on one tab
/// leaves the others usable, since each run goes through the deletion service on its own) and, after a
/// clean-up of this session, the result banner (never on Cleanup History). The banner sums up every
/// history record of the clean-up the user confirmed, however many runs of the deletion service it took;
/// it stands below the page that scrolls the rest of the column, so it is always in view.
///
/// It owns the seven models that live as long as it does: the Disk Space, Duplicates, System Cleanup, AI Tool
/// Health, Live Disk Watch and Verify Archive models and the scan history. The selected tab (0 Disk Space ...
/// 6 Verify Archive; any other value shows Disk Space) is kept in "selectedMainTab". It reacts to the menu
/// commands (MenuNotifications), to "BrimvaleCleanupHistoryChanged" and to every new scan result, which it
/// records in the scan history. When first shown it restores the saved scan and gives the focus, ring and
/// all, to the first stop of Tab.
///
/// The detail column keeps the room its screen needs (at least 600 × 400) where the window has it; in a
/// window held smaller (a small or strongly scaled screen) the column scrolls instead.
///
/// On the Disk Space tab the toolbar offers the Refresh menu, Scan Entire Disk and Scan Folder (or
/// Cancel while a scan runs) and Delete Selected; the window's alerts are "Forget saved scan?" and "Disk
/// Access Issue" (every text the disk model puts into its error). On the
/// Duplicates tab it offers Scan for Duplicates (or Cancel) and Delete Selected, with the "Duplicate Files"
/// alert and the duplicates' review sheet. On the System Cleanup tab it offers Scan System (or Cancel while
/// its scan runs, nothing while it deletes).
///
/// Tab goes through the toolbar, the sidebar (one stop, arrows inside), the banners and the screen in that
/// order, whatever order the screens and toolbar items were made in. The toolbar keeps one height on every
/// tab, with or without items.
///
/// Main thread only. `permissionManager` and `defaults` must outlive the view. Destroying the view destroys
/// its models, which cancel what they run.
class MainView : public QWidget
{
    Q_OBJECT

public:
    /// The preference key of the selected tab; must not change.
    static inline const QString selectedTabKey = QStringLiteral("selectedMainTab");
    static constexpr int duplicatesTab = 1;
    static constexpr int cleanupTab = 2;
    static constexpr int aiHealthTab = 3;
    static constexpr int cleanupHistoryTab = 5;

    MainView(PermissionManager& permissionManager, UserDefaults& defaults, QWidget* parent = nullptr);
    /// The same with the user's standard preferences.
    explicit MainView(PermissionManager& permissionManager, QWidget* parent = nullptr);
    ~MainView() override;

    int selectedTab() const { return m_selectedTab; }
    /// Shows tab `tab` and stores it under "selectedMainTab".
    void selectTab(int tab);

    DiskScannerViewModel& scannerViewModel() const { return *m_scannerViewModel; }
    DuplicateFinderViewModel& duplicateViewModel() const { return *m_duplicateViewModel; }
    SystemCleanupViewModel& cleanupViewModel() const { return *m_cleanupViewModel; }
    AIHealthViewModel& aiHealthViewModel() const { return *m_aiHealthViewModel; }
    LiveDiskWatchViewModel& liveDiskWatchViewModel() const { return *m_liveDiskWatchViewModel; }
    /// The AI Tool Health screen's folder choosers, which stay open across tab changes.
    AIHealthChoosers& aiHealthChoosers() const { return *m_aiHealthChoosers; }
    ArchiveVerificationViewModel& archiveVerificationViewModel() const
    {
        return *m_archiveVerificationViewModel;
    }
    ScanHistoryManager& historyManager() const { return *m_historyManager; }

    /// The newest operation of the clean-up history, once it changed during this session.
    const std::optional<CleanupOperation>& latestCleanup() const { return m_latestCleanup; }
    /// What the result banner sums up: every operation of the clean-up that `latestCleanup` belongs to (only
    /// that one when no screen announced it as part of a larger clean-up). While `latestCleanup` is one run
    /// of a clean-up that still goes on, the newest clean-up that has ended instead. Empty when no banner
    /// shows.
    const std::vector<CleanupOperation>& latestCleanupOperations() const { return m_bannerOperations; }

    // Actions (the toolbar's, the menu's and the sidebar's).

    /// Scan Entire Disk: re-checks access off the main thread (the limited-access banner follows it), then
    /// scans the whole computer.
    void startFullDiskScan();
    /// The menu's New Scan: nothing while a disk scan runs; otherwise Disk Space and the folder chooser.
    void handleNewScan();
    /// The menu's Cancel Scan: cancels, in this order, whichever of the disk, duplicate, clean-up and AI
    /// health scans run. Never a deletion, a clean-up, an archive, the live watch or a verification.
    void cancelRunningScan();
    /// True while one of the scans that `cancelRunningScan` stops runs (disk, duplicates, system cleanup,
    /// AI tool health).
    bool isAnyScanRunning() const;
    /// Reopens a recent scan's folder and rescans it; a folder that cannot be reopened becomes the disk
    /// model's error "This saved folder can no longer be opened. Please select it manually.".
    void rescanFromHistory(const ScanHistoryEntry& entry);
    /// Reads the clean-up history off the main thread and shows its newest operation (none when the history
    /// is empty or unreadable).
    void reloadLatestCleanup();
    /// Deletes the disk model's marked items (the review sheet's confirmation).
    void confirmDeletion(bool permanent);
    /// Scan for Duplicates: nothing without a loaded disk scan; otherwise the duplicate model takes the disk
    /// model's allowed deletion roots and searches its tree.
    void startDuplicateScan();

    // The parts, for tests.
    SidebarView& sidebar() const { return *m_sidebar; }
    QToolBar& toolBar() const { return *m_toolBar; }
    PermissionPromptBanner& permissionBanner() const { return *m_permissionBanner; }
    /// The screen of the selected tab.
    QWidget* currentScreen() const { return m_screen; }
    /// The page round the detail column (all of it but the result banner), which scrolls it where the
    /// window is smaller than its content.
    OverflowScrollArea& detailPage() const { return *m_detailPage; }
    /// The result banner while shown; null otherwise.
    QWidget* resultBanner() const { return m_resultBanner; }
    /// The alerts and the review sheet while presented; null otherwise.
    QMessageBox* forgetIndexAlert() const { return m_forgetIndexAlert; }
    QMessageBox* diskAccessIssueAlert() const { return m_diskAccessIssueAlert; }
    QDialog* deletionReviewSheet() const { return m_deletionReviewSheet; }
    /// The Duplicates tab's "Duplicate Files" alert and review sheet while presented; null otherwise.
    QMessageBox* duplicatesAlert() const { return m_duplicatesAlert; }
    QDialog* duplicatesReviewSheet() const { return m_duplicatesReviewSheet; }

    /// The stops of Tab in the window, in order: the toolbar's buttons, the sidebar (one stop), the
    /// limited-access banner, the screen, the result banner, and the detail column's page while it scrolls
    /// (a window smaller than its content). Each part keeps the order of its own widgets.
    QList<QWidget*> tabStops() const;
    /// The part of `widget` in that order (0 the toolbar ... 4 the result banner, 5 the page); -1 outside
    /// them.
    int tabPart(const QWidget* widget) const;

    /// Permanent deletions that the start-up finisher completed: their items leave the Disk Space tree (and
    /// its saved index), as a deletion's do, and Cleanup History, when shown, loads again (what waits may
    /// have changed).
    void interruptedRemovalsFinished(const std::vector<CleanupOperation>& operations);

Q_SIGNALS:
    /// `isAnyScanRunning` may have changed; `running` is its value now.
    void anyScanRunningChanged(bool running);

protected:
    void showEvent(QShowEvent* event) override;
    bool focusNextPrevChild(bool next) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // MainView.cpp: layout, tabs and observers.
    void buildLayout();
    void observe();
    QWidget* makeScreen(int tab);
    void showScreen();
    void updateScreenEnabled();
    /// Gives the focus back to the screen after a deletion held it still (see `updateScreenEnabled`).
    void restoreScreenFocus();
    void updateResultBanner();
    /// Chooses what the banner sums up from the newest history operation and the clean-ups the screens
    /// announced, and shows it.
    void updateBannerOperations();
    /// A screen's confirmed clean-up ended; `operations` are all its history records.
    void cleanupFinished(const std::vector<CleanupOperation>& operations);
    /// The banner's close button or Escape: the clean-up it shows is not shown again.
    void dismissResultBanner();
    /// A deletion or AI clean-up started or ended somewhere; one that starts puts the banner away.
    void cleanupActivityChanged();
    /// True while any screen's deletion or AI clean-up runs.
    bool anyDeletionRunning() const;
    void scanResultChanged();
    /// Takes what a clean-up of another screen removed out of the Disk Space tree.
    void removeFromDiskTree(const std::vector<CleanupOperation>& operations);
    void recordScanHistory();

    // MainViewToolbar.cpp: toolbar, alerts, review sheet.
    void rebuildToolBar();
    void addToolBarItems();
    /// "Delete Selected", in the red of destructive actions; `confirm` opens the screen's review.
    void addDeleteSelectedItem(std::function<void()> confirm);
    void addRefreshMenu();
    void scanChosenFolder();
    void presentForgetIndexAlert();
    void diskErrorChanged();
    void showDeleteConfirmationChanged(bool show);
    /// Opens the review sheet of the Disk Space screen with `items`, while it is still asked for.
    void presentDiskReview(const std::vector<CleanupPreviewItem>& items);

    // MainViewDuplicates.cpp: the Duplicates tab's screen, toolbar items, alert and review sheet.
    void observeDuplicates();
    QWidget* makeDuplicatesScreen();
    void addDuplicatesToolBarItems();
    void duplicatesErrorChanged();
    void duplicatesDeleteConfirmationChanged(bool show);

    // MainViewAIHealth.cpp: the AI Tool Health tab's screen and toolbar items.
    void observeAIHealth();
    QWidget* makeAIHealthScreen();
    void addAIHealthToolBarItems();

    // MainViewCleanup.cpp: the System Cleanup tab's screen and toolbar items.
    void observeCleanup();
    QWidget* makeCleanupScreen();
    void addCleanupToolBarItems();

    PermissionManager& m_permissionManager;
    UserDefaults& m_defaults;

    // The models: children of this view, so they go with it.
    DiskScannerViewModel* m_scannerViewModel;
    DuplicateFinderViewModel* m_duplicateViewModel;
    SystemCleanupViewModel* m_cleanupViewModel;
    AIHealthViewModel* m_aiHealthViewModel;
    ScanHistoryManager* m_historyManager;
    LiveDiskWatchViewModel* m_liveDiskWatchViewModel;
    AIHealthChoosers* m_aiHealthChoosers; ///< a child; its choosers are windows of their own over this view
    ArchiveVerificationViewModel* m_archiveVerificationViewModel; ///< a verification outlives its screen

    int m_selectedTab = 0;
    std::optional<CleanupOperation> m_latestCleanup;
    std::vector<CleanupOperation> m_bannerOperations;
    /// Damaged histories set aside as an operation was recorded, by that operation: the banner says so.
    std::map<QUuid, std::filesystem::path> m_setAsideHistories;
    /// By the first operation of a clean-up: its items left out before any run (see `CleanupSummary`).
    std::map<QUuid, std::int64_t> m_leftOutCounts;
    /// The latest clean-ups the screens announced, newest last; a few suffice, since only the one that
    /// holds the newest history operation is ever shown.
    std::deque<std::vector<CleanupOperation>> m_finishedCleanups;
    std::optional<QUuid> m_recordedResultId;
    /// The operations of banners the user closed or a new clean-up put away.
    QSet<QUuid> m_dismissedOperations;
    int m_runningCleanups = 0; ///< as last counted by cleanupActivityChanged
    bool m_restoreStarted = false;
    bool m_watchesWindow = false; ///< Tab in a window where nothing has the focus comes here
    /// Gives the focus to the first stop (`next`) or the last one; false when there is none.
    bool enterTabStops(bool next);
    bool m_restoring = false; ///< the saved scan is being brought back at start

    // The widgets: owned by the widget tree.
    QToolBar* m_toolBar = nullptr;
    QSplitter* m_splitter = nullptr;
    SidebarView* m_sidebar = nullptr;
    QVBoxLayout* m_detail = nullptr;
    OverflowScrollArea* m_detailPage = nullptr; ///< round the detail column
    QVBoxLayout* m_detailColumn = nullptr;      ///< the page above, the result banner below it
    PermissionPromptBanner* m_permissionBanner = nullptr;
    QWidget* m_screen = nullptr;
    /// The Cleanup History screen once made: kept, hidden, while another screen is shown.
    QPointer<QWidget> m_historyScreen;
    QWidget* m_resultBanner = nullptr;
    /// The control inside the screen that had the focus when a deletion held the screen still.
    QPointer<QWidget> m_focusBeforeDeletion;
    /// The toolbar item (`toolBarItemKey`) the keyboard was on when a rebuild took it away (a scan or a
    /// refresh shows Cancel alone), and the item that holds the focus meanwhile: when the item comes back
    /// and the focus has not moved on, the focus goes back to it.
    QString m_toolBarFocusItem;
    QPointer<QWidget> m_toolBarFocusStandIn;
    QPointer<QMessageBox> m_forgetIndexAlert;
    QPointer<QMessageBox> m_diskAccessIssueAlert;
    QPointer<QDialog> m_deletionReviewSheet;
    QPointer<QMessageBox> m_duplicatesAlert;
    QPointer<QDialog> m_duplicatesReviewSheet;
};

} // namespace brimvale
