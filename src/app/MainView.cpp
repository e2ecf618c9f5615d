#include "app/MainView.h"

#include "ai/ui/AIHealthChoosers.h"
#include "ai/ui/AIHealthViewModel.h"
#include "analyzer/ui/DiskAnalyzerView.h"
#include "analyzer/ui/DiskScannerViewModel.h"
#include "analyzer/ui/ScanHistoryManager.h"
#include "app/MenuNotifications.h"
#include "app/PermissionPromptBanner.h"
#include "app/SidebarView.h"
#include "archive/ui/ArchiveVerificationView.h"
#include "archive/ui/ArchiveVerificationViewModel.h"
#include "base/NormalizedSelection.h"
#include "base/Task.h"
#include "cleanup/ui/SystemCleanupViewModel.h"
#include "deletion/CleanupHistoryNotifier.h"
#include "deletion/CleanupHistoryStore.h"
#include "deletion/ui/CleanupHistoryView.h"
#include "deletion/ui/CleanupResultBanner.h"
#include "duplicates/ui/DuplicateFinderViewModel.h"
#include "livewatch/ui/LiveDiskWatchView.h"
#include "livewatch/ui/LiveDiskWatchViewModel.h"
#include "platform/UserDefaults.h"
#include "widgets/OverflowScrollArea.h"
#include "widgets/SystemImageLabel.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QSplitter>
#include <QToolBar>
#include <QVBoxLayout>
#include <algorithm>

