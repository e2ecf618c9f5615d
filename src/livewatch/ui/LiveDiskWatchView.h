#pragma once

#include <QList>
#include <QPointer>
#include <QWidget>
#include <filesystem>
#include <functional>

class QLabel;
class QMessageBox;
class QPushButton;
class QScrollArea;

namespace brimvale {

class FolderChooserDialog;
class LiveDiskWatchViewModel;
class LiveWatchFolderCard;
class LiveWatchHistoryList;
class MetricCard;

/// The Live Disk Watch screen: the header with Refresh and "Watch Folder", four summary cards over the last
/// 24 hours, the privacy notice, then either the empty-state card (no folder watched) or "Watched
/// Locations" with the folder cards and "Growth History" with the newest 100 events; an overlay while a
/// refresh measures, and the "Live Disk Watch" alert while the model holds an error.
///
/// The view keeps no state of its own: everything is read from the model and redrawn when it changes, and
/// every action goes to the model (adding, removing, refreshing, clearing the history, clearing the error).
/// It starts nothing when shown and stops nothing when hidden.
///
/// Main thread only. `viewModel` must outlive the view.
class LiveDiskWatchView : public QWidget
{
    Q_OBJECT

public:
    /// Shows one folder in the file manager.
    using Revealer = std::function<void(const std::filesystem::path&)>;

    explicit LiveDiskWatchView(LiveDiskWatchViewModel* viewModel, QWidget* parent = nullptr);
    ~LiveDiskWatchView() override;

    // Actions.

    /// Opens the folder chooser on its own, without blocking; confirming it adds the chosen folders. Returns
    /// the chooser, which deletes itself when closed.
    FolderChooserDialog* openFolderChooser();
    /// What confirming the chooser does: adds `paths` in their order, in one call.
    void chooseFolders(const QStringList& paths);
    /// Empties the history and stores it; the folders keep their sizes.
    void clearHistory();
    /// Replaces how a folder is revealed (tests); the default asks the file manager.
    void setRevealer(Revealer revealer) { m_reveal = std::move(revealer); }

    // The parts, for tests.
    QPushButton& refreshButton() const { return *m_refreshButton; }
    QPushButton& watchFolderButton() const { return *m_watchFolderButton; }
    const QList<MetricCard*>& summaryCards() const { return m_summaryCards; }
    QWidget& emptyStateCard() const { return *m_emptyCard; }
    QPushButton& chooseFoldersButton() const { return *m_chooseFoldersButton; }
    /// The "Watched Locations" and "Growth History" sections, shown while a folder is watched.
    QWidget& sections() const { return *m_sections; }
    QLabel& watchedLocationsSubtitle() const { return *m_locationsSubtitle; }
    /// The one line on stored lists that could not be read; hidden when everything read.
    QLabel& storageNotice() const { return *m_storageNotice; }
    QList<LiveWatchFolderCard*> folderCards() const;
    QPushButton& clearHistoryButton() const { return *m_clearHistoryButton; }
    QLabel& emptyHistoryText() const { return *m_emptyHistoryText; }
    LiveWatchHistoryList& historyList() const { return *m_historyList; }
    QWidget& refreshOverlay() const { return *m_overlay; }
    QLabel& refreshOverlayStatus() const { return *m_overlayStatus; }
    QScrollArea& scrollArea() const { return *m_scrollArea; }
    /// The error alert while shown; null otherwise.
    QMessageBox* errorAlert() const { return m_errorAlert; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    QWidget* buildHeader();
    QWidget* buildStorageNotice();
    QWidget* buildEmptyCard();
    QWidget* buildSections();
    QWidget* buildOverlay();

    void foldersChanged();
    void eventsChanged();
    void updateSummaries();
    void updateRefreshState();
    void updateStatus();
    void errorChanged();
    void placeOverlay();

    LiveDiskWatchViewModel* m_viewModel;
    std::filesystem::path m_home;
    Revealer m_reveal;

    // Owned by the widget tree.
    QScrollArea* m_scrollArea = nullptr;
    QPushButton* m_refreshButton = nullptr;
    QPushButton* m_watchFolderButton = nullptr;
    QList<MetricCard*> m_summaryCards;
    QWidget* m_storageNoticeRow = nullptr;
    QLabel* m_storageNotice = nullptr;
    QWidget* m_emptyCard = nullptr;
    QPushButton* m_chooseFoldersButton = nullptr;
    QWidget* m_sections = nullptr;
    QLabel* m_locationsSubtitle = nullptr;
    QWidget* m_folderGrid = nullptr;
    QPushButton* m_clearHistoryButton = nullptr;
    QLabel* m_emptyHistoryText = nullptr;
    LiveWatchHistoryList* m_historyList = nullptr;
    QWidget* m_overlay = nullptr;
    QLabel* m_overlayStatus = nullptr;
    QPointer<QMessageBox> m_errorAlert;
};

} // namespace brimvale
