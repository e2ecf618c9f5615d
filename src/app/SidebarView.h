#pragma once

#include "analyzer/ui/ScanHistoryEntry.h"
#include "scan/ScanResult.h"

#include <QWidget>
#include <optional>
#include <vector>

class QAbstractButton;
class QLabel;
class QPushButton;
class QVBoxLayout;

namespace brimvale {

class ScanHistoryManager;
class ScanHistoryRow;

/// The left column of the main window, in up to four sections:
///  - "Analysis": the seven tabs (Disk Space, Duplicates, System Cleanup, AI Tool Health, Live Disk Watch,
///    Cleanup History, Verify Archive, numbered 0 to 6); choosing one emits `selectedTabChanged`;
///  - "Current Scan", while there is a scan result: the root's name, total size and file count;
///  - "Largest Folders", while there is a scan result: the five largest folders directly below the scan's
///    root (not the folder on screen) with their share of the root; choosing one switches to Disk Space
///    and asks to navigate into it;
///  - "Recent Scans", while the history holds an entry: one row per entry, with "Clear" from two entries
///    on. Removing an entry and "Clear" change and save the history at once, without confirmation.
///
/// It shows the scan result it is given and the history manager's list, and redraws when either changes.
///
/// For Tab the whole sidebar is one stop: the selected tab. Up and Down (Home, End) move through its rows,
/// the tabs, the largest folders, "Clear" and the recent scans, in that order; on the tabs the selection
/// follows. Return or Space chooses a row. Main thread only; `historyManager` must outlive the view.
class SidebarView : public QWidget
{
    Q_OBJECT

public:
    static constexpr int tabCount = 7;
    static constexpr int largestFolderLimit = 5;

    explicit SidebarView(ScanHistoryManager& historyManager, QWidget* parent = nullptr);

    /// The tab shown as selected; a value outside 0 to 6 selects no row.
    int selectedTab() const { return m_selectedTab; }
    /// Selects a tab without emitting `selectedTabChanged` (the main view's own changes).
    void setSelectedTab(int tab);

    /// The disk model's result; nothing hides the two scan sections.
    void setScanResult(const std::optional<ScanResult>& result);

    /// The title and the system symbol of tab `tab` (0 to 6).
    static QString tabTitle(int tab);
    static QString tabSymbol(int tab);
    /// The fill of the selected tab on a sidebar of `palette` (its window colour is the sidebar's): the
    /// accent, under which the highlighted-text title reads by 4.5:1, standing out from the sidebar by 3:1
    /// where the two allow it.
    static QColor selectedRowFill(const QPalette& palette);
    /// The colour of the rows' symbols (a tab's, a largest folder's): the accent, standing out from the
    /// sidebar by 3:1, also on a row under the pointer.
    static QColor symbolColor(const QPalette& palette);

    /// The root's directories (aggregates never count), largest first, equal sizes in the root's order, at
    /// most five.
    static std::vector<FileNodePtr> largestFolders(const ScanResult& result);
    /// "12.5%": `size` as a share of `rootSize` with one decimal; "0%" when the root is smaller than 1.
    static QString shareText(std::int64_t size, std::int64_t rootSize);
    /// The name shown for a scanned root: its last path component, "/" for the whole disk.
    static QString rootDisplayName(const std::filesystem::path& rootPath);

    // The parts, for tests and accessibility.
    QAbstractButton* tabRow(int tab) const { return m_tabRows.at(static_cast<std::size_t>(tab)); }
    /// The titles of the sections shown, in order.
    QStringList sectionTitles() const;
    /// The three lines of the Current Scan section; empty without a result.
    QStringList currentScanLines() const;
    const std::vector<QAbstractButton*>& largestFolderRows() const { return m_folderRows; }
    const std::vector<ScanHistoryRow*>& historyRows() const { return m_historyRows; }
    /// "Clear", while shown; null otherwise.
    QPushButton* clearButton() const { return m_clearButton; }
    /// The rows the arrows move through, in order.
    std::vector<QWidget*> navigationRows() const;

Q_SIGNALS:
    /// The user chose a tab (a tab row, or Disk Space through a largest folder).
    void selectedTabChanged(int tab);
    /// A largest folder was chosen; emitted after the switch to Disk Space.
    void navigateIntoRequested(brimvale::FileNodePtr folder);
    /// A recent scan's rescan was asked for.
    void rescanRequested(const brimvale::ScanHistoryEntry& entry);

protected:
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void chooseTab(int tab);
    void focusRow(int position);
    void rebuildScanSections();
    void rebuildHistorySection();
    QLabel* sectionHeader(const QString& title) const;

    ScanHistoryManager& m_historyManager;
    int m_selectedTab = 0;
    std::optional<ScanResult> m_result;

    std::vector<QAbstractButton*> m_tabRows; ///< owned by the widget tree
    QWidget* m_scanSections = nullptr;       ///< owned by the widget tree; rebuilt on every result
    QWidget* m_historySection = nullptr;     ///< owned by the widget tree; rebuilt on every history change
    QVBoxLayout* m_content = nullptr;        ///< owned by its widget
    std::vector<QAbstractButton*> m_folderRows;
    std::vector<ScanHistoryRow*> m_historyRows;
    QPushButton* m_clearButton = nullptr;
};

} // namespace brimvale
