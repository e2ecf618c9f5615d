#pragma once

#include "ai/model/AISessionAnalysis.h"
#include "ai/scanners/SessionTranscript.h"

#include <QHash>
#include <QString>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <stop_token>
#include <string>
#include <unordered_map>
#include <vector>

namespace brimvale {

/// Reads the session stores of Codex ("~/.codex") and Claude Code ("~/.claude/projects"), strictly
/// read-only and only for a fixed set of metadata keys, and groups the sessions by the project folder they
/// ran in. The stores are the tools' own: paths found in them are only measured and used as keys.
///
/// Threads: called from the health monitor's worker thread, one analysis at a time (the project-folder
/// cache is the scanner's only state and is not locked); inside a call a few helper threads read the
/// transcript heads. Cancellation: `stop` is checked before every walked item and every transcript; a
/// cancelled analysis returns the empty analysis.
class AISessionScanner
{
public:
    using Progress = std::function<void(const QString&)>;

    /// The most transcripts one tool contributes to an analysis.
    static constexpr std::size_t maximumSessionsPerTool = 10'000;
    /// A Claude Code session index larger than this counts as unreadable.
    static constexpr std::int64_t maximumSessionIndexBytes = 64LL * 1024 * 1024;

    /// One line of the Codex title index.
    using ThreadNames = QHash<QString, QString>;

    /// One entry of a Claude Code "sessions-index.json".
    struct ClaudeIndexEntry
    {
        QString sessionId;
        QString fullPath;
        std::optional<double> fileMtime; ///< seconds, or milliseconds when above 10,000,000,000
        std::optional<std::int64_t> messageCount;
        std::optional<QString> created;
        std::optional<QString> modified;
        std::optional<QString> gitBranch;
        std::optional<QString> projectPath;
        std::optional<bool> isSidechain;
    };
    /// Index entries keyed by the standardised path of their "fullPath".
    using ClaudeIndex = std::unordered_map<std::string, ClaudeIndexEntry>;

    /// Empties the project-folder cache, reports "Mapping Codex sessions to projects", reads the Codex
    /// sessions, reports "Mapping Claude sessions to projects", reads the Claude Code sessions, then
    /// groups them by standardised project folder (largest summed size first; equal totals by folder name,
    /// case-insensitively) with each group's sessions largest first (equal sizes: later change first, an
    /// undated one last). Sessions without a project folder are kept apart in the same order.
    /// `progress` is called on the calling thread and must return at once. Never fails.
    AISessionAnalysis analyzeSessions(const std::filesystem::path& home, const Progress& progress,
                                      std::stop_token stop = {});

    /// The Codex records under `home`: "sessions" then "archived_sessions", each in walk order, at most
    /// 10,000 in all. A cancelled read returns what it had.
    std::vector<AISessionRecord> scanCodexSessions(const std::filesystem::path& home,
                                                   std::stop_token stop = {});

    /// The Claude Code records under `home`: main transcripts in walk order, then agent transcripts (those
    /// below a "subagents" folder) in walk order; at most 10,000 files in all. A cancelled read returns
    /// what it had.
    std::vector<AISessionRecord> scanClaudeSessions(const std::filesystem::path& home,
                                                    std::stop_token stop = {});

    /// The project folder of a working folder as a transcript names it: the nearest of the folder itself
    /// and its 17 enclosing folders that holds an item ".git" (a folder, or the file of a linked work
    /// tree), else the folder itself, standardised; nothing for an absent, empty or relative text. The
    /// folders need not exist. Answers are cached by standardised path until the next analysis.
    std::optional<std::filesystem::path> normalizedProjectURL(const std::optional<QString>& workingDirectory);

    /// The order of a project's sessions: larger first; of equal size the later change first, a session
    /// without a change date after every dated one. Equal sessions keep their order in a stable sort.
    static bool sessionOrder(const AISessionRecord& a, const AISessionRecord& b);

    /// The title index: session identifier to trimmed thread name; a later line wins. Read line by line;
    /// an unreadable file or one that is not UTF-8 gives an empty map.
    static ThreadNames readCodexThreadNames(const std::filesystem::path& indexFile);

    /// A transcript's file facts and header, as one read of the file gives them.
    struct TranscriptHead
    {
        std::optional<SessionFileValues> values; ///< nothing: not a regular file, no transcript at all
        std::optional<SessionHeader> header;
    };

    /// A Codex transcript: its first line must be a "session_meta" object with a "payload".
    static TranscriptHead readCodexHeader(const TranscriptFile& transcript, const ThreadNames& threadNames);

    /// A Claude Code main transcript: the header comes from the first of its first 32 non-empty lines that
    /// is an object with a text "cwd".
    static TranscriptHead readClaudeHeader(const TranscriptFile& transcript);

    /// Every usable "sessions-index.json" below `projectsRoot`; a file with one unusable entry is ignored
    /// whole. A later entry for the same transcript wins.
    static ClaudeIndex readClaudeSessionIndexes(const std::filesystem::path& projectsRoot,
                                                std::stop_token stop = {});

    /// One index file decoded; nothing when it is unreadable, too large or any entry is unusable.
    static std::optional<std::vector<ClaudeIndexEntry>>
    readClaudeSessionIndexFile(const std::filesystem::path& indexFile);

    /// The store folder of `file`: the folder directly below `projectsRoot` on its path.
    static std::optional<std::filesystem::path>
    claudeProjectFolder(const std::filesystem::path& file, const std::filesystem::path& projectsRoot);

    /// The second component below `projectsRoot` on the path of `file` (the parent session of
    /// "P/S/subagents/F").
    static std::optional<QString> claudeParentSessionID(const std::filesystem::path& file,
                                                        const std::filesystem::path& projectsRoot);

private:
    /// Answers keyed by the standardised path of the working folder.
    std::unordered_map<std::string, std::filesystem::path> m_normalizedProjectCache;
    /// The same answers keyed by the text as the transcripts wrote it, which most sessions of one folder
    /// repeat exactly: a repeat costs one look-up, without standardising the path again.
    QHash<QString, std::filesystem::path> m_projectOfText;
};

} // namespace brimvale
