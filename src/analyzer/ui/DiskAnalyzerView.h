#pragma once

#include <QWidget>
#include <functional>

class QLabel;
class QSplitter;
class QStackedWidget;

namespace brimvale {

class DiskScannerViewModel;
class FileListView;
class SunburstChartView;
class NavigationBar;
class ScanningProgressView;
class StatusBar;
class WelcomeView;

/// The Disk Space screen. It shows, in this order of precedence: the scanning view while the model scans,
/// restores or refreshes (even over an existing result); the result (capacity note, navigation bar and
/// chart beside the file list, status bar) while the model holds one; otherwise the welcome view. It owns
/// no data: everything is read from the model and every action calls it. While the result is shown, Alt+Left
/// and Backspace go back one folder and Alt+Home goes to the scan's root, wherever the focus is in the
/// window (a text field keeps Backspace). Main thread only.
class DiskAnalyzerView : public QWidget
{
    Q_OBJECT

public:
    enum class State
    {
        scanning,
        result,
        welcome,
    };

    /// `onFullDiskScan` is what "Scan Entire Disk" on the welcome view does (the main window checks access
    /// first). The model must outlive the view.
    DiskAnalyzerView(DiskScannerViewModel* viewModel, std::function<void()> onFullDiskScan,
                     QWidget* parent = nullptr);

    State state() const { return m_state; }

    WelcomeView* welcomeView() const { return m_welcome; }
    ScanningProgressView* scanningView() const { return m_scanning; }
    NavigationBar* navigationBar() const { return m_navigationBar; }
    StatusBar* statusBar() const { return m_statusBar; }
    /// The note strip above the tree: a whole-disk scan's capacity note, or a restored scan's word that its
    /// volume is not at its place (`DiskScannerViewModel::scanVolumeNotice`).
    QLabel* capacityNoteLabel() const { return m_capacityNoteText; }
    QWidget* capacityNote() const { return m_capacityNote; }
    QSplitter* splitter() const { return m_splitter; }
    SunburstChartView* chart() const { return m_chart; }
    FileListView* fileList() const { return m_list; }

private:
    void updateState();
    /// The start screen's line about the saved scan: why none came back, when that is the reason.
    void updateWelcomeNotice();
    void updateProgress();
    void updateResult();
    void updateNote();
    void updatePanes();

    DiskScannerViewModel* m_viewModel; // not owned
    std::function<void()> m_onFullDiskScan;
    State m_state = State::welcome;
    QStackedWidget* m_stack;
    ScanningProgressView* m_scanning;
    WelcomeView* m_welcome;
    QWidget* m_result;
    QWidget* m_capacityNote;
    QLabel* m_capacityNoteText;
    QSplitter* m_splitter;
    QWidget* m_leftPane;
    NavigationBar* m_navigationBar;
    SunburstChartView* m_chart;
    FileListView* m_list;
    StatusBar* m_statusBar;
};

} // namespace brimvale
