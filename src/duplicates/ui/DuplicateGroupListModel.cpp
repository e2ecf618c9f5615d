#include "duplicates/ui/DuplicateGroupListModel.h"

#include "base/ByteCountFormatter.h"
#include "duplicates/ui/DuplicateFinderViewModel.h"

#include <QFile>

namespace brimvale {

namespace {

// A copy row carries its group's position plus one; a group row carries 0.
constexpr quintptr groupRowId = 0;

QString decoded(const std::filesystem::path& path)
{
    return QFile::decodeName(QByteArray::fromStdString(path.native()));
}

} // namespace

DuplicateGroupListModel::DuplicateGroupListModel(DuplicateFinderViewModel& source, QObject* parent)
    : QAbstractItemModel(parent), m_source(source)
{
    // The groups have already changed when this arrives; nothing reads them between the two calls.
    connect(&m_source, &DuplicateFinderViewModel::duplicateGroupsChanged, this, [this] {
        beginResetModel();
        endResetModel();
    });
}

QModelIndex DuplicateGroupListModel::index(int row, int column, const QModelIndex& parent) const
{
    if (column != 0 || row < 0 || row >= rowCount(parent))
        return {};
    return createIndex(row, 0, parent.isValid() ? static_cast<quintptr>(parent.row()) + 1 : groupRowId);
}

QModelIndex DuplicateGroupListModel::parent(const QModelIndex& child) const
{
    if (!child.isValid() || child.internalId() == groupRowId)
        return {};
    return createIndex(static_cast<int>(child.internalId() - 1), 0, groupRowId);
}

int DuplicateGroupListModel::rowCount(const QModelIndex& parent) const
{
    const auto& groups = m_source.duplicateGroups();
    if (!parent.isValid())
        return static_cast<int>(groups.size());
    if (parent.internalId() != groupRowId || parent.row() >= static_cast<int>(groups.size()))
        return 0;
    return static_cast<int>(groups[static_cast<std::size_t>(parent.row())].files.size());
}

int DuplicateGroupListModel::columnCount(const QModelIndex&) const
{
    return 1;
}

bool DuplicateGroupListModel::isGroupRow(const QModelIndex& index) const
{
    return index.isValid() && index.internalId() == groupRowId;
}

const DuplicateFinder::DuplicateGroup* DuplicateGroupListModel::group(const QModelIndex& index) const
{
    if (!index.isValid())
        return nullptr;
    const auto& groups = m_source.duplicateGroups();
    const auto row = index.internalId() == groupRowId ? static_cast<std::size_t>(index.row())
                                                      : static_cast<std::size_t>(index.internalId() - 1);
    return row < groups.size() ? &groups[row] : nullptr;
}

const std::filesystem::path* DuplicateGroupListModel::copy(const QModelIndex& index) const
{
    if (isGroupRow(index))
        return nullptr;
    const auto* owner = group(index);
    if (!owner || index.row() >= static_cast<int>(owner->files.size()))
        return nullptr;
    return &owner->files[static_cast<std::size_t>(index.row())];
}

QVariant DuplicateGroupListModel::data(const QModelIndex& index, int role) const
{
    if (role != Qt::DisplayRole && role != Qt::AccessibleTextRole)
        return {};
    if (const auto* file = copy(index))
        return fileName(*file);
    if (const auto* owner = group(index))
        return copiesText(*owner) + QStringLiteral(" - ") + firstName(*owner);
    return {};
}

QString DuplicateGroupListModel::copiesText(const DuplicateFinder::DuplicateGroup& group)
{
    return QString::number(group.files.size()) + tr(" copies");
}

QString DuplicateGroupListModel::firstName(const DuplicateFinder::DuplicateGroup& group)
{
    return group.files.empty() ? tr("Unknown") : fileName(group.files.front());
}

QString DuplicateGroupListModel::wastedText(const DuplicateFinder::DuplicateGroup& group)
{
    return QStringLiteral("(") + formatByteCount(group.wastedSpace()) + tr(" wasted)");
}

QString DuplicateGroupListModel::fileName(const std::filesystem::path& path)
{
    return decoded(path.filename());
}

QString DuplicateGroupListModel::parentFolder(const std::filesystem::path& path)
{
    return decoded(path.parent_path());
}

} // namespace brimvale
