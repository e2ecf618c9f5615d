/*
 * Turns the view model's duplicate groups into one flat list: each group gets a row, followed by
 * one row per file unless that group is collapsed. Each Row stores the group's position and the
 * file's position, with −1 marking a group row, and m_groupRows maps a group position to its row.
 * Collapsed groups are remembered by id in m_collapsed, so the state survives the full reset that
 * follows every duplicateGroupsChanged. setExpanded inserts or removes only one group's rows.
 * Accessors check indexes against the current groups and return null for anything stale.
 */
#include "duplicates/ui/DuplicateGroupListModel.h"

#include "base/ByteCountFormatter.h"
#include "base/CountText.h"
#include "duplicates/ui/DuplicateFinderViewModel.h"
#include "widgets/TextStyle.h"

#include <QFile>

namespace brimvale {

namespace {

// Turns the path's native byte string into a QString using Qt's file-name decoding.
QString decoded(const std::filesystem::path& path)
{
    return QFile::decodeName(QByteArray::fromStdString(path.native()));
}

} // namespace

// The constructor's own rebuild runs without a reset signal because no view can be attached yet.
DuplicateGroupListModel::DuplicateGroupListModel(DuplicateFinderViewModel& source, QObject* parent)
    : QAbstractListModel(parent), m_source(source)
{
    connect(&m_source, &DuplicateFinderViewModel::duplicateGroupsChanged, this, [this] {
        beginResetModel();
        rebuild();
        endResetModel();
    });
    rebuild();
}

void DuplicateGroupListModel::rebuild()
{
    const auto& groups = m_source.duplicateGroups();
    // Drops ids of groups that are no longer listed, so m_collapsed does not grow across scans.
    if (!m_collapsed.isEmpty()) {
        QSet<QUuid> listed;
        for (const auto& group : groups)
            listed.insert(group.id);
        m_collapsed.intersect(listed);
    }
    std::size_t copies = 0;
    for (const auto& group : groups)
        copies += group.files.size();
    m_rows.clear();
    m_rows.reserve(groups.size() + copies);
    m_groupRows.clear();
    m_groupRows.reserve(groups.size());
    for (std::size_t g = 0; g < groups.size(); ++g) {
        // Records the group row's position before it is appended, so it is that row's index.
        m_groupRows.push_back(static_cast<int>(m_rows.size()));
        m_rows.push_back({g, -1});
        if (m_collapsed.contains(groups[g].id))
            continue;
        for (std::size_t c = 0; c < groups[g].files.size(); ++c)
            m_rows.push_back({g, static_cast<std::ptrdiff_t>(c)});
    }
}

int DuplicateGroupListModel::rowCount(const QModelIndex& parent) const
{
    // A flat list: no row has children.
    return parent.isValid() ? 0 : static_cast<int>(m_rows.size());
}

const DuplicateGroupListModel::Row* DuplicateGroupListModel::row(const QModelIndex& index) const
{
    if (!index.isValid() || index.row() < 0 || index.row() >= static_cast<int>(m_rows.size()))
        return nullptr;
    return &m_rows[static_cast<std::size_t>(index.row())];
}

bool DuplicateGroupListModel::isGroupRow(const QModelIndex& index) const
{
    const Row* entry = row(index);
    return entry && entry->copy < 0;
}

const DuplicateFinder::DuplicateGroup* DuplicateGroupListModel::group(const QModelIndex& index) const
{
    const Row* entry = row(index);
    const auto& groups = m_source.duplicateGroups();
    // Checked against the current groups, so a row can never point past them.
    return entry && entry->group < groups.size() ? &groups[entry->group] : nullptr;
}

const std::filesystem::path* DuplicateGroupListModel::copy(const QModelIndex& index) const
{
    const Row* entry = row(index);
    const auto* owner = group(index);
    if (!entry || !owner || entry->copy < 0 || static_cast<std::size_t>(entry->copy) >= owner->files.size())
        return nullptr;
    return &owner->files[static_cast<std::size_t>(entry->copy)];
}

QModelIndex DuplicateGroupListModel::groupIndex(std::size_t groupPosition) const
{
    // A position outside the groups gives an invalid index.
    return groupPosition < m_groupRows.size() ? index(m_groupRows[groupPosition], 0) : QModelIndex();
}

QModelIndex DuplicateGroupListModel::groupRowOf(const QModelIndex& index) const
{
    const Row* entry = row(index);
    return entry ? groupIndex(entry->group) : QModelIndex();
}

bool DuplicateGroupListModel::isExpanded(const QModelIndex& groupRow) const
{
    const auto* owner = isGroupRow(groupRow) ? group(groupRow) : nullptr;
    return owner && !m_collapsed.contains(owner->id);
}

void DuplicateGroupListModel::setExpanded(const QModelIndex& groupRow, bool expanded)
{
    const auto* owner = isGroupRow(groupRow) ? group(groupRow) : nullptr;
    // Does nothing when the state would not change, or when the group has no files, since there
    // would be no rows to insert or remove.
    if (!owner || expanded == isExpanded(groupRow) || owner->files.empty())
        return;
    // Only this group's rows come or go, so the rest of the list keeps its place on screen.
    const int first = groupRow.row() + 1;
    // For a group row at 5 with three files, rows 6 to 8 come or go.
    const int last = groupRow.row() + static_cast<int>(owner->files.size());
    // Read before rebuild replaces m_rows.
    const std::size_t position = m_rows[static_cast<std::size_t>(groupRow.row())].group;
    if (expanded) {
        // Qt requires the begin call before the rows change and the matching end call after, so
        // m_collapsed and rebuild sit between them.
        beginInsertRows({}, first, last);
        m_collapsed.remove(owner->id);
    } else {
        beginRemoveRows({}, first, last);
        m_collapsed.insert(owner->id);
    }
    rebuild();
    if (expanded)
        endInsertRows();
    else
        endRemoveRows();
    // The group row itself stays, but its chevron must be repainted.
    Q_EMIT dataChanged(groupIndex(position), groupIndex(position));
}

QVariant DuplicateGroupListModel::data(const QModelIndex& index, int role) const
{
    // Copy rows are tested first because group() also succeeds on them.
    if (const auto* file = copy(index)) {
        const bool hasOtherNames = m_source.hasOtherNames(*file);
        switch (role) {
        case Qt::DisplayRole:
        case Qt::AccessibleTextRole:
            return fileName(*file);
        case Qt::ToolTipRole:
            return plainToolTip(decoded(*file));
        case Qt::AccessibleDescriptionRole:
            return parentFolder(*file) + QStringLiteral(", ") +
                   (hasOtherNames ? otherNamesText(*file) + QStringLiteral(", ") : QString()) +
                   (m_source.isSelected(*file) ? tr("selected for deletion") : tr("kept"));
        default:
            return {};
        }
    }
    if (const auto* owner = group(index)) {
        switch (role) {
        case Qt::DisplayRole:
        case Qt::AccessibleTextRole:
            return copiesText(*owner) + QStringLiteral(" - ") + firstName(*owner);
        case Qt::ToolTipRole:
            // A group's tooltip is the full path of its first file.
            return owner->files.empty() ? QVariant() : QVariant(plainToolTip(decoded(owner->files.front())));
        case Qt::AccessibleDescriptionRole:
            return sizeText(*owner) + QStringLiteral(" ") + wastedText(*owner);
        default:
            return {};
        }
    }
    return {};
}

QString DuplicateGroupListModel::copiesText(const DuplicateFinder::DuplicateGroup& group)
{
    // When a file has several names, each name gets its own row, so the name count is added in
    // parentheses after the copy count.
    QString text = countText(static_cast<std::int64_t>(group.copyCount()), tr("copy"), tr("copies"));
    // A copy with several names is listed under each: the count of lines would not match otherwise.
    if (group.files.size() != group.copyCount())
        text += QStringLiteral(" (") +
                countText(static_cast<std::int64_t>(group.files.size()), tr("name"), tr("names")) +
                QStringLiteral(")");
    return text;
}

QString DuplicateGroupListModel::firstName(const DuplicateFinder::DuplicateGroup& group)
{
    // A group with no files is labelled "Unknown" instead of failing.
    return group.files.empty() ? tr("Unknown") : fileName(group.files.front());
}

QString DuplicateGroupListModel::wastedText(const DuplicateFinder::DuplicateGroup& group) const
{
    return QStringLiteral("(") + formatByteCount(m_source.wastedSpace(group)) + tr(" wasted)");
}

QString DuplicateGroupListModel::sizeText(const DuplicateFinder::DuplicateGroup& group) const
{
    return formatByteCount(m_source.sizeOnDisk(group));
}

QString DuplicateGroupListModel::otherNamesText(const std::filesystem::path& file) const
{
    // An empty result tells paintCopy to draw no note and data to add no clause.
    return m_source.hasOtherNames(file) ? tr("Other names keep this file") : QString();
}

QString DuplicateGroupListModel::fileName(const std::filesystem::path& path)
{
    // Only the last path component is shown; parentFolder supplies the rest.
    return decoded(path.filename());
}

QString DuplicateGroupListModel::parentFolder(const std::filesystem::path& path)
{
    return decoded(path.parent_path());
}

} // namespace brimvale
