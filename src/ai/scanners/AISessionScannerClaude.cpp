/*
 * Reads the Claude Code store below "~/.claude/projects" into session records. readStore walks the
 * store once and collects every "sessions-index.json" plus up to 10,000 ".jsonl" transcripts. As
 * it goes, it reads the heads of main transcripts on a worker pool a batch of folders at a time,
 * while agent transcripts (below a "subagents" folder) are only measured. readIndexes decodes the
 * index files into a map keyed by standardised transcript path. scanClaudeSessions then builds the
 * main records, preferring index values over header values over file facts, and remembers each
 * main session's project by session identifier and by store folder so that the agent records built
 * afterwards can inherit it.
 */
#include "ai/scanners/AISessionScanner.h"
#include "ai/scanners/SessionStoreWalk.h"
#include "base/FileHelpers.h"
#include "base/NormalizedSelection.h"
#include "base/WorkerPool.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTimeZone>
#include <cerrno>
#include <cmath>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace brimvale {
namespace {

// Compared with an item's name alone, so index files at any depth of the store are collected.
constexpr auto indexFileName = "sessions-index.json";

// A millisecond count of our era is far above this, a second count far below.
constexpr double millisecondThreshold = 10'000'000'000.0;

std::optional<QByteArray> readWholeFile(const std::filesystem::path& file, std::int64_t limit)
{
    // O_NOFOLLOW refuses a symbolic link as the last component, and O_NONBLOCK keeps the open of a
    // FIFO from waiting for a writer. The fstat below then rejects anything that is not a regular
    // file.
    int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return std::nullopt;
    struct stat opened
    {};
    // The size and type are checked on the handle already opened, so the file checked is the file
    // read.
    if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode) || opened.st_size > limit) {
        closeFileHandleQuietly(fd);
        return std::nullopt;
    }
    QByteArray contents;
    contents.reserve(static_cast<qsizetype>(opened.st_size));
    char buffer[64 * 1024];
    for (;;) {
        const ssize_t count = ::read(fd, buffer, sizeof buffer);
        // A read interrupted by a signal is retried; any other read error gives nothing.
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0) {
            closeFileHandleQuietly(fd);
            return std::nullopt;
        }
        if (count == 0)
            break;
        contents.append(buffer, count);
        // The fstat size only bounds the start, so a file that grows past `limit` during the loop
        // is refused too.
        if (contents.size() > limit) { // grew while being read
            closeFileHandleQuietly(fd);
            return std::nullopt;
        }
    }
    closeFileHandleQuietly(fd);
    return contents;
}

// An optional key holds nothing, null, or a value of its type; anything else makes the entry unusable.
template <typename Test> bool optionalKeyIs(const QJsonObject& object, QLatin1String key, Test test)
{
    const auto value = object.value(key);
    // Missing keys and JSON null both count as absent, so {"gitBranch": null} keeps the entry
    // usable and leaves gitBranch empty.
    return value.isUndefined() || value.isNull() || test(value);
}

std::optional<QString> optionalText(const QJsonObject& object, QLatin1String key)
{
    return textValue(object, key);
}

