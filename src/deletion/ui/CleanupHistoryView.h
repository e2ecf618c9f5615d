#pragma once

#include "deletion/CleanupOperation.h"
#include "deletion/FileDeleter.h"

#include <QMessageBox>
#include <QPointer>
#include <QSet>
#include <QStringList>
#include <QUuid>
#include <QWidget>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <vector>

class QLabel;
class QPushButton;
class QTreeView;

namespace brimvale {

class CleanupHistoryModel;
class CleanupHistoryStore;

/// A signed free-space change as the history screen and the result banner write it: "Unavailable" when
/// absent, "+" and the formatted size for a gain, the formatted size alone for no change, and the minus
/// sign U+2212 with the formatted size of the loss (never a hyphen).
QString freeSpaceChangeText(std::optional<std::int64_t> change);
/// The data a clean-up processed as the history screen and the result banner write it: the formatted size,
/// then " (partial measurement)" when some item's size could not be measured (the size is a lower bound).
QString processedBytesText(std::int64_t bytes, bool partial);
/// The screen's line for an interrupted deletion that waits: for a disk "… will be finished when the disk
/// that held it is mounted at <mount point> again", for a folder that does not answer, a run another process
/// holds, a finish lock that is held or cannot be opened, a history that cannot be read, or another item
/// found under its hidden name, why.
QString waitingRemovalText(const FileDeleter::WaitingRemoval& removal);

/// The Cleanup History screen: the recorded clean-up operations, newest first, each a collapsible entry
/// whose summary tells what happened and whose details list every item with its original path and its
/// Trash location or error, with "Locate in Trash" and a hint on putting an item back. "Clear history"
/// (after a confirmation) empties the record; nothing here ever deletes, restores or moves a user file.
///
/// The screen loads the history each time it is shown and whenever "BrimvaleCleanupHistoryChanged"
/// arrives while it is visible; the set of open entries is kept across reloads. Loading and clearing run on
/// worker threads; when several loads overlap only the last one started is applied, so a slow early read
/// never replaces a newer list. A failed load keeps the list and shows "History could not be read: " with
/// the reason; a failed clear shows the reason alone; a later successful load removes the message. A
/// damaged history that the store set aside (a new one started in its place) is told in the same place,
/// naming the kept copy, for as long as the application runs. Permanent deletions that were cut short and
/// wait for their folders to come back (a disk not mounted), or for another process that holds them to end,
/// are listed above the history, one line each.
///
/// The list is a tree view over `CleanupHistoryModel`, so an operation of thousands of items opens at once;
/// the selected rows' paths are copied with the Copy shortcut or the context menu, which also offers
/// "Locate in Trash" for an item that has a Trash location.
///
/// Main thread only.
class CleanupHistoryView : public QWidget
{
    Q_OBJECT

public:
    using RevealFunction = std::function<void(const std::filesystem::path&)>;

    /// A screen on the process-wide history store.
    explicit CleanupHistoryView(QWidget* parent = nullptr);
    /// A screen on `store`, which must outlive it.
    explicit CleanupHistoryView(CleanupHistoryStore& store, QWidget* parent = nullptr);

    /// The loaded history, newest first.
    const std::vector<CleanupOperation>& operations() const;
    /// The list's rows.
    const CleanupHistoryModel& rows() const { return *m_model; }
    /// The message shown in orange under the explanations, if any.
    const std::optional<QString>& error() const { return m_error; }
    /// The interrupted deletions waiting for their folders, one line each: "An interrupted deletion of
    /// <name> will be finished when <folder> is back"; and those another process still holds: "A deletion
    /// of <name> is held by process <pid>, which is still running; ...". Empty when none waits.
    const QStringList& waitingRemovals() const { return m_waiting; }
    /// The ids of the operations whose details are open.
    const QSet<QUuid>& expanded() const { return m_expanded; }
    /// Opens or closes the details of the operation `id`.
    void setExpanded(const QUuid& id, bool expanded);
    /// The open clear confirmation, or null.
    QMessageBox* clearConfirmation() const { return m_clearConfirmation; }

    /// Loads the history again; the result arrives later, on the main thread (`reloaded` follows).
    void reload();
    /// Whether the last load started (by `reload`, by showing the screen, by coming back to its window or by
    /// a change of the history) has yet to put its outcome on screen.
    bool isLoading() const { return m_shownGeneration != m_reloadGeneration; }
    /// What "Locate in Trash" does for `trashPath`: reveal the item when something (a link included) is
    /// still there, otherwise show that it is gone. The test runs on a worker; the answer comes later.
    void locateInTrash(const std::filesystem::path& trashPath);
    /// Replaces what reveals an item (by default `RevealInFileManager::reveal`). Tests use it.
    void setRevealFunction(RevealFunction reveal);

Q_SIGNALS:
    /// A load finished and its outcome (list or message) is on screen.
    void reloaded();
    /// A locate request was answered (revealed, or the message shown).
    void locateFinished();

protected:
    void showEvent(QShowEvent* event) override;
    /// Coming back to the window reloads: the Trash may have been emptied or put back meanwhile, and
    /// "Locate in Trash" is offered only where the item still is. When the history itself is unchanged,
    /// only those rows change, and the current row, selection and scroll stay.
    void changeEvent(QEvent* event) override;

private:
    void askToClear();
    void clear();
    void setError(std::optional<QString> error);
    void setWaitingRemovals(QStringList lines);
    void showOperations(std::vector<CleanupOperation> operations,
                        std::set<std::filesystem::path> goneFromTrash = {},
                        std::set<std::filesystem::path> foldersInTrash = {});
    void copySelectedPaths();
    void locateSelectedItem();

    CleanupHistoryStore& m_store;
    RevealFunction m_reveal;
    std::optional<QString> m_error;
    QStringList m_waiting;
    QSet<QUuid> m_expanded;
    quint64 m_reloadGeneration = 0; ///< the last load started
    quint64 m_shownGeneration = 0;  ///< the last load whose outcome is on screen

    QPushButton* m_clearButton = nullptr;      ///< owned by the widget tree
    QLabel* m_errorLabel = nullptr;            ///< owned by the widget tree
    QLabel* m_waitingLabel = nullptr;          ///< owned by the widget tree
    QWidget* m_emptyState = nullptr;           ///< owned by the widget tree
    CleanupHistoryModel* m_model = nullptr;    ///< owned by the view
    QTreeView* m_list = nullptr;               ///< owned by the widget tree
    QPointer<QMessageBox> m_clearConfirmation; ///< deletes itself when closed
};

} // namespace brimvale
