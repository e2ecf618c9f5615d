#include "analyzer/ui/DiskAnalyzerView.h"

#include "analyzer/ui/DiskScannerViewModel.h"
#include "analyzer/ui/FileListView.h"
#include "analyzer/ui/NavigationBar.h"
#include "analyzer/ui/ScanningProgressView.h"
#include "analyzer/ui/StatusBar.h"
#include "analyzer/ui/SunburstChartView.h"
#include "analyzer/ui/WelcomeView.h"
#include "widgets/SymbolImage.h"
#include "widgets/TextStyle.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QShortcut>
#include <QSplitter>
#include <QStackedWidget>
#include <QVBoxLayout>
#include <algorithm>

namespace brimvale {

DiskAnalyzerView::DiskAnalyzerView(DiskScannerViewModel* viewModel, std::function<void()> onFullDiskScan,
                                   QWidget* parent)
    : QWidget(parent), m_viewModel(viewModel), m_onFullDiskScan(std::move(onFullDiskScan))
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    m_stack = new QStackedWidget(this);
    layout->addWidget(m_stack);

    m_scanning = new ScanningProgressView(m_stack);
    m_welcome = new WelcomeView(m_stack);

    m_result = new QWidget(m_stack);
    auto* resultLayout = new QVBoxLayout(m_result);
    resultLayout->setContentsMargins(0, 0, 0, 0);
    resultLayout->setSpacing(0);

    m_capacityNote = new QWidget(m_result);
    m_capacityNote->setAutoFillBackground(true);
    QPalette notePalette = m_capacityNote->palette();
    notePalette.setColor(QPalette::Window, withOpacity(systemOrange(), 0.08));
    m_capacityNote->setPalette(notePalette);
    auto* noteRow = new QHBoxLayout(m_capacityNote);
    noteRow->setContentsMargins(14, 9, 14, 9);
    noteRow->setSpacing(10);
    noteRow->addWidget(new symbolimage::SymbolView(QStringLiteral("exclamationmark.triangle.fill"), 14,
                                                   systemOrange(), m_capacityNote),
                       0, Qt::AlignTop);
    m_capacityNoteText = new QLabel(m_capacityNote);
    m_capacityNoteText->setTextFormat(Qt::PlainText);
    m_capacityNoteText->setWordWrap(true);
    m_capacityNoteText->setFont(textStyleFont(TextStyle::Caption, font()));
    QPalette secondary = m_capacityNoteText->palette();
    secondary.setColor(QPalette::WindowText, secondaryTextColor(palette()));
    m_capacityNoteText->setPalette(secondary);
    noteRow->addWidget(m_capacityNoteText, 1);
    resultLayout->addWidget(m_capacityNote);

    m_splitter = new QSplitter(Qt::Horizontal, m_result);
    m_splitter->setChildrenCollapsible(false);
    m_leftPane = new QWidget(m_splitter);
    m_leftPane->setMinimumWidth(400);
    auto* leftLayout = new QVBoxLayout(m_leftPane);
    leftLayout->setContentsMargins(0, 0, 0, 0);
    leftLayout->setSpacing(0);
    m_navigationBar = new NavigationBar(viewModel, m_leftPane);
    leftLayout->addWidget(m_navigationBar);
    m_chart = new SunburstChartView(m_leftPane);
    m_chart->setLegendShown(false);
    // The chart keeps the standard margin from the pane's edges.
    m_chart->setContentsMargins(16, 16, 16, 16);
    leftLayout->addWidget(m_chart, 1);
    m_list = new FileListView(m_splitter);
    // At least 300 points, and more when the table's columns need it at their minimums.
    m_list->setMinimumWidth(std::max(300, m_list->minimumSizeHint().width()));
    m_chart->setCanMark([this](const FileNode& node) { return m_viewModel->canSelectForDeletion(node); });
    m_list->setMarkable(
        [this](const QList<FileNodePtr>& nodes) { return m_viewModel->selectableForDeletion(nodes); });
    m_splitter->addWidget(m_leftPane);
    m_splitter->addWidget(m_list);
    m_splitter->setStretchFactor(0, 3);
    m_splitter->setStretchFactor(1, 2);
    // The list starts wide enough for its columns at their ideal widths in the default window.
    m_splitter->setSizes({550, 450});
    resultLayout->addWidget(m_splitter, 1);

