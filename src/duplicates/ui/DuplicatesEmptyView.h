#pragma once

#include "duplicates/ui/DuplicateFinderViewModel.h"

#include <QWidget>
#include <optional>

class QLabel;
class QPushButton;

namespace brimvale {

/// What the Duplicates screen shows when there are no groups: one of four states, centred.
///
/// - no duplicates (a duplicate scan has finished and looked at every file): green "checkmark.circle", "No
///   Duplicates Found" and "Scan Again";
/// - none among those examined (a duplicate scan has finished, but the disk scan folded files into summary
///   rows, which are never compared): no all-clear, but a headline that says how many files were examined
///   of how many, a line on how to include the rest, and "Scan Again";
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
        noneAmongExamined,
        ready,
        nothingLoaded,
    };
    using Coverage = DuplicateFinderViewModel::Coverage;

    explicit DuplicatesEmptyView(QWidget* parent = nullptr);

    /// A finished duplicate scan wins over a loaded disk scan; it found nothing among part of the files
    /// only when `coverage` says the search could not look at them all.
    static State stateFor(bool hasScannedForDuplicates, bool hasScanResult,
                          const std::optional<Coverage>& coverage = std::nullopt);

    void setFlags(bool hasScanResult, bool hasScannedForDuplicates);
    /// The duplicate model's coverage of the finished (or running) search.
    void setCoverage(const std::optional<Coverage>& coverage);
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
    bool m_hasScanResult = false;
    bool m_hasScanned = false;
    std::optional<Coverage> m_coverage;
    QLabel* m_symbol = nullptr;         ///< owned by the widget tree
    QLabel* m_title = nullptr;          ///< owned by the widget tree
    QLabel* m_message = nullptr;        ///< owned by the widget tree
    QPushButton* m_scanAgain = nullptr; ///< owned by the widget tree
    QPushButton* m_scan = nullptr;      ///< owned by the widget tree
};

} // namespace brimvale
