// The Duplicates tab's part of the main view: its screen, its toolbar items, its "Duplicate Files" alert
// and the review sheet before a duplicate deletion. They live here rather than in the screen, which is made
// anew on every change of tab and disabled while the duplicate model deletes.

#include "analyzer/ui/DiskScannerViewModel.h"
#include "app/MainView.h"
#include "deletion/ui/CleanupReviewView.h"
#include "duplicates/ui/DuplicateFinderViewModel.h"
#include "duplicates/ui/DuplicatesView.h"
#include "widgets/SystemImageLabel.h"
#include "widgets/TextStyle.h"

#include <QAction>
#include <QMessageBox>
#include <QToolBar>

namespace brimvale {

void MainView::observeDuplicates()
{
    auto& duplicates = *m_duplicateViewModel;
    connect(&duplicates, &DuplicateFinderViewModel::isScanningChanged, this, &MainView::rebuildToolBar);
    connect(&duplicates, &DuplicateFinderViewModel::isDeletingChanged, this, &MainView::rebuildToolBar);
    connect(&duplicates, &DuplicateFinderViewModel::selectedForDeletionChanged, this,
            &MainView::rebuildToolBar);
    connect(m_scannerViewModel, &DiskScannerViewModel::scanResultChanged, this, [this] {
        // A deletion changes the tree in place and keeps its identity: the duplicate search's counts follow
        // it (the model ignores any other tree).
        if (const auto& result = m_scannerViewModel->scanResult(); result && result->rootNode)
            m_duplicateViewModel->recountCoverage(*result->rootNode, result->id);
        if (m_selectedTab == duplicatesTab)
            rebuildToolBar();
    });
    connect(&duplicates, &DuplicateFinderViewModel::errorChanged, this, &MainView::duplicatesErrorChanged);
    connect(&duplicates, &DuplicateFinderViewModel::showDeleteConfirmationChanged, this,
            &MainView::duplicatesDeleteConfirmationChanged);
}

QWidget* MainView::makeDuplicatesScreen()
{
    auto* screen = new DuplicatesView(*m_duplicateViewModel, [this] { startDuplicateScan(); });
    const auto follow = [this, screen] {
        const auto& result = m_scannerViewModel->scanResult();
        screen->setHasScanResult(result.has_value());
        screen->setCurrentScanID(result ? std::optional(result->id) : std::nullopt);
    };
    follow();
    // The screen goes with the next change of tab, and this connection with it.
    connect(m_scannerViewModel, &DiskScannerViewModel::scanResultChanged, screen, follow);
    // A message that came while another tab was shown is presented now.
    QMetaObject::invokeMethod(this, &MainView::duplicatesErrorChanged, Qt::QueuedConnection);
    return screen;
}

void MainView::startDuplicateScan()
{
    const auto& result = m_scannerViewModel->scanResult();
    if (!result || !result->rootNode)
        return;
    auto& duplicates = *m_duplicateViewModel;
    // The roots change only with a scan that starts: groups already listed keep the roots of the tree they
    // came from.
    if (duplicates.isScanning() || duplicates.isDeleting())
        return;
    duplicates.setAllowedDeletionRoots(m_scannerViewModel->allowedDeletionRoots());
    duplicates.scan(result->rootNode,
                    DuplicateFinderViewModel::SourceScan{result->id, result->rootPath,
                                                         m_scannerViewModel->hiddenItemsSkipped()});
}

void MainView::addDuplicatesToolBarItems()
{
    auto& duplicates = *m_duplicateViewModel;
    // Each item is shown only while it can act; none is ever shown disabled. While the copies are being
    // deleted neither a deletion nor a scan can start: both are away until it ends.
    // Delete Selected comes and goes with the marks: it stands first, so that the others keep their place at
    // the trailing end when it appears.
    if (duplicates.isDeleting())
        return;
    if (!duplicates.selectedForDeletion().empty())
        addDeleteSelectedItem([this] { m_duplicateViewModel->setShowDeleteConfirmation(true); });
    if (!duplicates.isScanning() && m_scannerViewModel->scanResult()) {
        auto* scan =
            makeSystemImageLabel(tr("Scan for Duplicates"), QStringLiteral("arrow.clockwise"), m_toolBar);
        connect(scan, &QAction::triggered, this, &MainView::startDuplicateScan);
        m_toolBar->addAction(scan);
    }
    if (duplicates.isScanning()) {
        auto* cancel = makeSystemImageLabel(tr("Cancel"), QStringLiteral("xmark.circle"), m_toolBar);
        connect(cancel, &QAction::triggered, this, [this] {
            if (m_duplicateViewModel->scanTask)
                m_duplicateViewModel->scanTask->cancel();
        });
        m_toolBar->addAction(cancel);
    }
}

void MainView::duplicatesErrorChanged()
{
    const auto& error = m_duplicateViewModel->error();
    if (!error) {
        if (QMessageBox* alert = m_duplicatesAlert) {
            m_duplicatesAlert = nullptr;
            alert->close();
        }
        return;
    }
    // The alert belongs to the Duplicates screen; the message waits until that screen is shown.
    if (m_selectedTab != duplicatesTab)
        return;
    if (m_duplicatesAlert) {
        m_duplicatesAlert->setInformativeText(*error);
        return;
    }
    auto* alert = new QMessageBox(this);
    alert->setAttribute(Qt::WA_DeleteOnClose);
    alert->setIcon(QMessageBox::Warning);
    alert->setWindowTitle(tr("Duplicate Files"));
    alert->setText(tr("Duplicate Files"));
    alert->setInformativeText(*error);
    alert->setTextFormat(Qt::PlainText);
    alert->addButton(QMessageBox::Ok);
    fitAlertToTitle(*alert);
    // Closing it by any means clears the message, so it does not come back.
    connect(alert, &QDialog::finished, this, [this, alert] {
        if (m_duplicatesAlert == alert)
            m_duplicatesAlert = nullptr;
        m_duplicateViewModel->setError(std::nullopt);
    });
    m_duplicatesAlert = alert;
    alert->open();
}

void MainView::duplicatesDeleteConfirmationChanged(bool show)
{
    if (!show) {
        if (QDialog* sheet = m_duplicatesReviewSheet) {
            m_duplicatesReviewSheet = nullptr;
            sheet->close();
        }
        return;
    }
    if (m_duplicatesReviewSheet)
        return;
    // Copies of running applications are not refused; permanent deletion is offered behind its second
    // confirmation; the sheet's own labels confirm.
    auto* sheet = new CleanupReviewView(
        m_duplicateViewModel->cleanupPreviewItems(), false, true, std::nullopt,
        [this](bool permanent) { m_duplicateViewModel->deleteSelected(permanent); }, this);
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    connect(sheet, &QDialog::finished, this, [this, sheet] {
        if (m_duplicatesReviewSheet == sheet)
            m_duplicatesReviewSheet = nullptr;
        m_duplicateViewModel->setShowDeleteConfirmation(false);
    });
    m_duplicatesReviewSheet = sheet;
    sheet->open();
}

} // namespace brimvale
