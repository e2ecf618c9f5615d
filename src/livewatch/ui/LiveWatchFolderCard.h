#pragma once

#include "livewatch/LiveDiskWatchFolder.h"

#include <QWidget>
#include <filesystem>
#include <functional>

class QToolButton;

namespace brimvale {

/// One watched folder on the Live Disk Watch screen: a blue folder, the name, the path ("~" for the home
/// folder, shortened in the middle), "Waiting for first measurement" or "Checked <time>", the size (or
/// "Measuring…" until the first measurement), and a menu with "Show in File Manager" and "Stop Watching",
/// which run the two actions without asking. A folder that could not be watched wholly says so after its
/// check time. Painted, except for the menu button. Main thread.
class LiveWatchFolderCard : public QWidget
{
public:
    LiveWatchFolderCard(LiveDiskWatchFolder folder, std::filesystem::path home,
                        std::function<void()> onReveal, std::function<void()> onRemove,
                        QWidget* parent = nullptr);

    const LiveDiskWatchFolder& folder() const { return m_folder; }
    /// Shows a newer state of the same folder (its size and check time).
    void setFolder(LiveDiskWatchFolder folder);

    /// Marks the folder as not wholly watched for changes (the watch budget was spent), or not.
    void setNotFullyWatched(bool notFullyWatched);
    bool isNotFullyWatched() const { return m_notFullyWatched; }

    /// The texts as shown (before shortening).
    QString pathText() const;
    QString checkText() const;
    QString sizeText() const;
    /// "Partly watched" for a folder not wholly watched; empty otherwise.
    QString watchNoteText() const;

    QToolButton& menuButton() const { return *m_menuButton; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void describe();

    LiveDiskWatchFolder m_folder;
    bool m_notFullyWatched = false;
    std::filesystem::path m_home;
    QToolButton* m_menuButton;
};

} // namespace brimvale
