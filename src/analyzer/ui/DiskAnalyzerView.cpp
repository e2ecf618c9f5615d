#include "analyzer/ui/DiskAnalyzerView.h"

#include "analyzer/ui/DiskScannerViewModel.h"
#include "analyzer/ui/NavigationBar.h"
#include "analyzer/ui/ScanningProgressView.h"
#include "analyzer/ui/StatusBar.h"
#include "analyzer/ui/TextStyle.h"
#include "analyzer/ui/WelcomeView.h"
#include "app/ui/SymbolImage.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QSplitter>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace brimvale {

namespace {

/// A pane that stands in for a view not yet given to the screen.
QWidget* emptyPane(QWidget* parent)
{
    auto* pane = new QWidget(parent);
    pane->setAutoFillBackground(true);
    pane->setBackgroundRole(QPalette::Base);
    return pane;
}

} // namespace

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
    QColor tint(255, 149, 0);
    tint.setAlphaF(0.08);
    notePalette.setColor(QPalette::Window, tint);
    m_capacityNote->setPalette(notePalette);
    auto* noteRow = new QHBoxLayout(m_capacityNote);
    noteRow->setContentsMargins(14, 9, 14, 9);
    noteRow->setSpacing(10);
    noteRow->addWidget(new symbolimage::SymbolView(QStringLiteral("exclamationmark.triangle.fill"), 14,
                                                   QColor(255, 149, 0), m_capacityNote),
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
    m_chart = emptyPane(m_leftPane);
    leftLayout->addWidget(m_chart, 1);
    m_list = emptyPane(m_splitter);
    m_list->setMinimumWidth(300);
    m_splitter->addWidget(m_leftPane);
    m_splitter->addWidget(m_list);
    m_splitter->setStretchFactor(0, 3);
    m_splitter->setStretchFactor(1, 2);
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

    connect(viewModel, &DiskScannerViewModel::isScanningChanged, this, &DiskAnalyzerView::updateState);
    connect(viewModel, &DiskScannerViewModel::scanResultChanged, this, &DiskAnalyzerView::updateState);
    connect(viewModel, &DiskScannerViewModel::scanScopeChanged, this, &DiskAnalyzerView::updateProgress);
    connect(viewModel, &DiskScannerViewModel::progressChanged, this, &DiskAnalyzerView::updateProgress);
    updateState();
}

void DiskAnalyzerView::setPanes(QWidget* chart, QWidget* list)
{
    auto* leftLayout = static_cast<QVBoxLayout*>(m_leftPane->layout());
    leftLayout->replaceWidget(m_chart, chart);
    delete m_chart;
    m_chart = chart;
    // The chart keeps a margin of its own from the pane's edges.
    chart->setContentsMargins(16, 16, 16, 16);
    list->setMinimumWidth(300);
    m_splitter->replaceWidget(1, list);
    delete m_list;
    m_list = list;
}

void DiskAnalyzerView::updateState()
{
    if (m_viewModel->isScanning()) {
        m_state = State::scanning;
        updateProgress();
        m_stack->setCurrentWidget(m_scanning);
    } else if (m_viewModel->scanResult()) {
        m_state = State::result;
        updateResult();
        m_stack->setCurrentWidget(m_result);
    } else {
        m_state = State::welcome;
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
    const auto note = result.capacityNote();
    m_capacityNote->setVisible(note.has_value());
    if (note)
        m_capacityNoteText->setText(*note);
    m_statusBar->setResult(result);
}

} // namespace brimvale
