#include "base/NormalizedSelection.h"

#include <algorithm>
#include <string>
#include <unordered_map>

namespace brimvale {

std::filesystem::path standardizedPath(const std::filesystem::path& path)
{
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
    for (std::size_t start = 1; start <= path.size();) {
        const std::size_t slash = path.find('/', start);
        const std::size_t end = slash == std::string_view::npos ? path.size() : slash;
        const auto component = path.substr(start, end - start);
        if (component.empty() || component == "." || component == "..")
            return false;
        start = end + 1;
    }
    return true;
}

bool isSameOrInsideText(std::string_view path, std::string_view folder)
{
    if (folder == "/")
        return !path.empty() && path[0] == '/';
    return path.size() >= folder.size() && path.compare(0, folder.size(), folder) == 0
           && (path.size() == folder.size() || path[folder.size()] == '/');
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

    std::vector<std::filesystem::path> kept;
    std::vector<const std::string*> keptKeys;
    for (const auto& member : members) {
        const bool inside = std::any_of(keptKeys.begin(), keptKeys.end(), [&](const std::string* folder) {
            return isSameOrInsideText(member.key, *folder);
        });
        if (inside)
            continue;
        kept.push_back(member.given);
        keptKeys.push_back(&member.key);
    }
    return kept;
}

} // namespace brimvale
