#pragma once

#include "ai/model/AISessionAnalysis.h"
#include "ai/ui/AISessionRowList.h"

#include <QSet>
#include <QString>
#include <QWidget>
#include <array>
#include <vector>

class QLabel;
class QScrollArea;
class QVBoxLayout;

namespace brimvale {

class AISessionProjectCard;
class MetricCard;

/// The sessions layer of the AI Tool Health report: a header (with the number of oversized sessions), the
/// four session tiles, the privacy note, and one expandable card per project in the order the analysis
/// gives, then one card for the sessions without a project; an empty panel instead of the cards when there
/// is no session at all.
///
/// The layer keeps which cards are expanded, by project: a new analysis keeps a card expanded while its
/// project is still there, and a project shown for the first time starts collapsed. Leaving the layer
/// means deleting this widget; a new one starts with every card collapsed. It starts no work: its only
/// actions are expanding cards and showing folders and session files in the file manager. Main thread.
class AISessionsView : public QWidget
{
public:
    explicit AISessionsView(const AISessionAnalysis& analysis, QWidget* parent = nullptr);

    /// Shows `analysis` in place of the one shown, keeping the scroll position and the expanded cards.
    void setAnalysis(const AISessionAnalysis& analysis);
    /// What the reveal buttons call; the file manager by default.
    void setRevealAction(AISessionRowList::RevealAction reveal);

    // What is shown, for the screen's tests.
    const std::vector<AISessionProjectCard*>& projectCards() const { return m_cards; }
    /// The text of the "N oversized" badge; empty while the badge is hidden.
    QString oversizedText() const;
    const std::array<MetricCard*, 4>& metricTiles() const { return m_tiles; }
    bool showsEmptyPanel() const;
    bool showsSectionHeader() const;
    QScrollArea* scrollArea() const { return m_scroll; }

private:
    QWidget* makeHeader(QWidget* parent);
    QWidget* makeEmptyPanel(QWidget* parent);
    void rebuildCards(const AISessionAnalysis& analysis);
    void addCard(AISessionProjectSummary project);

    AISessionRowList::RevealAction m_reveal;
    QSet<QString> m_expandedIDs;
    QScrollArea* m_scroll = nullptr;
    QWidget* m_oversizedBadge = nullptr;
    QLabel* m_oversized = nullptr;
    std::array<MetricCard*, 4> m_tiles{};
    QWidget* m_emptyPanel = nullptr;
    QWidget* m_sectionHeader = nullptr;
    QWidget* m_cardArea = nullptr;
    QVBoxLayout* m_cardLayout = nullptr;
    std::vector<AISessionProjectCard*> m_cards; ///< owned by the card area
};

} // namespace brimvale
