#pragma once

#include "ai/model/AIHealthFinding.h"

#include <QColor>
#include <QWidget>
#include <filesystem>
#include <functional>

class QPushButton;

namespace brimvale {

/// One finding as a card: its severity symbol, title and category badge in the severity's tint, the
/// evidence, the recommendation beside a light bulb and, when the finding names a file or folder, the link
/// "Show Evidence in File Manager", which calls `reveal` with it. A stripe of the tint runs down the
/// leading edge. Every text is plain text. Main thread only.
class AIHealthFindingRow : public QWidget
{
public:
    AIHealthFindingRow(const AIHealthFinding& finding,
                       std::function<void(const std::filesystem::path&)> reveal, QWidget* parent = nullptr);

    const QColor& tint() const { return m_tint; }
    /// The evidence link; null when the finding names no file or folder.
    QPushButton* revealButton() const { return m_reveal; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor m_tint;
    QPushButton* m_reveal = nullptr;
};

} // namespace brimvale
