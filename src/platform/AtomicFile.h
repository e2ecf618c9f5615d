#pragma once

#include <QByteArray>
#include <QString>
#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

namespace brimvale {

/// Writes `contents` to a new file beside `target` (created exclusively with `mode`), flushes it and renames
/// it over `target`, so a reader sees either the old or the new file, never a part. The folder must exist.
/// Throws SystemError on failure; the temporary file is removed then.
void writeFileAtomically(const std::filesystem::path& target, const QByteArray& contents,
                         unsigned mode = 0600);

/// The same for the file `name` inside the open folder `directoryFd`: everything happens relative to that
/// descriptor, so a folder renamed or swapped for a link meanwhile cannot redirect the write. With
/// `replace` false an existing `name` is never replaced (the rename fails with EEXIST instead).
void writeFileAtomicallyAt(int directoryFd, const std::string& name, const QByteArray& contents,
                           unsigned mode = 0600, bool replace = true);

/// Writes `contents` to `target` only when nothing is there yet: written beside it first, then put in place
/// whole, never replacing an item that exists (or appears meanwhile). Returns false, writing nothing, when
/// `target` exists. The folder must exist. Throws SystemError on failure.
bool writeFileIfAbsent(const std::filesystem::path& target, const QByteArray& contents, unsigned mode = 0600);

/// When `entry` is the name of a temporary file that a write of a file beside it made (what is left there
/// when the write was cut short), that file's name.
std::optional<std::string_view> interruptedWriteTarget(std::string_view entry);

/// Removes from `folder` every plain file that is the temporary file of a write of a file `isWritten`
/// accepts by name. The caller makes sure no such write runs meanwhile (it holds the lock its writes hold).
/// Errors are ignored: this only tidies up.
void removeInterruptedWrites(const std::filesystem::path& folder,
                             const std::function<bool(std::string_view name)>& isWritten);

/// Writes all of `contents` to `fd`, retrying short and interrupted writes. Returns 0, or the errno of the
/// write that failed.
int writeAll(int fd, const QByteArray& contents);

/// Appends what `fd` holds from where it stands to its end to `contents`, retrying interrupted reads, and at
/// most `limit` bytes in all. Returns 0, the errno of the read that failed, or EFBIG once `contents` would
/// pass `limit` (what it holds then is partial).
int readAll(int fd, QByteArray& contents, std::int64_t limit = std::numeric_limits<std::int64_t>::max());

/// Reads a whole file. Returns false (and leaves `contents` empty) when it cannot be read; `errorNumber`
/// receives the errno then (ENOENT for a missing file).
bool readWholeFile(const std::filesystem::path& file, QByteArray& contents, int* errorNumber = nullptr);

/// The largest store file `readStoreFile` takes by default: far more than any history or journal holds,
/// far less than would exhaust memory.
inline constexpr std::int64_t storeFileLimit = std::int64_t(256) << 20;

/// Reads a whole file that must be a plain one: opened without waiting (a FIFO or a device put in its
/// place is refused at once, never read), without following a link unless `followLinks`, and only up to
/// `limit` bytes. Returns false (and leaves `contents` empty) when it cannot be read; `errorNumber` receives
/// the errno then: ENOENT for a missing file, ELOOP for a link, EISDIR for a folder, `notAPlainFile` for
/// anything else that is no plain file (a FIFO, a device, a socket) and EFBIG for one larger than `limit`.
bool readStoreFile(const std::filesystem::path& file, QByteArray& contents, int* errorNumber = nullptr,
                   std::int64_t limit = storeFileLimit, bool followLinks = false);

/// The errno `readStoreFile` gives for anything that is not a plain file.
inline constexpr int notAPlainFile = EINVAL;

/// Why `readStoreFile` could not read a file, in words: "not a plain file", "larger than N bytes", or the
/// system's message.
QString storeReadProblem(int errorNumber);

} // namespace brimvale
