/*
 * Lists Codex sessions found under a home folder. scanCodexSessions first reads the title index
 * into a map from thread identifier to name. It then walks the live and then the archived session
 * folder, gathering transcripts into batches whose heads are read side by side on a worker pool.
 * readCodexHeader reads only the first line of each transcript and turns a session_meta object
 * into a header, taking its title from the map when the header has none. Records keep walk order,
 * and the scan ends at maximumSessionsPerTool records or once stop is requested.
 */
#include "ai/scanners/AISessionScanner.h"
#include "ai/scanners/SessionStoreWalk.h"
#include "base/FileHelpers.h"
#include "base/WorkerPool.h"

#include <QJsonDocument>
#include <QRegularExpression>
#include <QStringDecoder>
#include <cerrno>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace brimvale {
namespace {

// A title index line longer than this is no record of an identifier and a name; it is skipped unread so
// that a damaged index cannot fill the memory.
constexpr std::size_t maximumIndexLineBytes = 16 * 1024 * 1024;

// A batch of transcripts read side by side: at most as many as the scan still needs, and from at most this
// many folders, whose descriptors the batch holds until it is read.
constexpr std::size_t maximumBatchFolders = 128;

// Reads `file` line by line (cut at line feeds) and hands each line to `visit`; false when the file
// cannot be opened or read. A line longer than `maximumIndexLineBytes` is handed on empty.
bool forEachLine(const std::filesystem::path& file, const std::function<bool(std::string_view)>& visit)
{
    // O_NONBLOCK keeps a pipe put in place of the index from hanging the read, and O_NOFOLLOW
    // makes the open fail on a symbolic link.
    int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return false;
    std::string line;
    bool overlong = false;
    char buffer[64 * 1024];
    bool ok = true;
    for (;;) {
        const ssize_t count = ::read(fd, buffer, sizeof buffer);
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0)
            ok = false;
        if (count <= 0)
            break;
        std::string_view chunk(buffer, static_cast<std::size_t>(count));
        while (!chunk.empty()) {
            const auto feed = chunk.find('\n');
            // With no line feed, substr keeps the rest of the chunk, so a line that crosses chunks
            // is appended here and finished in a later chunk.
            const auto piece = chunk.substr(0, feed);
            if (!overlong) {
                line.append(piece);
                // Past the limit the line stops collecting until the next line feed and is then
                // handed on empty, which the caller turns into no entries.
                if (line.size() > maximumIndexLineBytes) {
                    overlong = true;
                    line.clear();
                }
            }
            if (feed == std::string_view::npos)
                break;
            // A false from visit makes the whole call return false; reading stops once the current
            // chunk is done.
            if (!visit(line))
                ok = false;
            line.clear();
            overlong = false;
            chunk.remove_prefix(feed + 1);
        }
        if (!ok)
            break;
    }
    closeFileHandleQuietly(fd);
    // A last line with no line feed after it is still handed on. A file that ends in a line feed
    // leaves nothing here unless its last line was overlong.
    if (ok && (!line.empty() || overlong))
        ok = visit(line);
    return ok;
}

// Every newline character breaks a line of the index, not only the line feed.
const QRegularExpression& lineBreaks()
{
    static const QRegularExpression breaks(QStringLiteral(R"(\r\n|[\r\x0B\x0C\x{0085}\x{2028}\x{2029}])"));
    return breaks;
}

} // namespace

// Returns an empty map when the index is missing, cannot be read, or has any line that is not
// valid UTF-8, so either every name in the index is used or none is.
AISessionScanner::ThreadNames AISessionScanner::readCodexThreadNames(const std::filesystem::path& indexFile)
{
    ThreadNames names;
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const bool read = forEachLine(indexFile, [&](std::string_view bytes) {
        const QString text =
            decoder.decode(QByteArrayView(bytes.data(), static_cast<qsizetype>(bytes.size())));
        if (decoder.hasError())
            return false; // not UTF-8: the whole index is unusable
        // Lines already cut at line feeds are cut again at the other line breaks, so entries
        // joined by "\r\n" or U+2028 are each parsed alone; blank pieces are dropped.
        for (const auto& line : text.split(lineBreaks(), Qt::SkipEmptyParts)) {
            const auto document = QJsonDocument::fromJson(line.toUtf8());
            if (!document.isObject())
                continue;
            const auto object = document.object();
            const auto id = object.value(QLatin1String("id"));
            const auto threadName = object.value(QLatin1String("thread_name"));
            // An entry needs a string id; a thread_name of any other JSON type skips it. A null or
            // missing name becomes an empty string below and is skipped there, so only names with
            // visible text are kept.
            if (!id.isString() || !(threadName.isString() || threadName.isNull() || threadName.isUndefined()))
                continue;
            const QString name = threadName.toString().trimmed();
            if (name.isEmpty())
                continue;
            names.insert(id.toString(), name);
        }
        return true;
    });
    if (!read)
        names.clear();
    return names;
}

