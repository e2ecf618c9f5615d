#pragma once

#include "ai/ui/AIHealthOverviewContent.h"

#include <QWidget>
#include <filesystem>
#include <functional>

class QToolButton;

namespace brimvale {

/// One line of a list card of the overview (a Safe Clean candidate, a process, a known data location): a
/// tinted symbol tile, the text column, the figure column and, for a location, a magnifier button
/// ("Show in File Manager") that calls `reveal` with it. Paths stay on one line, shortened in the middle.
/// It draws no background: the list card does. Plain text throughout. Main thread only.
class AIHealthListRow : public QWidget
{
public:
    AIHealthListRow(const aihealthoverview::ListRowContent& content,
                    std::function<void(const std::filesystem::path&)> reveal, QWidget* parent = nullptr);

    /// Null for a row without a location.
    QToolButton* revealButton() const { return m_reveal; }

private:
    QToolButton* m_reveal = nullptr;
};

} // namespace brimvale