std::optional<AISessionScanner::ClaudeIndexEntry> decodeEntry(const QJsonValue& value)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject object = value.toObject();
    const auto isText = [](const QJsonValue& v) { return v.isString(); };
    // A whole, finite number under 9.2e18 in magnitude, so the int64 cast below stays in range:
    // 3.0 passes, while 3.5 and 1e19 do not.
    const auto isInteger = [](const QJsonValue& v) {
        const double number = v.toDouble();
        return v.isDouble() && std::isfinite(number) && number == std::trunc(number) &&
               std::fabs(number) < 9.2e18;
    };
    const auto sessionId = object.value(QLatin1String("sessionId"));
    const auto fullPath = object.value(QLatin1String("fullPath"));
    // sessionId and fullPath are required text. An optional key of the wrong type rejects the
    // entry, and through readClaudeSessionIndexFile the whole file. fileMtime may be fractional.
    if (!sessionId.isString() || !fullPath.isString() ||
        !optionalKeyIs(object, QLatin1String("fileMtime"),
                       [](const QJsonValue& v) { return v.isDouble(); }) ||
        !optionalKeyIs(object, QLatin1String("messageCount"), isInteger) ||
        !optionalKeyIs(object, QLatin1String("created"), isText) ||
        !optionalKeyIs(object, QLatin1String("modified"), isText) ||
        !optionalKeyIs(object, QLatin1String("gitBranch"), isText) ||
        !optionalKeyIs(object, QLatin1String("projectPath"), isText) ||
        !optionalKeyIs(object, QLatin1String("isSidechain"), [](const QJsonValue& v) { return v.isBool(); }))
        return std::nullopt;

    AISessionScanner::ClaudeIndexEntry entry;
    entry.sessionId = sessionId.toString();
    entry.fullPath = fullPath.toString();
    // Optional keys are copied only when they have their type, so a null one stays empty.
    if (const auto mtime = object.value(QLatin1String("fileMtime")); mtime.isDouble())
        entry.fileMtime = mtime.toDouble();
    if (const auto count = object.value(QLatin1String("messageCount")); count.isDouble())
        entry.messageCount = static_cast<std::int64_t>(count.toDouble());
    entry.created = optionalText(object, QLatin1String("created"));
    entry.modified = optionalText(object, QLatin1String("modified"));
    entry.gitBranch = optionalText(object, QLatin1String("gitBranch"));
    entry.projectPath = optionalText(object, QLatin1String("projectPath"));
    if (const auto sidechain = object.value(QLatin1String("isSidechain")); sidechain.isBool())
        entry.isSidechain = sidechain.toBool();
    return entry;
}

std::string indexKey(const QString& fullPath)
{
    // Standardised so that a "fullPath" matches the path the store walk gives the same transcript.
    return standardizedPath(QFile::encodeName(fullPath).toStdString()).native();
}

std::optional<QString> branchLabel(const std::optional<QString>& branch)
{
    if (!branch)
        return std::nullopt;
    // Example: " main " gives "Claude Code • main". An absent or blank branch gives nothing, so
    // callers fall back to another label.
    const QString trimmed = branch->trimmed();
    if (trimmed.isEmpty())
        return std::nullopt;
    return QStringLiteral("Claude Code \u2022 ") + trimmed;
}

std::optional<QDateTime> dateOfModificationTime(double seconds)
{
    // Values above 10,000,000,000 are taken as milliseconds, so 1,700,000,000,000 becomes
    // 1,700,000,000 seconds, while 1,700,000,000 stays as it is. Non-finite or huge values give
    // nothing rather than overflowing the rounding cast.
    if (seconds > millisecondThreshold)
        seconds /= 1000.0;
    if (!std::isfinite(seconds) || std::fabs(seconds) > 1e13)
        return std::nullopt;
    return QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(std::llround(seconds * 1000.0)),
                                          QTimeZone::utc());
}

// The agent transcript's own name when it, or the nearest folder on its path, begins with "wf_" (the
// name whole); else the file name without its extension.
QString agentSessionID(std::string_view path)
{
    // Components are visited from last to first, so the "wf_" component nearest the file wins.
    // Example: "/r/P/S/subagents/wf_x/a.jsonl" gives "wf_x", while "/r/P/S/subagents/a-1.jsonl"
    // falls through to "a-1".
    for (std::size_t end = path.size(); end > 0;) {
        const auto slash = path.rfind('/', end - 1);
        const std::size_t begin = slash == std::string_view::npos ? 0 : slash + 1;
        const auto component = path.substr(begin, end - begin);
        if (component.starts_with("wf_"))
            return QFile::decodeName(QByteArray(component.data(), static_cast<qsizetype>(component.size())));
        if (slash == std::string_view::npos)
            break;
        end = slash;
    }
    return fileNameWithoutExtension(path.substr(path.rfind('/') + 1));
}

bool hasSubagentsComponent(std::string_view path)
{
    // "subagents" counts only as a whole component: "/r/P/subagents/f" matches, but
    // "/r/P/mysubagents/f" and "/r/P/subagents2/f" do not.
    for (std::size_t at = 0; (at = path.find("subagents", at)) != std::string_view::npos; at += 9) {
        const bool starts = at == 0 || path[at - 1] == '/';
        const bool ends = at + 9 == path.size() || path[at + 9] == '/';
        if (starts && ends)
            return true;
    }
    return false;
}