namespace brimvale {
namespace {

constexpr int sidebarIdealWidth = 250;

} // namespace

MainView::MainView(PermissionManager& permissionManager, UserDefaults& defaults, QWidget* parent)
    : QWidget(parent), m_permissionManager(permissionManager), m_defaults(defaults),
      m_scannerViewModel(new DiskScannerViewModel(this)),
      m_duplicateViewModel(new DuplicateFinderViewModel(this)),
      m_cleanupViewModel(new SystemCleanupViewModel(this)), m_aiHealthViewModel(new AIHealthViewModel(this)),
      m_historyManager(new ScanHistoryManager(defaults, this)),
      m_liveDiskWatchViewModel(
          new LiveDiskWatchViewModel(defaults, true, {}, std::chrono::seconds(60), this)),
      m_aiHealthChoosers(new AIHealthChoosers(this, this)),
      m_archiveVerificationViewModel(new ArchiveVerificationViewModel(this)),
      m_selectedTab(static_cast<int>(defaults.integerOr(selectedTabKey, 0)))
{
    buildLayout();
    observe();
    showScreen();
    rebuildToolBar();
}

MainView::MainView(PermissionManager& permissionManager, QWidget* parent)
    : MainView(permissionManager, UserDefaults::standard(), parent)
{}

MainView::~MainView()
{
    // The models outlive this body (they go with the QObject children), and their teardown cancels what
    // they run; a model that announces the end of its run then must not reach this half-gone view.
    for (QObject* model :
         std::initializer_list<QObject*>{m_scannerViewModel, m_duplicateViewModel, m_cleanupViewModel,
                                         m_aiHealthViewModel, m_historyManager, m_liveDiskWatchViewModel})
        disconnect(model, nullptr, this, nullptr);
    // The screens, the sidebar and the sheets hold plain pointers to the models, which are children made
    // before them and so would go first: take the views down while the models still exist. The models then
    // go with the view, and their destructors cancel what they run.
    for (QWidget* sheet :
         std::initializer_list<QWidget*>{m_forgetIndexAlert, m_diskAccessIssueAlert, m_deletionReviewSheet,
                                         m_duplicatesAlert, m_duplicatesReviewSheet})
        delete sheet;
    delete m_splitter;
}

void MainView::buildLayout()
{
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    m_toolBar = new QToolBar(this);
    m_toolBar->setMovable(false);
    m_toolBar->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    m_toolBar->setIconSize(QSize(16, 16));
    // As tall as with an item in it, so the content below never moves when a tab has no toolbar items.
    {
        QToolBar probe;
        probe.setToolButtonStyle(m_toolBar->toolButtonStyle());
        probe.setIconSize(m_toolBar->iconSize());
        probe.addAction(
            makeSystemImageLabel(QStringLiteral("Scan"), QStringLiteral("internaldrive"), &probe));
        m_toolBar->setMinimumHeight(probe.sizeHint().height());
    }
    outer->addWidget(m_toolBar);

    m_splitter = new QSplitter(Qt::Horizontal, this);
    m_splitter->setChildrenCollapsible(false);
    outer->addWidget(m_splitter, 1);

    m_sidebar = new SidebarView(*m_historyManager);
    m_sidebar->setSelectedTab(m_selectedTab);
    m_splitter->addWidget(m_sidebar);

    auto* detail = new QWidget;
    m_detail = new QVBoxLayout(detail);
    m_detail->setContentsMargins(0, 0, 0, 0);
    m_detail->setSpacing(0);
    m_permissionBanner = new PermissionPromptBanner(m_permissionManager);
    m_detail->addWidget(m_permissionBanner);
    // The column keeps the room its screen needs; a window held smaller by a small screen scrolls it. The
    // result banner stands below it, always in view: the page gives way first.
    m_detailPage = new OverflowScrollArea(detail);
    auto* column = new QWidget;
    m_detailColumn = new QVBoxLayout(column);
    m_detailColumn->setContentsMargins(0, 0, 0, 0);
    m_detailColumn->setSpacing(0);
    m_detailColumn->addWidget(m_detailPage, 1);
    m_splitter->addWidget(column);
    m_splitter->setStretchFactor(1, 1);
    m_splitter->setSizes({sidebarIdealWidth, 900 - sidebarIdealWidth});
}

void MainView::observe()
{
    // The clean-up history announces itself from the saving thread; the notifier lives on the main thread,
    // so this connection is queued and the reload starts here.
    connect(&CleanupHistoryNotifier::instance(), &CleanupHistoryNotifier::cleanupHistoryChanged, this,
            &MainView::reloadLatestCleanup);

    auto& menu = MenuNotifications::instance();
    connect(&menu, &MenuNotifications::newScan, this, &MainView::handleNewScan);
    connect(&menu, &MenuNotifications::cancelScan, this, &MainView::cancelRunningScan);
    connect(&menu, &MenuNotifications::showDiskSpace, this, [this] { selectTab(0); });
    connect(&menu, &MenuNotifications::showDuplicates, this, [this] { selectTab(1); });
    connect(&menu, &MenuNotifications::showCleanup, this, [this] { selectTab(2); });
    connect(&menu, &MenuNotifications::showAIHealth, this, [this] { selectTab(3); });
    connect(&menu, &MenuNotifications::showLiveDiskWatch, this, [this] { selectTab(4); });
    connect(&menu, &MenuNotifications::showCleanupHistory, this, [this] { selectTab(5); });
    connect(&menu, &MenuNotifications::showVerifyArchive, this, [this] { selectTab(6); });

    const auto scanningChanged = [this] { Q_EMIT anyScanRunningChanged(isAnyScanRunning()); };
    connect(m_scannerViewModel, &DiskScannerViewModel::isScanningChanged, this, scanningChanged);
    connect(m_duplicateViewModel, &DuplicateFinderViewModel::isScanningChanged, this, scanningChanged);
    connect(m_cleanupViewModel, &SystemCleanupViewModel::isScanningChanged, this, scanningChanged);
    connect(m_aiHealthViewModel, &AIHealthViewModel::isScanningChanged, this, scanningChanged);

    auto& scanner = *m_scannerViewModel;
    connect(&scanner, &DiskScannerViewModel::scanResultChanged, this, &MainView::scanResultChanged);
    connect(&scanner, &DiskScannerViewModel::errorChanged, this, &MainView::diskErrorChanged);
    connect(&scanner, &DiskScannerViewModel::showDeleteConfirmationChanged, this,
            &MainView::showDeleteConfirmationChanged);
    connect(&scanner, &DiskScannerViewModel::cleanupPreviewReady, this, &MainView::presentDiskReview);
    connect(&scanner, &DiskScannerViewModel::isScanningChanged, this, &MainView::rebuildToolBar);
    connect(&scanner, &DiskScannerViewModel::isScanningChanged, this, [this](bool scanning) {
        if (!scanning)
            m_restoring = false;
    });
    connect(&scanner, &DiskScannerViewModel::hasSavedIndexChanged, this, &MainView::rebuildToolBar);
    connect(&scanner, &DiskScannerViewModel::changedFolderCountChanged, this, &MainView::rebuildToolBar);
    connect(&scanner, &DiskScannerViewModel::selectedForDeletionChanged, this, &MainView::rebuildToolBar);
    connect(&scanner, &DiskScannerViewModel::isDeletingChanged, this, &MainView::rebuildToolBar);

    // A deletion that ends may let the banner show what it held back (see updateBannerOperations).
    connect(&scanner, &DiskScannerViewModel::isDeletingChanged, this, &MainView::updateScreenEnabled);
    connect(&scanner, &DiskScannerViewModel::isDeletingChanged, this, &MainView::updateBannerOperations);
    connect(m_duplicateViewModel, &DuplicateFinderViewModel::isDeletingChanged, this,
            &MainView::updateScreenEnabled);
    connect(m_duplicateViewModel, &DuplicateFinderViewModel::isDeletingChanged, this,
            &MainView::updateBannerOperations);
    connect(m_cleanupViewModel, &SystemCleanupViewModel::isDeletingChanged, this,
            &MainView::updateScreenEnabled);
    connect(m_cleanupViewModel, &SystemCleanupViewModel::isDeletingChanged, this,
            &MainView::updateBannerOperations);
    connect(m_aiHealthViewModel, &AIHealthViewModel::activityChanged, this,
            &MainView::updateBannerOperations);
    // A clean-up that starts puts the last one's banner away: its result would read as this one's.
    connect(&scanner, &DiskScannerViewModel::isDeletingChanged, this, &MainView::cleanupActivityChanged);
    connect(m_duplicateViewModel, &DuplicateFinderViewModel::isDeletingChanged, this,
            &MainView::cleanupActivityChanged);
    connect(m_cleanupViewModel, &SystemCleanupViewModel::isDeletingChanged, this,
            &MainView::cleanupActivityChanged);
    connect(m_aiHealthViewModel, &AIHealthViewModel::activityChanged, this,
            &MainView::cleanupActivityChanged);
    // Every screen announces its confirmed clean-ups, so one that ends while another screen's still runs is
    // told apart from a part of that one (see updateBannerOperations).
    // A Safe or Full Clean leaves out the items of a tool that runs before any run records them: the banner
    // counts them among the skipped. Connected first, so the count is there when the banner is made.
    connect(m_aiHealthViewModel, &AIHealthViewModel::cleanupFinished, this,
            [this](const std::vector<CleanupOperation>& operations, std::int64_t leftOut) {
                if (leftOut > 0 && !operations.empty())
                    m_leftOutCounts[operations.front().id] = leftOut;
            });
    connect(&scanner, &DiskScannerViewModel::cleanupFinished, this, &MainView::cleanupFinished);
    connect(m_duplicateViewModel, &DuplicateFinderViewModel::cleanupFinished, this,
            &MainView::cleanupFinished);
    connect(m_cleanupViewModel, &SystemCleanupViewModel::cleanupFinished, this, &MainView::cleanupFinished);
    connect(m_aiHealthViewModel, &AIHealthViewModel::cleanupFinished, this, &MainView::cleanupFinished);
    // What the other screens removed leaves the Disk Space tree at once, as its own deletions do.
    connect(m_duplicateViewModel, &DuplicateFinderViewModel::cleanupFinished, this,
            &MainView::removeFromDiskTree);
    connect(m_cleanupViewModel, &SystemCleanupViewModel::cleanupFinished, this,
            &MainView::removeFromDiskTree);
    connect(m_aiHealthViewModel, &AIHealthViewModel::cleanupFinished, this, &MainView::removeFromDiskTree);

    observeDuplicates();
    observeCleanup();
    observeAIHealth();

    connect(m_sidebar, &SidebarView::selectedTabChanged, this, &MainView::selectTab);
    connect(m_sidebar, &SidebarView::navigateIntoRequested, this,
            [this](FileNodePtr folder) { m_scannerViewModel->navigateInto(std::move(folder)); });
    connect(m_sidebar, &SidebarView::rescanRequested, this, &MainView::rescanFromHistory);
}

void MainView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Tab pressed while nothing in the window has the focus reaches the window, not this view: it enters
    // at the toolbar too (the window's own chain would start at whatever was made first).
    if (window() != this && !m_watchesWindow) {
        m_watchesWindow = true;
        window()->installEventFilter(this);
    }
    // Once per view: the keyboard starts at the first stop, and shows it, rather than nowhere. Once the
    // toolbar has laid its items out.
    if (!m_restoreStarted)
        QMetaObject::invokeMethod(
            this, [this] { enterTabStops(true); }, Qt::QueuedConnection);
    // Once per view: bring back the last saved scan (the model does nothing when there is a result, a scan
    // runs or no index exists).
    if (!m_restoreStarted) {
        m_restoreStarted = true;
        m_scannerViewModel->restoreSavedScan();
        // A restore holds `isScanning` until its tree is in place, so no scan of the user's comes between.
        m_restoring = m_scannerViewModel->isScanning();
    }
}

