#pragma once

#include <QUuid>
#include <QWidget>
#include <functional>
#include <optional>

class QLabel;
class QPushButton;
class QStackedWidget;

namespace brimvale {

class DuplicateFinderViewModel;
class DuplicateScanningView;
class DuplicatesEmptyView;
class DuplicatesListView;

/// The Duplicates screen: top to bottom, the coverage note (while the model holds one, unless the empty
/// view's headline already says that the search examined only part of the files), the line
/// "Verifying retained copies and deleting…" (while a deletion runs) and the content, which is, in this
/// order of precedence: the scanning view while a duplicate scan runs (even over earlier groups), the
/// empty view while there are no groups, otherwise the list of groups.
///
/// Above the content, once a search has ended, a line names the disk scan the groups come from ("From the
/// scan of <folder>", or, when Disk Space holds a newer scan, "From an earlier scan of <folder> — Scan for
/// Duplicates again" with that action), and says "Hidden items not included" when that scan left them out.
///
/// It holds no state of its own beyond whether a disk scan is loaded and which (`setHasScanResult`,
/// `setCurrentScanID`, kept up to date by the main window, which owns the Disk Space model) and never
/// touches files. The empty view's buttons
/// call `onScan`; the main window starts the scan of the loaded tree there, and also owns the screen's
/// toolbar items, its "Duplicate Files" alert and the review sheet, which outlive a change of tab. The main
/// window disables the whole screen while the model deletes. Main thread only; the model must outlive the
/// screen.
class DuplicatesView : public QWidget
{
    Q_OBJECT

public:
    enum class Content
    {
        scanning,
        empty,
        list,
    };

    DuplicatesView(DuplicateFinderViewModel& model, std::function<void()> onScan, QWidget* parent = nullptr);

    void setHasScanResult(bool hasScanResult);
    bool hasScanResult() const { return m_hasScanResult; }
    /// The identifier of the scan Disk Space holds now; none without one.
    void setCurrentScanID(std::optional<QUuid> id);

    Content content() const { return m_content; }
    DuplicateScanningView& scanningView() const { return *m_scanning; }
    DuplicatesEmptyView& emptyView() const { return *m_empty; }
    /// The list, made when groups are first shown; null before.
    DuplicatesListView* listView() const { return m_list; }
    /// The coverage note and the deletion line, hidden while they have nothing to say.
    QWidget& coverageNote() const { return *m_coverage; }
    QLabel& coverageText() const { return *m_coverageText; }
    QWidget& deletionLine() const { return *m_deleting; }
    /// The line naming the scan the groups come from, hidden before a search has ended.
    QWidget& sourceLine() const { return *m_source; }
    QLabel& sourceText() const { return *m_sourceText; }
    /// "Scan for Duplicates again", shown while the groups come from an earlier scan.
    QPushButton& scanAgainButton() const { return *m_scanAgain; }
    QLabel& hiddenItemsText() const { return *m_hiddenItems; }

private:
    void updateContent();
    void updateProgress();
    void updateCoverage();
    void updateSource();

    DuplicateFinderViewModel& m_model;
    std::function<void()> m_onScan;
    bool m_hasScanResult = false;
    std::optional<QUuid> m_currentScanID;
    Content m_content = Content::empty;
    QWidget* m_coverage = nullptr;               ///< owned by the widget tree
    QLabel* m_coverageText = nullptr;            ///< owned by the widget tree
    QWidget* m_deleting = nullptr;               ///< owned by the widget tree
    QWidget* m_source = nullptr;                 ///< owned by the widget tree
    QLabel* m_sourceText = nullptr;              ///< owned by the widget tree
    QPushButton* m_scanAgain = nullptr;          ///< owned by the widget tree
    QLabel* m_hiddenItems = nullptr;             ///< owned by the widget tree
    QStackedWidget* m_stack = nullptr;           ///< owned by the widget tree
    DuplicateScanningView* m_scanning = nullptr; ///< owned by the widget tree
    DuplicatesEmptyView* m_empty = nullptr;      ///< owned by the widget tree
    DuplicatesListView* m_list = nullptr;        ///< owned by the widget tree
};

} // namespace brimvale
