// The clean-up model's measuring after a deletion: which categories a deletion touches, and putting their
// new figures in place of the old ones.

#include "base/NormalizedSelection.h"
#include "cleanup/ui/SystemCleanupViewModel.h"

#include <algorithm>
#include <unordered_set>

namespace brimvale {

namespace {

std::optional<CleanupCategoryKind> kindOf(const CleanupCategory& category)
{
    for (const auto& definition : cleanupCategoryDefinitions())
        if (category.name == QString::fromUtf8(definition.name))
            return definition.kind;
    return std::nullopt;
}

/// Where `kind` stands in a scan: the order of the definitions.
std::size_t scanOrder(CleanupCategoryKind kind)
{
    const auto& definitions = cleanupCategoryDefinitions();
    const auto found = std::find_if(definitions.begin(), definitions.end(),
                                    [&](const auto& definition) { return definition.kind == kind; });
    return static_cast<std::size_t>(found - definitions.begin());
}

} // namespace

std::vector<CleanupCategoryKind>
SystemCleanupViewModel::touchedCategories(const std::vector<std::filesystem::path>& selected,
                                          bool permanent) const
{
    std::unordered_set<std::string> paths;
    for (const auto& path : selected)
        paths.insert(standardizedPath(path).native());
    std::vector<CleanupCategoryKind> kinds;
    for (const auto& category : m_categories) {
        const bool touched = std::any_of(category.items.begin(), category.items.end(), [&](const auto& item) {
            return paths.count(standardizedPath(item.url).native()) > 0;
        });
        if (!touched)
            continue;
        if (const auto kind = kindOf(category))
            kinds.push_back(*kind);
    }
    // What moves to the Trash goes into it; what is purged from it goes out of it (its category is touched).
    if (!permanent && !selected.empty() &&
        std::find(kinds.begin(), kinds.end(), CleanupCategoryKind::trash) == kinds.end())
        kinds.push_back(CleanupCategoryKind::trash);
    std::sort(kinds.begin(), kinds.end(),
              [](CleanupCategoryKind a, CleanupCategoryKind b) { return scanOrder(a) < scanOrder(b); });
    return kinds;
}

void SystemCleanupViewModel::replaceMeasuredCategories(std::vector<MeasuredCategory> measured)
{
    if (measured.empty())
        return;
    std::vector<CleanupCategoryKind> replaced;
    for (const auto& entry : measured)
        replaced.push_back(entry.kind);
    const auto isReplaced = [&](const CleanupCategory& category) {
        const auto kind = kindOf(category);
        return kind && std::find(replaced.begin(), replaced.end(), *kind) != replaced.end();
    };

    // What stays claims its items first, as the earlier category of a full scan would.
    std::unordered_set<std::string> claimed;
    std::vector<CleanupCategoryKind> listedBefore;
    std::vector<CleanupCategoryKind> expandedBefore;
    std::vector<CleanupCategory> kept;
    for (auto& category : m_categories) {
        if (isReplaced(category)) {
            listedBefore.push_back(*kindOf(category));
            if (m_expandedCategories.contains(category.id))
                expandedBefore.push_back(*kindOf(category));
            continue;
        }
        for (const auto& item : category.items)
            claimed.insert(standardizedPath(item.url).native());
        kept.push_back(std::move(category));
    }

    std::vector<std::pair<CleanupCategoryKind, CleanupCategory>> fresh;
    for (auto& entry : measured) {
        if (!entry.category)
            continue;
        std::erase_if(entry.category->items, [&](const CleanupItem& item) {
            return claimed.count(standardizedPath(item.url).native()) > 0;
        });
        if (!entry.category->items.empty())
            fresh.emplace_back(entry.kind, std::move(*entry.category));
    }

    // In scan order, with the expansion each one had (a category new to the list opens unless the user
    // collapsed them all).
    std::vector<CleanupCategory> ordered;
    QSet<QUuid> expanded;
    for (auto& category : kept) {
        if (m_expandedCategories.contains(category.id))
            expanded.insert(category.id);
        ordered.push_back(std::move(category));
    }
    for (auto& entry : fresh) {
        const CleanupCategoryKind kind = entry.first;
        CleanupCategory& category = entry.second;
        const auto at = std::find_if(ordered.begin(), ordered.end(), [&](const CleanupCategory& other) {
            const auto otherKind = kindOf(other);
            return otherKind && scanOrder(*otherKind) > scanOrder(kind);
        });
        const auto has = [&](const std::vector<CleanupCategoryKind>& kinds) {
            return std::find(kinds.begin(), kinds.end(), kind) != kinds.end();
        };
        if (has(expandedBefore) || (!has(listedBefore) && !m_allCollapsed))
            expanded.insert(category.id);
        ordered.insert(at, std::move(category));
    }
    m_categories = std::move(ordered);
    if (expanded != m_expandedCategories) {
        m_expandedCategories = std::move(expanded);
        Q_EMIT expansionChanged();
    }
}

} // namespace brimvale