int MainView::tabPart(const QWidget* widget) const
{
    // The parts in the order Tab visits them; the page round the permission banner and the screen is a stop
    // only while it scrolls.
    const QWidget* parts[] = {m_toolBar, m_sidebar,      m_permissionBanner,
                              m_screen,  m_resultBanner, m_detailPage};
    for (std::size_t part = 0; part < std::size(parts); ++part)
        if (parts[part] && (parts[part] == widget || parts[part]->isAncestorOf(widget)))
            return static_cast<int>(part);
    return -1;
}

QList<QWidget*> MainView::tabStops() const
{
    // The focus chain gives the order within each part.
    QList<QWidget*> byPart[6];
    const QWidget* start = window();
    for (QWidget* widget = start->nextInFocusChain(); widget && widget != start;
         widget = widget->nextInFocusChain()) {
        if (!(widget->focusPolicy() & Qt::TabFocus) || !widget->isVisibleTo(start) || !widget->isEnabled() ||
            widget->focusProxy())
            continue;
        if (const int part = tabPart(widget); part >= 0)
            byPart[part].append(widget);
    }
    QList<QWidget*> stops;
    for (const auto& part : byPart)
        stops.append(part);
    return stops;
}

bool MainView::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == window() && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        QWidget* focused = QApplication::focusWidget();
        if ((key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab) &&
            (!focused || focused == window()) && enterTabStops(key->key() == Qt::Key_Tab))
            return true;
    }
    return QWidget::eventFilter(watched, event);
}

