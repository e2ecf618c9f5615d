/*
 * Shows the screen model's categories as a two-level tree without copying them: every `index`,
 * `rowCount` and `data` call reads the categories and the selection from the screen model. An
 * index's internal id tells its kind and parent, 0 for a category and the category's row + 1 for
 * an item, so `parent` and `item` need no lookup. A change of the categories resets the whole
 * tree, and a change of the selection only refreshes `CheckedRole` on every row. The static text
 * helpers build the age and Trash lines that `data` returns.
 */
#include "cleanup/ui/CleanupListModel.h"

#include "base/ByteCountFormatter.h"
#include "base/CountText.h"
#include "base/HomeDirectory.h"
#include "cleanup/ui/SystemCleanupViewModel.h"
#include "widgets/FileTypeSymbol.h"
#include "widgets/TextStyle.h"

#include <QFile>
#include <algorithm>

namespace brimvale {

// Item rows carry their category's row + 1 as internal id; category rows carry 0.

CleanupListModel::CleanupListModel(SystemCleanupViewModel& model, QObject* parent)
    : QAbstractItemModel(parent), m_model(model)
{
    // The model holds no copy, so an empty begin/end pair is enough to make views drop their
    // indexes and read the new categories again.
    connect(&model, &SystemCleanupViewModel::categoriesChanged, this, [this] {
        beginResetModel();
        endResetModel();
    });
    connect(&model, &SystemCleanupViewModel::selectedItemsChanged, this, &CleanupListModel::selectionChanged);
}

// Months and years are whole divisions: 45 days is "1 month old", 60 is "2 months old", 400 is "1
// year old" and 730 is "2 years old".
QString CleanupListModel::ageText(int days)
{
    if (days == 0)
        return tr("Today");
    if (days == 1)
        return tr("Yesterday");
    if (days < 30)
        return tr("%1 days old").arg(days);
    if (days < 365)
        return days < 60 ? tr("%1 month old").arg(days / 30) : tr("%1 months old").arg(days / 30);
    return days < 730 ? tr("%1 year old").arg(days / 365) : tr("%1 years old").arg(days / 365);
}

QString CleanupListModel::trashedAgeText(int days)
{
    // Zero and anything below it read "today".
    if (days <= 0)
        return tr("Trashed today");
    if (days == 1)
        return tr("Trashed yesterday");
    if (days < 30)
        return tr("Trashed %1 days ago").arg(days);
    if (days < 365)
        return days < 60 ? tr("Trashed 1 month ago") : tr("Trashed %1 months ago").arg(days / 30);
    return days < 730 ? tr("Trashed 1 year ago") : tr("Trashed %1 years ago").arg(days / 365);
}

QString CleanupListModel::folderText(const std::filesystem::path& folder, const std::filesystem::path& home)
{
    const auto decode = [](const std::filesystem::path& path) {
        return QFile::decodeName(QByteArray::fromStdString(path.native()));
    };
    const std::string& text = folder.native();
    const std::string& homeText = home.native();
    // The home folder written "~", as the file manager's location bar does.
    if (homeText.size() > 1 && text.starts_with(homeText) &&
        (text.size() == homeText.size() || text[homeText.size()] == '/'))
        return QLatin1Char('~') + decode(text.substr(homeText.size()));
    return decode(folder);
}

QString CleanupListModel::itemDetail(const CleanupItem& item, const QDateTime& now)
{
    const auto days = item.daysSince(now);
    // An item with neither a trash date nor an original folder is not a Trash entry and shows only
    // its age.
    if (!item.trashedAt && !item.originalFolder)
        return days ? ageText(*days) : QString();
    // A Trash entry: how long it has been in the Trash and where it came from, so that entries of the
    // same name can be told apart.
    QStringList parts;
    // A Trash entry without a known age shows only its original folder.
    if (item.trashedAt && days)
        parts << trashedAgeText(*days);
    if (item.originalFolder)
        parts << tr("from %1").arg(folderText(*item.originalFolder, realHomeDirectory()));
    return parts.join(QStringLiteral(" · "));
}

const CleanupCategory* CleanupListModel::category(const QModelIndex& index) const
{
    // Index 0 is a category; `at` throws when the row is outside the screen model's categories.
    if (!index.isValid() || index.internalId() != 0)
        return nullptr;
    return &m_model.categories().at(static_cast<std::size_t>(index.row()));
}

const CleanupItem* CleanupListModel::item(const QModelIndex& index) const
{
    if (!index.isValid() || index.internalId() == 0)
        return nullptr;
    // The internal id minus 1 is the owning category's row.
    const auto& owner = m_model.categories().at(static_cast<std::size_t>(index.internalId() - 1));
    return &owner.items.at(static_cast<std::size_t>(index.row()));
}

QModelIndex CleanupListModel::index(int row, int column, const QModelIndex& parent) const
{
    if (column != 0 || row < 0 || row >= rowCount(parent))
        return {};
    // A child stores its parent's row + 1; a top-level row stores 0.
    return createIndex(row, column, parent.isValid() ? static_cast<quintptr>(parent.row() + 1) : 0);
}

QModelIndex CleanupListModel::parent(const QModelIndex& child) const
{
    if (!child.isValid() || child.internalId() == 0)
        return {};
    return createIndex(static_cast<int>(child.internalId() - 1), 0, quintptr(0));
}

int CleanupListModel::rowCount(const QModelIndex& parent) const
{
    if (!parent.isValid())
        return static_cast<int>(m_model.categories().size());
    if (const auto* owner = category(parent))
        return static_cast<int>(owner->items.size());
    // Item rows have no children: `category` is null for them.
    return 0;
}

int CleanupListModel::columnCount(const QModelIndex&) const
{
    return 1;
}

QVariant CleanupListModel::data(const QModelIndex& index, int role) const
{
    // The selection is read once and shared by every role below.
    const QSet<QUuid>& selected = m_model.selectedItems();
    if (const auto* shown = category(index)) {
        switch (role) {
        case IsCategoryRole:
            return true;
        case Qt::DisplayRole:
        case Qt::AccessibleTextRole:
        case NameRole:
            return shown->name;
        case Qt::ToolTipRole:
            return shown->name + QLatin1Char('\n') + shown->description;
        case Qt::AccessibleDescriptionRole:
            return data(index, SizeTextRole).toString() + QStringLiteral(", ") +
                   data(index, CountTextRole).toString() + QStringLiteral(", ") +
                   (data(index, CheckedRole).toBool() ? tr("selected") : tr("not all selected"));
        case DetailRole:
            return shown->description;
        case SizeTextRole: {
            std::vector<const CleanupItem*> members;
            for (const auto& member : shown->items)
                members.push_back(&member);
            // The total is computed by `CleanupItem::together` over all the category's items.
            const auto together = CleanupItem::together(members);
            return CleanupItem::sizeText(together.bytes, together.freedBytes);
        }
        case CountTextRole:
            return countText(static_cast<std::int64_t>(shown->items.size()), tr("item"), tr("items"));
        case SymbolRole:
            return shown->iconName;
        case LevelRole:
            return static_cast<int>(shown->safetyLevel);
        case CheckedRole: {
            // Locked items are never selected: the rest decide.
            const auto isLocked = [](const CleanupItem& member) { return member.lockedBy.has_value(); };
            // A category with no items, or with only locked ones, reads unchecked: the first
            // `all_of` is true on an empty list, so its negation is false.
            return !std::all_of(shown->items.begin(), shown->items.end(), isLocked) &&
                   std::all_of(shown->items.begin(), shown->items.end(), [&](const auto& member) {
                       return isLocked(member) || selected.contains(member.id);
                   });
        }
        default:
            return {};
        }
    }
    const auto* shown = item(index);
    if (!shown)
        return {};
    switch (role) {
    case IsCategoryRole:
        return false;
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
    case NameRole:
        return shown->name;
    case Qt::ToolTipRole:
        return plainToolTip(shown->name + QLatin1Char('\n') + data(index, PathRole).toString());
    case Qt::AccessibleDescriptionRole:
        return data(index, SizeTextRole).toString() + QStringLiteral(", ") +
               (shown->lockedBy                ? tr("locked while %1 runs").arg(*shown->lockedBy)
                : selected.contains(shown->id) ? tr("selected")
                                               : tr("not selected"));
    case DetailRole: {
        // A locked item's detail is "Close <application> to clean", followed by its age or Trash
        // line when that is not empty.
        const QString detail = itemDetail(*shown, m_model.now());
        if (!shown->lockedBy)
            return detail;
        const QString locked = tr("Close %1 to clean").arg(*shown->lockedBy);
        return detail.isEmpty() ? locked : locked + QStringLiteral(" · ") + detail;
    }
    case LockedByRole:
        return shown->lockedBy.value_or(QString());
    case AgeWarningRole: {
        const auto days = shown->daysSince(m_model.now());
        // 31 days or more; an item without a date never warns.
        return days && *days >= 31;
    }
    case SizeTextRole:
        return CleanupItem::sizeText(shown->size, shown->freedBytes);
    case SymbolRole:
        return shown->isDirectory ? QStringLiteral("folder") : fileTypeSymbol(shown->name);
    case LevelRole:
        return static_cast<int>(shown->safetyLevel);
    case CheckedRole:
        return selected.contains(shown->id);
    case PathRole:
        return QFile::decodeName(QByteArray::fromStdString(shown->url.native()));
    default:
        return {};
    }
}

void CleanupListModel::selectionChanged()
{
    // With no categories there is no range to report.
    const int categories = rowCount();
    if (categories == 0)
        return;
    Q_EMIT dataChanged(index(0, 0), index(categories - 1, 0), {CheckedRole});
    // Each category's items form their own range under that category and are reported one category
    // at a time.
    for (int row = 0; row < categories; ++row) {
        const QModelIndex owner = index(row, 0);
        if (const int items = rowCount(owner); items > 0)
            Q_EMIT dataChanged(index(0, 0, owner), index(items - 1, 0, owner), {CheckedRole});
    }
}

} // namespace brimvale
