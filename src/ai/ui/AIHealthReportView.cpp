/*
 * Builds the AI Tool Health report as one column: the clean-up bar, a divider, the layer bar with
 * three checkable segments and a caption, another divider, and an area that holds the one layer
 * widget shown now. A thin busy bar floats over the top edge. selectLayer stores the chosen layer
 * in the user defaults, and showLayer reads it back, restyles the segments, and swaps in a fresh
 * widget from makeLayer only when the layer to show differs. The model's reportChanged and
 * stateChanged signals refresh the segment counts, the live layer, the clean-up buttons and the
 * busy bar. Both handlers return at once while the model holds no report.
 */
#include "ai/ui/AIHealthReportView.h"

#include "ai/ui/AICleanupTopBar.h"
#include "ai/ui/AIHealthOverviewView.h"
#include "ai/ui/AIHealthViewModel.h"
#include "ai/ui/AISessionsView.h"
#include "ai/ui/VibeProjectsView.h"
#include "base/CountText.h"
#include "platform/UserDefaults.h"
#include "widgets/ElidedLabel.h"
#include "widgets/ProminentButton.h"
#include "widgets/TextStyle.h"

#include <QButtonGroup>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace brimvale {
namespace {

// These values are stored in the defaults and in each segment's and each layer's "layer" property,
// and showLayer matches them by exact string comparison.
const QString overviewLayer = QStringLiteral("overview");
const QString sessionsLayer = QStringLiteral("sessions");
const QString projectsLayer = QStringLiteral("projects");
constexpr int pickerWidth = 560;

// A 1 px plain horizontal rule in translucent grey, owned by `parent`.
QFrame* divider(QWidget* parent)
{
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    line->setStyleSheet(QStringLiteral("color: rgba(128, 128, 128, 70);"));
    line->setFixedHeight(1);
    return line;
}

} // namespace

