#pragma once

#include "ai/model/AISessionRecord.h"
#include "ai/ui/AISessionRow.h"

#include <QWidget>
#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

namespace brimvale {

/// The session rows of one expanded project card, in the order given, with a divider (indented past the
/// symbol) between neighbours. Painted: a row's texts are made the first time the row is painted, so a
/// project with thousands of sessions costs only the rows on screen. Each row ends in a magnifying-glass
/// button that hands the session's file to `reveal`. Main thread.
class AISessionRowList : public QWidget
{
public:
    using RevealAction = std::function<void(const std::filesystem::path&)>;

    AISessionRowList(std::vector<AISessionRecord> sessions, RevealAction reveal, QWidget* parent = nullptr);

    int rowCount() const { return static_cast<int>(m_sessions.size()); }
    /// How many rows have been made so far (painted at least once).
    int builtRowCount() const { return m_builtRows; }
    /// The row at `index`, made now if it was not yet.
    const AISessionRow& row(int index) const;
    /// The rectangle of row `index`, and of its reveal button, in this widget.
    QRect rowRect(int index) const;
    QRect revealButtonRect(int index) const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    bool event(QEvent* event) override;

private:
    int rowHeight() const;
    /// The row whose reveal button lies under `point`; -1 for none.
    int buttonAt(const QPoint& point) const;
    void paintRow(QPainter& painter, int index, const QRect& area) const;

    std::vector<AISessionRecord> m_sessions;
    mutable std::vector<std::optional<AISessionRow>> m_rows;
    mutable int m_builtRows = 0;
    RevealAction m_reveal;
    int m_hoveredButton = -1;
    int m_pressedButton = -1;
};

} // namespace brimvale
