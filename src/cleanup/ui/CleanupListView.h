#pragma once

#include "deletion/ui/CleanupReviewView.h"

#include <QPointer>
#include <QWidget>

class QKeyEvent;
class QLabel;
class QMenu;
class QPushButton;
class QToolButton;
class QTreeView;

namespace brimvale {

class CleanupListModel;
class SystemCleanupViewModel;

/// The System Cleanup screen's results: a header with the cleanable total, the selected size and "Collapse
/// All", "Select Safe" and "Deselect"; the categories as expandable rows of their items; and a bottom bar
/// with the model's message, the number deleted last, the number selected, "Move to Trash" and the "More"
/// menu's "Delete Permanently…". Both deletion commands open the shared review sheet, whose confirmation
/// hands the user's choice to the model.
///
/// The list is a tree view over `CleanupListModel` with painted rows, so thousands of items cost nothing
/// until shown. Selection and expansion are the model's; the view only mirrors them.
///
/// From the keyboard the list has a current row, ringed while the list has the focus: the arrows move it
/// (Left and Right close and open a category); Space toggles the current row's check mark; Return opens or
/// closes a category and shows an item in the file manager; the Menu key and Shift+F10 open the row's menu,
/// which lists the actions of its buttons (the right mouse button opens it too). Main thread only; the model
/// must outlive the view.
class CleanupListView : public QWidget
{
    Q_OBJECT

public:
    explicit CleanupListView(SystemCleanupViewModel& model, QWidget* parent = nullptr);

    // The parts, for tests.
    QTreeView& tree() const { return *m_tree; }
    QPushButton& moveToTrashButton() const { return *m_moveToTrash; }
    QPushButton& selectSafeButton() const { return *m_selectSafe; }
    QPushButton& deselectButton() const { return *m_deselect; }
    QAction& deletePermanentlyAction() const { return *m_deletePermanently; }
    /// The review sheet while it is open; null otherwise.
    CleanupReviewView* reviewSheet() const { return m_reviewSheet; }

    /// Opens the review sheet over the selection: "Move to Trash" with the Trash chosen, "Delete
    /// Permanently…" with permanent deletion chosen (its wording and its second confirmation).
    void presentReview(bool permanent = false);

    /// The menu of the row `index` (its buttons' actions), shown at `globalPosition`; deletes itself when
    /// closed. Nothing for an invalid row.
    QMenu* showRowMenu(const QModelIndex& index, const QPoint& globalPosition);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void toggleCheckMark(const QModelIndex& index);
    void activateRow(const QModelIndex& index);
    bool handleKey(const QKeyEvent& key);
    QWidget* makeHeader();
    QWidget* makeBottomBar();
    void syncExpansion();
    void updateTotals();
    void updateMessages();
    void updateButtons();

    SystemCleanupViewModel& m_model;           ///< not owned
    CleanupListModel* m_listModel = nullptr;   ///< owned by this view
    QTreeView* m_tree = nullptr;               ///< owned by the widget tree
    QLabel* m_total = nullptr;                 ///< owned by the widget tree
    QLabel* m_selectedSize = nullptr;          ///< owned by the widget tree
    QPushButton* m_selectSafe = nullptr;       ///< owned by the widget tree
    QPushButton* m_deselect = nullptr;         ///< owned by the widget tree
    QWidget* m_errorLine = nullptr;            ///< owned by the widget tree
    QLabel* m_errorText = nullptr;             ///< owned by the widget tree
    QWidget* m_successLine = nullptr;          ///< owned by the widget tree
    QLabel* m_successText = nullptr;           ///< owned by the widget tree
    QLabel* m_selectedCount = nullptr;         ///< owned by the widget tree
    QPushButton* m_moveToTrash = nullptr;      ///< owned by the widget tree
    QToolButton* m_more = nullptr;             ///< owned by the widget tree
    QAction* m_deletePermanently = nullptr;    ///< owned by the menu
    QPointer<CleanupReviewView> m_reviewSheet; ///< deletes itself when closed
    bool m_syncingExpansion = false;
    /// Where the current row was (category, and item or -1) when the categories last changed.
    std::pair<int, int> m_currentBeforeReset{-1, -1};
};

} // namespace brimvale
