#pragma once

#include "livewatch/LiveDiskFolderProblem.h"
#include "livewatch/LiveDiskWatchFolder.h"

#include <QWidget>
#include <filesystem>
#include <functional>
#include <optional>

class QToolButton;

namespace brimvale {

/// One watched folder on the Live Disk Watch screen: a blue folder, the name, the path ("~" for the home
/// folder, shortened in the middle), "Waiting for first measurement" or "Checked <time>", the size (or
/// "Measuring…" until the first measurement), and a menu with "Show in File Manager" and "Stop Watching",
/// which run the two actions without asking. A folder that could not be watched wholly says so after its
/// check time. A folder whose last measurement failed is marked: the check line says in orange what was
/// found, a line below the row when it was last measured, and the size is greyed (or "Unavailable" when it
/// never was measured). Painted, except for the menu button. Main thread.
class LiveWatchFolderCard : public QWidget
{
public:
    LiveWatchFolderCard(LiveDiskWatchFolder folder, std::filesystem::path home,
                        std::function<void()> onReveal, std::function<void()> onRemove,
                        QWidget* parent = nullptr);

    const LiveDiskWatchFolder& folder() const { return m_folder; }
    /// Shows a newer state of the same folder (its size and check time).
    void setFolder(LiveDiskWatchFolder folder);
    /// Marks the folder with what its last measurement found instead of a size; nothing clears the mark.
    /// `message` is the full failure text, shown as the card's tool tip.
    void setProblem(std::optional<LiveDiskFolderProblem> problem, const QString& message = {});
    const std::optional<LiveDiskFolderProblem>& problem() const { return m_problem; }

    /// Marks the folder as not wholly watched for changes (the watch budget was spent), or not.
    void setNotFullyWatched(bool notFullyWatched);
    bool isNotFullyWatched() const { return m_notFullyWatched; }

    /// The texts as shown (before shortening).
    QString pathText() const;
    QString checkText() const;
    QString sizeText() const;
    /// What the last measurement found instead of a size; empty without a problem.
    QString markText() const;
    /// "Last measured <time>" (with the date when not today), or "Never measured"; shown with a problem.
    QString lastMeasuredText() const;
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
    /// The height the mark below the row takes; 0 without a problem.
    int markHeight() const;

    LiveDiskWatchFolder m_folder;
    std::optional<LiveDiskFolderProblem> m_problem;
    QString m_problemMessage;
    bool m_notFullyWatched = false;
    std::filesystem::path m_home;
    QToolButton* m_menuButton;
};

} // namespace brimvale
