#pragma once

#include <QWidget>

class QLabel;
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
/// control calls the model's selection operations; the folder button shows the copy in the file manager. Main
/// thread only; the model must outlive the view.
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

protected:
    void changeEvent(QEvent* event) override;

private:
    void totalsChanged();
    void selectionChanged();
    void applyStyles();

    DuplicateFinderViewModel& m_model;
    QSet<QUuid> m_collapsed;             ///< groups the user collapsed; forgotten when they leave the list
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
