#include "ai/model/LocalizedCompare.h"
#include "ai/model/PathText.h"
#include "ai/scanners/VibeProjectScanner.h"
#include "base/HomeDirectory.h"
#include "base/NormalizedSelection.h"
#include "platform/FileStat.h"
#include "ai/scanners/FileFacts.h"

#include <QFile>
#include <QJsonArray>
#include <algorithm>
#include <sys/stat.h>

namespace brimvale {
namespace {

// The stored paths of the added roots; a value that is not a list of texts counts as none.
std::vector<QString> storedPaths(const UserDefaults& defaults)
{
    std::vector<QString> paths;
    const auto stored = defaults.arrayValue(QString::fromLatin1(VibeProjectScanner::rootPathsKey));
    if (!stored)
        return paths;
    for (const auto& value : *stored) {
        if (!value.isString())
            return {};
        paths.push_back(value.toString());
    }
    return paths;
}

std::filesystem::path pathOfText(const QString& text)
{
    return QFile::encodeName(text).toStdString();
}

// The folder a root names on disk, following links; nothing when it is gone. A vanished root is looked at
// without following anything first, so it is simply missing.
std::optional<FileIdentity> identityOf(const std::filesystem::path& path)
{
    struct stat info
    {};
    if (::lstat(path.c_str(), &info) != 0 || ::stat(path.c_str(), &info) != 0)
        return std::nullopt;
    return FileIdentity{info.st_dev, info.st_ino};
}


// Sorted by path, case-insensitively as the user's locale orders, equal ones kept in their order.
void sortByPath(std::vector<std::filesystem::path>& paths)
{
    std::stable_sort(paths.begin(), paths.end(), [](const auto& a, const auto& b) {
        return localizedCaseInsensitiveCompare(pathText(a), pathText(b)) < 0;
    });
}

// Keeps the last of the paths that name one folder on disk, in the order of first appearance.
std::vector<std::filesystem::path> onePerFolder(const std::vector<std::filesystem::path>& paths)
{
    std::vector<std::pair<FileIdentity, std::filesystem::path>> kept;
    for (const auto& path : paths) {
        const auto identity = identityOf(path);
        if (!identity)
            continue;
        const auto same =
            std::find_if(kept.begin(), kept.end(), [&](const auto& k) { return k.first == *identity; });
        if (same == kept.end())
            kept.emplace_back(*identity, path);
        else
            same->second = path;
    }
    std::vector<std::filesystem::path> result;
    for (auto& [identity, path] : kept)
        result.push_back(std::move(path));
    return result;
}

} // namespace

int VibeProjectScanner::addRootFolders(const std::vector<std::filesystem::path>& folders)
{
    const auto stored = storedPaths(m_defaults);
    std::set<QString> known(stored.begin(), stored.end());
    std::set<QString> toStore = known;
    const auto home = standardizedPath(realHomeDirectory());
    int accepted = 0;
    for (const auto& folder : folders) {
        const auto path = standardizedPath(folder);
        struct stat info
        {};
        if (::stat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
            continue;
        if (path == "/" || path == home)
            continue;
        const QString text = pathText(path);
        if (!known.insert(text).second)
            continue;
        toStore.insert(text);
        ++accepted;
    }
    // There are no bookmarks on this system: their list stays empty, and the paths are the whole record.
    m_defaults.setArray(QString::fromLatin1(rootBookmarksKey), QJsonArray());
    QJsonArray paths;
    for (const auto& path : sortedStringArray(toStore))
        paths.append(path);
    m_defaults.setArray(QString::fromLatin1(rootPathsKey), paths);
    return accepted;
}

std::vector<VibeProjectScanner::ScopedRoot> VibeProjectScanner::loadRootFolders() const
{
    std::vector<std::filesystem::path> paths;
    std::set<std::string> seen;
    for (const auto& text : storedPaths(m_defaults)) {
        auto path = standardizedPath(pathOfText(text));
        if (pathExists(path) && seen.insert(path.native()).second)
            paths.push_back(std::move(path));
    }
    sortByPath(paths);
    std::vector<ScopedRoot> roots;
    for (auto& path : paths)
        roots.push_back({std::move(path), false});
    return roots;
}

std::vector<std::filesystem::path> VibeProjectScanner::defaultRootFolders(const std::filesystem::path& home,
                                                                          bool includeDownloads) const
{
    std::vector<std::string> names = {"Projects",
                                      "projects",
                                      "Developer",
                                      "Code",
                                      "Sites",
                                      "Workspaces",
                                      "Desktop/projects",
                                      "Desktop/Projects",
                                      "Documents/Projects",
                                      "Documents/projects"};
    if (includeDownloads) {
        names.push_back("Downloads/Projects");
        names.push_back("Downloads/projects");
    }
    std::vector<std::filesystem::path> candidates;
    for (const auto& name : names)
        candidates.push_back(standardizedPath(home / name));
    auto roots = onePerFolder(candidates);
    sortByPath(roots);
    return roots;
}

std::vector<std::filesystem::path>
VibeProjectScanner::uniqueSortedRoots(const std::vector<std::filesystem::path>& roots)
{
    std::vector<std::filesystem::path> standardized;
    for (const auto& root : roots)
        standardized.push_back(standardizedPath(root));
    auto unique = onePerFolder(standardized);
    sortByPath(unique);
    return unique;
}

void VibeProjectScanner::stopScopedAccess(const std::vector<ScopedRoot>&) {}

std::vector<QString> VibeProjectScanner::sortedStringArray(const std::set<QString>& strings)
{
    // QString orders by UTF-16 code units: plain, case-sensitive order.
    return {strings.begin(), strings.end()};
}

} // namespace brimvale
