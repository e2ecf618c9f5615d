#pragma once

#include "ai/model/AIHealthReport.h"

#include <QStringList>
#include <QWidget>
#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

class QVBoxLayout;

namespace brimvale {

class AIHealthStatusHeader;
class MetricCard;

/// The overview layer of the AI Tool Health report, in a vertical scroll view: the status header, the
/// seven metric cards in an adaptive grid (165 to 240 px columns), the detected tools, the privacy notice,
/// the Safe Clean candidates, the findings, the processes, the known AI tool data and the footer. Every
/// figure is computed when a report arrives, never while painting. Its only actions are the reveal
/// buttons, which call `reveal`. Main thread only.
class AIHealthOverviewView : public QWidget
{
public:
    using Revealer = std::function<void(const std::filesystem::path&)>;

    explicit AIHealthOverviewView(Revealer reveal, QWidget* parent = nullptr);

    /// Rebuilds the layer for `report`.
    void setReport(const AIHealthReport& report, bool isRefreshing);
    /// Shows or hides the header's refresh line without rebuilding.
    void setRefreshing(bool isRefreshing);

    // For tests.
    AIHealthStatusHeader& statusHeader() const { return *m_header; }
    const std::vector<MetricCard*>& metricCards() const { return m_cards; }
    /// The titles of the section headers, top to bottom.
    QStringList sectionTitles() const;

private:
    Revealer m_reveal;
    QWidget* m_content = nullptr;  ///< owned by the scroll area
    QVBoxLayout* m_rows = nullptr; ///< the content's layout
    AIHealthStatusHeader* m_header = nullptr;
    std::vector<MetricCard*> m_cards;
    std::optional<AIHealthReport> m_report;
};

} // namespace brimvale
