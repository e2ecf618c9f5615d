#pragma once

#include "analyzer/ui/ScanHistoryEntry.h"

#include <QDateTime>
#include <QWidget>

class QLabel;
class QTimer;
class QToolButton;

namespace brimvale {

/// One row of the sidebar's Recent Scans: the folder's name (semibold, with a "Current" badge, when it is
/// the folder of the scan on screen), its size and how long ago it was scanned. While the pointer is over
/// the row, a rescan and a remove button show at its end. A click anywhere else on the row asks for a
/// rescan too. The relative date is read again every minute while the row is shown, and whenever it is shown.
///
/// From the keyboard (the sidebar's arrows bring the focus here) the row shows its two buttons and a ring:
/// Return and Space ask for a rescan, Delete for the removal, and the Menu key or Shift+F10 opens a menu of
/// both. The whole path is the row's tooltip. Main thread only.
class ScanHistoryRow : public QWidget
{
    Q_OBJECT

public:
    ScanHistoryRow(ScanHistoryEntry entry, bool isCurrent, QWidget* parent = nullptr);

    const ScanHistoryEntry& entry() const { return m_entry; }
    bool isCurrent() const { return m_isCurrent; }
    bool isHovered() const { return m_isHovered; }

    QToolButton* rescanButton() const { return m_rescan; }
    QToolButton* removeButton() const { return m_remove; }
    /// The size and the relative date, as shown.
    QString detailText() const;
    /// Writes the relative date again, as seen from `now`.
    void refreshDate(const QDateTime& now = QDateTime::currentDateTimeUtc());
    /// The timer that refreshes the date: running, every minute, exactly while the row is shown.
    const QTimer& dateTimer() const { return *m_dateTimer; }

Q_SIGNALS:
    void rescanRequested();
    void removeRequested();

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    void showMenu(const QPoint& globalPosition);
    void updateButtons();
    void setHovered(bool hovered);

    ScanHistoryEntry m_entry;
    bool m_isCurrent;
    bool m_isHovered = false;
    bool m_keyboardFocus = false;
    QLabel* m_size = nullptr;        ///< owned by the widget tree
    QLabel* m_date = nullptr;        ///< owned by the widget tree
    QToolButton* m_rescan = nullptr; ///< owned by the widget tree
    QToolButton* m_remove = nullptr; ///< owned by the widget tree
    QTimer* m_dateTimer = nullptr;   ///< a child of the row
};

} // namespace brimvale
