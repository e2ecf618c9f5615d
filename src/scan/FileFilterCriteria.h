#pragma once

#include "scan/FileNode.h"

#include <QDateTime>
#include <QString>
#include <cstdint>

namespace brimvale {

/// The file list's filter settings.
struct FileFilterCriteria
{
    /// Bytes; a node must be at least this large.
    std::int64_t minimumSize = 0;
    /// Comma-separated extensions as the user typed them (" .JPG, png ,," means jpg and png).
    QString extensionFilter;
    /// A fragment the node's path must contain, compared case-insensitively, used as typed.
    QString locationFilter;
    /// Days; 1 or more keeps only nodes modified strictly before now minus that many 86,400-second days.
    int olderThanDays = 0;
};

/// Whether `node` passes the file list's filter at the instant `now`. The tests run in the order size,
/// extensions, location, age; the first that fails decides. A non-empty extension set passes only files
/// (never folders or aggregates) whose lower-cased path extension is in it; an age filter rejects a node
/// without a modification date. Pure and thread-safe for a node nobody changes meanwhile.
bool matchesFilter(const FileNode& node, const FileFilterCriteria& criteria, const QDateTime& now);

/// The path extension of a file name as the filter and the file categories read it: the text after the last
/// "." of the name; empty when there is no "." or the only "." is the first character (".bashrc").
QString pathExtension(const QString& fileName);

} // namespace brimvale
