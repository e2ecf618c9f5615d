#pragma once

#include <QWidget>

class QKeyEvent;
class QLabel;
class QMenu;
class QPushButton;
class QToolButton;
class QTreeView;

namespace brimvale {

class DuplicateFinderViewModel;
class DuplicateGroupDelegate;
class DuplicateGroupListModel;

/// The groups of the Duplicates model: a header with the number of groups, the wasted space, the
/// "Auto-Select" menu (Select All Duplicates, Keep Newest, Keep Oldest) and "Deselect" (enabled while a copy
/// is selected), over a list of groups, largest waste first, each expanding to its copies.
///
/// The list is an item view with painted rows over a flat list model (tens of thousands of copies cost no
/// widget each); clicking a group's line opens or closes it, and the list model keeps that by group id. Every
/// control calls the model's selection operations; the folder button shows the copy in the file manager.
///
/// From the keyboard the list has a current row, ringed while the list has the focus: the arrows move it
/// (Left goes from a copy to its group and closes a group, Right opens it); Space toggles the current copy's
/// selection, or opens or closes the current group; Return opens or closes a group and shows a copy in the
/// file manager; the Menu key and Shift+F10 open the row's menu, which lists every action of its buttons
/// ("Keep Only" among them). The right mouse button opens the same menu. Main thread only; the model must
/// outlive the view.
class DuplicatesListView : public QWidget
{
    Q_OBJECT

public:
    explicit DuplicatesListView(DuplicateFinderViewModel& model, QWidget* parent = nullptr);

    QTreeView& tree() const { return *m_tree; }
    DuplicateGroupListModel& listModel() const { return *m_listModel; }
    DuplicateGroupDelegate& delegate() const { return *m_delegate; }
    QLabel& countLabel() const { return *m_count; }
    QLabel& wastedLabel() const { return *m_wasted; }
    QToolButton& autoSelectButton() const { return *m_autoSelect; }
    QPushButton& deselectButton() const { return *m_deselect; }

    /// "<n> duplicate groups found".
    static QString countText(std::size_t groups);

    /// The menu of the row `index` (its buttons' actions), shown at `globalPosition`; deletes itself when
    /// closed. Nothing for an invalid row.
    QMenu* showRowMenu(const QModelIndex& index, const QPoint& globalPosition);

protected:
    void changeEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    /// Space on a row: a copy's selection, or a group's disclosure.
    void toggleRow(const QModelIndex& index);
    /// Return on a row: a group's disclosure, or a copy shown in the file manager.
    void activateRow(const QModelIndex& index);
    void setGroupExpanded(const QModelIndex& groupRow, bool expanded);
    bool handleKey(const QKeyEvent& key);
    void totalsChanged();
    void selectionChanged();
    void applyStyles();

    DuplicateFinderViewModel& m_model;
    int m_currentRowBeforeReset = -1;    ///< where the current row was when the groups last changed
    QWidget* m_header = nullptr;         ///< owned by the widget tree
    QLabel* m_count = nullptr;           ///< owned by the widget tree
    QLabel* m_wasted = nullptr;          ///< owned by the widget tree
    QToolButton* m_autoSelect = nullptr; ///< owned by the widget tree
    QPushButton* m_deselect = nullptr;   ///< owned by the widget tree
    QTreeView* m_tree = nullptr;         ///< owned by the widget tree
    DuplicateGroupListModel* m_listModel = nullptr; ///< owned by this widget
    DuplicateGroupDelegate* m_delegate = nullptr;   ///< owned by this widget
};

} // namespace brimvale
