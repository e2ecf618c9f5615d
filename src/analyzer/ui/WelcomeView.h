#pragma once

#include <QWidget>
#include <filesystem>
#include <optional>

class QLabel;
class QPushButton;
class QUrl;

namespace brimvale {

/// What the Disk Space screen shows when there is no scan result and no scan runs: the two ways to start a
/// scan, and a drop zone for a folder. It knows nothing of the disk model; its parent connects the signals.
///
/// A drag of local file URLs over the view shows a dashed outline and a tint in the accent colour; leaving
/// hides them. A drop with no file URL is refused. Otherwise the drop is accepted and only the first file
/// URL counts: when it names an existing folder (a symbolic link to a folder counts as one),
/// `folderDropped` is emitted once with its path, byte for byte; a file, or a path gone meanwhile, is
/// ignored without a message.
///
/// Main thread only; `folderDropped` is always emitted on the main thread, after the drop event has
/// returned, because the folder test runs on a worker thread (a stalled mount must not freeze the window).
class WelcomeView : public QWidget
{
    Q_OBJECT

public:
    explicit WelcomeView(QWidget* parent = nullptr);

    /// A line about the saved scan under the actions (why none was brought back); empty hides it.
    void setNotice(const QString& notice);
    QString notice() const;

    /// Whether a drag of file URLs hovers over the view.
    bool isTargeted() const { return m_targeted; }

    /// The file-system path a local file URL names, with percent escapes turned back into the original
    /// bytes (so a name that is not valid UTF-8 survives); nullopt for anything else.
    static std::optional<std::filesystem::path> localPath(const QUrl& url);

Q_SIGNALS:
    /// "Scan Entire Disk" was pressed.
    void scanEntireDiskRequested();
    /// "Choose a Folder Instead" was pressed.
    void scanFolderRequested();
    /// A folder was dropped on the view.
    void folderDropped(const std::filesystem::path& folder);

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void setTargeted(bool targeted);
    void applyStyles();

    bool m_targeted = false;
    QLabel* m_driveSymbol = nullptr;       ///< owned by the widget tree
    QLabel* m_title = nullptr;             ///< owned by the widget tree
    QLabel* m_message = nullptr;           ///< owned by the widget tree
    QPushButton* m_scanDisk = nullptr;     ///< owned by the widget tree
    QPushButton* m_chooseFolder = nullptr; ///< owned by the widget tree
    QLabel* m_dropSymbol = nullptr;        ///< owned by the widget tree
    QLabel* m_dropHint = nullptr;          ///< owned by the widget tree
    QLabel* m_notice = nullptr;            ///< owned by the widget tree
};

} // namespace brimvale
