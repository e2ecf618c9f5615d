/*
 * Finds the display name of an installed application's desktop entry. `desktopEntryFolders` builds
 * the ordered, de-duplicated list of "applications" folders from $XDG_DATA_HOME, $XDG_DATA_DIRS
 * and fixed Flatpak and snapd folders. `desktopEntryName` tries "<id>.desktop" in each folder in
 * that order and hands the first file found to `parseDesktopEntryName`. That function picks the
 * best localized Name key of the "[Desktop Entry]" group and decodes it with `decodeValue`.
 * Nothing is cached: each call reads the environment and the files again.
 */
#include "platform/DesktopEntries.h"

#include "platform/AtomicFile.h"
#include "platform/XdgFolders.h"

#include <QLocale>
#include <algorithm>
#include <cerrno>
#include <cstdlib>

namespace brimvale {
namespace {

// Turns a backslash and the character after it into one character: \s, \n, \t and \r become their
// whitespace, and any other, "\\" among them, becomes the character itself. A backslash that ends
// the text is kept. Example: "a\sb\\" gives "a b\".
QString decodeValue(const QByteArray& raw)
{
    const QString text = QString::fromUtf8(raw);
    QString value;
    value.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == u'\\' && i + 1 < text.size()) {
            const QChar next = text[++i];
            switch (next.unicode()) {
            case u's':
                value += u' ';
                break;
            case u'n':
                value += u'\n';
                break;
            case u't':
                value += u'\t';
                break;
            case u'r':
                value += u'\r';
                break;
            default:
                value += next;
                break;
            }
            continue;
        }
        value += text[i];
    }
    return value;
}

} // namespace

std::vector<std::filesystem::path> desktopEntryFolders()
{
    std::vector<std::filesystem::path> dataFolders{xdgDataHome()};
    const char* dataDirs = std::getenv("XDG_DATA_DIRS");
    // An unset or empty $XDG_DATA_DIRS falls back to the default list.
    const std::string list = dataDirs && *dataDirs ? dataDirs : "/usr/local/share:/usr/share";
    std::size_t start = 0;
    // The `<=` visits the segment after the last colon; that step sets `start` to size + 1, which
    // ends the loop. Example: "/a::/b" gives "/a", then an empty segment that is skipped, then
    // "/b".
    while (start <= list.size()) {
        auto end = list.find(':', start);
        if (end == std::string::npos)
            end = list.size();
        // Relative entries are invalid by the XDG rules and are ignored.
        if (const auto folder = list.substr(start, end - start); !folder.empty() && folder.front() == '/')
            dataFolders.emplace_back(folder);
        start = end + 1;
    }
    // A session started without Flatpak's or snapd's profile scripts lacks these, yet their applications
    // run all the same.
    dataFolders.push_back(xdgDataHome() / "flatpak/exports/share");
    dataFolders.emplace_back("/var/lib/flatpak/exports/share");
    dataFolders.emplace_back("/var/lib/snapd/desktop");

    std::vector<std::filesystem::path> folders;
    for (const auto& data : dataFolders) {
        // Normalizing makes "/usr//share" and "/usr/share" one folder. The first occurrence keeps
        // its place, so the priority order stands.
        auto folder = (data / "applications").lexically_normal();
        if (std::find(folders.begin(), folders.end(), folder) == folders.end())
            folders.push_back(std::move(folder));
    }
    return folders;
}

std::optional<QString> desktopEntryName(const std::string& desktopFileID)
{
    // An ID is one file name; anything that could leave the folder is no ID.
    if (desktopFileID.empty() || desktopFileID.find('/') != std::string::npos || desktopFileID.front() == '.')
        return std::nullopt;
    for (const auto& folder : desktopEntryFolders()) {
        QByteArray contents;
        int errorNumber = 0;
        if (readWholeFile(folder / (desktopFileID + ".desktop"), contents, &errorNumber))
            return parseDesktopEntryName(contents, QLocale().name());
        // The first entry found hides those after it, even when it cannot be read.
        if (errorNumber != ENOENT && errorNumber != ENOTDIR)
            return std::nullopt;
    }
    return std::nullopt;
}

std::optional<QString> parseDesktopEntryName(const QByteArray& contents, const QString& localeName)
{
    // For "de_AT" the keys are "Name[de_AT]", "Name[de]" and "Name". A name without '_', such as
    // "C", makes `indexOf` return -1 and `left` return the whole name, so the first two keys are
    // the same.
    const QByteArray full = localeName.toUtf8();
    const QByteArray language = full.left(full.indexOf('_'));
    const QByteArray keys[] = {"Name[" + full + "]", "Name[" + language + "]", "Name"};
    // Each slot keeps the first value seen for its key; a repeated key later in the group is
    // ignored.
    std::optional<QString> found[3];

    bool inEntry = false;
    for (QByteArray line : contents.split('\n')) {
        line = line.trimmed();
        if (line.isEmpty() || line.startsWith('#'))
            continue;
        if (line.startsWith('[')) {
            // The groups after "[Desktop Entry]" describe actions; their names are not the application's.
            if (inEntry)
                break;
            inEntry = line == "[Desktop Entry]";
            continue;
        }
        if (!inEntry)
            continue;
        const auto equals = line.indexOf('=');
        // A line with no '=' (-1), or with an empty key (0), is skipped.
        if (equals <= 0)
            continue;
        const QByteArray key = line.left(equals).trimmed();
        for (int i = 0; i < 3; ++i) {
            if (key == keys[i] && !found[i])
                found[i] = decodeValue(line.mid(equals + 1).trimmed());
        }
    }
    // Goes by priority, and an empty value falls through: "Name[de]=" together with "Name=Files"
    // gives "Files".
    for (auto& name : found) {
        if (name && !name->isEmpty())
            return name;
    }
    return std::nullopt;
}

} // namespace brimvale
