#pragma once

#include <QByteArray>

#include <filesystem>
#include <string>

namespace brimvale {

/// Writes `contents` to a new file beside `target` (created exclusively with `mode`), flushes it and renames
/// it over `target`, so a reader sees either the old or the new file, never a part. The folder must exist.
/// Throws SystemError on failure; the temporary file is removed then.
void writeFileAtomically(const std::filesystem::path& target, const QByteArray& contents, unsigned mode = 0600);

/// The same for the file `name` inside the open folder `directoryFd`: everything happens relative to that
/// descriptor, so a folder renamed or swapped for a link meanwhile cannot redirect the write. With
/// `replace` false an existing `name` is never replaced (the rename fails with EEXIST instead).
void writeFileAtomicallyAt(int directoryFd, const std::string& name, const QByteArray& contents,
                           unsigned mode = 0600, bool replace = true);

/// Writes `contents` to `target` only when nothing is there yet: written beside it first, then put in place
/// whole, never replacing an item that exists (or appears meanwhile). Returns false, writing nothing, when
/// `target` exists. The folder must exist. Throws SystemError on failure.
bool writeFileIfAbsent(const std::filesystem::path& target, const QByteArray& contents, unsigned mode = 0600);

/// Writes all of `contents` to `fd`, retrying short and interrupted writes. Returns 0, or the errno of the
/// write that failed.
int writeAll(int fd, const QByteArray& contents);

/// Reads a whole file. Returns false (and leaves `contents` empty) when it cannot be read; `errorNumber`
/// receives the errno then (ENOENT for a missing file).
bool readWholeFile(const std::filesystem::path& file, QByteArray& contents, int* errorNumber = nullptr);

} // namespace brimvale
