#pragma once

#include "base/Task.h"
#include "deletion/CleanupPreviewItem.h"
#include "platform/Trash.h"
#include "services/RunningApplication.h"

#include <QDialog>
#include <QMessageBox>
#include <QPointer>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <vector>

class QCheckBox;
class QLabel;
class QListView;
class QPushButton;

namespace brimvale {

class CleanupReviewModel;

/// The sheet every deleting screen shows before it deletes anything: the items as the deletion service
/// will process them (nested or repeated selections once, largest first), their total, a warning on each
/// row that belongs to a running application, the choice between the Trash and permanent deletion, and a
/// second confirmation before a permanent one. Rows already in a trash (`Trash::placesOf`), which the
/// deletion service removes for good whatever is chosen, say so and need that second confirmation too; when
/// every row is one, the sheet speaks of a permanent deletion only. It deletes nothing itself.
///
/// Use: construct it with the caller's rows and options, then `open()` it (it is window-modal on its
/// parent's window; set Qt::WA_DeleteOnClose to have it go away by itself). When the user confirms, the
/// sheet closes first and then calls `onConfirm` and emits `confirmed`, each exactly once, with the
/// user's choice; the caller starts the deletion there (through the deletion service, passing the
/// `permanent` flag on). Cancelling, the window's close button, Escape and Return (Cancel is the default
/// button) close it without either; only while the confirm button has the focus does Return press it.
///
/// The rows already in a trash are looked for on a worker thread as soon as the sheet is made: every folder
/// above thousands of rows takes seconds to read, and a network mount that stopped answering would hold the
/// window for good. The sheet shows meanwhile; Confirm pressed before the answer (to the Trash) says that it
/// waits ("Looking for items already in the Trash…") and waits for it, then goes on as if pressed then,
/// with the second confirmation where rows are found in a trash. A look that gives no answer within a bound
/// (a few seconds from the sheet's making: a volume that stopped answering holds it for good), or fails, is
/// let go of: every row may then lie in a trash, so each counts as removed permanently, the sheet and the
/// rows say why, and confirming asks the second confirmation.
///
/// When first shown it reads the running applications once, on a worker thread, whatever
/// `protectRunningApplications` says; the warnings appear when that read is done and are never refreshed
/// while the sheet stays open (the deletion service checks afresh anyway). At the same time (with running
/// applications protected, once they are read), on another worker, it measures every row on disk,
/// everything in it, hidden items too, as the deletion service will: as one set, so that the total is what
/// the run frees (a file counts only when all its names lie among the items; `DiskUsageCount`) and each
/// row shows its own size and, where it differs, what it frees. A row of a running application, which the
/// run will skip, is left out of the set and the total, and the subtitle says how many are left out. The
/// rows, the total and the rows' notes of unseen items are filled in when that is done.
/// That measure stops as soon as the sheet is done with (cancelled, confirmed, closed or destroyed, as when
/// a new review replaces it), so that it never competes with the deletion for the disk.
///
/// The rows are a list view, so thousands of items open at once; the selected rows' paths are copied with
/// the Copy shortcut or the list's context menu.
///
/// Main thread only.
class CleanupReviewView : public QDialog
{
    Q_OBJECT

public:
    using RunningApplicationsSource = std::function<std::vector<RunningApplication>()>;

    /// `confirmLabel` is the label of the confirm button for moving to the Trash; nothing means
    /// "Move to Trash". `onConfirm` may be empty when the caller listens to `confirmed` instead.
    CleanupReviewView(std::vector<CleanupPreviewItem> items, bool protectRunningApplications,
                      bool allowsPermanentDeletion, std::optional<QString> confirmLabel,
                      std::function<void(bool permanent)> onConfirm, QWidget* parent = nullptr);