// Returns the file facts whenever the transcript can be measured. It adds a header only when the
// first non-empty line is a session_meta object with an object payload, and the scanner drops
// heads that lack either.
AISessionScanner::TranscriptHead AISessionScanner::readCodexHeader(const TranscriptFile& transcript,
                                                                   const ThreadNames& threadNames)
{
    TranscriptHead head;
    std::optional<QJsonObject> first;
    // With a limit of 1 and a visitor that returns false, only the first non-empty line is parsed;
    // if that line is not an object, first stays empty, because later lines are never read.
    head.values = readTranscript(transcript, 1, [&first](const QJsonObject& object) {
        first = object;
        return false;
    });
    if (!head.values || !first)
        return head;
    const QJsonObject& line = *first;
    if (textValue(line, QLatin1String("type")) != QStringLiteral("session_meta"))
        return head;
    const auto payloadValue = line.value(QLatin1String("payload"));
    if (!payloadValue.isObject())
        return head;
    const QJsonObject payload = payloadValue.toObject();

    SessionHeader& header = head.header.emplace();
    // The identifier falls back from payload id to session_id to the file name without its
    // extension, so "a.jsonl" gives "a".
    if (auto id = textValue(payload, QLatin1String("id")))
        header.sessionID = *id;
    else if (auto sessionID = textValue(payload, QLatin1String("session_id")))
        header.sessionID = *sessionID;
    else
        header.sessionID = fileNameWithoutExtension(transcript.fileName());

    const auto source = payload.value(QLatin1String("source"));
    // Only a source.subagent.thread_spawn object marks a sub-agent; other sources keep the default
    // role and no label. toObject on a missing value gives an empty object, so the chain needs no
    // checks of its own.
    if (source.isString()) {
        header.sourceLabel = source.toString();
    } else if (const auto spawn = source.toObject()
                                      .value(QLatin1String("subagent"))
                                      .toObject()
                                      .value(QLatin1String("thread_spawn"));
               spawn.isObject()) {
        const QJsonObject threadSpawn = spawn.toObject();
        header.role = AISessionRole::subagent;
        header.sourceLabel = QStringLiteral("Codex sub-agent");
        header.parentSessionID = textValue(threadSpawn, QLatin1String("parent_thread_id"));
        header.title = textValue(threadSpawn, QLatin1String("agent_nickname"));
        if (!header.title)
            header.title = textValue(threadSpawn, QLatin1String("agent_path"));
    }

    header.workingDirectory = textValue(payload, QLatin1String("cwd"));
    // A string payload timestamp is used even when it fails to parse. Only a missing or non-string
    // one falls back to the line's own timestamp.
    if (auto timestamp = textValue(payload, QLatin1String("timestamp")))
        header.createdAt = parseSessionDate(timestamp);
    else
        header.createdAt = parseSessionDate(textValue(line, QLatin1String("timestamp")));

    // A sub-agent's nickname or path takes priority, so the index name fills only titles that are
    // still empty.
    if (!header.title) {
        if (const auto name = threadNames.constFind(header.sessionID); name != threadNames.constEnd())
            header.title = *name;
    }
    return head;
}

std::vector<AISessionRecord> AISessionScanner::scanCodexSessions(const std::filesystem::path& home,
                                                                 std::stop_token stop)
{
    const auto codex = home / ".codex";
    const ThreadNames threadNames = readCodexThreadNames(codex / "session_index.jsonl");
    std::vector<AISessionRecord> records;
    WorkerPool readers;

    for (const auto& [folder, archived] :
         {std::pair{"sessions", false}, std::pair{"archived_sessions", true}}) {
        SessionStoreWalk walk(codex / folder);
        bool walking = walk.isOpen();
        // An item that would bring the batch past maximumBatchFolders folders waits here to open
        // the next batch.
        std::optional<SessionStoreWalk::Item> carried; // met when a batch was full of folders
        while (walking || carried) {
            // The walk stays sequential and in order; the heads of a batch are read side by side.
            std::vector<SessionStoreWalk::Item> batch;
            std::size_t folders = 0;
            if (carried) {
                batch.push_back(std::move(*carried));
                carried.reset();
                folders = 1;
            }
            // The subtraction cannot wrap around: records.size() is below the limit here, because
            // the scan returns as soon as the limit is reached.
            while (walking && batch.size() < maximumSessionsPerTool - records.size()) {
                auto item = walk.next(stop);
                if (!item) {
                    walking = false;
                    break;
                }
                if (!hasJSONLinesExtension(item->name()))
                    continue;
                // Neighbours are compared by handle pointer. A folder's files can resume after its
                // subfolders, so one folder may be counted twice, which only makes the batch
                // smaller.
                if (batch.empty() || batch.back().folder != item->folder) {
                    if (folders == maximumBatchFolders) {
                        carried = std::move(item);
                        break;
                    }
                    ++folders;
                }
                batch.push_back(std::move(*item));
            }
            // Workers open transcripts relative to the folder handles the batch holds. After a
            // stop, the remaining workers return an empty head at once.
            const auto heads = readers.map(batch, [&](const SessionStoreWalk::Item& item) {
                if (stop.stop_requested())
                    return TranscriptHead();
                return readCodexHeader({item.folder->fd(), item.nameText()}, threadNames);
            });
            // heads[i] is paired with batch[i], so this relies on map returning its results in
            // input order.
            for (std::size_t i = 0; i < batch.size(); ++i) {
                if (stop.stop_requested() || records.size() >= maximumSessionsPerTool)
                    return records;
                if (!heads[i].values || !heads[i].header)
                    continue;
                const SessionFileValues& values = *heads[i].values;
                const SessionHeader& header = *heads[i].header;
                AISessionRecord record;
                record.tool = AIToolKind::codex;
                record.sessionID = header.sessionID;
                record.fileURL = std::move(batch[i].path);
                record.projectURL = normalizedProjectURL(header.workingDirectory);
                record.size = values.size;
                record.createdAt = header.createdAt ? header.createdAt : values.createdAt;
                record.modifiedAt = values.modifiedAt;
                record.title = header.title;
                record.sourceLabel = header.sourceLabel;
                record.role = header.role;
                record.parentSessionID = header.parentSessionID;
                record.isArchived = archived;
                records.push_back(std::move(record));
            }
            if (stop.stop_requested() || records.size() >= maximumSessionsPerTool)
                return records;
        }
    }
    return records;
}

} // namespace brimvale
