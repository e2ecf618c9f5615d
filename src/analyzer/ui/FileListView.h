#pragma once

#include "scan/FileFilterCriteria.h"
#include "scan/FileNode.h"
#include "scan/ScanError.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QUuid>
#include <QWidget>
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QTableView;
class QToolButton;

namespace brimvale {

class FileListModel;
class FilePreviewDialog;

/// The Disk Space screen's file list: the filter panel ("Minimum size", "Modified", extensions, path,
/// "Include subfolders", "Reset"), the table of FileListModel, and the name search below it.
///
/// The filter panel's two lines wrap where the list is narrow, so no caption, choice or placeholder is cut
/// short. "Name" takes the width the other columns leave and never narrows below 150 points: "Type",
/// "Items" and "Size", in this order, give way first, from the widths their rows need down to their
/// minimums (50, 40, 60), never below what a size, a six-digit count and "Another name" need to read whole.
///
/// The filter, search and sort state belongs to the view and survives a change of the displayed folder;
/// "Reset" clears the filters and the search (not the sort). Table selection follows `setSelectedNode`
/// and reports the user's choice through `selectedNodeChanged`; a row that a filter hides stays the owner's
/// selected node, it is only no longer shown selected.
///
/// Actions: a double-click on a folder row, or Return while it is selected, emits `navigateIntoRequested`;
/// the context menu of a row offers "Add to Deletion Queue" (enabled when the row may be marked: never an
/// aggregate, never the scan's root, and only when the predicate of `setCanMark` accepts it), "Remove from
/// Queue", and for anything but an aggregate "Preview" (the space bar) and "Show in File Manager". Marking
/// goes through the signals; the owner passes the new marks back with `setMarkedIds`. The preview and the
/// file manager are opened here.
///
/// Main thread only.
class FileListView : public QWidget
{
    Q_OBJECT

public:
    struct Choice
    {
        const char* label;
        std::int64_t value;
    };
    /// "Minimum size" choices in bytes, in the decimal units of the sizes shown (1 MB = 1,000,000 bytes), so
    /// that a file shown as "10.2 MB" counts as "10 MB+".
    static constexpr std::array<Choice, 4> minimumSizeChoices{{
        {"Any size", 0},
        {"10 MB+", 10'000'000},
        {"100 MB+", 100'000'000},
        {"1 GB+", 1'000'000'000},
    }};
    /// "Modified" choices in days.
    static constexpr std::array<Choice, 4> modifiedChoices{{
        {"Any date", 0},
        {"Over 30 days ago", 30},
        {"Over 90 days ago", 90},
        {"Over a year ago", 365},
    }};

    explicit FileListView(QWidget* parent = nullptr);
    ~FileListView() override;

    /// The displayed folder (null: no rows). Call again with the same folder after its tree changed.
    void setCurrentNode(FileNodePtr folder);
    /// The id of the scan's root, which is never marked.
    void setRootId(const QUuid& rootId) { m_rootId = rootId; }
    /// Which nodes may be marked beyond the list's own rules: of the nodes given, those it accepts, in their
    /// order, all asked at once (a menu for many rows asks once); unset accepts every other node.
    using Markable = std::function<QList<FileNodePtr>(const QList<FileNodePtr>&)>;
    void setMarkable(Markable markable) { m_markable = std::move(markable); }
    /// The same, asked one node at a time.
    void setCanMark(std::function<bool(const FileNode&)> canMark);
    void setMarkedIds(const QSet<QUuid>& ids);
    /// The items the scan could not read (its errors), marked in their rows.
    void setReadErrors(const std::vector<ScanError>& errors);
    /// The owner's selected node; the row showing it is selected (none when no row does).
    void setSelectedNode(const FileNodePtr& node);

    /// "Reset": filters and search back to their start; the sort stays.
    void reset();
    /// The context menu for the rows of `ids` (the row under the pointer, or none): null for no rows.
    std::unique_ptr<QMenu> contextMenu(const QList<QUuid>& ids);
    /// Opens the preview of `node` (a request for the same node again shows it again).
    void showPreview(FileNodePtr node);
    /// The nodes of `nodes` that may be marked from the list, in their order.
    QList<FileNodePtr> markable(const QList<FileNodePtr>& nodes) const;

    /// Wide enough for the "Name" column at its minimum of 150 points beside the other columns at their
    /// minimums (as wide as any size, a six-digit count and "Another name" need to read whole), and for the
    /// widest filter control.
    QSize minimumSizeHint() const override;

    FileListModel& model() const { return *m_model; }
    QTableView& table() const { return *m_table; }
    QComboBox& minimumSizePicker() const { return *m_minimumSize; }
    QComboBox& modifiedPicker() const { return *m_modified; }
    QLineEdit& extensionField() const { return *m_extensions; }
    QLineEdit& locationField() const { return *m_location; }
    QCheckBox& includeSubfoldersBox() const { return *m_includeSubfolders; }
    QPushButton& resetButton() const { return *m_reset; }
    QLineEdit& searchField() const { return *m_search; }
    QToolButton& clearSearchButton() const { return *m_clearSearch; }
    /// Says how many files in summary rows a search or filter did not look at; hidden when none.
    QLabel& unsearchedNote() const { return *m_unsearchedNote; }
    /// The panel of the pickers, fields, "Include subfolders" and "Reset" above the table.
    QWidget& filterPanel() const { return *m_filterPanel; }
    /// "No items match the filters", over the table while the filters and the search leave no row.
    QLabel& emptyFilterNote() const { return *m_emptyNote; }
    /// The preview window, once one was opened.
    FilePreviewDialog* previewDialog() const { return m_preview; }

Q_SIGNALS:
    // Nodes travel by value: a receiver may rebuild the rows they come from.
    void navigateIntoRequested(brimvale::FileNodePtr folder);
    /// "Add to Deletion Queue": the nodes that may be marked.
    void markRequested(const QList<brimvale::FileNodePtr>& nodes);
    /// "Remove from Queue".
    void unmarkRequested(const QList<QUuid>& ids);
    void selectedNodeChanged(brimvale::FileNodePtr node);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void applyFilters();
    void applySelection();
    void userSelectionChanged();
    void previewSelectedRow();
    /// Asks to open the folder of the row at `index`; false when that row is not a folder.
    bool openFolderAt(const QModelIndex& index);
    void applyStyles();
    /// How wide "Items" and "Type" need to be for the rows listed (their header included), within their
    /// minimum and ideal widths; measured when the rows change.
    void measureColumns();
    void fitColumns();
    /// The widths below which the sizes and counts would be cut, for the table's font.
    void measureFigures();
    /// The width of a cell showing `text`.
    int cellWidth(const QString& text) const;
    void updateEmptyNote();

    FileListModel* m_model = nullptr; ///< owned by this widget
    QUuid m_rootId;
    Markable m_markable;
    QUuid m_selectedId;
    bool m_applyingSelection = false;
    QHash<int, int> m_neededWidths; ///< by column, from `measureColumns`
    QHash<int, int> m_figureWidths; ///< by column, from `measureFigures`
    QHash<int, int> m_rowFigureWidths; ///< by column, the widest figure of the rows shown

    QComboBox* m_minimumSize = nullptr;       ///< owned by the widget tree
    QComboBox* m_modified = nullptr;          ///< owned by the widget tree
    QLineEdit* m_extensions = nullptr;        ///< owned by the widget tree
    QLineEdit* m_location = nullptr;          ///< owned by the widget tree
    QCheckBox* m_includeSubfolders = nullptr; ///< owned by the widget tree
    QPushButton* m_reset = nullptr;           ///< owned by the widget tree
    QWidget* m_filterPanel = nullptr;         ///< owned by the widget tree
    QLabel* m_filterNote = nullptr;           ///< owned by the widget tree
    QLabel* m_emptyNote = nullptr;            ///< owned by the widget tree
    QTableView* m_table = nullptr;            ///< owned by the widget tree
    QLabel* m_unsearchedNote = nullptr;       ///< owned by the widget tree
    QWidget* m_searchBar = nullptr;           ///< owned by the widget tree
    QLabel* m_searchSymbol = nullptr;         ///< owned by the widget tree
    QLineEdit* m_search = nullptr;            ///< owned by the widget tree
    QToolButton* m_clearSearch = nullptr;     ///< owned by the widget tree
    FilePreviewDialog* m_preview = nullptr;   ///< owned by the widget tree, made on first use
};

} // namespace brimvale
