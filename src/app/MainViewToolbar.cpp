// The main view's toolbar, its alerts, the review sheet before a deletion and the actions that start and
// stop scans.

#include "analyzer/ui/DiskScannerViewModel.h"
#include "app/MainView.h"
#include "base/CountText.h"
#include "deletion/ui/CleanupReviewView.h"
#include "services/PermissionManager.h"
#include "widgets/DestructiveConfirmation.h"
#include "widgets/SymbolImage.h"
#include "widgets/SystemImageLabel.h"
#include "widgets/TextStyle.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QToolBar>
#include <QToolButton>

namespace brimvale {
namespace {

/// A window-modal alert over `parent` that deletes itself when closed.
QMessageBox* makeAlert(QWidget* parent, const QString& title, const QString& message)
{
    auto* alert = new QMessageBox(parent);
    alert->setAttribute(Qt::WA_DeleteOnClose);
    alert->setIcon(QMessageBox::Warning);
    alert->setWindowTitle(title);
    alert->setText(title);
    alert->setInformativeText(message);
    alert->setTextFormat(Qt::PlainText);
    fitAlertToTitle(*alert);
    return alert;
}

} // namespace

namespace {

/// What names a toolbar item across rebuilds: its object name where its title changes (Refresh counts the
/// changed folders), else its title.
QString toolBarItemKey(const QAction& action)
{
    return action.objectName().isEmpty() ? action.text() : action.objectName();
}

} // namespace

void MainView::rebuildToolBar()
{
    // The keyboard's place on the toolbar outlives the rebuild: the item it was on, or the one it waits to
    // come back to. Meanwhile the toolbar itself holds the focus, so that taking the old items away does not
    // send it on to the sidebar.
    QWidget* focused = QApplication::focusWidget();
    const bool focusOnToolBar = focused && (focused == m_toolBar || m_toolBar->isAncestorOf(focused));
    if (focusOnToolBar && focused != m_toolBar && focused != m_toolBarFocusStandIn) {
        for (QAction* action : m_toolBar->actions())
            if (m_toolBar->widgetForAction(action) == focused)
                m_toolBarFocusItem = toolBarItemKey(*action);
    }
    if (focusOnToolBar)
        m_toolBar->setFocus(Qt::OtherFocusReason);
    // Clearing only removes the items; they are the toolbar's children and would pile up with every
    // rebuild (the changed-folder count alone brings one whenever the tracker reports). They go once
    // control is back in the event loop: the item that led here may be the one still being triggered.
    const auto previous = m_toolBar->actions();
    m_toolBar->clear();
    for (QAction* action : previous) {
        if (action->parent() != m_toolBar)
            continue;
        if (QMenu* menu = action->menu(); menu && menu->parent() == m_toolBar)
            menu->deleteLater();
        action->deleteLater();
    }
    // The primary actions sit at the trailing end.
    auto* spacer = new QWidget;
    spacer->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    m_toolBar->addWidget(spacer);
    addToolBarItems();
    // A toolbar's buttons take no focus by default; these are the screen's main actions, so Tab reaches
    // them (on every tab).
    for (QAction* action : m_toolBar->actions()) {
        if (auto* button = qobject_cast<QToolButton*>(m_toolBar->widgetForAction(action)))
            button->setFocusPolicy(Qt::TabFocus);
    }
    if (!focusOnToolBar)
        return;
    // The new buttons show once the toolbar lays them out: then the focus goes to the item it was on, or,
    // while that item is away (a scan shows Cancel alone), to the first one, which stands in for it.
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (QApplication::focusWidget() != m_toolBar)
                return; // moved on meanwhile
            QWidget* wanted = nullptr;
            QWidget* first = nullptr;
            for (QAction* action : m_toolBar->actions()) {
                auto* button = qobject_cast<QToolButton*>(m_toolBar->widgetForAction(action));
                if (!button || !button->isVisible())
                    continue;
                first = first ? first : button;
                if (toolBarItemKey(*action) == m_toolBarFocusItem)
                    wanted = button;
            }
            m_toolBarFocusStandIn = wanted ? nullptr : first;
            if (QWidget* target = wanted ? wanted : first)
                target->setFocus(Qt::OtherFocusReason);
            else
                focusNextPrevChild(true); // a tab without toolbar items: on to the next part
        },
        Qt::QueuedConnection);
}

