/*
 * Builds the Duplicates screen as a column of three optional strips over a stacked content area,
 * then keeps it in step with the view model through signal connections. Each model signal reaches
 * one of four update methods: updateContent picks the stacked page and then refreshes the coverage
 * note, updateSource rebuilds the scan-origin line, and updateProgress forwards scan progress. The
 * deletion strip follows isDeletingChanged directly. The list page is built only once there are
 * groups to show.
 */
#include "duplicates/ui/DuplicatesView.h"

#include "duplicates/ui/DuplicateFinderViewModel.h"
#include "duplicates/ui/DuplicateScanningView.h"
#include "duplicates/ui/DuplicatesEmptyView.h"
#include "duplicates/ui/DuplicatesListView.h"
#include "widgets/SymbolImage.h"
#include "widgets/TextStyle.h"

#include <QFile>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace brimvale {

DuplicatesView::DuplicatesView(DuplicateFinderViewModel& model, std::function<void()> onScan, QWidget* parent)
    : QWidget(parent), m_model(model), m_onScan(std::move(onScan))
{
    // The caption font is shared by the coverage text, the source line and its button; its line
    // height also sizes the warning symbol so the symbol matches one line of text.
    const QFont caption = textStyleFont(TextStyle::Caption, font());

    m_coverage = new QWidget(this);
    auto* coverageLayout = new QHBoxLayout(m_coverage);
    coverageLayout->setContentsMargins(16, 8, 16, 8);
    auto* warning = new QLabel(m_coverage);
    const int side = QFontMetrics(caption).height();
    warning->setPixmap(symbolimage::pixmap(QStringLiteral("exclamationmark.triangle"), side, systemOrange(),
                                           devicePixelRatioF()));
    m_coverageText = new QLabel(m_coverage);
    m_coverageText->setTextFormat(Qt::PlainText);
    m_coverageText->setWordWrap(true);
    m_coverageText->setFont(caption);
    // AlignTop keeps the symbol beside the first line when the wrapped text runs to several lines.
    coverageLayout->addWidget(warning, 0, Qt::AlignTop);
    coverageLayout->addWidget(m_coverageText, 1);

    m_source = new QWidget(this);
    m_source->setObjectName(QStringLiteral("sourceLine"));
    auto* sourceLayout = new QHBoxLayout(m_source);
    sourceLayout->setContentsMargins(16, 6, 16, 6);
    m_sourceText = new QLabel(m_source);
    m_sourceText->setTextFormat(Qt::PlainText); // the folder is outside data
    m_sourceText->setFont(caption);
    m_scanAgain = new QPushButton(tr("Scan for Duplicates again"), m_source);
    m_scanAgain->setObjectName(QStringLiteral("scanAgainButton"));
    m_scanAgain->setFlat(true);
    m_scanAgain->setFont(caption);
    m_scanAgain->setCursor(Qt::PointingHandCursor);
    // The flat button gets a link colour worked out against the window background, so it reads as
    // a link and not as a button.
    QPalette link = m_scanAgain->palette();
    link.setColor(QPalette::ButtonText, linkTextColor(palette(), palette().color(QPalette::Window), caption));
    m_scanAgain->setPalette(link);
    // m_onScan may be empty, so both this button and the empty view's request check it before
    // calling.
    connect(m_scanAgain, &QPushButton::clicked, this, [this] {
        if (m_onScan)
            m_onScan();
    });
    m_hiddenItems = new QLabel(tr("Hidden items not included"), m_source);
    m_hiddenItems->setObjectName(QStringLiteral("hiddenItems"));
    m_hiddenItems->setTextFormat(Qt::PlainText);
    m_hiddenItems->setFont(caption);
    const QString hiddenExplanation =
        tr("Files and folders whose names begin with a dot were left out of the disk scan, so their "
           "duplicates are not listed. Turn off \u201cSkip hidden files\u201d in Settings and scan again to "
           "include them.");
    m_hiddenItems->setToolTip(hiddenExplanation);
    m_hiddenItems->setAccessibleDescription(hiddenExplanation);
    QPalette secondary = m_sourceText->palette();
    secondary.setColor(QPalette::WindowText, secondaryTextColor(palette()));
    m_sourceText->setPalette(secondary);
    m_hiddenItems->setPalette(secondary);
    sourceLayout->addWidget(m_sourceText);
    sourceLayout->addWidget(m_scanAgain);
    sourceLayout->addStretch(1);
    sourceLayout->addWidget(m_hiddenItems);

    m_deleting = new QWidget(this);
    auto* deletingLayout = new QHBoxLayout(m_deleting);
    deletingLayout->setContentsMargins(16, 8, 16, 8);
    auto* busy = new QProgressBar(m_deleting);
    busy->setRange(0, 0); // indeterminate
    busy->setTextVisible(false);
    busy->setMaximumWidth(120);
    auto* deletingText = new QLabel(tr("Verifying retained copies and deleting…"), m_deleting);
    deletingText->setTextFormat(Qt::PlainText);
    deletingLayout->addWidget(busy);
    deletingLayout->addWidget(deletingText, 1);

    // Only the scanning and empty pages are made here; updateContent adds the list to the stack
    // later.
    m_stack = new QStackedWidget(this);
    m_scanning = new DuplicateScanningView(m_stack);
    m_empty = new DuplicatesEmptyView(m_stack);
    m_stack->addWidget(m_scanning);
    m_stack->addWidget(m_empty);
    connect(m_empty, &DuplicatesEmptyView::scanRequested, this, [this] {
        if (m_onScan)
            m_onScan();
    });

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(m_coverage);
    layout->addWidget(m_source);
    layout->addWidget(m_deleting);
    layout->addWidget(m_stack, 1);

    // hasScannedChanged and isScanningChanged each reach both updateContent and updateSource,
    // because both the content page and the source line depend on them.
    connect(&m_model, &DuplicateFinderViewModel::isScanningChanged, this, &DuplicatesView::updateContent);
    connect(&m_model, &DuplicateFinderViewModel::duplicateGroupsChanged, this,
            &DuplicatesView::updateContent);
    connect(&m_model, &DuplicateFinderViewModel::hasScannedChanged, this, &DuplicatesView::updateContent);
    connect(&m_model, &DuplicateFinderViewModel::progressChanged, this, &DuplicatesView::updateProgress);
    // The coverage also decides the empty view's state.
    connect(&m_model, &DuplicateFinderViewModel::coverageMessageChanged, this,
            &DuplicatesView::updateContent);
    // The signal's bool drives the strip's visibility directly; no other logic depends on it.
    connect(&m_model, &DuplicateFinderViewModel::isDeletingChanged, m_deleting, &QWidget::setVisible);
    connect(&m_model, &DuplicateFinderViewModel::sourceScanChanged, this, &DuplicatesView::updateSource);
    connect(&m_model, &DuplicateFinderViewModel::hasScannedChanged, this, &DuplicatesView::updateSource);
    connect(&m_model, &DuplicateFinderViewModel::isScanningChanged, this, &DuplicatesView::updateSource);

    // The signals only report later changes, so every part is set once here from the model's
    // current state.
    m_deleting->setVisible(m_model.isDeleting());
    updateSource();
    updateProgress();
    updateContent();
}

