/*
 * Presents one folder of the scan tree as a flat, four-column table of rows: the folder's own
 * children, or every file below it when subfolders are included. `collectSource` gathers the nodes
 * into `m_source`. `rebuild` filters them by search text and criteria into `m_rows`, which holds
 * indices into that source, and then sorts them. Names and collation keys are cached per source
 * index and reset on each collect, so they stay valid until the source changes. Marks, read errors
 * and the secondary colour change no rows; they only signal `dataChanged` for the cells they
 * touch.
 */
#include "analyzer/ui/FileListModel.h"

#include "base/ByteCountFormatter.h"
#include "base/CountText.h"
#include "base/NameCollator.h"
#include "scan/FileCategory.h"
#include "widgets/FileTypeSymbol.h"
#include "widgets/TextStyle.h"

#include <QCollator>
#include <QFile>
#include <QLocale>
#include <algorithm>

namespace brimvale {

// The clock gives the current UTC time; `rebuild` reads it once, so every row is filtered against
// the same moment.
FileListModel::FileListModel(QObject* parent)
    : QAbstractTableModel(parent), m_clock([] { return QDateTime::currentDateTimeUtc(); })
{}

void FileListModel::setCurrentNode(FileNodePtr folder)
{
    m_current = std::move(folder);
    // The collect must come first: `rebuild` indexes `m_source` and the name caches, which
    // `collectSource` resizes to match it.
    collectSource();
    rebuild();
}

void FileListModel::setReadErrors(const std::vector<ScanError>& errors)
{
    std::unordered_map<std::string, QString> reasons;
    // `try_emplace` keeps the first message when a path is reported more than once.
    for (const auto& error : errors)
        reasons.try_emplace(error.path.native(), error.message());
    if (reasons == m_readErrors)
        return;
    m_readErrors = std::move(reasons);
    // Only the name cell shows a read error (its tooltip, symbol and accessible description), so
    // only that column is signalled.
    if (!m_rows.empty())
        Q_EMIT dataChanged(index(0, NameColumn), index(rowCount() - 1, NameColumn));
}

void FileListModel::setFilters(bool includeSubfolders, const QString& searchText,
                               const FileFilterCriteria& criteria)
{
    // Including subfolders changes the source itself; the search text and the criteria only change
    // which source items become rows.
    const bool sourceChanged = includeSubfolders != m_includeSubfolders;
    const bool criteriaChanged = criteria.minimumSize != m_criteria.minimumSize ||
                                 criteria.extensionFilter != m_criteria.extensionFilter ||
                                 criteria.locationFilter != m_criteria.locationFilter ||
                                 criteria.olderThanDays != m_criteria.olderThanDays;
    // Nothing changed, so no model reset; views keep their scroll and selection.
    if (!sourceChanged && !criteriaChanged && searchText == m_searchText)
        return;
    m_includeSubfolders = includeSubfolders;
    m_searchText = searchText;
    m_criteria = criteria;
    if (sourceChanged)
        collectSource();
    rebuild();
}

void FileListModel::setIncludeSubfolders(bool include)
{
    setFilters(include, m_searchText, m_criteria);
}

void FileListModel::setSearchText(const QString& text)
{
    setFilters(m_includeSubfolders, text, m_criteria);
}

void FileListModel::setCriteria(const FileFilterCriteria& criteria)
{
    setFilters(m_includeSubfolders, m_searchText, criteria);
}

void FileListModel::setMarkedIds(const QSet<QUuid>& ids)
{
    if (ids == m_marked)
        return;
    m_marked = ids;
    // Only the check mark in the name cell changes; the rows stay as they are.
    if (!m_rows.empty())
        Q_EMIT dataChanged(index(0, NameColumn), index(rowCount() - 1, NameColumn), {MarkedRole});
}

void FileListModel::setSecondaryTextColor(const QColor& color)
{
    m_secondary = color;
    if (!m_rows.empty())
        Q_EMIT dataChanged(index(0, TypeColumn), index(rowCount() - 1, TypeColumn), {Qt::ForegroundRole});
}

void FileListModel::sort(int column, Qt::SortOrder order)
{
    // A column that cannot be sorted is ignored, and the previous order and sort settings stay.
    if (!isSortable(column))
        return;
    m_sortColumn = column;
    m_sortOrder = order;
    Q_EMIT layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    // Persistent indexes, such as the view's selection, follow their nodes by id. Each id is read
    // before the sort and looked up again after it, so a selected row stays selected at its new
    // place.
    const QModelIndexList before = persistentIndexList();
    std::vector<QUuid> ids;
    ids.reserve(static_cast<std::size_t>(before.size()));
    for (const QModelIndex& index : before)
        ids.push_back(m_source[m_rows[static_cast<std::size_t>(index.row())]]->id());
    sortRows();
    QModelIndexList after;
    after.reserve(before.size());
    // `rowOf` is a linear search, so this costs persistent indexes times rows.
    for (qsizetype i = 0; i < before.size(); ++i)
        after.append(index(rowOf(ids[static_cast<std::size_t>(i)]), before[i].column()));
    changePersistentIndexList(before, after);
    Q_EMIT layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

void FileListModel::collectSource()
{
    m_source.clear();
    m_summarizedFiles = 0;
    if (m_current) {
        if (m_includeSubfolders) {
            // With subfolders, the summary nodes at every depth are counted by a separate walk
            // that descends only into folders. For example, a summary of 12 files here plus a
            // summary of 3 in a subfolder gives 15.
            m_source = m_current->collectFiles();
            std::vector<const FileNode*> pending{m_current.get()};
            while (!pending.empty()) {
                const FileNode* node = pending.back();
                pending.pop_back();
                for (const auto& child : node->children()) {
                    if (child->isAggregate())
                        m_summarizedFiles += child->representedFileCount();
                    else if (child->isDirectory())
                        pending.push_back(child.get());
                }
            }
        } else {
            // Without subfolders, the folder's children are taken as they are, folders and
            // summaries included, and only the summaries at this level are counted: 12 in the
            // example above.
            m_source = m_current->children();
            for (const auto& child : m_source)
                if (child->isAggregate())
                    m_summarizedFiles += child->representedFileCount();
        }
    }
    // Both caches are indexed like `m_source` and filled lazily: a name on first use, a sort key
    // on the first name sort that includes that row.
    m_sourceNames.assign(m_source.size(), std::nullopt);
    m_sortKeys.assign(m_source.size(), std::nullopt);
}

const QString& FileListModel::sourceName(std::uint32_t index) const
{
    // This const method fills the cache on demand, so a row that is never shown or searched never
    // builds its name.
    auto& name = m_sourceNames[index];
    if (!name)
        name = m_source[index]->name();
    return *name;
}

void FileListModel::rebuild()
{
    beginResetModel();
    m_rows.clear();
    const QDateTime now = m_clock();
    const bool searching = !m_searchText.isEmpty();
    for (std::uint32_t i = 0; i < m_source.size(); ++i) {
        // The search is a case-insensitive substring match on the name alone, tried before the
        // criteria because it is cheaper.
        if (searching && !sourceName(i).contains(m_searchText, Qt::CaseInsensitive))
            continue;
        if (!matchesFilter(*m_source[i], m_criteria, now))
            continue;
        m_rows.push_back(i);
    }
    sortRows();
    endResetModel();
}

void FileListModel::sortRows()
{
    // Rows are indices into the source, so a tie broken by index keeps the source order: the result is the
    // stable sort of the filtered source, whatever order the rows were in before.
    const bool descending = m_sortOrder == Qt::DescendingOrder;
    // Size sorting uses `size()`, the counted size, and breaks ties by source index.
    if (m_sortColumn == SizeColumn) {
        std::sort(m_rows.begin(), m_rows.end(), [&](std::uint32_t a, std::uint32_t b) {
            const auto sizeA = m_source[a]->size();
            const auto sizeB = m_source[b]->size();
            if (sizeA != sizeB)
                return descending ? sizeA > sizeB : sizeA < sizeB;
            return a < b;
        });
        return;
    }
    // Names compare through collation keys, made once per node and kept until the source changes: a key
    // compares far faster than two strings through the collator.
    const QCollator collator = nameCollator(true);
    // Keys are only made for rows that passed the filters, so names hidden by a search cost
    // nothing here.
    for (std::uint32_t row : m_rows) {
        if (!m_sortKeys[row])
            m_sortKeys[row] = collator.sortKey(sourceName(row));
    }
    std::sort(m_rows.begin(), m_rows.end(), [&](std::uint32_t a, std::uint32_t b) {
        const int order = m_sortKeys[a]->compare(*m_sortKeys[b]);
        if (order != 0)
            return descending ? order > 0 : order < 0;
        return a < b;
    });
}

std::int64_t FileListModel::unsearchedFileCount() const
{
    // The extension filter counts as set only after trimming, so spaces alone filter nothing; the
    // location filter counts whenever it is non-empty.
    const bool filtering = m_criteria.minimumSize > 0 || m_criteria.olderThanDays > 0 ||
                           !m_criteria.extensionFilter.trimmed().isEmpty() ||
                           !m_criteria.locationFilter.isEmpty();
    // Summary rows hold no names to search, so their files are reported only when a search or a
    // filter is active. With none active, every row is shown and the note would mean nothing.
    return m_searchText.isEmpty() && !filtering ? 0 : m_summarizedFiles;
}

QString FileListModel::unsearchedNote() const
{
    const std::int64_t count = unsearchedFileCount();
    if (count == 0)
        return {};
    if (count == 1)
        return tr("1 file in summary rows was not searched");
    return tr("%1 files in summary rows were not searched").arg(groupedCount(count));
}

bool FileListModel::filtersLeftNothing() const
{
    // An empty table counts as filtered-out only with a folder shown and no rows left.
    if (!m_current || !m_rows.empty())
        return false;
    // With subfolders included, the source holds only what `collectFiles` returns, so the source
    // can be empty while the folder has children. That case still counts as filtered-out rather
    // than as an empty folder.
    return !m_source.empty() || (m_includeSubfolders && !m_current->children().empty());
}

const FileNodePtr& FileListModel::nodeAt(int row) const
{
    // `at` throws on a row outside the current rows instead of reading past the end.
    return m_source[m_rows.at(static_cast<std::size_t>(row))];
}

int FileListModel::rowOf(const QUuid& id) const
{
    // A null id matches no node, so it returns at once without scanning the rows.
    if (id.isNull())
        return -1;
    for (std::size_t row = 0; row < m_rows.size(); ++row) {
        if (m_source[m_rows[row]]->id() == id)
            return static_cast<int>(row);
    }
    return -1;
}

FileNodePtr FileListModel::nodeWithId(const QUuid& id) const
{
    const int row = rowOf(id);
    return row < 0 ? nullptr : nodeAt(row);
}

QString FileListModel::symbolFor(const FileNode& node)
{
    if (node.isAggregate())
        return QStringLiteral("tray.full.fill");
    if (node.isDirectory())
        return QStringLiteral("folder.fill");
    return fileTypeSymbol(node.name());
}

QString FileListModel::typeText(const FileNode& node)
{
    // The checks run in order: summary, folder, link and another name all come before any
    // extension is read.
    if (node.isAggregate())
        return tr("Summary");
    if (node.isDirectory())
        return tr("Folder");
    if (node.isSymbolicLink())
        return tr("Link");
    // A hard link whose blocks another name counts: said in words, not only by a figure that does not add
    // up. The words alone, so the column can always keep room for them; the name shows the extension.
    if (node.isCountedElsewhere())
        return anotherNameText();
    // A name such as "python3.11" or "libssl.so.3" ends in a version, not a type: the parts of digits
    // after its last dots are no extension, and the part before them gives the type when there is one.
    QString name = node.name();
    // Each trailing part made only of digits is chopped together with its dot. For "libssl.so.3",
    // the "3" is dropped, and the type is taken from "so".
    for (QString extension = pathExtension(name);
         !extension.isEmpty() &&
         std::all_of(extension.begin(), extension.end(), [](QChar c) { return c.isDigit(); });
         extension = pathExtension(name))
        name.chop(extension.size() + 1);
    return pathExtension(name).toLower().toUpper();
}

QString FileListModel::anotherNameText()
{
    return tr("Another name");
}

QString FileListModel::symbolicLinkExplanation()
{
    return tr("A symbolic link, counted by its own size and never followed. Brimvale does not delete a link "
              "on its own, so it cannot be marked; deleting the folder that holds it removes it with the "
              "folder.");
}

QString FileListModel::readErrorText(const QString& reason)
{
    return tr("Could not be read: %1").arg(reason);
}

QString FileListModel::itemsText(const FileNode& node)
{
    // Digits grouped, like every count on screen.
    if (node.isDirectory())
        return groupedCount(node.itemCount());
    if (node.isAggregate())
        return groupedCount(node.representedFileCount());
    return QStringLiteral("-");
}

int FileListModel::rowCount(const QModelIndex& parent) const
{
    // A flat table: no index has children.
    return parent.isValid() ? 0 : static_cast<int>(m_rows.size());
}

int FileListModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant FileListModel::data(const QModelIndex& index, int role) const
{
    // A stale index from before a reset gets nothing rather than reading past `m_rows`.
    if (!index.isValid() || index.row() >= rowCount())
        return {};
    const std::uint32_t sourceIndex = m_rows[static_cast<std::size_t>(index.row())];
    const FileNode& node = *m_source[sourceIndex];
    // Why the scan could not read this item, if it could not (a folder it could not list or enter).
    const auto readError = [&]() -> const QString* {
        // Summary rows never show a read error, and with no errors the lookup is skipped.
        if (m_readErrors.empty() || node.isAggregate())
            return nullptr;
        const auto found = m_readErrors.find(node.path());
        return found == m_readErrors.end() ? nullptr : &found->second;
    };
    switch (role) {
    case Qt::DisplayRole:
        switch (index.column()) {
        case NameColumn:
            return sourceName(sourceIndex);
        case SizeColumn:
            return formatByteCount(node.size());
        case ItemsColumn:
            return itemsText(node);
        case TypeColumn:
            return typeText(node);
        default:
            return {};
        }
    case Qt::ToolTipRole:
        // The whole path, which a narrow "Name" column cuts.
        if (index.column() == NameColumn) {
            // Paths are stored as native bytes; `decodeName` turns them into display text.
            QString tip = QFile::decodeName(QByteArray::fromStdString(node.path()));
            if (node.isCountedElsewhere())
                tip +=
                    QLatin1Char('\n') + tr("Another name of a file counted elsewhere in this scan: its size "
                                           "adds nothing to this folder, and removing this name frees "
                                           "nothing while the others remain.");
            if (node.isSymbolicLink())
                tip += QLatin1Char('\n') + symbolicLinkExplanation();
            if (const QString* reason = readError())
                tip += QLatin1Char('\n') + readErrorText(*reason);
            return plainToolTip(tip);
        }
        return {};
    case Qt::AccessibleDescriptionRole:
        if (index.column() == NameColumn)
            if (const QString* reason = readError())
                return readErrorText(*reason);
        return {};
    case Qt::ForegroundRole:
        if (index.column() == TypeColumn && m_secondary.isValid())
            return m_secondary;
        return {};
    case NodeIdRole:
        // `NodeIdRole` lets a view map a row back to its node even after a sort or filter moves
        // it.
        return node.id();
    case PathRole:
        return QByteArray::fromStdString(node.path());
    case MarkedRole:
        return m_marked.contains(node.id());
    case SymbolRole:
        // A read error replaces the type symbol, so an unreadable folder stands out in the list.
        return readError() ? QStringLiteral("exclamationmark.triangle.fill") : symbolFor(node);
    default:
        return {};
    }
}

QVariant FileListModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    // Only the column titles are given; rows have no header text.
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    switch (section) {
    case NameColumn:
        return tr("Name");
    case SizeColumn:
        return tr("Size");
    case ItemsColumn:
        return tr("Items");
    case TypeColumn:
        return tr("Type");
    default:
        return {};
    }
}

} // namespace brimvale