void MainView::addToolBarItems()
{
    if (m_selectedTab == duplicatesTab) {
        addDuplicatesToolBarItems();
        return;
    }
    if (m_selectedTab == cleanupTab) {
        addCleanupToolBarItems();
        return;
    }
    if (m_selectedTab == aiHealthTab) {
        addAIHealthToolBarItems();
        return;
    }
    // The other tabs' screens bring their own controls.
    if (m_selectedTab != 0)
        return;

    auto& scanner = *m_scannerViewModel;
    // The items line up at the trailing end: one that comes and goes stands first, so that the others stay
    // where they are when it appears. While the marked items are being deleted, a second deletion could not
    // start: Delete Selected is away until the first ends.
    if (!scanner.selectedForDeletion().isEmpty() && !scanner.isDeleting())
        addDeleteSelectedItem([this] { m_scannerViewModel->setShowDeleteConfirmation(true); });
    // A scan that could not be saved is refreshed whole, which saves it.
    if (!scanner.isScanning() && (scanner.hasSavedIndex() || scanner.isScanUnsaved()))
        addRefreshMenu();

    if (scanner.isScanning()) {
        auto* cancel = makeSystemImageLabel(tr("Cancel"), QStringLiteral("xmark.circle"), m_toolBar);
        connect(cancel, &QAction::triggered, this, [this] { m_scannerViewModel->cancelScan(); });
        m_toolBar->addAction(cancel);
    } else {
        auto* scanDisk =
            makeSystemImageLabel(tr("Scan Entire Disk"), QStringLiteral("internaldrive"), m_toolBar);
        connect(scanDisk, &QAction::triggered, this, &MainView::startFullDiskScan);
        m_toolBar->addAction(scanDisk);
        auto* scanFolder = folderBadgePlusLabel(tr("Scan Folder"), m_toolBar);
        connect(scanFolder, &QAction::triggered, this, &MainView::scanChosenFolder);
        m_toolBar->addAction(scanFolder);
    }
}

void MainView::addDeleteSelectedItem(std::function<void()> confirm)
{
    auto* deleteSelected = makeSystemImageLabel(tr("Delete Selected"), QStringLiteral("trash"), m_toolBar);
    // The red of destructive actions, deep enough to read on the toolbar.
    const QColor red = destructiveTextColor(m_toolBar->palette().color(QPalette::Window));
    deleteSelected->setIcon(symbolimage::icon(QStringLiteral("trash"), 16, red));
    connect(deleteSelected, &QAction::triggered, this, std::move(confirm));
    m_toolBar->addAction(deleteSelected);
    if (auto* button = m_toolBar->widgetForAction(deleteSelected)) {
        QPalette palette = button->palette();
        palette.setColor(QPalette::ButtonText, red);
        button->setPalette(palette);
    }
}

void MainView::addRefreshMenu()
{
    auto* menu = new QMenu(m_toolBar);
    // An item that could not act (no scan shown: a scan that did not finish and left nothing to bring back)
    // is disabled rather than doing nothing.
    const bool canRefresh = m_scannerViewModel->canRefresh();
    auto* changed = menu->addAction(
        tr("Changed folders (%1)")
            .arg(groupedCount(static_cast<std::int64_t>(m_scannerViewModel->changedFolderCount()))));
    changed->setEnabled(canRefresh && m_scannerViewModel->changedFolderCount() > 0);
    connect(changed, &QAction::triggered, this, [this] { m_scannerViewModel->refreshChangedFolders(false); });
    auto* current = menu->addAction(tr("Current folder"));
    current->setEnabled(canRefresh);
    connect(current, &QAction::triggered, this, [this] { m_scannerViewModel->refreshChangedFolders(true); });
    // Also what brings the folders up to date that the change tracker could not watch.
    auto* entire = menu->addAction(tr("Entire scan"));
    entire->setEnabled(m_scannerViewModel->canRefreshEntireScan());
    connect(entire, &QAction::triggered, this, [this] { m_scannerViewModel->refreshEntireScan(); });
    menu->addSeparator();
    auto* forget = menu->addAction(tr("Forget saved scan…"));
    connect(forget, &QAction::triggered, this, &MainView::presentForgetIndexAlert);

    // Changes on disk since the scan show on the button itself, not only inside its menu. The items sit at
    // the trailing end, so a longer title grows the button leftwards and nothing beside it moves.
    const int changedCount = m_scannerViewModel->changedFolderCount();
    auto* refresh = makeSystemImageLabel(changedCount > 0 ? tr("Refresh · %1").arg(groupedCount(changedCount))
                                                          : tr("Refresh"),
                                         QStringLiteral("arrow.clockwise"), m_toolBar);
    refresh->setObjectName(QStringLiteral("refresh"));
    if (changedCount > 0)
        refresh->setToolTip(changedCount == 1 ? tr("1 folder changed since the scan — Refresh updates it")
                                              : tr("%1 folders changed since the scan — Refresh updates them")
                                                    .arg(groupedCount(changedCount)));
    refresh->setMenu(menu);
    m_toolBar->addAction(refresh);
    if (auto* button = qobject_cast<QToolButton*>(m_toolBar->widgetForAction(refresh)))
        button->setPopupMode(QToolButton::InstantPopup);
}