    /// The rows shown (see `CleanupPreviewItem::displayedItems`); the count, the total, the confirm
    /// button and the second confirmation all use them.
    const std::vector<CleanupPreviewItem>& displayedItems() const;
    /// The state of the toggle "Permanently delete instead of moving to Trash"; always false when
    /// permanent deletion is not offered.
    bool isPermanent() const { return m_permanent; }
    /// The running applications read when the sheet was first shown; empty until then.
    const std::vector<RunningApplication>& runningApplications() const { return m_running; }
    /// The rows, in the order shown (the list's model).
    const CleanupReviewModel& rows() const { return *m_model; }
    /// The open second confirmation, or null.
    QMessageBox* permanentConfirmation() const { return m_permanentConfirmation; }
    /// True until the rows already in a trash are known.
    bool isLookingForTrashedRows() const { return m_lookingForTrashedRows; }

    /// Sets the toggle "Permanently delete instead of moving to Trash" as if the user had, with its wording
    /// and its second confirmation; nothing when permanent deletion is not offered.
    void choosePermanentDeletion(bool permanent);

    /// Replaces the reader of the running applications; takes effect only before the sheet is first shown.
    /// Tests use it; the default is `RunningApplication::runningApplications`.
    void setRunningApplicationsSource(RunningApplicationsSource source);

    /// Tests only: called on the measuring worker, with the measure's stop token, before the folders are
    /// measured; empty for none. Set it while no sheet measures.
    static void setMeasuringHookForTesting(std::function<void(const std::stop_token&)> hook);
    /// Tests only: called on the worker that looks for rows already in a trash, with its stop token, before
    /// it looks; empty for none. Set it while no sheet is made.
    static void setTrashLookHookForTesting(std::function<void(const std::stop_token&)> hook);
    /// Tests only: how long the look for rows in a trash may take (the default when none); set it while no
    /// sheet is made.
    static void setTrashLookBoundForTesting(std::optional<std::chrono::milliseconds> bound);

    ~CleanupReviewView() override;
    void done(int result) override;

Q_SIGNALS:
    /// The user confirmed; the sheet is already closed.
    void confirmed(bool permanent);
    /// The running applications were read and the rows' warnings updated.
    void runningApplicationsLoaded();
    /// The rows were measured and their figures and the total updated.
    void measurementsLoaded();
    /// The rows already in a trash are known, and their notes, the sheet's note and the confirm button say
    /// so.
    void trashedRowsFound();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void lookForTrashedRows();
    /// The look's answer; none when it gave none (it failed, or did not end in time).
    void applyTrashPlaces(const std::optional<std::vector<Trash::Place>>& places);
    void setConfirmWaits(bool waits);
    bool isEveryRowTrashed() const;
    QListView* makeRowsList();
    void copySelectedPaths();
    void setPermanent(bool permanent);
    void updateConfirmButton();
    void confirmPressed();
    void showPermanentConfirmation();
    void finish(bool permanent);
    void applyRunningApplications(std::vector<RunningApplication> running);
    void measureItems();
    void stopMeasuring();
    void updateSubtitle();

    bool m_protectRunningApplications = false;
    bool m_allowsPermanentDeletion = false;
    std::optional<QString> m_confirmLabel;
    std::function<void(bool)> m_onConfirm;
    RunningApplicationsSource m_runningSource;

    bool m_permanent = false;
    bool m_runningRequested = false;
    bool m_finished = false;
    std::vector<RunningApplication> m_running;

    CleanupReviewModel* m_model = nullptr; ///< owned by the dialog
    QListView* m_list = nullptr;           ///< owned by the dialog

    QCheckBox* m_permanentToggle = nullptr;        ///< owned by the dialog; null when not offered
    QLabel* m_note = nullptr;                      ///< owned by the dialog
    QLabel* m_subtitle = nullptr;                  ///< owned by the dialog
    QPushButton* m_confirmButton = nullptr;        ///< owned by the dialog
    QLabel* m_confirmWaitNote = nullptr;           ///< owned by the dialog; shown while a press waits
    QPointer<QMessageBox> m_permanentConfirmation; ///< deletes itself when closed
    std::shared_ptr<TaskHandle> m_measuring;       ///< the folders' measure, while it may run
    std::shared_ptr<TaskHandle> m_trashLook;       ///< the look for rows in a trash, while it may run
    bool m_lookingForTrashedRows = false;
    bool m_confirmWaits = false; ///< Confirm was pressed while the look ran: it goes on once it answers
};

} // namespace brimvale
