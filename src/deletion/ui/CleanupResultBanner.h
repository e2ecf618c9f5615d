#pragma once

#include "deletion/CleanupOperation.h"

#include <QWidget>

class QLabel;

namespace brimvale {

/// The one-line strip under the main window's detail column that summarises the newest clean-up: an
/// icon (all items done, or not), "S items moved to Trash · F skipped or failed" (or "deleted" for a
/// permanent run), the processed data and the free-space change, and "View history".
///
/// It shows the operation it is given and reads nothing itself. The main window decides when it is
/// visible: only after a history change during the window's life ("BrimvaleCleanupHistoryChanged", then
/// the newest operation of the reloaded history, or no banner when the history is empty or unreadable),
/// and never while the Cleanup History tab is selected.
///
/// Main thread only.
class CleanupResultBanner : public QWidget
{
    Q_OBJECT

public:
    explicit CleanupResultBanner(CleanupOperation operation, QWidget* parent = nullptr);

    const CleanupOperation& operation() const { return m_operation; }
    /// Shows another operation.
    void setOperation(CleanupOperation operation);

    /// The system symbol of the icon: "checkmark.circle" when every item succeeded, otherwise
    /// "exclamationmark.triangle".
    static QString symbolName(const CleanupOperation& operation);
    /// The first line: "3 items moved to Trash · 0 skipped or failed".
    static QString headline(const CleanupOperation& operation);
    /// The second line: "Data processed: 12 KB (partial measurement) · Free-space change: +1 MB".
    static QString detailLine(const CleanupOperation& operation);

Q_SIGNALS:
    /// "View history" was pressed; the main window selects the Cleanup History tab.
    void showHistory();

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void refresh();

    CleanupOperation m_operation;
    QLabel* m_icon = nullptr;     ///< owned by the widget tree
    QLabel* m_headline = nullptr; ///< owned by the widget tree
    QLabel* m_detail = nullptr;   ///< owned by the widget tree
};

} // namespace brimvale
