#pragma once

#include "ai/ui/AIHealthScreenActions.h"

#include <QString>
#include <QWidget>

class QButtonGroup;
class QLabel;
class QProgressBar;
class QPushButton;
class QVBoxLayout;

namespace brimvale {

class AICleanupTopBar;
class AIHealthOverviewView;
class AISessionsView;
class AIHealthViewModel;
class ElidedLabel;
class UserDefaults;
class VibeProjectsView;

/// The AI Tool Health report: the clean-up bar, the layer picker ("Overview", "AI Sessions N", "Vibe
/// Projects N") with its caption, and the chosen layer below; a thin busy bar lies over the top edge while
/// a new scan runs over the report. The chosen layer is the preference "selectedAIHealthLayer" ("projects"
/// when absent; any value other than "overview" and "sessions" shows the projects layer with no segment
/// checked). A layer is made anew each time it is chosen, so what it holds (expanded cards, a search) lasts
/// only while it stays chosen; it follows new reports itself.
///
/// Shown only while the model holds a report. Main thread only; the model and the defaults must outlive
/// the view.
class AIHealthReportView : public QWidget
{
    Q_OBJECT

public:
    /// The preference key of the chosen layer. Stable: it must not change.
    static constexpr auto selectedLayerKey = "selectedAIHealthLayer";

    AIHealthReportView(AIHealthViewModel& model, AIHealthScreenActions actions, UserDefaults& defaults,
                       QWidget* parent = nullptr);

    /// The stored layer value as it is ("projects" when absent).
    QString selectedLayer() const;
    /// Stores `layer` and shows it.
    void selectLayer(const QString& layer);

    // The parts, for tests.
    AICleanupTopBar& cleanupBar() const { return *m_cleanupBar; }
    /// The segments in order: overview, sessions, projects.
    QList<QPushButton*> segments() const;
    /// The layer shown now.
    QWidget* currentLayer() const { return m_layer; }
    /// Null unless the overview is shown.
    AIHealthOverviewView* overview() const { return m_overview; }
    /// Null unless the sessions layer is shown.
    AISessionsView* sessionsView() const { return m_sessions; }
    /// Null unless the projects layer is shown.
    VibeProjectsView* projectsView() const { return m_projects; }
    bool showsCaption() const;
    bool showsRefreshBar() const;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    QWidget* buildLayerBar();
    /// The widget of `layer`; the sessions and projects layers take the model and the actions.
    QWidget* makeLayer(const QString& layer);
    void showLayer();
    void reportChanged();
    void stateChanged();

    AIHealthViewModel& m_model; ///< not owned
    AIHealthScreenActions m_actions;
    UserDefaults& m_defaults; ///< not owned
    AICleanupTopBar* m_cleanupBar;
    QButtonGroup* m_segments;
    ElidedLabel* m_caption;
    QVBoxLayout* m_layerArea;
    QWidget* m_layer = nullptr;                 ///< owned by the widget tree
    AIHealthOverviewView* m_overview = nullptr; ///< the current layer when it is the overview
    AISessionsView* m_sessions = nullptr;       ///< the current layer when it is the sessions layer
    VibeProjectsView* m_projects = nullptr;     ///< the current layer when it is the projects layer
    QProgressBar* m_refreshBar;
};

} // namespace brimvale
