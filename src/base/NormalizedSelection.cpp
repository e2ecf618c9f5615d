#include "base/NormalizedSelection.h"

#include <algorithm>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

namespace brimvale {

std::filesystem::path standardizedPath(const std::filesystem::path& path)
{
    // Most paths are in normal form already: one look at the text, where normalising would take the path
    // apart into its components (tens of thousands of rows of a review pass here several times).
    if (isInNormalForm(path.native()))
        return path;
    auto text = path.lexically_normal().string();
    while (text.size() > 1 && text.back() == '/')
        text.pop_back();
    return text;
}

bool isInNormalForm(std::string_view path)
{
    if (path.empty() || path.front() != '/')
        return false;
    if (path.size() == 1)
        return true;
    // One pass over the bytes, each component judged at the slash (or the end) after it: a folder tens of
    // thousands of levels deep has as many components of a byte or two.
    const char* const text = path.data();
    const std::size_t size = path.size();
    std::size_t start = 1; // where the current component begins
    for (std::size_t at = 1; at <= size; ++at) {
        if (at < size && text[at] != '/')
            continue;
        const std::size_t length = at - start;
        if (length == 0 || (text[start] == '.' && (length == 1 || (length == 2 && text[start + 1] == '.'))))
            return false;
        start = at + 1;
    }
    return true;
}

bool isSameOrInsideText(std::string_view path, std::string_view folder)
{
    if (folder == "/")
        return !path.empty() && path[0] == '/';
    return path.size() >= folder.size() && path.compare(0, folder.size(), folder) == 0 &&
           (path.size() == folder.size() || path[folder.size()] == '/');
}

bool isSameOrInside(const std::filesystem::path& path, const std::filesystem::path& folder)
{
    return isSameOrInsideText(standardizedPath(path).string(), standardizedPath(folder).string());
}

std::vector<std::filesystem::path> normalizedSelection(const std::vector<std::filesystem::path>& paths)
{
    struct Member
    {
        std::filesystem::path given;
        std::string key;
    };
    std::vector<Member> members;
    std::unordered_map<std::string, std::size_t> indexByKey;
    for (const auto& path : paths) {
        auto key = standardizedPath(path).string();
        if (auto found = indexByKey.find(key); found != indexByKey.end()) {
            members[found->second].given = path;
            continue;
        }
        indexByKey.emplace(key, members.size());
        members.push_back({path, std::move(key)});
    }
    std::stable_sort(members.begin(), members.end(),
                     [](const Member& a, const Member& b) { return a.key.size() < b.key.size(); });

    // A member lies inside a kept one exactly when one of its own leading parts is a kept key: looking up
    // those few parts, rather than comparing with every kept key, keeps a selection of tens of thousands of
    // items in as many folders from taking seconds.
    std::vector<std::filesystem::path> kept;
    std::unordered_set<std::string_view> keptKeys;
    const auto isInsideKept = [&keptKeys](std::string_view key) {
        if (keptKeys.count(key))
            return true;
        // Every folder that holds an absolute path: "/" (`isSameOrInsideText` lets "" stand for it too), and
        // the text before each later slash.
        if (!key.empty() && key.front() == '/' && (keptKeys.count("/") || keptKeys.count("")))
            return true;
        for (auto slash = key.find('/', 1); slash != std::string_view::npos;
             slash = key.find('/', slash + 1)) {
            if (keptKeys.count(key.substr(0, slash)))
                return true;
        }
        return false;
    };
    for (const auto& member : members) {
        if (isInsideKept(member.key))
            continue;
        kept.push_back(member.given);
        keptKeys.insert(member.key);
    }
    return kept;
}

} // namespace brimvale
