/*
 * Builds the overview layer's widgets inside a scrolling page and rebuilds them for each report.
 * The constructor only creates the page and keeps its content widget and column. setReport empties
 * that column, then adds the header, metric grid, optional sections and footer, taking their
 * content from the aihealthoverview functions. It keeps a copy of the report, the header and the
 * metric cards for setRefreshing and the test accessors. Every list and finding row gets m_reveal,
 * so its reveal button reaches the owner's callback.
 */
#include "ai/ui/AIHealthOverviewView.h"

#include "ai/ui/AIHealthFindingRow.h"
#include "ai/ui/AIHealthListCard.h"
#include "ai/ui/AIHealthListRow.h"
#include "ai/ui/AIHealthOverviewContent.h"
#include "ai/ui/AIHealthStatusHeader.h"
#include "ai/ui/ReportSectionHeader.h"
#include "ai/ui/ToolPresenceChip.h"
#include "widgets/AdaptiveGridLayout.h"
#include "widgets/MetricCard.h"
#include "widgets/PrivacyNotice.h"
#include "widgets/ScrollingPage.h"
#include "widgets/SymbolImage.h"
#include "widgets/TextStyle.h"

#include <QLabel>
#include <QLocale>
#include <QScrollArea>
#include <QVBoxLayout>
#include <algorithm>

