#pragma once

#include "ai/model/AISessionRole.h"
#include "platform/FileStat.h"

#include <QDateTime>
#include <QJsonObject>
#include <QString>
#include <cstdint>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

namespace brimvale {

// The reading machinery both session readers share: the bounded head reader of JSON-lines transcripts,
// a transcript's file facts and the strict date parser. Every function here is free of state and may run
// on any thread; none of them fails. What they read is the tools' data: it never reaches a log.

/// The facts of one transcript file.
struct SessionFileValues
{
    std::int64_t size = 0; ///< allocated bytes, else the logical length, else 0
    std::optional<QDateTime> createdAt;
    std::optional<QDateTime> modifiedAt;
};

/// What the head of one transcript yields.
struct SessionHeader
{
    QString sessionID;
    std::optional<QString> workingDirectory; ///< as the tool wrote it
    std::optional<QDateTime> createdAt;
    AISessionRole role = AISessionRole::primary;
    std::optional<QString> parentSessionID;
    std::optional<QString> title;
    std::optional<QString> sourceLabel;
};

/// The file facts of a measured item; nothing when it is not a regular file (a folder, a link, ...).
std::optional<SessionFileValues> sessionFileValues(const FileStat& stat);

/// The file facts of the item at `file`, measured without following a link.
std::optional<SessionFileValues> fileValues(const std::filesystem::path& file);

/// The largest head read of a transcript, and the size of one read.
inline constexpr std::size_t headReadLimit = 4 * 1024 * 1024;
inline constexpr std::size_t headReadChunk = 64 * 1024;
/// The reader reads a step in slices of this size, so that a short head costs one small read.
inline constexpr std::size_t headReadSlice = 16 * 1024;

/// A transcript to read: its name inside an open folder, or a whole path with AT_FDCWD.
struct TranscriptFile
{
    int directoryFd = AT_FDCWD;
    const char* name = nullptr;

    /// The file name the transcript has (the last component of `name`).
    std::string_view fileName() const;
};

/// Measures a transcript and reads its head: opens it without following a link and without blocking,
/// takes the facts of the opened file, and when it is a regular file hands its first `lineLimit`
/// non-empty lines that are JSON objects to `visit`, in file order, until `visit` returns false.
/// Returns the file facts; nothing for an item that is not a regular file or cannot be measured. A regular
/// file that cannot be opened is measured by its name and has no lines. With `lineLimit` 0 the file is only
/// measured, never opened.
///
/// The head: read in 64 KiB steps, stopping once the bytes read hold `lineLimit` line feeds (empty lines
/// count here), at the end of the file, at a read error (what was read stays) or at 4 MiB. Lines are cut at
/// line feeds only (a carriage return stays in its line, where JSON takes it as white space); empty lines
/// are dropped. When fewer than `lineLimit` whole lines were read, the bytes after the last line feed form
/// one more piece. Each piece is parsed on its own as one complete JSON text; a piece that fails to parse
/// or is not an object is skipped but still counts towards the limit.
std::optional<SessionFileValues> readTranscript(const TranscriptFile& file, int lineLimit,
                                                const std::function<bool(const QJsonObject&)>& visit);

/// All the objects of the head of the transcript at `file`, as `readTranscript` reads them.
std::vector<QJsonObject> readJSONLines(const std::filesystem::path& file, int lineLimit);

/// An RFC 3339 date-time, strictly: "YYYY-MM-DDTHH:MM:SS", an optional fraction of a second, and "Z" or a
/// signed "HH:MM" offset. A date alone, a time without a zone and numbers of seconds give nothing.
/// The result is in UTC.
std::optional<QDateTime> parseSessionDate(QStringView text);
std::optional<QDateTime> parseSessionDate(const std::optional<QString>& text);

/// A file time as a UTC date.
QDateTime dateOfFileTime(const FileTime& time);

/// The text under `key` of `object`, or nothing when it is missing or of another JSON type.
std::optional<QString> textValue(const QJsonObject& object, QLatin1String key);

/// A file name without its extension ("a.jsonl" -> "a").
QString fileNameWithoutExtension(std::string_view fileName);

} // namespace brimvale