// The path of the folder right below `root` on the path of `file`, which lies below it (the walk's paths
// all begin with the root's standardised path and a "/").
std::string storeFolderOf(const std::string& file, const std::string& root)
{
    // Example: with root "/h/.claude/projects", the file "/h/.claude/projects/-h-app/s.jsonl"
    // gives "/h/.claude/projects/-h-app". A file directly in the root has no later slash and gives
    // the empty string.
    const auto end = file.find('/', root.size() + 1);
    return end == std::string::npos ? std::string() : file.substr(0, end);
}

// A batch of main transcripts holds at most this many folders open until their heads are read.
constexpr std::size_t maximumBatchFolders = 128;

struct Transcript
{
    std::string path;
    AISessionScanner::TranscriptHead head; ///< an agent transcript is only measured: no header
};

struct StoreContents
{
    std::vector<std::string> indexFiles;      ///< every one
    std::vector<Transcript> mainTranscripts;  ///< measured, heads read
    std::vector<Transcript> agentTranscripts; ///< measured, never opened
};

// One walk finds both the index files (all of them) and the transcripts (the first 10,000). Transcripts are
// measured, and the heads of main transcripts read, side by side as the walk goes, a batch of folders at a
// time. Without `readers` only the index files are looked for.
StoreContents readStore(const std::string& projectsRoot, WorkerPool* readers, const std::stop_token& stop)
{
    StoreContents contents;
    std::vector<std::pair<SessionStoreWalk::Item, bool>> batch; // the item, and whether it is an agent's
    std::size_t folders = 0;
    // Reads the batch's heads on the pool and pairs heads[i] with batch[i], so each list keeps
    // walk order. Each item is opened relative to its folder's handle, which is why a batch keeps
    // its folders until the batch is read.
    const auto readBatch = [&] {
        const auto heads = readers->map(batch, [&stop](const auto& entry) {
            const auto& [item, agent] = entry;
            // After a stop, each remaining entry gives an empty head, which the scan later skips
            // because it has no file values.
            if (stop.stop_requested())
                return AISessionScanner::TranscriptHead();
            const TranscriptFile file{item.folder->fd(), item.nameText()};
            if (agent)
                return AISessionScanner::TranscriptHead{readTranscript(file, 0, {}), std::nullopt};
            return AISessionScanner::readClaudeHeader(file);
        });
        for (std::size_t i = 0; i < batch.size(); ++i) {
            auto& list = batch[i].second ? contents.agentTranscripts : contents.mainTranscripts;
            list.push_back({std::move(batch[i].first.path), heads[i]});
        }
        batch.clear();
        folders = 0;
    };

    SessionStoreWalk walk(projectsRoot);
    std::size_t transcripts = 0;
    while (auto item = walk.next(stop)) {
        // Index files are collected before the transcript limit applies, so every one is found
        // even past 10,000 transcripts.
        if (item->name() == indexFileName) {
            contents.indexFiles.push_back(std::move(item->path));
            continue;
        }
        // Without readers (the readClaudeSessionIndexes path), nothing is ever batched, so
        // readBatch never touches the null pool.
        if (!readers || transcripts >= AISessionScanner::maximumSessionsPerTool ||
            !hasJSONLinesExtension(item->name()))
            continue;
        ++transcripts;
        // The folder count rises only when the folder differs from the previous item's folder.
        // When a 129th folder would join, the batch is read first and the count restarts at one.
        if (batch.empty() || batch.back().first.folder != item->folder) {
            if (folders == maximumBatchFolders)
                readBatch();
            ++folders;
        }
        const bool agent = hasSubagentsComponent(item->path);
        batch.emplace_back(std::move(*item), agent);
    }
    if (!batch.empty())
        readBatch();
    return contents;
}

AISessionScanner::ClaudeIndex readIndexes(const std::vector<std::string>& indexFiles)
{
    AISessionScanner::ClaudeIndex index;
    for (const auto& file : indexFiles) {
        const auto entries = AISessionScanner::readClaudeSessionIndexFile(file);
        if (!entries)
            continue;
        for (const auto& entry : *entries)
            index.insert_or_assign(indexKey(entry.fullPath), entry);
    }
    return index;
}

} // namespace