void MainView::scanChosenFolder()
{
    // Queued, so the menu or the button that asked is closed before the folder chooser opens.
    QMetaObject::invokeMethod(
        this, [this] { m_scannerViewModel->chooseFolderAndScan(); }, Qt::QueuedConnection);
}

void MainView::startFullDiskScan()
{
    // The check refreshes the limited-access banner; the scan goes on either way. Linux has no grant to
    // ask for first: what cannot be read is listed among the scan's errors.
    m_permissionManager.checkPermission(this, [this] { m_scannerViewModel->scanStartupDisk(); });
}

void MainView::handleNewScan()
{
    if (m_scannerViewModel->isScanning())
        return;
    selectTab(0);
    scanChosenFolder();
}

void MainView::confirmDeletion(bool permanent)
{
    // The number deleted is not needed here: the model patches the tree, and the history's change
    // notification brings the result banner.
    m_scannerViewModel->deleteSelected(permanent);
}

void MainView::presentForgetIndexAlert()
{
    if (m_forgetIndexAlert)
        return;
    auto* alert = makeAlert(this, tr("Forget saved scan?"),
                            tr("This removes the saved file index from this computer. Your files and the "
                               "current on-screen scan are preserved."));
    QPushButton* cancel = alert->addButton(QMessageBox::Cancel);
    auto* forget = alert->addButton(tr("Forget"), QMessageBox::AcceptRole);
    // The saved index goes for good: Return cancels, unless the focus is on "Forget".
    setUpDestructiveConfirmation(*alert, *cancel, *forget);
    connect(alert, &QMessageBox::buttonClicked, this, [this, forget](QAbstractButton* button) {
        if (button == forget)
            m_scannerViewModel->forgetSavedIndex();
    });
    m_forgetIndexAlert = alert;
    alert->open();
}

void MainView::diskErrorChanged()
{
    const auto& error = m_scannerViewModel->error();
    if (!error) {
        // Cleared elsewhere (a new scan): the alert has nothing left to say. It is forgotten at once, so
        // an error that follows in the same turn gets an alert of its own, not this closing one.
        if (QMessageBox* alert = m_diskAccessIssueAlert) {
            m_diskAccessIssueAlert = nullptr;
            alert->close();
        }
        return;
    }
    if (m_diskAccessIssueAlert) {
        m_diskAccessIssueAlert->setInformativeText(*error);
        return;
    }
    auto* alert = makeAlert(this, tr("Disk Access Issue"),
                            error->isEmpty() ? tr("Brimvale couldn’t access that location.") : *error);
    alert->addButton(QMessageBox::Ok);
    // Closing it by any means clears the error it shows.
    connect(alert, &QDialog::finished, this, [this, alert] {
        if (m_diskAccessIssueAlert == alert)
            m_diskAccessIssueAlert = nullptr;
        m_scannerViewModel->setError(std::nullopt);
    });
    m_diskAccessIssueAlert = alert;
    alert->open();
}

void MainView::showDeleteConfirmationChanged(bool show)
{
    if (!show) {
        // Forgotten at once, like the error alert: a request that follows in the same turn opens anew.
        if (QDialog* sheet = m_deletionReviewSheet) {
            m_deletionReviewSheet = nullptr;
            sheet->close();
        }
        return;
    }
    if (m_deletionReviewSheet)
        return;
    // The items come back from the disk's checks on a worker; the sheet opens with them.
    m_scannerViewModel->prepareCleanupPreview();
}

void MainView::presentDiskReview(const std::vector<CleanupPreviewItem>& items)
{
    if (m_deletionReviewSheet || !m_scannerViewModel->showDeleteConfirmation())
        return;
    // The Disk Space screen's deletions never refuse items of running applications and offer permanent
    // deletion; the sheet's own label confirms.
    auto* sheet = new CleanupReviewView(
        items, false, true, std::nullopt, [this](bool permanent) { confirmDeletion(permanent); }, this);
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    connect(sheet, &QDialog::finished, this, [this, sheet] {
        if (m_deletionReviewSheet == sheet)
            m_deletionReviewSheet = nullptr;
        m_scannerViewModel->setShowDeleteConfirmation(false);
    });
    m_deletionReviewSheet = sheet;
    sheet->open();
}

} // namespace brimvale
