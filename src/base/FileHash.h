#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <stop_token>
#include <string>
#include <vector>

namespace brimvale {

/// The SHA-256 of a whole file as 64 lower-case hexadecimal characters, read in 1 MiB chunks.
/// Blocks the calling thread (never call it from the main thread). Checks `stop` before the file is opened
/// and before each non-empty chunk is hashed, throwing CancellationError; an open or read failure throws
/// SystemError. The descriptor is closed on every way out.
std::string sha256HexOfFile(const std::filesystem::path& file, std::stop_token stop = {});

/// The same digest of what remains to be read from the open descriptor `fd`, read from its current
/// position to its end in 1 MiB chunks, with the same cancellation checks. The descriptor is left open.
/// Hashing from a descriptor that was checked (fstat) guarantees the hashed file is the checked file.
std::string sha256HexOfDescriptor(int fd, std::stop_token stop = {});

/// For tests only: when set, called on the hashing thread with the descriptor after each chunk is read and
/// before it is hashed, so a test can change the file at exactly that moment. Set it only while no hash
/// runs; an empty function removes it.
void setHashChunkHookForTesting(std::function<void(int fd)> hook);

/// A SHA-256 fed piece by piece, for a caller that hashes what it reads anyway (a copy that hashes the
/// bytes it writes, files read side by side). One digest per object; an object is used by one thread at a
/// time, and many may run at once. Move-only.
class Sha256
{
public:
    Sha256();
    ~Sha256();
    Sha256(Sha256&& other) noexcept;
    Sha256& operator=(Sha256&& other) noexcept;
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    void update(const void* data, std::size_t size);
    /// The digest of everything fed so far as 64 lower-case hexadecimal characters; call it once.
    std::string hex();

private:
    void* m_context; ///< the OpenSSL digest context, owned
};

/// One two-character lower-case hexadecimal text per digest byte, in byte order.
std::vector<std::string> hexString(std::span<const std::uint8_t> digest);

} // namespace brimvale