// The top level must be an object whose "entries" is an array; an empty array gives an empty list,
// not nothing.
std::optional<std::vector<AISessionScanner::ClaudeIndexEntry>>
AISessionScanner::readClaudeSessionIndexFile(const std::filesystem::path& indexFile)
{
    const auto contents = readWholeFile(indexFile, maximumSessionIndexBytes);
    if (!contents)
        return std::nullopt;
    const auto document = QJsonDocument::fromJson(*contents);
    if (!document.isObject())
        return std::nullopt;
    const auto entriesValue = document.object().value(QLatin1String("entries"));
    if (!entriesValue.isArray())
        return std::nullopt;
    std::vector<ClaudeIndexEntry> entries;
    for (const auto& value : entriesValue.toArray()) {
        auto entry = decodeEntry(value);
        if (!entry)
            return std::nullopt; // one unusable entry spoils the whole file
        entries.push_back(std::move(*entry));
    }
    return entries;
}

AISessionScanner::ClaudeIndex
AISessionScanner::readClaudeSessionIndexes(const std::filesystem::path& projectsRoot, std::stop_token stop)
{
    // Passing no readers makes the walk look for index files alone.
    return readIndexes(readStore(standardizedPath(projectsRoot).native(), nullptr, stop).indexFiles);
}

AISessionScanner::TranscriptHead AISessionScanner::readClaudeHeader(const TranscriptFile& transcript)
{
    TranscriptHead head;
    std::optional<QJsonObject> headLine;
    // The callback stores the first line with a text "cwd" and returns false; lines without one
    // return true.
    head.values = readTranscript(transcript, 32, [&headLine](const QJsonObject& object) {
        if (!object.value(QLatin1String("cwd")).isString())
            return true;
        headLine = object;
        return false;
    });
    // No header is built when the file gave no transcript values or no line in the first 32 had a
    // text "cwd".
    if (!head.values || !headLine)
        return head;
    SessionHeader& header = head.header.emplace();
    header.workingDirectory = textValue(*headLine, QLatin1String("cwd"));
    // A missing or non-text sessionId falls back to the file name without its extension.
    if (auto sessionId = textValue(*headLine, QLatin1String("sessionId")))
        header.sessionID = *sessionId;
    else
        header.sessionID = fileNameWithoutExtension(transcript.fileName());
    // The role keeps its default unless isSidechain is literally true.
    if (const auto sidechain = headLine->value(QLatin1String("isSidechain"));
        sidechain.isBool() && sidechain.toBool())
        header.role = AISessionRole::sidechain;
    header.sourceLabel = branchLabel(textValue(*headLine, QLatin1String("gitBranch")));
    header.createdAt = parseSessionDate(textValue(*headLine, QLatin1String("timestamp")));
    return head;
}

