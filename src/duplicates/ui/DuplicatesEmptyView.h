#pragma once

#include <QWidget>

class QLabel;
class QPushButton;

namespace brimvale {

/// What the Duplicates screen shows when there are no groups: one of three states, centred.
///
/// - no duplicates (a duplicate scan has finished): green "checkmark.circle", "No Duplicates Found" and
///   "Scan Again";
/// - ready (a disk scan is loaded): "Find Duplicate Files" and "Scan for Duplicates";
/// - nothing loaded: "Find Duplicate Files", a pointer to the Disk Space tab and no button.
///
/// Both buttons emit `scanRequested`; the screen decides whether a scan can start. Main thread only.
class DuplicatesEmptyView : public QWidget
{
    Q_OBJECT

public:
    enum class State
    {
        noDuplicates,
        ready,
        nothingLoaded,
    };

    explicit DuplicatesEmptyView(QWidget* parent = nullptr);

    /// A finished duplicate scan wins over a loaded disk scan.
    static State stateFor(bool hasScannedForDuplicates, bool hasScanResult);

    void setFlags(bool hasScanResult, bool hasScannedForDuplicates);
    State state() const { return m_state; }

    QLabel* titleLabel() const { return m_title; }
    QLabel* messageLabel() const { return m_message; }
    /// The button shown, or null in the nothing-loaded state.
    QPushButton* button() const;

Q_SIGNALS:
    void scanRequested();

protected:
    void changeEvent(QEvent* event) override;

private:
    void applyState();

    State m_state = State::nothingLoaded;
    QLabel* m_symbol = nullptr;         ///< owned by the widget tree
    QLabel* m_title = nullptr;          ///< owned by the widget tree
    QLabel* m_message = nullptr;        ///< owned by the widget tree
    QPushButton* m_scanAgain = nullptr; ///< owned by the widget tree
    QPushButton* m_scan = nullptr;      ///< owned by the widget tree
};

} // namespace brimvale