    m_statusBar = new StatusBar(viewModel, m_result);
    resultLayout->addWidget(m_statusBar);

    m_stack->addWidget(m_scanning);
    m_stack->addWidget(m_result);
    m_stack->addWidget(m_welcome);

    connect(m_welcome, &WelcomeView::scanEntireDiskRequested, this, [this] {
        if (m_onFullDiskScan)
            m_onFullDiskScan();
    });
    connect(m_welcome, &WelcomeView::scanFolderRequested, this,
            [this] { m_viewModel->chooseFolderAndScan(); });
    connect(m_welcome, &WelcomeView::folderDropped, this,
            [this](const std::filesystem::path& folder) { m_viewModel->scanFolder(folder); });

    connect(m_chart, &SunburstChartView::navigateIntoRequested, this,
            [this](FileNodePtr folder) { m_viewModel->navigateInto(std::move(folder)); });
    connect(m_chart, &SunburstChartView::toggleMarkRequested, this,
            [this](FileNodePtr node) { m_viewModel->toggleDeletionSelection(std::move(node)); });
    connect(m_chart, &SunburstChartView::selectedNodeChanged, this,
            [this](FileNodePtr node) { m_viewModel->setSelectedNode(std::move(node)); });
    connect(m_chart, &SunburstChartView::hoveredNodeChanged, this,
            [this](FileNodePtr node) { m_viewModel->setHoveredNode(std::move(node)); });
    connect(m_list, &FileListView::navigateIntoRequested, this,
            [this](FileNodePtr folder) { m_viewModel->navigateInto(std::move(folder)); });
    connect(m_list, &FileListView::selectedNodeChanged, this,
            [this](FileNodePtr node) { m_viewModel->setSelectedNode(std::move(node)); });
    connect(m_list, &FileListView::markRequested, this, [this](const QList<FileNodePtr>& nodes) {
        auto ids = m_viewModel->selectedForDeletion();
        for (const auto& node : m_viewModel->selectableForDeletion(nodes))
            ids.insert(node->id());
        m_viewModel->setSelectedForDeletion(std::move(ids));
    });
    connect(m_list, &FileListView::unmarkRequested, this, [this](const QList<QUuid>& removed) {
        auto ids = m_viewModel->selectedForDeletion();
        for (const auto& id : removed)
            ids.remove(id);
        m_viewModel->setSelectedForDeletion(std::move(ids));
    });
    // The desktop's keys for going back and home, while the result is shown. A text field keeps Backspace
    // for itself.
    const auto shortcut = [this](const QKeySequence& keys, auto action) {
        auto* made = new QShortcut(keys, m_result);
        made->setContext(Qt::WindowShortcut);
        connect(made, &QShortcut::activated, this, action);
    };
    shortcut(QKeySequence(Qt::ALT | Qt::Key_Left), [this] { m_viewModel->navigateBack(); });
    shortcut(QKeySequence(Qt::Key_Backspace), [this] { m_viewModel->navigateBack(); });
    shortcut(QKeySequence(Qt::ALT | Qt::Key_Home), [this] { m_viewModel->navigateToRoot(); });