std::vector<AISessionRecord> AISessionScanner::scanClaudeSessions(const std::filesystem::path& home,
                                                                  std::stop_token stop)
{
    const std::string projectsRoot = standardizedPath(home / ".claude" / "projects").native();
    struct stat info
    {};
    // A missing projects folder gives no records, and no worker pool is started.
    if (::stat(projectsRoot.c_str(), &info) != 0)
        return {};
    WorkerPool readers;
    StoreContents store = readStore(projectsRoot, &readers, stop);
    const ClaudeIndex index = readIndexes(store.indexFiles);

    std::vector<AISessionRecord> records;
    records.reserve(store.mainTranscripts.size() + store.agentTranscripts.size());
    std::unordered_map<QString, std::filesystem::path> projectOfSession;
    std::unordered_map<std::string, std::filesystem::path> projectOfFolder;
    for (auto& transcript : store.mainTranscripts) {
        if (stop.stop_requested())
            return records;
        if (!transcript.head.values)
            continue;
        const SessionFileValues& values = *transcript.head.values;
        const auto& header = transcript.head.header;
        // Walk paths begin with the standardised root, the same form as the index keys built by
        // indexKey, so a direct look-up matches.
        const auto found = index.find(transcript.path);
        const ClaudeIndexEntry* entry = found == index.end() ? nullptr : &found->second;

        AISessionRecord record;
        record.tool = AIToolKind::claudeCode;
        // Identifier precedence: index entry, then header, then the file name without extension.
        record.sessionID =
            entry    ? entry->sessionId
            : header ? header->sessionID
                     : fileNameWithoutExtension(
                           std::string_view(transcript.path).substr(transcript.path.rfind('/') + 1));
        // An index entry that names a folder decides, even when that folder is relative and so gives none.
        if (entry && entry->projectPath)
            record.projectURL = normalizedProjectURL(entry->projectPath);
        else if (header)
            record.projectURL = normalizedProjectURL(header->workingDirectory);
        record.size = values.size;
        // Creation date: index "created", then the header's timestamp, then the file's own date.
        // An unparsable index date also falls through.
        record.createdAt = entry ? parseSessionDate(entry->created) : std::nullopt;
        if (!record.createdAt)
            record.createdAt = header && header->createdAt ? header->createdAt : values.createdAt;
        // Change date: index "modified", then the index "fileMtime", then the file's own date.
        record.modifiedAt = entry ? parseSessionDate(entry->modified) : std::nullopt;
        if (!record.modifiedAt && entry && entry->fileMtime)
            record.modifiedAt = dateOfModificationTime(*entry->fileMtime);
        if (!record.modifiedAt)
            record.modifiedAt = values.modifiedAt;
        // Label: the index branch, then the header's label, then plain "Claude Code".
        record.sourceLabel = entry ? branchLabel(entry->gitBranch) : std::nullopt;
        if (!record.sourceLabel)
            record.sourceLabel =
                header && header->sourceLabel ? header->sourceLabel : QStringLiteral("Claude Code");
        // Either the index or the header marking a sidechain makes the record one.
        const bool sidechain = (entry && entry->isSidechain.value_or(false)) ||
                               (header && header->role == AISessionRole::sidechain);
        record.role = sidechain ? AISessionRole::sidechain : AISessionRole::primary;
        if (entry)
            record.messageCount = entry->messageCount;

        // A later main transcript of the same session or store folder overwrites the earlier entry
        // in both maps; a record without a project adds nothing.
        if (record.projectURL) {
            projectOfSession.insert_or_assign(record.sessionID, *record.projectURL);
            if (auto folder = storeFolderOf(transcript.path, projectsRoot); !folder.empty())
                projectOfFolder.insert_or_assign(std::move(folder), *record.projectURL);
        }
        // The path is moved only after storeFolderOf has used it above.
        record.fileURL = std::move(transcript.path);
        records.push_back(std::move(record));
    }

    // Agents come after every main transcript, so both maps are complete when they look their project up.
    for (auto& item : store.agentTranscripts) {
        if (stop.stop_requested())
            return records;
        const auto& values = item.head.values;
        if (!values)
            continue;
        AISessionRecord record;
        record.tool = AIToolKind::claudeCode;
        record.sessionID = agentSessionID(item.path);
        // For "P/S/subagents/F", the parent is "S", and its project comes from the main transcript
        // whose session identifier is "S".
        record.parentSessionID = claudeParentSessionID(item.path, projectsRoot);
        if (record.parentSessionID) {
            if (const auto project = projectOfSession.find(*record.parentSessionID);
                project != projectOfSession.end())
                record.projectURL = project->second;
        }
        // Otherwise the agent takes the project of the last mapped main transcript in the same
        // store folder; with neither, the record stays unmapped.
        if (!record.projectURL) {
            if (const auto project = projectOfFolder.find(storeFolderOf(item.path, projectsRoot));
                project != projectOfFolder.end())
                record.projectURL = project->second;
        }
        record.fileURL = std::move(item.path);
        record.size = values->size;
        // Agent records have no index or header values, so size and dates come from the file
        // alone.
        record.createdAt = values->createdAt;
        record.modifiedAt = values->modifiedAt;
        record.sourceLabel = QStringLiteral("Claude agent workflow");
        record.role = AISessionRole::workflow;
        records.push_back(std::move(record));
    }
    return records;
}

} // namespace brimvale
