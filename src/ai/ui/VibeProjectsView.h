#pragma once

#include "ai/model/VibeProject.h"
#include "ai/ui/VibeProjectCard.h"

#include <QWidget>
#include <array>
#include <functional>
#include <vector>

class QLineEdit;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

namespace brimvale {

class MetricCard;
class VibeProjectsEmptyView;

/// The projects layer of the AI Tool Health report: four summary tiles over all projects, the privacy
/// notice, the "Detected Projects" header with the search field and "Add Folder", and one card per project
/// that matches the search (in the order given, never re-sorted), or the empty view.
///
/// The search text is the layer's only state: a new list of projects keeps it; leaving the layer means
/// deleting this widget, and a new one starts with an empty search. Adding folders and archiving are the
/// host's actions. Main thread.
class VibeProjectsView : public QWidget
{
public:
    using ArchiveAction = std::function<void(const VibeProject&)>;

    VibeProjectsView(std::vector<VibeProject> projects, std::function<void()> onAddProjectFolders,
                     ArchiveAction onArchiveProject, QWidget* parent = nullptr);

    /// Shows `projects` in place of the list shown; the search stays.
    void setProjects(std::vector<VibeProject> projects);
    /// What the cards' folder buttons call; the file manager by default.
    void setRevealAction(VibeProjectCard::RevealAction reveal);

    // What is shown, for the screen's tests.
    QLineEdit* searchField() const { return m_search; }
    QPushButton* addFolderButton() const { return m_addFolder; }
    const std::array<MetricCard*, 4>& summaryTiles() const { return m_tiles; }
    /// Every card, shown or filtered out, in project order.
    const std::vector<VibeProjectCard*>& cards() const { return m_cards; }
    /// The cards the search leaves, in order.
    std::vector<VibeProjectCard*> shownCards() const;
    VibeProjectsEmptyView* emptyView() const { return m_emptyView; }
    bool showsEmptyView() const;
    QScrollArea* scrollArea() const { return m_scroll; }

private:
    QWidget* makeHeader(QWidget* parent);
    void rebuildCards();
    void applySearch();

    std::vector<VibeProject> m_projects;
    std::function<void()> m_onAddProjectFolders;
    ArchiveAction m_onArchiveProject;
    VibeProjectCard::RevealAction m_reveal;
    QScrollArea* m_scroll = nullptr;
    std::array<MetricCard*, 4> m_tiles{};
    QLineEdit* m_search = nullptr;
    QPushButton* m_addFolder = nullptr;
    QWidget* m_cardArea = nullptr;
    QVBoxLayout* m_cardLayout = nullptr;
    std::vector<VibeProjectCard*> m_cards; ///< owned by the card area
    VibeProjectsEmptyView* m_emptyView = nullptr;
};

} // namespace brimvale
