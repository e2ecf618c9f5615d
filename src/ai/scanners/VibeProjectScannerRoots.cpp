#include "ai/model/LocalizedCompare.h"
#include "ai/model/PathText.h"
#include "ai/scanners/FileFacts.h"
#include "ai/scanners/VibeProjectScanner.h"
#include "base/HomeDirectory.h"
#include "base/NormalizedSelection.h"
#include "platform/FileStat.h"
#include "platform/FileSystemKind.h"

#include <QFile>
#include <QJsonArray>
#include <algorithm>
#include <sys/stat.h>

namespace brimvale {
namespace {

// The stored paths of the added roots, as far as they can be read.
struct StoredPaths
{
    std::vector<QString> paths; ///< every element that is a text
    bool damaged = false;       ///< something is stored that is not a list of texts
};

StoredPaths storedPaths(const UserDefaults& defaults)
{
    StoredPaths stored;
    const QString key = QString::fromLatin1(VibeProjectScanner::rootPathsKey);
    const auto list = defaults.arrayValue(key);
    if (!list) {
        stored.damaged = defaults.contains(key);
        return stored;
    }
    // One element of another kind loses nothing else: the good ones are still the user's roots.
    for (const auto& value : *list) {
        if (value.isString())
            stored.paths.push_back(value.toString());
        else
            stored.damaged = true;
    }
    return stored;
}

// Whether `path` is a folder the user could have chosen as a root: absolute, not "/", not on a file system
// that describes the kernel (/proc, /sys, ...), whose walk would read the machine's state as projects.
bool isChoosableRoot(const std::filesystem::path& path)
{
    if (!path.is_absolute() || path == "/")
        return false;
    const auto pseudo = pseudoFileSystemsWithin(path.native());
    return !(pseudo.size() == 1 && pseudo.front() == path.native());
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

// The items below `folder` whose path below it equals `relative` ("/"-separated, lower case) when letter case
// is ignored, spelled as they are on disk, in name order within each folder: "documents/projects" finds
// "Documents/Projects" and, on a volume that tells case apart, "documents/projects" beside it. Folders on
// the way are followed through links, as the user's shell would.
std::vector<std::filesystem::path> spelledInAnyCase(const std::filesystem::path& folder,
                                                    std::string_view relative)
{
    std::vector<std::filesystem::path> found = {folder};
    while (!relative.empty() && !found.empty()) {
        const auto slash = relative.find('/');
        const auto component = relative.substr(0, slash);
        relative = slash == std::string_view::npos ? std::string_view() : relative.substr(slash + 1);
        std::vector<std::filesystem::path> next;
        for (const auto& parent : found) {
            std::vector<std::string> names;
            std::error_code error;
            for (std::filesystem::directory_iterator it(parent, error), end; !error && it != end;
                 it.increment(error)) {
                auto name = it->path().filename().native();
                if (asciiLowerCased(name) == component)
                    names.push_back(std::move(name));
            }
            std::sort(names.begin(), names.end());
            for (const auto& name : names)
                next.push_back(parent / name);
        }
        found = std::move(next);
    }
    return found;
}

} // namespace

int VibeProjectScanner::addRootFolders(const std::vector<std::filesystem::path>& folders)
{
    const auto stored = storedPaths(m_defaults);
    std::set<QString> known(stored.paths.begin(), stored.paths.end());
    std::set<QString> toStore = known;
    const auto home = standardizedPath(realHomeDirectory());
    int accepted = 0;
    for (const auto& folder : folders) {
        const auto path = standardizedPath(folder);
        struct stat info
        {};
        if (::stat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
            continue;
        if (path == home || !isChoosableRoot(path))
            continue;
        const QString text = pathText(path);
        if (!known.insert(text).second)
            continue;
        toStore.insert(text);
        ++accepted;
    }
    // A stored list that did not read whole is kept as it was before the readable part is written back.
    if (stored.damaged)
        m_defaults.keepValueAside(QString::fromLatin1(rootPathsKey));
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
    for (const auto& text : storedPaths(m_defaults).paths) {
        const auto given = pathOfText(text);
        if (!given.is_absolute())
            continue;
        auto path = standardizedPath(given);
        struct stat info
        {};
        if (::stat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || !isChoosableRoot(path))
            continue;
        if (seen.insert(path.native()).second)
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
    // Matched in any case: a Linux home spells them as its owner chose ("code", "Code", "projects").
    std::vector<std::string> names = {"projects",         "developer",         "code", "sites", "workspaces",
                                      "desktop/projects", "documents/projects"};
    if (includeDownloads)
        names.push_back("downloads/projects");
    std::vector<std::filesystem::path> candidates;
    for (const auto& name : names) {
        for (auto& path : spelledInAnyCase(standardizedPath(home), name))
            candidates.push_back(std::move(path));
    }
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
