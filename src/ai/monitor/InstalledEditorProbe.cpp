/*
 * Decides whether a desktop editor is installed by gathering evidence from several independent
 * places: executables in given folders, desktop entry files that name the editor, fixed install
 * folders, AppImage files, and Flatpak and Snap installs. `InstallationPlaces::current` fills the
 * places from PATH and the home folder, while tests can point every place, `systemRoot` included,
 * at a fixture tree. `checkInstallation` runs every check in turn and appends one evidence line
 * per hit, so a tool may gather several lines. It counts as installed exactly when at least one
 * line was found.
 */
#include "ai/monitor/InstalledEditorProbe.h"

#include "ai/model/PathText.h"
#include "ai/scanners/FileFacts.h"
#include "base/FileHelpers.h"
#include "platform/AtomicFile.h"
#include "platform/DesktopEntries.h"

#include <QFile>
#include <QLocale>
#include <algorithm>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

namespace brimvale {
namespace {

// One editor's identity: `name` is compared with lower-cased file names, Flatpak ids and install
// folders, and each executable with the lower-cased program of an Exec line.
struct Editor
{
    const char* name;                     ///< lower case
    std::vector<const char*> executables; ///< on PATH
};

// Only these four kinds map to an editor; any other gives no editor, which `checkInstallation`
// reports as installed without looking. Zed has two executable names, and either one is evidence.
std::optional<Editor> editorOf(AIToolKind tool)
{
    switch (tool) {
    case AIToolKind::cursor:
        return Editor{"cursor", {"cursor"}};
    case AIToolKind::windsurf:
        return Editor{"windsurf", {"windsurf"}};
    case AIToolKind::zed:
        return Editor{"zed", {"zed", "zeditor"}};
    case AIToolKind::kiro:
        return Editor{"kiro", {"kiro"}};
    default:
        return std::nullopt;
    }
}

// The path as it would be on this machine, below the fixture root a test may give.
std::filesystem::path underRoot(const std::filesystem::path& root, const std::filesystem::path& absolute)
{
    // `relative_path` drops the leading slash, so "/opt" under root "/" stays "/opt" and under
    // "/tmp/t" becomes "/tmp/t/opt".
    return root / absolute.relative_path();
}

std::vector<std::string> namesIn(const std::filesystem::path& folder)
{
    std::vector<std::string> names;
    // The error code makes a missing or unreadable folder give an empty list instead of throwing;
    // sorting makes the order of evidence lines the same on every run.
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error))
        names.push_back(entry.path().filename().native());
    std::sort(names.begin(), names.end());
    return names;
}

// "dev.zed.Zed", "cursor-url-handler", "windsurf_editor": a word of the name, cut at ".", "-" and "_".
bool hasWord(std::string_view text, std::string_view word)
{
    const std::string lower = asciiLowerCased(text);
    std::size_t start = 0;
    // The `<=` lets a trailing separator yield a final empty word; once no separator is left,
    // `end` is npos and the substring runs to the end. "cursor-url-handler" gives the words
    // cursor, url and handler, so "cursor" matches, while "cursorish" does not.
    while (start <= lower.size()) {
        const auto end = lower.find_first_of(".-_ ", start);
        if (std::string_view(lower).substr(start, end - start) == word)
            return true;
        if (end == std::string::npos)
            return false;
        start = end + 1;
    }
    return false;
}

// The program an Exec line starts: its first word (an "env" and its settings skipped), without quotes.
std::string programOfExec(const QString& exec)
{
    // Words are split on single spaces and stripped of double quotes: `env FOO=1 "/opt/zed/zed"
    // %U` skips env and FOO=1 and gives /opt/zed/zed. A line holding only settings gives an empty
    // program.
    for (const auto& word : exec.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        QString unquoted = word;
        unquoted.remove(QLatin1Char('"'));
        if (unquoted == QLatin1String("env") || unquoted.endsWith(QLatin1String("/env")) ||
            unquoted.contains(QLatin1Char('=')))
            continue;
        return QFile::encodeName(unquoted).toStdString();
    }
    return {};
}

std::optional<QString> execOf(const QByteArray& contents)
{
    // Only the [Desktop Entry] group counts: an Exec= in any later group is ignored, and the first
    // Exec= of the entry is the one returned.
    bool inEntry = false;
    for (const auto& rawLine : contents.split('\n')) {
        const QByteArray line = rawLine.trimmed();
        if (line.startsWith('['))
            inEntry = line == "[Desktop Entry]";
        else if (inEntry && line.startsWith("Exec="))
            return QString::fromUtf8(line.mid(5));
    }
    return std::nullopt;
}

// A desktop entry is a few KiB of text; anything else under its name (a pipe that would never end a read, a
// huge file) is no evidence.
bool isSmallRegularFile(const std::filesystem::path& file)
{
    // 1 MiB. `status` follows links, so a link to a small regular file passes, while a pipe, a
    // folder or a missing file does not.
    constexpr std::uintmax_t largestEntry = 1 << 20;
    std::error_code error;
    const auto status = std::filesystem::status(file, error);
    return !error && std::filesystem::is_regular_file(status) &&
           std::filesystem::file_size(file, error) <= largestEntry && !error;
}