namespace brimvale {
namespace {

/// The overview's metric cards: at least 104 px tall, the value shrinking to 80 %, the title secondary.
constexpr MetricCard::Style metricStyle{104, 10, 0.8, false};

/// The text of the empty known-data card, on the same card as a list.
QWidget* emptyKnownDataCard(QWidget* parent)
{
    auto* label = new QLabel(QObject::tr("No known AI coding tool data locations were found."));
    // Plain text keeps the message from being read as rich text, and the grey comes from the
    // parent's palette.
    label->setTextFormat(Qt::PlainText);
    label->setContentsMargins(8, 8, 8, 8);
    setTextColor(*label, secondaryTextColor(parent->palette()));
    return new AIHealthListCard({label}, parent);
}

} // namespace

AIHealthOverviewView::AIHealthOverviewView(Revealer reveal, QWidget* parent)
    : QWidget(parent), m_reveal(std::move(reveal))
{
    setObjectName(QStringLiteral("overviewLayer"));
    const ScrollingPage page = makeScrollingPage(this, 20, 20);
    page.scroll->setObjectName(QStringLiteral("overviewScroll"));
    m_content = page.content;
    m_rows = page.column;
}

void AIHealthOverviewView::setRefreshing(bool isRefreshing)
{
    // Does nothing before the first setReport, because neither a header nor a report exists yet.
    if (m_header && m_report)
        m_header->set(*m_report, isRefreshing);
}

QStringList AIHealthOverviewView::sectionTitles() const
{
    QStringList titles;
    // Only the content's direct children are searched, which are the section headers added to the
    // column. A header without a label named "sectionTitle" is skipped.
    for (auto* header : m_content->findChildren<ReportSectionHeader*>(Qt::FindDirectChildrenOnly)) {
        if (auto* title = header->findChild<QLabel*>(QStringLiteral("sectionTitle")))
            titles << title->text();
    }
    return titles;
}

void AIHealthOverviewView::setReport(const AIHealthReport& report, bool isRefreshing)
{
    // The copy lets setRefreshing redraw the header later without a new report.
    m_report = report;
    // The rows are rebuilt for every report; the layer is small (a few dozen rows at most).
    while (QLayoutItem* item = m_rows->takeAt(0)) {
        // Each widget is deleted together with its layout item. The old header goes too, and
        // m_header is reassigned below.
        delete item->widget();
        delete item;
    }
    // The cards it pointed to were just deleted, so their pointers must not outlive this point.
    m_cards.clear();
    QWidget* content = m_content;
    // The default locale groups digits in the artifact rows and formats the footer's date.
    const QLocale locale;

    m_header = new AIHealthStatusHeader(content);
    m_header->set(report, isRefreshing);
    m_rows->addWidget(m_header);

    auto* metricGrid = new QWidget(content);
    metricGrid->setObjectName(QStringLiteral("metricGrid"));
    // Columns are 165 to 240 px wide, as the metric grid needs; the cards are filled in the order
    // overviewCards returns them.
    auto* metricLayout = new AdaptiveGridLayout(165, 240, 12, metricGrid);
    for (const auto& card : aihealthoverview::overviewCards(report)) {
        auto* widget = new MetricCard(metricStyle, &symbolimage::cachedPixmap, metricGrid);
        widget->set(card.title, card.value, card.detail, card.icon, card.tint);
        metricLayout->addWidget(widget);
        m_cards.push_back(widget);
    }
    m_rows->addWidget(metricGrid);

    const auto tools = aihealthoverview::sortedDetectedTools(report);
    // The whole tools section, header included, is left out when no tool was detected.
    if (!tools.empty()) {
        m_rows->addWidget(new ReportSectionHeader(tr("Detected AI & Vibe Coding Tools"),
                                                  aihealthoverview::detectedToolsSubtitle(tools.size()),
                                                  QStringLiteral("square.grid.2x2"), content));
        auto* chips = new QWidget(content);
        chips->setObjectName(QStringLiteral("toolChips"));
        // Where a tool runs, its chip's status ("Running — cleanup locked") is never cut: the columns are
        // at least as wide as it needs.
        const bool anyRunning = std::any_of(tools.begin(), tools.end(), [&](AIToolKind tool) {
            return aihealthoverview::isToolActive(report, tool);
        });
        const int minimumColumn =
            anyRunning ? std::max(145, ToolPresenceChip::wholeStatusWidth(font())) : 145;
        auto* chipLayout = new AdaptiveGridLayout(minimumColumn, 0, 10, chips);
        for (const AIToolKind tool : tools)
            chipLayout->addWidget(
                new ToolPresenceChip(tool, aihealthoverview::isToolActive(report, tool), chips));
        m_rows->addWidget(chips);
    }

    m_rows->addWidget(new PrivacyNotice(
        QStringLiteral("hand.raised.fill"), tr("Privacy-preserving inspection"),
        tr("Only file metadata, allowlisted session headers and indexes, and process names, command lines "
           "and "
           "resource totals are inspected. Command lines only tell which tool a process belongs to and are "
           "never kept or shown. Prompt bodies, responses, attachments and configuration values are "
           "ignored."),
        content));

    // The Safe Cleanup section appears only when there are candidates.
    if (!report.cleanupCandidates.empty()) {
        m_rows->addWidget(new ReportSectionHeader(
            tr("Safe Cleanup Details"), tr("Caches and logs only \u2014 active tools stay protected"),
            QStringLiteral("sparkles"), content));
        QList<QWidget*> rows;
        for (const auto& candidate : report.cleanupCandidates)
            rows << new AIHealthListRow(aihealthoverview::safeCleanupCandidateRow(candidate), m_reveal);
        m_rows->addWidget(new AIHealthListCard(rows, content));
    }

    // The Findings header is always shown, even when the findings column stays empty.
    m_rows->addWidget(new ReportSectionHeader(tr("Findings"), aihealthoverview::findingsSubtitle(report),
                                              QStringLiteral("exclamationmark.shield"), content));
    auto* findings = new QWidget(content);
    findings->setObjectName(QStringLiteral("findings"));
    auto* findingRows = new QVBoxLayout(findings);
    findingRows->setContentsMargins(0, 0, 0, 0);
    findingRows->setSpacing(10);
    for (const auto& finding : report.findings)
        findingRows->addWidget(new AIHealthFindingRow(finding, m_reveal, findings));
    m_rows->addWidget(findings);

    // The processes section appears only when at least one process was sampled.
    if (!report.processes.empty()) {
        m_rows->addWidget(new ReportSectionHeader(tr("Active AI Coding Tool Processes"),
                                                  tr("Resource use sampled at scan time"),
                                                  QStringLiteral("cpu"), content));
        QList<QWidget*> rows;
        for (const auto& process : report.processes)
            rows << new AIHealthListRow(aihealthoverview::processRow(process), m_reveal);
        m_rows->addWidget(new AIHealthListCard(rows, content));
    }

    m_rows->addWidget(new ReportSectionHeader(
        tr("Known AI Tool Data"), tr("Configuration is inventoried but never marked safe to delete"),
        QStringLiteral("folder.badge.gearshape"), content));
    // The known-data section always appears; with no artifacts, a single explanatory card stands
    // in for the list.
    if (report.artifacts.empty()) {
        m_rows->addWidget(emptyKnownDataCard(content));
    } else {
        QList<QWidget*> rows;
        for (const auto& artifact : report.artifacts)
            rows << new AIHealthListRow(aihealthoverview::artifactRow(artifact, locale), m_reveal);
        m_rows->addWidget(new AIHealthListCard(rows, content));
    }

    auto* footer = new QLabel(aihealthoverview::footerText(report, locale), content);
    footer->setObjectName(QStringLiteral("footer"));
    footer->setTextFormat(Qt::PlainText);
    footer->setAlignment(Qt::AlignCenter);
    footer->setFont(textStyleFont(TextStyle::Caption, font()));
    footer->setContentsMargins(0, 4, 0, 0);
    setTextColor(*footer, secondaryTextColor(palette()));
    m_rows->addWidget(footer);
    // The stretch keeps the rows packed at the top when the content is shorter than the viewport.
    m_rows->addStretch(1);
}

} // namespace brimvale
