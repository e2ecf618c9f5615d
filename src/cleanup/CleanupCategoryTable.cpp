// The clean-up categories and the places each one looks on this system: the one table of them.

#include "cleanup/CleanupCategoryTable.h"

#include "base/NormalizedSelection.h"
#include "platform/FileStat.h"

#include <QFile>
#include <algorithm>
#include <stdexcept>

namespace brimvale {
namespace {

using Base = CleanupBase;
using Collector = CleanupCollector;
using Kind = CleanupCategoryKind;
using Level = SafetyLevel;

// Progress texts end in three full stops, not an ellipsis character.
const std::vector<CleanupCategoryDefinition> categories{
    {Kind::trash, "Scanning Trash...", "Trash", "Items already in the Trash folder", "trash", Level::caution,
     false},
    {Kind::logs, "Scanning logs...", "Log Files", "System and application log files", "doc.text", Level::safe,
     true},
    {Kind::browserCaches, "Scanning browser caches...", "Browser Caches", "Web browser cache files", "globe",
     Level::safe, true},
    {Kind::packageManagerCaches, "Scanning package manager caches...", "Package Manager Caches",
     "npm, Yarn, Homebrew, Cargo, Gradle, and other package manager caches", "shippingbox", Level::safe,
     true},
    {Kind::messagingApps, "Scanning messaging app caches...", "Messaging Apps",
     "Slack, Discord, Teams, Zoom, and other messaging app caches", "bubble.left.and.bubble.right",
     Level::safe, true},
    {Kind::mediaApps, "Scanning media app caches...", "Media Apps", "Spotify, VLC and Rhythmbox caches",
     "music.note", Level::safe, true},
    {Kind::adobeCaches, "Scanning Adobe caches...", "Adobe Caches",
     "Adobe Creative Cloud, Premiere, Photoshop caches", "paintbrush", Level::safe, true},
    {Kind::otherCaches, "Scanning other caches...", "Other App Caches",
     "Other application caches not in specific categories", "folder.badge.gearshape", Level::safe, false},
    {Kind::oldDownloads, "Scanning Downloads folder...", "Old Downloads",
     "Files in Downloads folder older than 30 days", "arrow.down.circle", Level::caution, false},
    {Kind::deviceBackups, "Scanning iOS device backups...", "iOS Device Backups",
     "iPhone and iPad backups (review before deleting)", "iphone", Level::risky, false},
    {Kind::simulators, "Scanning iOS Simulators...", "iOS Simulators", "iOS Simulator devices and caches",
     "ipad.landscape", Level::caution, false},
    {Kind::docker, "Scanning Docker data...", "Docker",
     "Docker images, containers, and volumes (use docker prune instead)", "shippingbox.fill", Level::risky,
     true},
    // Several folders here, so sorted as a whole like the other categories of several rows.
    {Kind::oldScreenshots, "Scanning old screenshots...", "Old Screenshots",
     "Screenshot files in Desktop, Pictures and Pictures/Screenshots older than 30 days", "camera.viewfinder",
     Level::caution, true},
    // Installer packages of this system besides disk images, hence the title.
    {Kind::diskImages, "Scanning installer packages...", "Installer Packages",
     "Package and disk image installer files", "opticaldiscdrive", Level::safe, true},
    {Kind::mailDownloads, "Scanning Mail downloads...", "Mail Downloads", "Email attachment downloads",
     "envelope", Level::caution, true},
};

CleanupRowDefinition item(Kind category, Base base, const char* relative, const char* name,
                          Level level = Level::safe)
{
    return {.category = category,
            .base = base,
            .relative = relative,
            .collector = Collector::item,
            .level = level,
            .itemName = name};
}

// Screenshots older than 30 days in one of the places they are saved to.
CleanupRowDefinition oldScreenshots(Base base, const char* relative)
{
    return {.category = Kind::oldScreenshots,
            .base = base,
            .relative = relative,
            .collector = Collector::prefixedOldFiles,
            .level = Level::caution,
            .nameText = "Screenshot",
            .ageDays = 30};
}

// Installer packages where downloads land. Never "AppImage" (often the installed program itself) or "iso".
CleanupRowDefinition installerPackages(Base base)
{
    return {.category = Kind::diskImages,
            .base = base,
            .relative = "",
            .collector = Collector::byExtension,
            .level = Level::safe,
            .extensions = {"deb", "rpm", "dmg"}};
}

// Rows, in scan order. No row lies inside another row's item (the table's test checks it); a list row
// leaves out the entry that holds a row of its own (resolveCleanupRows). Device backups, simulators and
// Adobe caches have no place on this system, and no mail store is ever listed: those categories keep their
// scanners and never appear. This system has no category for another system's developer tools at all.
const std::vector<CleanupRowDefinition> rows{
    {.category = Kind::trash,
     .base = Base::dataHome,
     .relative = "Trash/files",
     .collector = Collector::children,
     .level = Level::caution,
     .namesFromTrashInfo = true},

    item(Kind::logs, Base::home, ".xsession-errors", "X session log"),
    item(Kind::logs, Base::home, ".xsession-errors.old", "Previous X session log"),
    {.category = Kind::logs,
     .base = Base::dataHome,
     .relative = "xorg",
     .collector = Collector::children,
     .level = Level::safe},
    {.category = Kind::logs,
     .base = Base::configHome,
     .relative = "*/logs",
     .collector = Collector::item,
     .level = Level::safe,
     .itemName = "%1 logs",
     .eachSubfolder = true},

    item(Kind::browserCaches, Base::cacheHome, "google-chrome", "Chrome cache"),
    item(Kind::browserCaches, Base::cacheHome, "chromium", "Chromium cache"),
    item(Kind::browserCaches, Base::cacheHome, "mozilla/firefox", "Firefox cache"),
    item(Kind::browserCaches, Base::cacheHome, "BraveSoftware/Brave-Browser", "Brave cache"),
    item(Kind::browserCaches, Base::cacheHome, "microsoft-edge", "Edge cache"),
    item(Kind::browserCaches, Base::cacheHome, "vivaldi", "Vivaldi cache"),
    item(Kind::browserCaches, Base::cacheHome, "opera", "Opera cache"),
    item(Kind::browserCaches, Base::home, "snap/firefox/common/.cache/mozilla/firefox",
         "Firefox cache (Snap)"),
    item(Kind::browserCaches, Base::home, "snap/chromium/common/.cache/chromium", "Chromium cache (Snap)"),

    item(Kind::packageManagerCaches, Base::home, ".npm", "npm cache"),
    item(Kind::packageManagerCaches, Base::home, ".yarn/cache", "Yarn cache"),
    item(Kind::packageManagerCaches, Base::cacheHome, "yarn", "Yarn cache"),
    item(Kind::packageManagerCaches, Base::home, ".yarn/berry/cache", "Yarn Berry cache"),
    item(Kind::packageManagerCaches, Base::dataHome, "pnpm/store", "pnpm store"),
    item(Kind::packageManagerCaches, Base::cacheHome, "pip", "pip cache"),
    item(Kind::packageManagerCaches, Base::cacheHome, "pypoetry", "Poetry cache"),
    item(Kind::packageManagerCaches, Base::cacheHome, "uv", "uv cache"),
    item(Kind::packageManagerCaches, Base::home, ".conda/pkgs", "Conda packages", Level::caution),
    item(Kind::packageManagerCaches, Base::cargoHome, "registry", "Cargo registry"),
    item(Kind::packageManagerCaches, Base::gradleHome, "caches", "Gradle cache"),
    item(Kind::packageManagerCaches, Base::home, ".m2/repository", "Maven repository", Level::caution),
    item(Kind::packageManagerCaches, Base::goBuildCache, "", "Go build cache"),
    // Its files are read-only: a permanent removal has to make its folders writable first.
    item(Kind::packageManagerCaches, Base::goModuleCache, "", "Go module cache", Level::caution),
    item(Kind::packageManagerCaches, Base::cacheHome, "composer", "Composer cache"),
    item(Kind::packageManagerCaches, Base::home, ".nuget/packages", "NuGet packages", Level::caution),
    item(Kind::packageManagerCaches, Base::home, ".bun/install/cache", "Bun cache"),
    item(Kind::packageManagerCaches, Base::cacheHome, "deno", "Deno cache"),
    item(Kind::packageManagerCaches, Base::cacheHome, "Homebrew", "Homebrew cache"),
    item(Kind::packageManagerCaches, Base::cacheHome, "CocoaPods", "CocoaPods cache"),

    item(Kind::messagingApps, Base::configHome, "Slack/Cache", "Slack cache"),
    item(Kind::messagingApps, Base::configHome, "Slack/Service Worker", "Slack Service Worker"),
    item(Kind::messagingApps, Base::configHome, "discord/Cache", "Discord cache"),
    item(Kind::messagingApps, Base::configHome, "discord/Code Cache", "Discord code cache"),
    item(Kind::messagingApps, Base::configHome, "teams-for-linux/Cache", "Teams cache"),
    // Only the cache: the rest of tdata holds the login.
    item(Kind::messagingApps, Base::dataHome, "TelegramDesktop/tdata/user_data", "Telegram cache",
         Level::caution),
    item(Kind::messagingApps, Base::home, ".var/app/com.slack.Slack/config/Slack/Cache",
         "Slack cache (Flatpak)"),
    item(Kind::messagingApps, Base::home, ".var/app/com.slack.Slack/config/Slack/Service Worker",
         "Slack Service Worker (Flatpak)"),
    item(Kind::messagingApps, Base::home, ".var/app/com.discordapp.Discord/config/discord/Cache",
         "Discord cache (Flatpak)"),
    item(Kind::messagingApps, Base::home, ".var/app/com.discordapp.Discord/config/discord/Code Cache",
         "Discord code cache (Flatpak)"),

    // Offline downloads live in Spotify's cache too.
    item(Kind::mediaApps, Base::cacheHome, "spotify", "Spotify cache", Level::caution),
    item(Kind::mediaApps, Base::cacheHome, "vlc", "VLC cache"),
    item(Kind::mediaApps, Base::cacheHome, "rhythmbox", "Rhythmbox cache"),

    // Caches that are costly to download again are listed at caution, so Smart Scan never selects them.
    {.category = Kind::otherCaches,
     .base = Base::cacheHome,
     .relative = "",
     .collector = Collector::children,
     .level = Level::safe,
     .excludedNames = {"Brimvale"},
     .cautionNames = {"huggingface", "torch", "ms-playwright", "bazel", "JetBrains"}},

    {.category = Kind::oldDownloads,
     .base = Base::downloads,
     .relative = "",
     .collector = Collector::oldFiles,
     .level = Level::caution,
     .ageDays = 30},

    // Never the system-wide stores (outside home, owned by root).
    item(Kind::docker, Base::home, ".docker/desktop", "Docker Desktop VM", Level::risky),
    item(Kind::docker, Base::dataHome, "docker", "Rootless Docker data", Level::risky),
    item(Kind::docker, Base::dataHome, "containers/storage", "Podman storage", Level::risky),

    oldScreenshots(Base::desktop, ""),
    oldScreenshots(Base::pictures, ""),
    oldScreenshots(Base::pictures, "Screenshots"),

    installerPackages(Base::downloads),
    installerPackages(Base::desktop),
};

// Row paths are standardised, so plain text comparisons decide what lies inside what.
bool isStrictlyInside(const std::filesystem::path& path, const std::filesystem::path& folder)
{
    return path.native().size() > folder.native().size() &&
           isSameOrInsideText(path.native(), folder.native());
}

/// The first component of `path` below `folder`; `path` lies strictly inside `folder`.
std::string firstComponentBelow(const std::filesystem::path& path, const std::filesystem::path& folder)
{
    const std::string& text = path.native();
    const std::size_t start = folder.native() == "/" ? 1 : folder.native().size() + 1;
    return text.substr(start, text.find('/', start) - start);
}

/// True when an item of `inner` could lie strictly inside an item of `outer`.
bool covers(const CleanupRow& outer, const CleanupRow& inner)
{
    if (!outer.isList())
        return isStrictlyInside(inner.path, outer.path) || (inner.isList() && inner.path == outer.path);
    if (!isStrictlyInside(inner.path, outer.path))
        return false;
    const std::string entry = firstComponentBelow(inner.path, outer.path);
    if (outer.excludedNames.count(entry))
        return false;
    // An item row that is one of the list's own entries repeats it exactly; the first claim keeps it once.
    return !(inner.path == outer.path / entry && !inner.isList());
}

CleanupRow resolvedRow(const CleanupRowDefinition& definition, std::filesystem::path path, QString itemName)
{
    CleanupRow row{definition.category, definition.collector, standardizedPath(path), definition.level};
    row.itemName = std::move(itemName);
    row.nameText = QString::fromUtf8(definition.nameText);
    row.ageDays = definition.ageDays;
    row.extensions = definition.extensions;
    row.excludedNames.insert(definition.excludedNames.begin(), definition.excludedNames.end());
    row.cautionNames.insert(definition.cautionNames.begin(), definition.cautionNames.end());
    row.namesFromTrashInfo = definition.namesFromTrashInfo;
    return row;
}

/// The names of the real folders (not links) of `base` that hold a real folder `rest`, in byte order.
std::vector<std::string> subfoldersHolding(const std::filesystem::path& base,
                                           const std::filesystem::path& rest)
{
    std::error_code error;
    const auto handle = DirectoryHandle::open(base, error);
    if (error)
        return {};
    auto names = handle.listNames(error);
    std::vector<std::string> matching;
    for (const auto& name : names) {
        FileStat folder;
        FileStat inner;
        if (statAt(handle.fd(), name.c_str(), folder) || !folder.isDirectory)
            continue;
        std::error_code openError;
        const auto subfolder = DirectoryHandle::openAt(handle.fd(), name.c_str(), openError);
        if (openError || statAt(subfolder.fd(), rest.c_str(), inner) || !inner.isDirectory)
            continue;
        matching.push_back(name);
    }
    std::sort(matching.begin(), matching.end());
    return matching;
}

} // namespace

const std::vector<CleanupCategoryDefinition>& cleanupCategoryDefinitions()
{
    return categories;
}

const CleanupCategoryDefinition& cleanupCategoryDefinition(CleanupCategoryKind kind)
{
    return categories.at(static_cast<std::size_t>(kind));
}

const std::vector<CleanupRowDefinition>& cleanupRowDefinitions()
{
    return rows;
}

std::vector<CleanupRow> resolveCleanupRows(const CleanupLocations& locations)
{
    std::vector<CleanupRow> resolved;
    for (const auto& definition : rows) {
        const auto base = locations.folder(definition.base);
        if (!base)
            continue;
        if (!definition.eachSubfolder) {
            resolved.push_back(
                resolvedRow(definition, *base / definition.relative, QString::fromUtf8(definition.itemName)));
            continue;
        }
        const std::filesystem::path pattern(definition.relative);
        const auto rest = pattern.lexically_relative(*pattern.begin());
        for (const auto& name : subfoldersHolding(*base, rest)) {
            resolved.push_back(resolvedRow(definition, *base / name / rest,
                                           QString::fromUtf8(definition.itemName)
                                               .arg(QFile::decodeName(QByteArray::fromStdString(name)))));
        }
    }

    // A row below a folder that another row lists stays out of that listing.
    for (auto& outer : resolved) {
        if (!outer.isList())
            continue;
        for (const auto& inner : resolved) {
            if (&inner != &outer && isStrictlyInside(inner.path, outer.path))
                outer.excludedNames.insert(firstComponentBelow(inner.path, outer.path));
        }
    }

    // Only odd environments (a cache folder inside Downloads, say) get this far with rows that nest; the
    // earlier row wins, as it would claim the place first anyway.
    std::vector<CleanupRow> kept;
    for (auto& row : resolved) {
        const bool overlaps = std::any_of(
            kept.begin(), kept.end(), [&](const CleanupRow& earlier) { return rowsOverlap(earlier, row); });
        if (!overlaps)
            kept.push_back(std::move(row));
    }
    return kept;
}

bool rowsOverlap(const CleanupRow& a, const CleanupRow& b)
{
    return covers(a, b) || covers(b, a);
}

} // namespace brimvale