bool isAppImageOf(std::string_view fileName, std::string_view name)
{
    const std::string lower = asciiLowerCased(fileName);
    // The match ignores case, and the name must begin the file name: "Cursor-x86_64.AppImage"
    // matches "cursor".
    return lower.starts_with(name) && lower.ends_with(".appimage");
}

} // namespace

InstallationPlaces InstallationPlaces::current(const std::filesystem::path& home)
{
    InstallationPlaces places;
    places.home = home;
    // Only absolute PATH folders are kept; empty and relative entries are dropped.
    if (const char* path = std::getenv("PATH")) {
        for (const auto& folder : QString::fromLocal8Bit(path).split(QLatin1Char(':'), Qt::SkipEmptyParts)) {
            if (folder.startsWith(QLatin1Char('/')))
                places.executableFolders.emplace_back(QFile::encodeName(folder).toStdString());
        }
    }
    // A desktop session does not always put these on PATH, yet the editors' own installers use them.
    places.executableFolders.push_back(home / ".local/bin");
    places.executableFolders.push_back(home / "bin");
    places.desktopEntryFolders = brimvale::desktopEntryFolders();
    return places;
}

InstallationCheck checkInstallation(AIToolKind tool, const InstallationPlaces& places)
{
    InstallationCheck check;
    const auto editor = editorOf(tool);
    if (!editor) {
        check.installed = true;
        return check;
    }
    const std::string name = editor->name;
    const QString displayed = displayName(tool);
    const auto found = [&check](const QString& kind, const std::filesystem::path& where) {
        check.evidence.push_back(kind + QStringLiteral(": ") + pathText(where));
    };

    for (const auto& folder : places.executableFolders) {
        for (const char* executable : editor->executables) {
            const auto candidate = folder / executable;
            // X_OK checks this process's permissions and follows links; a folder can pass X_OK, so
            // folders are excluded.
            if (::access(candidate.c_str(), X_OK) == 0 && !std::filesystem::is_directory(candidate))
                found(QStringLiteral("Executable on PATH"), candidate);
        }
    }

    for (const auto& folder : places.desktopEntryFolders) {
        for (const auto& file : namesIn(folder)) {
            if (!file.ends_with(".desktop") || !isSmallRegularFile(folder / file))
                continue;
            QByteArray contents;
            if (!readWholeFile(folder / file, contents))
                continue;
            const auto entryName = parseDesktopEntryName(contents, QLocale().name());
            const auto exec = execOf(contents);
            const std::string program = exec ? programOfExec(*exec) : std::string();
            const std::string programName =
                asciiLowerCased(std::filesystem::path(program).filename().native());
            // `file.size() - 8` strips ".desktop", so "dev.zed.Zed.desktop" tests the words dev,
            // zed and zed. The Name may equal the displayed name or begin with it and a space; the
            // Exec program's lowered file name may be one of the executables or an AppImage of the
            // editor.
            const bool named =
                hasWord(file.substr(0, file.size() - 8), name) ||
                (entryName && (entryName->compare(displayed, Qt::CaseInsensitive) == 0 ||
                               entryName->startsWith(displayed + QLatin1Char(' '), Qt::CaseInsensitive))) ||
                std::any_of(editor->executables.begin(), editor->executables.end(),
                            [&](const char* executable) { return programName == executable; }) ||
                isAppImageOf(programName, name);
            if (named)
                found(QStringLiteral("Desktop entry"), folder / file);
        }
    }

    // /opt is tried under both the displayed name and the lower-case name; an existing folder
    // under either one is evidence.
    for (const auto& folder :
         {underRoot(places.systemRoot, "/opt") / displayed.toStdString(),
          underRoot(places.systemRoot, "/opt") / name, underRoot(places.systemRoot, "/usr/share") / name}) {
        if (std::filesystem::is_directory(folder))
            found(QStringLiteral("Installed folder"), folder);
    }

    for (const auto& folder :
         {places.home / "Applications", places.home / "Downloads", places.home / ".local/bin",
          places.home / "bin", underRoot(places.systemRoot, "/opt")}) {
        for (const auto& file : namesIn(folder)) {
            if (isAppImageOf(file, name))
                found(QStringLiteral("AppImage"), folder / file);
        }
    }

    for (const auto& folder :
         {places.home / ".local/share/flatpak/app", underRoot(places.systemRoot, "/var/lib/flatpak/app")}) {
        // The last dot-separated part of a Flatpak id, lowered, must equal the name: "dev.zed.Zed"
        // gives zed. An id with no dot is compared whole.
        for (const auto& id : namesIn(folder)) {
            const auto dot = id.rfind('.');
            if (asciiLowerCased(dot == std::string::npos ? id : id.substr(dot + 1)) == name)
                found(QStringLiteral("Flatpak"), folder / id);
        }
    }
    // Any existing path of that name under /snap counts, whether or not it is a folder.
    if (const auto snap = underRoot(places.systemRoot, "/snap") / name; pathExists(snap))
        found(QStringLiteral("Snap"), snap);

    check.installed = !check.evidence.empty();
    return check;
}

} // namespace brimvale