bool MainView::enterTabStops(bool next)
{
    const QList<QWidget*> stops = tabStops();
    if (stops.isEmpty())
        return false;
    (next ? stops.front() : stops.back())->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
    return true;
}

bool MainView::focusNextPrevChild(bool next)
{
    // The screens and the toolbar items are made anew as the user works, which would put them at the end
    // of the window's focus chain in the order they happened to be made.
    const QList<QWidget*> stops = tabStops();
    QWidget* focused = QApplication::focusWidget();
    // Nothing focused yet: Tab starts at the toolbar, Shift+Tab at the last part.
    if ((!focused || focused == this) && enterTabStops(next))
        return true;
    if (stops.isEmpty() || !focused || !isAncestorOf(focused))
        return QWidget::focusNextPrevChild(next);
    const qsizetype count = stops.size();
    qsizetype to = -1;
    if (const qsizetype at = stops.indexOf(focused); at >= 0) {
        to = (at + (next ? 1 : count - 1)) % count;
    } else {
        // A widget that is no stop (reached with the mouse or the arrows, as a sidebar row): the first stop
        // of a later part, or the last of an earlier one.
        const int part = tabPart(focused);
        if (next) {
            for (qsizetype index = 0; index < count && to < 0; ++index)
                if (tabPart(stops[index]) > part)
                    to = index;
            to = to < 0 ? 0 : to;
        } else {
            for (qsizetype index = count - 1; index >= 0 && to < 0; --index)
                if (tabPart(stops[index]) < part)
                    to = index;
            to = to < 0 ? count - 1 : to;
        }
    }
    stops[to]->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
    return true;
}

void MainView::selectTab(int tab)
{
    m_defaults.setInteger(selectedTabKey, tab);
    if (tab == m_selectedTab)
        return;
    m_selectedTab = tab;
    m_sidebar->setSelectedTab(tab);
    showScreen();
    rebuildToolBar();
}

QWidget* MainView::makeScreen(int tab)
{
    // The screens of later parts of the application replace these placeholders one line each.
    switch (tab) {
    case duplicatesTab:
        return makeDuplicatesScreen();
    case cleanupTab:
        return makeCleanupScreen();
    case aiHealthTab:
        return makeAIHealthScreen();
    case 4:
        return new LiveDiskWatchView(m_liveDiskWatchViewModel);
    case cleanupHistoryTab:
        return new CleanupHistoryView;
    case 6:
        return new ArchiveVerificationView(m_archiveVerificationViewModel);
    default:
        // Disk Space, also for a stored value outside the tabs.
        return new DiskAnalyzerView(m_scannerViewModel, [this] { startFullDiskScan(); });
    }
}

