/*
 * Low-level file and text helpers: a descriptor close that never fails, quiet recursive removal,
 * bounded reads of small regular files opened relative to a folder descriptor, a UTF-8 whitespace
 * splitter and the shared set of size keys. The splitter walks the bytes and asks isSeparatorAt
 * about each one. isSeparatorAt decodes the following code point with codePointAt, and
 * extendsCharacter decides whether that code point binds to the separator.
 */
#include "base/FileHelpers.h"

#include <QChar>
#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace brimvale {

void closeFileHandleQuietly(int& fd) noexcept
{
    if (fd >= 0)
        (void)::close(fd);
    // The descriptor is reset even after a close, so a second call on the same variable cannot
    // close a descriptor number that has since been reused.
    fd = -1;
}

void removeFileQuietly(const std::filesystem::path& path) noexcept
{
    std::error_code ignored;
    // remove_all never follows a symbolic link: a link is removed, not what it points to.
    std::filesystem::remove_all(path, ignored);
}

std::string readSmallFileAt(int directoryFd, const char* name, std::size_t limit, FinalLink link)
{
    int flags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    if (link == FinalLink::refuse)
        flags |= O_NOFOLLOW;
    int fd = ::openat(directoryFd, name, flags);
    if (fd < 0)
        return {};
    std::string text;
    struct stat info
    {};
    // Checking the open descriptor, rather than the name, judges the very file that will be read.
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
        char buffer[4096];
        while (text.size() < limit) {
            // Each read asks for at most what the limit still allows: a limit of 10,000 reads
            // 4,096, 4,096 and then 1,808 bytes.
            const ssize_t count = ::read(fd, buffer, std::min(sizeof buffer, limit - text.size()));
            if (count < 0 && errno == EINTR)
                continue;
            // End of file, or a read error other than EINTR, stops reading and keeps what was read
            // so far.
            if (count <= 0)
                break;
            text.append(buffer, static_cast<std::size_t>(count));
        }
    }
    closeFileHandleQuietly(fd);
    return text;
}

namespace {

/// The code point that starts at `text[at]` (a broken sequence reads as U+FFFD, which extends nothing).
char32_t codePointAt(std::string_view text, std::size_t at)
{
    const auto lead = static_cast<unsigned char>(text[at]);
    // The lead byte gives the length: below 0x80 one byte, 110xxxxx two, 1110xxxx three, 11110xxx
    // four. A continuation byte or any other lead gives 0, which means broken.
    const int length = lead < 0x80           ? 1
                       : (lead >> 5) == 0x6  ? 2
                       : (lead >> 4) == 0xE  ? 3
                       : (lead >> 3) == 0x1E ? 4
                                             : 0;
    if (length == 0 || at + static_cast<std::size_t>(length) > text.size())
        return 0xFFFD;
    // The mask keeps only the lead byte's payload bits. "é" is C3 A9, so 0xC3 & 0x1F = 0x03, and
    // then (0x03 << 6) | 0x29 = 0xE9.
    char32_t value = length == 1 ? lead : lead & (0x7F >> length);
    for (int i = 1; i < length; ++i) {
        const auto next = static_cast<unsigned char>(text[at + static_cast<std::size_t>(i)]);
        if ((next & 0xC0) != 0x80)
            return 0xFFFD;
        value = (value << 6) | (next & 0x3F);
    }
    return value;
}

/// Whether the code point joins the character before it into one (combining marks, joiners, emoji
/// modifiers and tags): a separator followed by one is part of a larger character.
bool extendsCharacter(char32_t codePoint)
{
    if (codePoint == 0x200C || codePoint == 0x200D || (codePoint >= 0x1F3FB && codePoint <= 0x1F3FF) ||
        (codePoint >= 0xE0020 && codePoint <= 0xE007F))
        return true;
    switch (QChar::category(codePoint)) {
    case QChar::Mark_NonSpacing:
    case QChar::Mark_SpacingCombining:
    case QChar::Mark_Enclosing:
        return true;
    default:
        return false;
    }
}

bool isSeparatorAt(std::string_view text, std::size_t at)
{
    const char c = text[at];
    if (c != ' ' && c != '\t' && c != '\n')
        return false;
    // A carriage return is never a separator either, so "a\r\nb" stays one piece.
    if (c == '\n' && at > 0 && text[at - 1] == '\r')
        return false;
    // A separator at the very end has nothing after it that could attach to it.
    return at + 1 == text.size() || !extendsCharacter(codePointAt(text, at + 1));
}

} // namespace

std::vector<std::string_view> splitOnWhitespace(std::string_view text)
{
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    // Running up to and including size flushes the last piece. Consecutive separators leave i
    // equal to start and add nothing, so " a  b" gives "a" and "b".
    for (std::size_t i = 0; i <= text.size(); ++i) {
        if (i == text.size() || isSeparatorAt(text, i)) {
            if (i > start)
                pieces.push_back(text.substr(start, i - start));
            start = i + 1;
        }
    }
    return pieces;
}

const std::set<SizeResourceKey>& sizeResourceKeys()
{
    // A function-local static is built once, even on first calls from several threads, and lives
    // until the process ends.
    static const std::set<SizeResourceKey> keys{
        SizeResourceKey::isDirectory,       SizeResourceKey::isSymbolicLink,
        SizeResourceKey::fileSize,          SizeResourceKey::totalFileSize,
        SizeResourceKey::fileAllocatedSize, SizeResourceKey::totalFileAllocatedSize,
    };
    return keys;
}

} // namespace brimvale