    connect(viewModel, &DiskScannerViewModel::navigationStackChanged, this, &DiskAnalyzerView::updatePanes);
    connect(viewModel, &DiskScannerViewModel::selectedForDeletionChanged, this, [this] {
        m_chart->setMarkedIds(m_viewModel->selectedForDeletion());
        m_list->setMarkedIds(m_viewModel->selectedForDeletion());
    });
    connect(viewModel, &DiskScannerViewModel::selectedNodeChanged, this,
            [this] { m_list->setSelectedNode(m_viewModel->selectedNode()); });
    connect(viewModel, &DiskScannerViewModel::hoveredNodeChanged, this,
            [this] { m_chart->setHoveredNode(m_viewModel->hoveredNode()); });
    connect(viewModel, &DiskScannerViewModel::isScanningChanged, this, &DiskAnalyzerView::updateState);
    connect(viewModel, &DiskScannerViewModel::scanResultChanged, this, &DiskAnalyzerView::updateState);
    connect(viewModel, &DiskScannerViewModel::scanScopeChanged, this, &DiskAnalyzerView::updateProgress);
    connect(viewModel, &DiskScannerViewModel::progressChanged, this, &DiskAnalyzerView::updateProgress);
    connect(viewModel, &DiskScannerViewModel::savedScanNoticeChanged, this,
            &DiskAnalyzerView::updateWelcomeNotice);
    connect(viewModel, &DiskScannerViewModel::savedScanNoticeChanged, this, &DiskAnalyzerView::updateNote);
    updateState();
}

void DiskAnalyzerView::updateWelcomeNotice()
{
    // Only the reason no saved scan came back belongs on the start screen; other notices describe a tree.
    const auto& notice = m_viewModel->savedScanNotice();
    m_welcome->setNotice(m_viewModel->isSavedScanOutdated() && notice ? *notice : QString());
}

void DiskAnalyzerView::updateState()
{
    // A refresh keeps the tree on screen, its progress in the status bar; a scan (or a refresh that let go
    // of the tree) shows the scanning view.
    if (m_viewModel->isScanning() && !(m_viewModel->isRefreshingIndex() && m_viewModel->scanResult())) {
        m_state = State::scanning;
        updateProgress();
        m_stack->setCurrentWidget(m_scanning);
    } else if (m_viewModel->scanResult()) {
        m_state = State::result;
        updateResult();
        m_stack->setCurrentWidget(m_result);
    } else {
        m_state = State::welcome;
        updateWelcomeNotice();
        m_stack->setCurrentWidget(m_welcome);
    }
}

void DiskAnalyzerView::updateProgress()
{
    const auto& progress = m_viewModel->progress();
    m_scanning->setFullDiskScan(m_viewModel->scanScope() == DiskScannerViewModel::ScanScope::startupDisk);
    m_scanning->setProgress(progress.filesScanned, progress.directoriesScanned, progress.bytesScanned,
                            progress.currentPath);
}

void DiskAnalyzerView::updateResult()
{
    const auto& result = *m_viewModel->scanResult();
    updateNote();
    m_statusBar->setResult(result);
    m_list->setReadErrors(result.errors);
    updatePanes();
}

void DiskAnalyzerView::updateNote()
{
    // A restored scan whose volume is not the one at its place says so above its tree: nothing else on screen
    // tells that the tree is another disk's, or of a disk that is away. The startup disk is always at its
    // place, so that note and a whole-disk scan's capacity note never meet.
    auto note = m_viewModel->scanVolumeNotice();
    if (!note && m_viewModel->scanResult())
        note = m_viewModel->scanResult()->capacityNote();
    m_capacityNote->setVisible(note.has_value());
    m_capacityNoteText->setText(note.value_or(QString()));
}

void DiskAnalyzerView::updatePanes()
{
    const auto& result = m_viewModel->scanResult();
    if (!result) {
        // Let go of the tree the model released (a new scan empties the result): a whole disk's tree
        // would otherwise stay alive through the next scan.
        m_chart->setCurrentNode(nullptr);
        m_list->setCurrentNode(nullptr);
        return;
    }
    const QUuid rootId = result->rootNode ? result->rootNode->id() : QUuid();
    m_chart->setRootId(rootId);
    m_list->setRootId(rootId);
    // Set again even when the folder is the same: a deletion or a reload changes the tree in place.
    const auto current = m_viewModel->currentNode();
    m_chart->setCurrentNode(current);
    m_list->setCurrentNode(current);
    m_chart->setMarkedIds(m_viewModel->selectedForDeletion());
    m_list->setMarkedIds(m_viewModel->selectedForDeletion());
}

} // namespace brimvale
