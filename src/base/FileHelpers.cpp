#include "base/FileHelpers.h"

#include <unistd.h>

namespace brimvale {

void closeFileHandleQuietly(int& fd) noexcept
{
    if (fd >= 0)
        (void)::close(fd);
    fd = -1;
}

void removeFileQuietly(const std::filesystem::path& path) noexcept
{
    std::error_code ignored;
    // remove_all never follows a symbolic link: a link is removed, not what it points to.
    std::filesystem::remove_all(path, ignored);
}

std::vector<std::string_view> splitOnWhitespace(std::string_view text)
{
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= text.size(); ++i) {
        if (i == text.size() || text[i] == ' ' || text[i] == '\t' || text[i] == '\n') {
            if (i > start)
                pieces.push_back(text.substr(start, i - start));
            start = i + 1;
        }
    }
    return pieces;
}

const std::set<SizeResourceKey>& sizeResourceKeys()
{
    static const std::set<SizeResourceKey> keys{
        SizeResourceKey::isDirectory,       SizeResourceKey::isSymbolicLink,
        SizeResourceKey::fileSize,          SizeResourceKey::totalFileSize,
        SizeResourceKey::fileAllocatedSize, SizeResourceKey::totalFileAllocatedSize,
    };
    return keys;
}

} // namespace brimvale
