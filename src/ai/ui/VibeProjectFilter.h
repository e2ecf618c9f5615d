#pragma once

#include "ai/model/VibeProject.h"

#include <QString>
#include <cstddef>
#include <vector>

/// The search of the projects layer. Pure functions; main thread.
namespace brimvale::vibeprojectfilter {

/// `searchText` without leading and trailing white space and line breaks, lower-cased.
QString searchQuery(const QString& searchText);

/// Whether the lower-cased text of the project's folder name, its path, the display name of one of its
/// tools or stacks, or one of its markers contains `query` (already trimmed and lower-cased). Raw values,
/// the branch, sizes and insights are not searched.
bool projectMatches(const VibeProject& project, const QString& query);

/// The positions in `projects` of those that match `searchText`, in their order; all of them when the
/// query is empty.
std::vector<std::size_t> filteredProjects(const std::vector<VibeProject>& projects,
                                          const QString& searchText);

/// Whether the layer shows its "no match" form: the search text, untrimmed, is not empty.
inline bool hasSearch(const QString& searchText)
{
    return !searchText.isEmpty();
}

} // namespace brimvale::vibeprojectfilter