void MainView::showScreen()
{
    // Every tab change builds the screen anew, but for Cleanup History: the others keep their state in the
    // models (a verification goes on while another tab is shown), while the history screen holds its own,
    // the entries the user opened, the current row, the selection and the scroll. It is kept, hidden, while
    // another screen is shown; showing it again reloads the history, and a history that did not change
    // leaves that place as it was.
    const bool history = m_selectedTab == cleanupHistoryTab;
    QWidget* screen = history && m_historyScreen ? m_historyScreen.data() : makeScreen(m_selectedTab);
    if (history)
        m_historyScreen = screen;
    // At least 600 × 400, and as wide as the screen's own layout needs (Disk Space: its chart and list).
    screen->setMinimumSize(std::max(600, screen->minimumSizeHint().width()), 400);
    // Names the screen for assistive technology; a stored tab outside the list shows Disk Space.
    const bool known = m_selectedTab >= 0 && m_selectedTab < SidebarView::tabCount;
    screen->setAccessibleName(SidebarView::tabTitle(known ? m_selectedTab : 0));
    if (m_screen) {
        delete m_detail->replaceWidget(m_screen, screen);
        m_screen->hide();
        if (m_screen != m_historyScreen)
            m_screen->deleteLater();
    } else {
        m_detail->insertWidget(1, screen, 1);
    }
    // The kept history screen was hidden on purpose, which the layout leaves as it is.
    if (screen == m_historyScreen && screen->isHidden())
        screen->show();
    m_detail->setStretchFactor(screen, 1);
    m_screen = screen;
    updateScreenEnabled();
    updateResultBanner();
}

void MainView::updateScreenEnabled()
{
    // Only the screen whose model deletes is held still: the deletion service serves each run on its own
    // and the history store takes one save at a time, so the other screens stay usable meanwhile.
    bool deleting = false;
    switch (m_selectedTab) {
    case duplicatesTab:
        deleting = m_duplicateViewModel->isDeleting();
        break;
    case cleanupTab:
        deleting = m_cleanupViewModel->isDeleting();
        break;
    case aiHealthTab:
    case 4:
    case cleanupHistoryTab:
    case 6:
        break; // the AI screen shows its own overlays; the others never delete
    default:
        deleting = m_scannerViewModel->isDeleting();
        break;
    }
    if (deleting == !m_screen->isEnabled())
        return;
    if (deleting) {
        // A disabled screen hands the focus on to the next part (the sidebar): it is taken back where it
        // was once the deletion ends, so the user keeps their place in the list.
        QWidget* focused = QApplication::focusWidget();
        if (!focused || !m_screen->isAncestorOf(focused))
            focused = m_screen->focusWidget();
        m_focusBeforeDeletion = focused;
        m_screen->setEnabled(false);
        return;
    }
    m_screen->setEnabled(true);
    restoreScreenFocus();
}

void MainView::restoreScreenFocus()
{
    QWidget* target = m_focusBeforeDeletion;
    m_focusBeforeDeletion = nullptr;
    // Only when the focus went out of the screen because it was held still, not after the user moved it on.
    QWidget* focused = QApplication::focusWidget();
    if (focused && focused != m_sidebar && !m_sidebar->isAncestorOf(focused))
        return;
    const auto canTake = [this](QWidget* widget) {
        return widget && m_screen->isAncestorOf(widget) && widget->isVisibleTo(m_screen) &&
               widget->isEnabled() && (widget->focusPolicy() & Qt::TabFocus);
    };
    if (!canTake(target)) {
        // The control is gone (its row was deleted): the screen's list, which keeps its current row; with
        // no list left (nothing more to delete), the screen's first control.
        target = nullptr;
        for (auto* list : m_screen->findChildren<QAbstractItemView*>())
            if (canTake(list)) {
                target = list;
                break;
            }
        const QList<QWidget*> stops = tabStops();
        for (auto stop = stops.begin(); !target && stop != stops.end(); ++stop)
            if (canTake(*stop))
                target = *stop;
    }
    if (target)
        target->setFocus(Qt::OtherFocusReason);
}

bool MainView::anyDeletionRunning() const
{
    return m_scannerViewModel->isDeleting() || m_duplicateViewModel->isDeleting() ||
           m_cleanupViewModel->isDeleting() || m_aiHealthViewModel->isCleaning() ||
           m_aiHealthViewModel->isFullCleaning();
}

