#pragma once

#include "scan/FileFilterCriteria.h"
#include "scan/FileNode.h"
#include "scan/ScanError.h"

#include <QAbstractTableModel>
#include <QCollatorSortKey>
#include <QColor>
#include <QDateTime>
#include <QSet>
#include <QString>
#include <QUuid>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace brimvale {

/// The rows of the Disk Space file list: the entries of the displayed folder (or, with "Include
/// subfolders", every file below it), kept when their name contains the search text and they pass the
/// filter, in the table's sort order.
///
/// Pipeline, run again on every change of its inputs: source (the folder's children in their stored order,
/// or `collectFiles` of the folder: files only, pre-order) → search (case-insensitive containment in the
/// name; the text is used as typed, so one space looks for a space) → `matchesFilter` at the current time →
/// sort. "Name" sorts as the desktop sorts names (`nameCollator`: the user's locale, English in the C
/// locale, case-insensitive, digits by value),
/// "Size" by allocated bytes; "Items" and "Type" do not sort. Rows that compare equal keep their source
/// order, so the first sort (size, largest first) shows a scanned folder as it is stored.
///
/// Columns: "Name"; "Size" (the shared byte-count text); "Items" (a folder's direct items, a summary counting
/// the files it stands for; an aggregate's represented files; grouped digits; "-" for a file); "Type"
/// ("Summary", "Folder", "Another name" for another name of a file counted elsewhere, whose size adds
/// nothing to its folder, or a file's extension in capitals, empty without one; in the secondary colour). The
/// name's tooltip is the whole path, and for another name says so. Names are decoded from the path's bytes
/// (`QFile::decodeName`) for display only; `PathRole` gives the original bytes for anything that acts on the
/// file.
///
/// Ownership and threading: main thread only. The model holds the displayed folder and the source nodes
/// until another folder is set; a tree patched in place needs `setCurrentNode` again (the rows are
/// rebuilt and nothing stale is shown).
class FileListModel : public QAbstractTableModel
{
    Q_OBJECT

public:
    enum Column
    {
        NameColumn,
        SizeColumn,
        ItemsColumn,
        TypeColumn,
        ColumnCount,
    };

    enum Role
    {
        NodeIdRole = Qt::UserRole + 1, ///< QUuid
        PathRole,                      ///< QByteArray: the path's bytes as scanned
        MarkedRole,                    ///< bool: marked for deletion
        SymbolRole,                    ///< QString: the name of the row's symbol
    };

    explicit FileListModel(QObject* parent = nullptr);

    /// The displayed folder (null: no rows). Setting the same folder again rebuilds the rows.
    void setCurrentNode(FileNodePtr folder);
    const FileNodePtr& currentNode() const { return m_current; }
    /// Sets the source, the search and the filter at once; the rows are rebuilt once, and only when
    /// something changed.
    void setFilters(bool includeSubfolders, const QString& searchText, const FileFilterCriteria& criteria);
    void setIncludeSubfolders(bool include);
    bool includesSubfolders() const { return m_includeSubfolders; }
    void setSearchText(const QString& text);
    void setCriteria(const FileFilterCriteria& criteria);
    /// Ids marked for deletion (shown as the marked swatch before the name).
    void setMarkedIds(const QSet<QUuid>& ids);
    const QSet<QUuid>& markedIds() const { return m_marked; }
    /// The items the scan could not read or enter (its errors): such a row carries a mark, the symbol
    /// "exclamationmark.triangle.fill", and its name's tooltip says why ("Could not be read: Permission
    /// denied").
    void setReadErrors(const std::vector<ScanError>& errors);
    /// The colour of secondary text (the "Type" column).
    void setSecondaryTextColor(const QColor& color);
    /// The clock the age filter reads; the system clock unless a test sets another.
    void setClock(std::function<QDateTime()> clock) { m_clock = std::move(clock); }

    /// The files of the source that summary rows stand for (with "Include subfolders", every summary below
    /// the folder): a search or filter cannot look at them one by one. 0 while neither is in force.
    std::int64_t unsearchedFileCount() const;
    /// Says how many files `unsearchedFileCount` counts ("250,000 files in summary rows were not
    /// searched"); empty when it counts none.
    QString unsearchedNote() const;

    /// Sorts by "Name" or "Size"; a request for another column is ignored.
    void sort(int column, Qt::SortOrder order = Qt::AscendingOrder) override;
    int sortColumn() const { return m_sortColumn; }
    Qt::SortOrder sortOrder() const { return m_sortOrder; }
    static bool isSortable(int column) { return column == NameColumn || column == SizeColumn; }

    /// Whether the folder has entries and the search, the filters or "Include subfolders" left none of them.
    bool filtersLeftNothing() const;

    /// The node of `row` (0 ≤ row < rowCount()).
    const FileNodePtr& nodeAt(int row) const;
    /// The row showing `id`, or -1.
    int rowOf(const QUuid& id) const;
    /// The node shown with `id`, or null when no row has it.
    FileNodePtr nodeWithId(const QUuid& id) const;

    /// The symbol of a row's node: "tray.full.fill" for an aggregate, "folder.fill" for a folder, else the
    /// symbol of its file category ("photo", "film", ..., "doc.text" for `other`).
    static QString symbolFor(const FileNode& node);
    /// The "Type" text of a node: "Summary", "Folder", "Link", `anotherNameText` for another name of a file
    /// counted elsewhere, or a file's extension in capitals, leaving out the version that ends some names
    /// ("python3.11" has none, "libssl.so.3" is "SO").
    static QString typeText(const FileNode& node);
    /// "Another name": the type of another name of a file counted elsewhere.
    static QString anotherNameText();
    /// Why a symbolic link's row cannot be marked (part of its name tooltip).
    static QString symbolicLinkExplanation();
    /// What the name's tooltip adds for an item the scan could not read, `reason` being why.
    static QString readErrorText(const QString& reason);
    /// The "Items" text of a node.
    static QString itemsText(const FileNode& node);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

private:
    void rebuild();
    void collectSource();
    const QString& sourceName(std::uint32_t index) const;
    void sortRows();

    FileNodePtr m_current;
    bool m_includeSubfolders = false;
    QString m_searchText;
    FileFilterCriteria m_criteria;
    QSet<QUuid> m_marked;
    /// Why each item the scan could not read failed, by path.
    std::unordered_map<std::string, QString> m_readErrors;
    QColor m_secondary;
    std::function<QDateTime()> m_clock;
    int m_sortColumn = SizeColumn;
    Qt::SortOrder m_sortOrder = Qt::DescendingOrder;

    /// The pipeline's source, in its order; names and collation keys are filled in when first needed.
    std::vector<FileNodePtr> m_source;
    std::int64_t m_summarizedFiles = 0; ///< the files that summary rows in the source's scope stand for
    mutable std::vector<std::optional<QString>> m_sourceNames;
    std::vector<std::optional<QCollatorSortKey>> m_sortKeys;
    /// Rows as indices into m_source.
    std::vector<std::uint32_t> m_rows;
};

} // namespace brimvale
