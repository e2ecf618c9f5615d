/*
 * Filters the projects layer by a search string. filteredProjects normalises the text once with
 * searchQuery, then calls projectMatches for each project, which lower-cases each candidate text
 * and looks for the query as a substring.
 */
#include "ai/ui/VibeProjectFilter.h"

#include "ai/model/PathText.h"

namespace brimvale::vibeprojectfilter {
namespace {

bool containsQuery(const QString& text, const QString& query)
{
    // Only the text is lower-cased here, so a query that still has capitals never matches;
    // searchQuery must prepare it first.
    return text.toLower().contains(query);
}

} // namespace

QString searchQuery(const QString& searchText)
{
    return searchText.trimmed().toLower();
}

bool projectMatches(const VibeProject& project, const QString& query)
{
    // The checks return at the first hit, so later fields are read only when the earlier ones
    // miss.
    if (containsQuery(lastComponentText(project.url), query) || containsQuery(pathText(project.url), query))
        return true;
    for (const AIToolKind tool : project.tools) {
        if (containsQuery(displayName(tool), query))
            return true;
    }
    for (const VibeProjectStack stack : project.stacks) {
        if (containsQuery(displayName(stack), query))
            return true;
    }
    for (const QString& marker : project.markers) {
        if (containsQuery(marker, query))
            return true;
    }
    return false;
}

std::vector<std::size_t> filteredProjects(const std::vector<VibeProject>& projects, const QString& searchText)
{
    const QString query = searchQuery(searchText);
    std::vector<std::size_t> shown;
    shown.reserve(projects.size());
    for (std::size_t i = 0; i < projects.size(); ++i) {
        // An empty query keeps every index, and so does one that held only white space before
        // trimming.
        if (query.isEmpty() || projectMatches(projects[i], query))
            shown.push_back(i);
    }
    return shown;
}

} // namespace brimvale::vibeprojectfilter