void MainView::cleanupFinished(const std::vector<CleanupOperation>& operations)
{
    constexpr std::size_t kept = 8;
    m_finishedCleanups.push_back(operations);
    while (m_finishedCleanups.size() > kept) {
        if (!m_finishedCleanups.front().empty())
            m_leftOutCounts.erase(m_finishedCleanups.front().front().id);
        m_finishedCleanups.pop_front();
    }
    updateBannerOperations();
}

void MainView::dismissResultBanner()
{
    // The focus goes on with the screen rather than to the start of the window.
    const bool hadFocus = m_resultBanner && m_resultBanner->isAncestorOf(QApplication::focusWidget());
    for (const auto& operation : m_bannerOperations)
        m_dismissedOperations.insert(operation.id);
    updateBannerOperations();
    if (hadFocus && m_screen)
        m_screen->setFocus(Qt::OtherFocusReason);
}

void MainView::cleanupActivityChanged()
{
    const int running = int(m_scannerViewModel->isDeleting()) + int(m_duplicateViewModel->isDeleting()) +
                        int(m_cleanupViewModel->isDeleting()) + int(m_aiHealthViewModel->isCleaning()) +
                        int(m_aiHealthViewModel->isFullCleaning());
    if (running > m_runningCleanups)
        dismissResultBanner();
    m_runningCleanups = running;
}

void MainView::updateBannerOperations()
{
    std::vector<CleanupOperation> shown;
    if (m_latestCleanup) {
        const auto group = std::find_if(
            m_finishedCleanups.rbegin(), m_finishedCleanups.rend(), [this](const auto& operations) {
                return std::any_of(operations.begin(), operations.end(), [this](const auto& operation) {
                    return operation.id == m_latestCleanup->id;
                });
            });
        if (group != m_finishedCleanups.rend()) {
            shown = *group;
        } else if (anyDeletionRunning()) {
            // A run of a clean-up that is still going: its screen announces all its runs when it ends, so
            // until then the banner shows the newest clean-up that has ended rather than one part of this
            // (unless that one was put away, see below).
            if (!m_finishedCleanups.empty())
                shown = m_finishedCleanups.back();
        } else {
            shown = {*m_latestCleanup};
        }
    }
    // A banner the user closed, or one a later clean-up put away, stays away.
    if (!shown.empty() && std::all_of(shown.begin(), shown.end(), [this](const CleanupOperation& operation) {
            return m_dismissedOperations.contains(operation.id);
        }))
        shown.clear();
    if (shown == m_bannerOperations && (m_resultBanner != nullptr) == !shown.empty())
        return;
    m_bannerOperations = std::move(shown);
    updateResultBanner();
}

void MainView::updateResultBanner()
{
    if (m_resultBanner) {
        m_resultBanner->hide();
        m_resultBanner->deleteLater();
        m_resultBanner = nullptr;
    }
    if (m_bannerOperations.empty() || m_selectedTab == cleanupHistoryTab)
        return;
    auto* banner = new CleanupResultBanner(m_bannerOperations);
    for (const auto& operation : m_bannerOperations)
        if (const auto leftOut = m_leftOutCounts.find(operation.id); leftOut != m_leftOutCounts.end()) {
            banner->setLeftOutCount(leftOut->second);
            break;
        }
    for (const auto& operation : m_bannerOperations)
        if (const auto kept = m_setAsideHistories.find(operation.id); kept != m_setAsideHistories.end()) {
            banner->setSetAsideHistory(kept->second);
            break;
        }
    connect(banner, &CleanupResultBanner::showHistory, this, [this] { selectTab(cleanupHistoryTab); });
    connect(banner, &CleanupResultBanner::dismissed, this, &MainView::dismissResultBanner);
    m_resultBanner = banner;
    m_detailColumn->addWidget(m_resultBanner);
}

