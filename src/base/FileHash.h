#pragma once

#include <cstdint>
#include <filesystem>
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

/// One two-character lower-case hexadecimal text per digest byte, in byte order.
std::vector<std::string> hexString(std::span<const std::uint8_t> digest);

} // namespace brimvale
