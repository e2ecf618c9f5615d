#include "base/FileHash.h"

#include "base/BrimvaleError.h"
#include "base/FileHelpers.h"

#include <openssl/evp.h>

#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <unistd.h>

namespace brimvale {

std::vector<std::string> hexString(std::span<const std::uint8_t> digest)
{
    static constexpr char digits[] = "0123456789abcdef";
    std::vector<std::string> pieces;
    pieces.reserve(digest.size());
    for (const auto byte : digest)
        pieces.push_back({digits[byte >> 4], digits[byte & 0x0f]});
    return pieces;
}

std::string sha256HexOfFile(const std::filesystem::path& file, std::stop_token stop)
{
    if (stop.stop_requested())
        throw CancellationError();
    int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        throw SystemError(errno);
    struct Closer
    {
        int& fd;
        ~Closer() { closeFileHandleQuietly(fd); }
    } closer{fd};
    return sha256HexOfDescriptor(fd, stop);
}

std::string sha256HexOfDescriptor(int fd, std::stop_token stop)
{
    if (stop.stop_requested())
        throw CancellationError();
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1)
        throw BrimvaleError(QStringLiteral("SHA-256 is not available."));

    constexpr std::size_t chunkSize = 1024 * 1024;
    std::unique_ptr<unsigned char[]> buffer(new unsigned char[chunkSize]);
    for (;;) {
        // Fill a whole chunk unless the file ends, so that chunks are exactly 1 MiB as documented.
        std::size_t filled = 0;
        while (filled < chunkSize) {
            const ssize_t count = ::read(fd, buffer.get() + filled, chunkSize - filled);
            if (count < 0) {
                if (errno == EINTR)
                    continue;
                throw SystemError(errno);
            }
            if (count == 0)
                break;
            filled += static_cast<std::size_t>(count);
        }
        if (filled == 0)
            break;
        if (stop.stop_requested())
            throw CancellationError();
        EVP_DigestUpdate(context.get(), buffer.get(), filled);
        if (filled < chunkSize)
            break;
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(context.get(), digest, &length);
    std::string hex;
    for (const auto& piece : hexString({digest, length}))
        hex += piece;
    return hex;
}

} // namespace brimvale