void DuplicatesView::setCurrentScanID(std::optional<QUuid> id)
{
    // Equal optionals (both empty, or the same id) return early, so an unchanged id causes no
    // update.
    if (m_currentScanID == id)
        return;
    m_currentScanID = id;
    updateSource();
}

void DuplicatesView::updateSource()
{
    const auto& source = m_model.sourceScan();
    // The line stays hidden while a scan runs, before any search has ended, or while the model has
    // no source scan.
    const bool shown = source && m_model.hasScanned() && !m_model.isScanning();
    m_source->setVisible(shown);
    if (!shown)
        return;
    // The stored root path is decoded with Qt's file-name decoding into a QString for display.
    const QString folder = QFile::decodeName(source->rootPath.c_str());
    // A newer disk scan may hold other files: the groups say where they come from and how to catch up.
    const bool earlier = m_currentScanID && *m_currentScanID != source->scanID;
    // For example, with a current scan id A and a source id B, earlier is true and the button
    // shows; with no scan id at all, the plain form is used and the button stays hidden.
    m_sourceText->setText(earlier ? tr("From an earlier scan of %1 \u2014").arg(folder)
                                  : tr("From the scan of %1").arg(folder));
    m_scanAgain->setVisible(earlier);
    m_hiddenItems->setVisible(source->hiddenItemsSkipped);
}

void DuplicatesView::setHasScanResult(bool hasScanResult)
{
    // Same early return as for the scan id: only a real change refreshes the content.
    if (m_hasScanResult == hasScanResult)
        return;
    m_hasScanResult = hasScanResult;
    updateContent();
}

void DuplicatesView::updateContent()
{
    // A running scan hides any earlier groups.
    if (m_model.isScanning()) {
        m_content = Content::scanning;
        m_stack->setCurrentWidget(m_scanning);
    } else if (m_model.duplicateGroups().empty()) {
        m_content = Content::empty;
        // The empty view's state, which updateCoverage reads below, depends on the coverage and
        // these flags, so they are set before the page is shown.
        m_empty->setCoverage(m_model.coverage());
        m_empty->setFlags(m_hasScanResult, m_model.hasScanned());
        m_stack->setCurrentWidget(m_empty);
    } else {
        m_content = Content::list;
        // Made on first use: a screen that never shows groups never builds the list.
        if (!m_list) {
            // Parented to the stack and kept in m_list; every later call reuses this one list.
            m_list = new DuplicatesListView(m_model, m_stack);
            m_stack->addWidget(m_list);
        }
        m_stack->setCurrentWidget(m_list);
    }
    // This runs last, after m_content is set, because whether the note shows depends on which page
    // is current.
    updateCoverage();
}

void DuplicatesView::updateProgress()
{
    const auto [current, total] = m_model.progress();
    m_scanning->setProgress(current, total);
}

void DuplicatesView::updateCoverage()
{
    const auto& message = m_model.coverageMessage();
    // An empty result of a partial search says so in its headline; the note would only repeat it.
    const bool inHeadline =
        m_content == Content::empty && m_empty->state() == DuplicatesEmptyView::State::noneAmongExamined;
    // For example, with a message and the list showing, the note appears; with a message and the
    // empty view in noneAmongExamined, it stays hidden.
    m_coverage->setVisible(message.has_value() && !inHeadline);
    // The text is cleared when there is no message, so an old message is not left behind the
    // hidden note.
    m_coverageText->setText(message.value_or(QString()));
}

} // namespace brimvale
