#include "services/RunningApplication.h"

#include "base/HomeDirectory.h"
#include "platform/DesktopEntries.h"
#include "services/AIToolPlaces.h"
#include "services/AIToolProcesses.h"
#include "services/InterpreterCommandLine.h"

#include <QStringList>
#include <algorithm>
#include <array>
#include <map>
#include <set>
#include <unistd.h>

namespace brimvale {
namespace {

struct AliasEntry
{
    const char16_t* identifier; ///< lower-case
    std::array<const char16_t*, 2> aliases;
};

// Extra names under which an application's data is commonly found, keyed by the lower-cased identifier;
// aliases are tried in the order written. The reverse-domain keys are the identifiers that these
// applications carry as bundles or Flatpaks; the plain keys are the names they run under on Linux as
// desktop entries, snaps or executables, with the same aliases.
constexpr AliasEntry aliasTable[] = {
    {u"com.google.chrome", {u"google", u"chrome"}},
    {u"com.apple.safari", {u"safari", nullptr}},
    {u"com.tinyspeck.slackmacgap", {u"slack", nullptr}},
    {u"com.hnc.discord", {u"discord", nullptr}},
    {u"com.microsoft.teams2", {u"microsoft teams", u"teams"}},
    {u"com.microsoft.vscode", {u"code", nullptr}},
    {u"com.todesktop.230313mzl4w4u92", {u"cursor", nullptr}},
    {u"com.exafunction.windsurf", {u"windsurf", nullptr}},
    {u"com.docker.docker", {u"docker", nullptr}},
    {u"com.apple.dt.xcode", {u"xcode", u"deriveddata"}},
    {u"com.spotify.client", {u"spotify", nullptr}},
    {u"us.zoom.xos", {u"zoom.us", u"zoom"}},
    {u"google-chrome", {u"google", u"chrome"}},
    {u"chromium", {u"google", u"chrome"}},
    {u"code", {u"code", nullptr}},
    {u"slack", {u"slack", nullptr}},
    {u"discord", {u"discord", nullptr}},
    {u"teams-for-linux", {u"microsoft teams", u"teams"}},
    {u"cursor", {u"cursor", nullptr}},
    {u"windsurf", {u"windsurf", nullptr}},
    {u"dockerd", {u"docker", nullptr}},
    {u"containerd", {u"docker", nullptr}},
    {u"com.docker.backend", {u"docker", nullptr}},
    {u"podman", {u"docker", u"containers"}},
    {u"spotify", {u"spotify", nullptr}},
    {u"zoom", {u"zoom.us", u"zoom"}},
    // The folder names under which the clean-up finds these applications' caches on Linux.
    {u"firefox", {u"mozilla", u"firefox"}},
    {u"chrome", {u"google-chrome", nullptr}},
    {u"brave", {u"bravesoftware", nullptr}},
    {u"msedge", {u"microsoft-edge", nullptr}},
    {u"telegram-desktop", {u"telegramdesktop", nullptr}},
    {u"vlc", {u"vlc", nullptr}},
};

const AliasEntry* aliasesOf(const QString& lowerIdentifier)
{
    for (const auto& entry : aliasTable) {
        if (lowerIdentifier == QStringView(entry.identifier))
            return &entry;
    }
    return nullptr;
}

std::string baseName(const std::string& path)
{
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The executable's name, from the most reliable source that could be read: /proc/PID/exe, else argv[0],
// else the kernel's short name.
std::string executableName(const ProcessEntry& process)
{
    std::string name;
    if (!process.executable.empty())
        name = baseName(process.executable);
    else if (!process.arguments.empty() && !process.arguments.front().empty())
        name = baseName(process.arguments.front());
    else
        name = process.command;
    // A program that runs a script named on its command line: the script, not the interpreter, is the
    // application (a Python module run with "-m" is named by the module).
    if (const auto script = interpreterScript(interpreterNamed(name), process.arguments))
        return script->isModule ? std::string(script->name) : baseName(std::string(script->name));
    return name;
}

} // namespace

std::vector<RunningApplication> RunningApplication::runningApplications()
{
    return fromProcesses(readUserProcesses(::getuid()));
}

std::vector<RunningApplication> RunningApplication::fromProcesses(const std::vector<ProcessEntry>& processes)
{
    // Many processes share one desktop entry; each entry file is read once per call.
    std::map<std::string, std::optional<QString>> desktopNames;
    auto lookUpName = [&](const std::string& desktopFileID) -> const std::optional<QString>& {
        auto found = desktopNames.find(desktopFileID);
        if (found == desktopNames.end())
            found = desktopNames.emplace(desktopFileID, desktopEntryName(desktopFileID)).first;
        return found->second;
    };

    std::vector<RunningApplication> applications;
    // The AI tools first: their places carry their own names, whatever process component matches too.
    const auto home = realHomeDirectory();
    for (const AIToolKind tool : runningAITools(processes))
        applications.push_back({displayName(tool), toRaw(tool), aiToolPlaces(tool, home)});
    std::set<std::pair<QString, QString>> listed;
    for (const auto& process : processes) {
        std::optional<LaunchedApplication> launched;
        for (const auto& group : process.controlGroups) {
            if ((launched = launchedApplicationOfControlGroup(group)))
                break;
        }
        std::string identifier;
        std::optional<QString> displayName;
        if (!process.flatpakID.empty()) {
            identifier = process.flatpakID;
            displayName = lookUpName(identifier);
        } else if (launched && launched->kind == LaunchedApplication::Kind::desktopEntry) {
            identifier = launched->id;
            displayName = lookUpName(identifier);
        } else if (launched) {
            identifier = launched->id;
            // snapd exports a snap's entries as "<snap>_<application>.desktop".
            if (!launched->snapApplication.empty())
                displayName = lookUpName(launched->id + "_" + launched->snapApplication);
        }
        const std::string executable = executableName(process);
        if (identifier.empty())
            identifier = executable;
        if (identifier.empty())
            continue;

        RunningApplication application;
        application.bundleID = QString::fromStdString(identifier);
        if (displayName)
            application.name = *displayName;
        else if (!executable.empty())
            application.name = QString::fromStdString(executable);
        else
            application.name = application.bundleID;
        if (listed.emplace(application.bundleID, application.name).second)
            applications.push_back(std::move(application));
    }
    return applications;
}

std::optional<QString> RunningApplication::owner(const std::filesystem::path& path,
                                                 const std::vector<RunningApplication>& applications)
{
    const auto normal = path.lexically_normal();
    const auto isAtOrInside = [&normal](const std::filesystem::path& place) {
        auto at = normal.begin();
        for (auto part = place.begin(); part != place.end(); ++part, ++at) {
            // A trailing separator leaves an empty last component; it names nothing.
            if (part->empty() && std::next(part) == place.end())
                return true;
            if (at == normal.end() || *at != *part)
                return false;
        }
        return true;
    };
    QStringList components;
    for (const auto& part : normal) {
        // A trailing separator leaves an empty last component; it names nothing.
        if (auto text = QString::fromStdString(part.string()); !text.isEmpty())
            components.append(text.toLower());
    }
    for (const auto& application : applications) {
        if (std::any_of(application.places.begin(), application.places.end(), isAtOrInside))
            return application.name;
        const QString identifier = application.bundleID.toLower();
        QStringList candidates{identifier, application.name.toLower()};
        if (const auto* entry = aliasesOf(identifier)) {
            for (const char16_t* alias : entry->aliases) {
                if (alias)
                    candidates.append(QString::fromUtf16(alias));
            }
        }
        for (const auto& candidate : candidates) {
            if (!candidate.isEmpty() && components.contains(candidate))
                return application.name;
        }
    }
    return std::nullopt;
}

} // namespace brimvale
