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
/// button that hands the session's file to `reveal`.
///
/// From the keyboard the list is one focus stop with a current row, ringed while it has the focus: Up and
/// Down (Home, End) move it, Return and Space reveal its session file, and the Menu key or Shift+F10 opens
/// a menu with the same action. Screen readers get the current row's title, tool and details as the list's
/// name and description. Main thread.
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
    /// The row the keyboard acts on; -1 before the list had the focus.
    int currentRow() const { return m_current; }
    void setCurrentRow(int index);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    bool event(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    void revealRow(int index) const;
    void showRowMenu(int index, const QPoint& globalPosition);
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
    int m_current = -1;
};

} // namespace brimvale