AIHealthReportView::AIHealthReportView(AIHealthViewModel& model, AIHealthScreenActions actions,
                                       UserDefaults& defaults, QWidget* parent)
    : QWidget(parent), m_model(model), m_actions(std::move(actions)), m_defaults(defaults)
{
    setObjectName(QStringLiteral("reportView"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    // The bar's two callbacks only ask the model to show a confirmation. The clean-up itself
    // starts elsewhere, after the user confirms.
    m_cleanupBar = new AICleanupTopBar([this] { m_model.setShowSafeCleanupConfirmation(true); },
                                       [this] { m_model.setShowFullCleanupConfirmation(true); }, this);
    column->addWidget(m_cleanupBar);
    column->addWidget(divider(this));
    column->addWidget(buildLayerBar());
    column->addWidget(divider(this));
    // Holds at most one widget, the current layer; stretch 1 gives it all the spare height of the
    // column.
    m_layerArea = new QVBoxLayout;
    m_layerArea->setContentsMargins(0, 0, 0, 0);
    column->addLayout(m_layerArea, 1);

    // Over the top edge, not above it: the content does not move while a scan refreshes the report.
    m_refreshBar = new QProgressBar(this);
    m_refreshBar->setObjectName(QStringLiteral("refreshBar"));
    // A range of 0 to 0 makes the bar indeterminate. It is not in any layout, so resizeEvent
    // places it.
    m_refreshBar->setRange(0, 0);
    m_refreshBar->setTextVisible(false);
    m_refreshBar->setFixedHeight(4);
    m_refreshBar->hide();

    connect(&m_model, &AIHealthViewModel::reportChanged, this, &AIHealthReportView::reportChanged);
    connect(&m_model, &AIHealthViewModel::stateChanged, this, &AIHealthReportView::stateChanged);
    // The first layer is built from the stored choice, and then the segments get their labels and
    // the bars their state. Without the reportChanged call the segments would stay blank until the
    // model's first signal.
    showLayer();
    reportChanged();
}

QWidget* AIHealthReportView::buildLayerBar()
{
    auto* bar = new QWidget(this);
    bar->setObjectName(QStringLiteral("layerBar"));
    bar->setAutoFillBackground(true);
    bar->setBackgroundRole(QPalette::Window);
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(20, 9, 20, 9);

    auto* picker = new QWidget(bar);
    picker->setObjectName(QStringLiteral("layerPicker"));
    picker->setAccessibleName(tr("AI Health Layer"));
    // 560 px wide, narrower only when the window leaves less.
    picker->setMaximumWidth(pickerWidth);
    picker->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    auto* segmentRow = new QHBoxLayout(picker);
    segmentRow->setContentsMargins(0, 0, 0, 0);
    segmentRow->setSpacing(0);
    m_segments = new QButtonGroup(this);
    m_segments->setExclusive(true);
    // reportChanged labels the segments by index 0, 1, 2, which assumes they are added in this
    // order.
    for (const QString& value : {overviewLayer, sessionsLayer, projectsLayer}) {
        auto* segment = new QPushButton(picker);
        segment->setCheckable(true);
        segment->setProperty("layer", value);
        // Equal thirds whatever their labels and looks ask for: the chosen segment's filled look has other
        // margins than the plain ones, and the segments must not move as the choice changes.
        segment->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
        m_segments->addButton(segment);
        segmentRow->addWidget(segment, 1);
        // `value` is captured by copy, so each segment stores and shows its own layer.
        connect(segment, &QPushButton::clicked, this, [this, value] { selectLayer(value); });
    }
    // With stretch 3 against the 1 of the stretch after it, the picker takes most of the row up to
    // its 560 px cap.
    row->addWidget(picker, 3);
    row->addStretch(1);
    m_caption = new ElidedLabel(tr("Metadata-only \u2022 never auto-cleaned"), bar);
    m_caption->setObjectName(QStringLiteral("layerCaption"));
    m_caption->setFont(textStyleFont(TextStyle::Caption, font()));
    m_caption->setColor(secondaryTextColor(palette()));
    // The caption keeps its room while the overview hides it, so that the picker keeps one width and place
    // on every layer: a click meant for one segment never lands on another.
    QSizePolicy captionPolicy = m_caption->sizePolicy();
    captionPolicy.setRetainSizeWhenHidden(true);
    m_caption->setSizePolicy(captionPolicy);
    row->addWidget(m_caption);
    return bar;
}

QString AIHealthReportView::selectedLayer() const
{
    // The stored string is returned unchecked; only an absent key falls back to "projects".
    return m_defaults.stringValue(QString::fromLatin1(selectedLayerKey)).value_or(projectsLayer);
}

void AIHealthReportView::selectLayer(const QString& layer)
{
    m_defaults.setString(QString::fromLatin1(selectedLayerKey), layer);
    showLayer();
}

QList<QPushButton*> AIHealthReportView::segments() const
{
    QList<QPushButton*> buttons;
    for (QAbstractButton* button : m_segments->buttons())
        buttons << static_cast<QPushButton*>(button);
    return buttons;
}

bool AIHealthReportView::showsCaption() const
{
    return !m_caption->isHidden();
}

bool AIHealthReportView::showsRefreshBar() const
{
    return !m_refreshBar->isHidden();
}

QWidget* AIHealthReportView::makeLayer(const QString& layer)
{
    if (layer == overviewLayer) {
        // Without a report the overview starts empty and gets the report later from reportChanged.
        m_overview = new AIHealthOverviewView(m_actions.reveal, this);
        if (const auto& report = m_model.report())
            m_overview->setReport(*report, m_model.isScanning());
        return m_overview;
    }
    // Without a report the sessions layer starts from an empty analysis and the projects layer
    // from an empty list.
    const auto& report = m_model.report();
    if (layer == sessionsLayer) {
        m_sessions = new AISessionsView(report ? report->sessionAnalysis : AISessionAnalysis(), this);
        m_sessions->setObjectName(QStringLiteral("sessionsLayer"));
        m_sessions->setRevealAction(m_actions.reveal);
        return m_sessions;
    }
    m_projects = new VibeProjectsView(report ? report->vibeProjects : std::vector<VibeProject>(),
                                      m_actions.addProjectFolders, m_actions.archiveProject, this);
    m_projects->setObjectName(QStringLiteral("projectsLayer"));
    // A project card shows its folder only while it is one; a missing folder shows nothing.
    m_projects->setRevealAction([reveal = m_actions.reveal](const std::filesystem::path& folder) {
        // The folder is checked at click time, and an empty reveal function is skipped.
        if (reveal && VibeProjectCard::folderExists(folder))
            reveal(folder);
    });
    return m_projects;
}

void AIHealthReportView::showLayer()
{
    const QString layer = selectedLayer();
    // An unknown stored value checks no segment and shows the projects layer.
    m_segments->setExclusive(false);
    for (QPushButton* segment : segments()) {
        const bool checked = segment->property("layer").toString() == layer;
        segment->setChecked(checked);
        // The checked segment is filled with the accent colour; the others keep the plain look.
        segment->setPalette(QPalette());
        if (checked)
            makeProminent(*segment);
        else
            clearProminent(*segment);
    }
    m_segments->setExclusive(true);
    // This hides the caption only on the overview; its retained size keeps the picker in place.
    m_caption->setVisible(layer != overviewLayer);

    // For example, a stored "archive" matches no segment above, so every segment stays unchecked
    // and "projects" is shown.
    const QString shown = layer == overviewLayer || layer == sessionsLayer ? layer : projectsLayer;
    // Choosing the layer already shown keeps that widget and its state, such as expanded cards or
    // a search.
    if (m_layer && m_layer->property("layer").toString() == shown)
        return;
    if (m_layer) {
        m_layerArea->removeWidget(m_layer);
        // The layer leaves the layout at once so the new one takes its place; deleteLater defers
        // the delete to the event loop.
        m_layer->deleteLater();
    }
    // All typed pointers are cleared so that only the one makeLayer sets for the new layer is
    // non-null.
    m_overview = nullptr;
    m_sessions = nullptr;
    m_projects = nullptr;
    m_layer = makeLayer(shown);
    m_layer->setProperty("layer", shown);
    m_layerArea->addWidget(m_layer);
    // Newly added children stack above earlier ones, so the busy bar is raised again to stay over
    // the new layer.
    m_refreshBar->raise();
}

void AIHealthReportView::reportChanged()
{
    const auto& report = m_model.report();
    if (!report)
        return;
    const auto segments = this->segments();
    // The segment labels are set here and not in buildLayerBar, so each count appears only once
    // there is a report; the numbers are formatted by groupedCount.
    segments[0]->setText(tr("Overview"));
    segments[1]->setText(tr("AI Sessions ") + groupedCount(static_cast<std::int64_t>(
                                                  report->sessionAnalysis.allSessions().size())));
    segments[2]->setText(tr("Vibe Projects ") +
                         groupedCount(static_cast<std::int64_t>(report->vibeProjects.size())));
    // Only the live layer is updated; the pointers of the layers not shown are null.
    if (m_overview)
        m_overview->setReport(*report, m_model.isScanning());
    if (m_sessions)
        m_sessions->setAnalysis(report->sessionAnalysis);
    if (m_projects)
        m_projects->setProjects(report->vibeProjects);
    // The clean-up bar and busy bar follow the new report even when no state signal comes with it.
    stateChanged();
}

void AIHealthReportView::stateChanged()
{
    const auto& report = m_model.report();
    if (!report)
        return;
    // A clean-up waits for the scan and for the other clean-up; an archive run does not block either (the
    // model's busy rule refuses a clean-up confirmed during one).
    const bool idle = !m_model.isScanning() && !m_model.isCleaning() && !m_model.isFullCleaning();
    // Each button is enabled only when the view is idle and its own candidate list is non-empty.
    m_cleanupBar->set(*report, idle && !m_model.safeCandidates().empty(),
                      idle && !m_model.fullCleanupCandidates().empty());
    m_refreshBar->setVisible(m_model.isScanning());
    // The bar is raised each time so it stays above the layer even after the layer area changes.
    m_refreshBar->raise();
    if (m_overview)
        m_overview->setRefreshing(m_model.isScanning());
}

void AIHealthReportView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // Outside any layout the bar spans the full width at the top edge and keeps its fixed 4 px
    // height.
    m_refreshBar->setGeometry(0, 0, width(), m_refreshBar->height());
}

} // namespace brimvale
