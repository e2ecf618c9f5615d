#pragma once

#include "platform/InotifyWatchBudget.h"
#include "scan/ScanResult.h"

#include <QWidget>

class QLabel;
class QToolButton;
class QFrame;

namespace brimvale {

class DiskScannerViewModel;
class ElidedLabel;

/// The bar under a scan result: what was scanned, how much, how much of the disk is used, how long it took
/// (while a refresh runs: how far it got; for a scan read back from the saved index, when it was made),
/// which entries could not be read, and how many folders live updates cover when the watch budget did not
/// stretch to all of them. Rebuilt from the result and the model's scope, notice and watch coverage whenever
/// they change. Main thread only.
class StatusBar : public QWidget
{
    Q_OBJECT

public:
    /// The menu lists at most this many unreadable entries; the rest are counted in one last line.
    static constexpr int maximumListedErrors = 30;

    explicit StatusBar(DiskScannerViewModel* viewModel, QWidget* parent = nullptr);

    /// Shows `result` (the one the screen draws).
    void setResult(const ScanResult& result);

    /// "Scanned in 12.4s": one decimal and a full stop whatever the locale.
    static QString durationText(double seconds);
    /// What the bar says of a scan read back from its saved index, which took no time to scan here: "Saved
    /// scan of " and when it was made, in the locale's short form; "Saved scan" when the index holds no date.
    static QString savedScanText(const QDateTime& scanDate);
    /// The used space of a disk, shown only when capacity and available are both known: the result's used
    /// figure, else capacity minus available; never below zero.
    static std::optional<std::int64_t> usedSpace(const ScanResult& result);
    /// The lines of the unreadable-entries menu: the first 30 as "path: description", then
    /// "Additional errors: N" for the rest. The menu shows each line shortened to fit the screen (the path
    /// in its middle) and whole in its tooltip.
    static QStringList errorMenuLines(const ScanResult& result);
    /// "Live updates cover N of M folders", numbers grouped as the locale groups them.
    static QString liveCoverageText(std::size_t watched, std::size_t total);
    /// Why the rest is not watched, how to raise the limit that binds (`limit`: the user namespace's own, or
    /// else the system's) and how to bring the rest up to date.
    static QString liveCoverageExplanation(std::optional<InotifyWatchBudget::LimitSource> limit);
    /// What leaving hidden items out means and the Settings option that brings them in.
    static QString hiddenItemsExplanation();

    QLabel* countLabel() const { return m_count; }
    QLabel* sizeLabel() const { return m_size; }
    QLabel* diskUsedLabel() const { return m_diskUsed; }
    QLabel* durationLabel() const { return m_duration; }
    QToolButton* errorsButton() const { return m_errors; }
    QWidget* startupDiskLabel() const { return m_startupDisk; }
    /// Shown only while the change tracker watches part of the scanned folders; Space or a click shows
    /// its explanation.
    QToolButton* liveCoverageButton() const { return m_liveCoverage; }
    /// "Hidden items not included", shown while the result was scanned without them.
    QLabel* hiddenItemsLabel() const { return m_hiddenItems; }
    /// The model's saved-index notice, shown in the bar while the tree on screen has no saved index (once
    /// the user forgot it); otherwise it is the tooltip of the counts.
    ElidedLabel* savedIndexNoticeLabel() const { return m_savedIndexNotice; }

private:
    void update();

    DiskScannerViewModel* m_viewModel;  // not owned; outlives the bar
    std::optional<ScanResult> m_result; // without its tree
    QWidget* m_startupDisk;
    QFrame* m_startupDivider;
    QLabel* m_count;
    QFrame* m_hiddenItemsDivider;
    QLabel* m_hiddenItems;
    QFrame* m_savedIndexNoticeDivider;
    ElidedLabel* m_savedIndexNotice;
    QLabel* m_size;
    QWidget* m_diskUsedSpace;
    QLabel* m_diskUsed;
    QLabel* m_duration;
    QFrame* m_errorsDivider;
    QToolButton* m_errors;
    QFrame* m_liveCoverageDivider;
    QToolButton* m_liveCoverage;
};

} // namespace brimvale
