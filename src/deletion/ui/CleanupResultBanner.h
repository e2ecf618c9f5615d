#pragma once

#include "deletion/CleanupOperation.h"
#include "deletion/CleanupSummary.h"

#include <QWidget>
#include <filesystem>
#include <optional>

class QLabel;
class QToolButton;

namespace brimvale {

/// The strip under the main window's detail column that summarises the newest clean-up: an icon (all items
/// done, or not), "S items moved to Trash · F skipped or failed" (or "deleted" for a permanent run, or both
/// counts when the clean-up did both), the processed data and the free-space change, and "View history".
/// Each line wraps where the strip is too narrow for it, so it is read whole at any size and scale.
///
/// A clean-up the user confirmed once may be several operations of the deletion service (System Cleanup
/// purges Trash entries apart from what it moves; Safe Clean runs per folder): the banner adds up every
/// operation it is given. It shows what it is given and reads nothing itself. The main window decides when it
/// is visible: only after a history change during the window's life ("BrimvaleCleanupHistoryChanged", then
/// the newest operation of the reloaded history, or no banner when the history is empty or unreadable),
/// and never while the Cleanup History tab is selected. The close button, or Escape while the banner has
/// the focus, asks the main window to put it away. When the history could not be read as this clean-up was
/// recorded and was set aside, a third line says where it is kept.
///
/// Main thread only.
class CleanupResultBanner : public QWidget
{
    Q_OBJECT

public:
    /// `operations`: the operations of one clean-up, at least one.
    explicit CleanupResultBanner(std::vector<CleanupOperation> operations, QWidget* parent = nullptr);
    explicit CleanupResultBanner(CleanupOperation operation, QWidget* parent = nullptr);

    const std::vector<CleanupOperation>& operations() const { return m_operations; }
    /// Shows another clean-up.
    void setOperations(std::vector<CleanupOperation> operations);
    void setOperation(CleanupOperation operation) { setOperations({std::move(operation)}); }
    /// The items of this clean-up that its screen left out before any operation (a running tool's): the
    /// headline counts them among the skipped.
    void setLeftOutCount(std::int64_t count);
    /// Where the damaged history that recording this clean-up set aside is kept; nothing: no such line.
    void setSetAsideHistory(std::optional<std::filesystem::path> keptAs);

    /// The system symbol of the icon: "checkmark.circle" when every item succeeded, otherwise
    /// "exclamationmark.triangle".
    static QString symbolName(const CleanupSummary& summary);
    /// The first line: "3 items moved to Trash · 0 skipped or failed", "1 item deleted · 0 skipped or
    /// failed", or for a clean-up that did both "6 items deleted, 18 moved to Trash · 0 skipped or failed".
    /// Counts have grouped digits.
    static QString headline(const CleanupSummary& summary);
    /// The second line: "Data processed: 12 KB (partial measurement) · Free-space change: +1 MB".
    static QString detailLine(const CleanupSummary& summary);
    /// What the headline says without the failures ("24 items moved to Trash"), for a screen's own line.
    static QString doneText(const CleanupSummary& summary);
    /// "The cleanup history could not be read; it was kept as <path> and a new one started."
    static QString setAsideText(const std::filesystem::path& keptAs);
    /// Why a run of the clean-up was not protected against an interruption (`CleanupOperation::unprotected`
    /// of the first such run); nothing when every run was. The banner shows it on a line of its own.
    static std::optional<QString> unprotectedText(const std::vector<CleanupOperation>& operations);

Q_SIGNALS:
    /// "View history" was pressed; the main window selects the Cleanup History tab.
    void showHistory();
    /// The close button, or Escape while the banner (or one of its buttons) has the focus.
    void dismissed();

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void refresh();

    std::vector<CleanupOperation> m_operations;
    std::int64_t m_leftOut = 0;
    QLabel* m_icon = nullptr;        ///< owned by the widget tree
    QLabel* m_headline = nullptr;    ///< owned by the widget tree
    QLabel* m_detail = nullptr;      ///< owned by the widget tree
    QLabel* m_setAside = nullptr;    ///< owned by the widget tree; hidden without a set-aside history
    QLabel* m_unprotected = nullptr; ///< owned by the widget tree; hidden unless a run went unprotected
    QToolButton* m_close = nullptr;  ///< owned by the widget tree
};

} // namespace brimvale
