/*
 * Looks up an xdg-user-dirs folder by scanning user-dirs.dirs line by line with parseLine and
 * keeping the last line that names the key. When no line does, it falls back to a fixed English
 * folder name below home.
 */
#include "platform/XdgUserDirectories.h"

#include "base/FileHelpers.h"

#include <array>
#include <fcntl.h>
#include <optional>
#include <string>
#include <utility>

namespace brimvale {
namespace {

// The fallback folder for each name, compared case-sensitively with the `name` given.
constexpr std::array<std::pair<std::string_view, std::string_view>, 8> englishDefaults{{
    {"DESKTOP", "Desktop"},
    {"DOWNLOAD", "Downloads"},
    {"TEMPLATES", "Templates"},
    {"PUBLICSHARE", "Public"},
    {"DOCUMENTS", "Documents"},
    {"MUSIC", "Music"},
    {"PICTURES", "Pictures"},
    {"VIDEOS", "Videos"},
}};

bool isBlank(char c)
{
    return c == ' ' || c == '\t';
}

/// The folder one line names for `key` ("XDG_DOWNLOAD_DIR"), or nothing when the line is about another key
/// or is not in the file's one accepted form: KEY, "=", then a quoted "$HOME/..." or "/..." value.
std::optional<std::filesystem::path> parseLine(std::string_view line, std::string_view key,
                                               const std::filesystem::path& home)
{
    std::size_t i = 0;
    while (i < line.size() && isBlank(line[i]))
        ++i;
    // Comment lines and lines for other keys fail here. A longer key such as "XDG_DOWNLOAD_DIRS"
    // passes this check but then fails at the "=" check.
    if (line.substr(i, key.size()) != key)
        return std::nullopt;
    i += key.size();
    while (i < line.size() && isBlank(line[i]))
        ++i;
    if (i >= line.size() || line[i] != '=')
        return std::nullopt;
    ++i;
    while (i < line.size() && isBlank(line[i]))
        ++i;
    if (i >= line.size() || line[i] != '"')
        return std::nullopt;
    ++i;

    bool belowHome = false;
    constexpr std::string_view homeVariable = "$HOME";
    if (line.substr(i, homeVariable.size()) == homeVariable) {
        i += homeVariable.size();
        belowHome = true;
        if (i < line.size() && line[i] != '/' && line[i] != '"')
            return std::nullopt; // "$HOMEX" is some other variable
    } else if (i >= line.size() || line[i] != '/') {
        return std::nullopt;
    }

    std::string value;
    bool closed = false;
    for (; i < line.size(); ++i) {
        if (line[i] == '"') {
            closed = true;
            break;
        }
        // A backslash makes the next character literal, so "\"" puts a quote into the value rather
        // than closing it.
        if (line[i] == '\\' && i + 1 < line.size())
            ++i;
        value.push_back(line[i]);
    }
    if (!closed)
        return std::nullopt;
    if (!belowHome)
        return std::filesystem::path(value).lexically_normal();
    // Leading slashes are dropped because joining an absolute path would replace `home`.
    // "$HOME/Downloads" gives "Downloads", and so home/Downloads; "$HOME" alone gives home itself.
    while (!value.empty() && value.front() == '/')
        value.erase(value.begin());
    return (value.empty() ? home : home / value).lexically_normal();
}

} // namespace

std::filesystem::path xdgUserDirectory(std::string_view name, const std::filesystem::path& home,
                                       const std::filesystem::path& configHome)
{
    const std::string key = std::string("XDG_").append(name).append("_DIR");
    std::optional<std::filesystem::path> found;
    // Empty text gives no lines, so the English defaults below apply.
    const std::string text = readSmallFileAt(AT_FDCWD, (configHome / "user-dirs.dirs").c_str(), 64 * 1024);
    for (std::size_t start = 0; start < text.size();) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        // A later matching line replaces an earlier one. A last line without a newline is still
        // parsed because `end` falls back to the text's size.
        if (auto folder = parseLine(std::string_view(text).substr(start, end - start), key, home))
            found = std::move(folder);
        start = end + 1;
    }
    if (found)
        return *found;
    for (const auto& [known, folder] : englishDefaults) {
        if (known == name)
            return home / folder;
    }
    return {};
}

} // namespace brimvale