void MainView::reloadLatestCleanup()
{
    // Each reload applies its own read; two in quick succession both land, the later one last.
    struct Loaded
    {
        std::vector<CleanupOperation> operations;
        std::map<QUuid, std::filesystem::path> setAside;
    };
    Task::run(
        this,
        [](std::stop_token) {
            auto& store = CleanupHistoryStore::shared();
            return Loaded{store.loadOperations(), store.setAsideByOperation()};
        },
        [this](Loaded loaded) {
            m_latestCleanup =
                loaded.operations.empty() ? std::nullopt : std::optional(loaded.operations.front());
            // The screen may have announced its clean-up before the history was read again: a banner
            // already shown for it takes the set-aside line too.
            const bool setAsideChanged = loaded.setAside != m_setAsideHistories;
            m_setAsideHistories = std::move(loaded.setAside);
            updateBannerOperations();
            if (setAsideChanged && m_resultBanner)
                updateResultBanner();
        },
        [this](std::exception_ptr) {
            // An unreadable history hides the banner; the Cleanup History screen reports the failure.
            m_latestCleanup.reset();
            updateBannerOperations();
        });
}

void MainView::removeFromDiskTree(const std::vector<CleanupOperation>& operations)
{
    std::vector<std::filesystem::path> removed;
    std::vector<std::filesystem::path> trashed;
    std::vector<std::filesystem::path> partly;
    std::vector<std::filesystem::path> failed;
    std::map<std::string, std::filesystem::path> trashedTo;
    for (const auto& operation : operations)
        for (const auto& item : operation.items)
            if (item.succeeded()) {
                removed.push_back(item.originalPath);
                if (item.trashPath) {
                    trashed.push_back(*item.trashPath);
                    trashedTo.emplace(standardizedPath(item.originalPath).native(), *item.trashPath);
                }
            } else if (item.partlyDone()) {
                partly.push_back(item.originalPath);
            } else {
                failed.push_back(item.originalPath);
            }
    m_scannerViewModel->removeDeletedItems(removed, std::move(trashedTo));
    m_scannerViewModel->takeInTrashedItems(trashed);
    // What a removal could not finish stays in the tree, at what remains of it; what is gone from where it
    // was (found so by a finish, or removed outside the program) leaves it.
    m_scannerViewModel->measurePartlyDeletedItems(partly);
    m_scannerViewModel->dropVanishedItems(failed);
}

void MainView::interruptedRemovalsFinished(const std::vector<CleanupOperation>& operations)
{
    removeFromDiskTree(operations);
    if (auto* history = findChild<CleanupHistoryView*>())
        history->reload();
}

void MainView::scanResultChanged()
{
    const auto& result = m_scannerViewModel->scanResult();
    m_sidebar->setScanResult(result);
    // A scan empties the result while it runs; one that does not finish brings the same scan back, which
    // is no new scan for the recent ones.
    if (!result)
        return;
    const std::optional<QUuid> id = result->id;
    if (id == m_recordedResultId) {
        // The same scan with items taken out: its recent-scan entry follows the figures.
        m_historyManager->updateFigures(*result);
        return;
    }
    m_recordedResultId = id;
    recordScanHistory();
}

void MainView::recordScanHistory()
{
    // A deletion patches the tree in place and keeps the id, so only new scans, restores and refreshes
    // arrive here. The tree the restore brings back at start is no change of the user's.
    if (const auto& result = m_scannerViewModel->scanResult())
        m_historyManager->addEntry(*result, m_scannerViewModel->scanRootBookmarkData(),
                                   m_restoring ? ScanHistoryManager::ChangeOrigin::automatic
                                               : ScanHistoryManager::ChangeOrigin::user);
}

void MainView::rescanFromHistory(const ScanHistoryEntry& entry)
{
    const auto location = m_historyManager->resolveLocation(entry);
    if (!location) {
        m_scannerViewModel->setError(
            QStringLiteral("This saved folder can no longer be opened. Please select it manually."));
        return;
    }
    m_scannerViewModel->rescanSavedFolder(location->url, location->bookmarkData);
}

bool MainView::isAnyScanRunning() const
{
    return m_scannerViewModel->isScanning() || m_duplicateViewModel->isScanning() ||
           m_cleanupViewModel->isScanning() || m_aiHealthViewModel->isScanning();
}

void MainView::cancelRunningScan()
{
    // The order is fixed; the selected tab plays no part.
    if (m_scannerViewModel->isScanning())
        m_scannerViewModel->cancelScan();
    if (m_duplicateViewModel->isScanning() && m_duplicateViewModel->scanTask)
        m_duplicateViewModel->scanTask->cancel();
    if (m_cleanupViewModel->isScanning() && m_cleanupViewModel->scanTask)
        m_cleanupViewModel->scanTask->cancel();
    if (m_aiHealthViewModel->isScanning())
        m_aiHealthViewModel->cancelScan();
}

} // namespace brimvale
