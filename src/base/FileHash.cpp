/*
 * Computes SHA-256 digests of a file, an open descriptor or bytes fed by a caller, all through the
 * Sha256 wrapper over an OpenSSL digest context. sha256HexOfFile opens the file and hands the
 * descriptor to sha256HexOfDescriptor, which reads 1 MiB chunks, offers each to the test hook,
 * checks for cancellation and feeds a Sha256. hex then finalises the digest and renders it through
 * hexString. The algorithm is fetched once and shared by every Sha256.
 */
#include "base/FileHash.h"

#include "base/BrimvaleError.h"
#include "base/FileDescriptor.h"
#include "base/FileHelpers.h"

#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <openssl/evp.h>
#include <unistd.h>
#include <utility>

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

namespace {

std::function<void(int)>& chunkHook()
{
    static std::function<void(int)> hook;
    return hook;
}

} // namespace

void setHashChunkHookForTesting(std::function<void(int fd)> hook)
{
    chunkHook() = std::move(hook);
}

std::string sha256HexOfFile(const std::filesystem::path& file, std::stop_token stop)
{
    if (stop.stop_requested())
        throw CancellationError();
    // FileDescriptor closes the descriptor whether the hash returns or throws. O_CLOEXEC keeps the
    // descriptor out of any program started meanwhile.
    const FileDescriptor fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.isOpen())
        throw SystemError(errno);
    return sha256HexOfDescriptor(fd.get(), stop);
}

std::string sha256HexOfDescriptor(int fd, std::stop_token stop)
{
    if (stop.stop_requested())
        throw CancellationError();
    Sha256 digest;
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
        // Nothing was read: the file was empty, or its size is an exact multiple of 1 MiB and this
        // is the pass after the last chunk. An empty input gives the digest of no bytes.
        if (filled == 0)
            break;
        if (const auto& hook = chunkHook())
            hook(fd);
        if (stop.stop_requested())
            throw CancellationError();
        digest.update(buffer.get(), filled);
        // A short chunk can only end at end of file, so no further read is needed: a 2.5 MiB file
        // is hashed as 1, 1 and 0.5 MiB in three passes.
        if (filled < chunkSize)
            break;
    }
    return digest.hex();
}

namespace {

/// SHA-256 as fetched once for the process: an implicit fetch on every digest takes a lock that threads
/// hashing side by side would contend for.
const EVP_MD* sha256Algorithm()
{
    static const EVP_MD* algorithm = [] {
        const EVP_MD* fetched = EVP_MD_fetch(nullptr, "SHA256", nullptr);
        // If the fetch finds nothing, the built-in SHA-256 is used instead.
        return fetched ? fetched : EVP_sha256();
    }();
    return algorithm;
}

} // namespace

Sha256::Sha256() : m_context(EVP_MD_CTX_new())
{
    auto* context = static_cast<EVP_MD_CTX*>(m_context);
    // A constructor that throws runs no destructor, so the context is freed here before the throw.
    if (!context || EVP_DigestInit_ex(context, sha256Algorithm(), nullptr) != 1) {
        EVP_MD_CTX_free(context);
        throw BrimvaleError(QStringLiteral("SHA-256 is not available."));
    }
}

Sha256::~Sha256()
{
    EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(m_context));
}

Sha256::Sha256(Sha256&& other) noexcept : m_context(std::exchange(other.m_context, nullptr)) {}

Sha256& Sha256::operator=(Sha256&& other) noexcept
{
    if (this != &other) {
        EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(m_context));
        // Leaving `other` null means only this object frees the context it now holds.
        m_context = std::exchange(other.m_context, nullptr);
    }
    return *this;
}

void Sha256::update(const void* data, std::size_t size)
{
    EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(m_context), data, size);
}

std::string Sha256::hex()
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(static_cast<EVP_MD_CTX*>(m_context), digest, &length);
    std::string text;
    // SHA-256 gives 32 bytes, each written as two characters: 64 in all.
    text.reserve(2 * length);
    for (const auto& piece : hexString({digest, length}))
        text += piece;
    return text;
}

} // namespace brimvale
