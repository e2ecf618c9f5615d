/*
 * Builds the transcript stores that the session scanner tests read. It produces JSON text for
 * first lines, places files under the temporary home's `.codex` and `.claude/projects` folders,
 * and sets fixed modification times. codexRecordOf ties these together by replacing the sessions
 * folder with a single transcript and scanning it.
 */
#include "SessionFixtures.h"

#include "support/TempHome.h"

#include <fcntl.h>
#include <sys/stat.h>

namespace brimvale::test {

std::string jsonText(const std::string& text)
{
    std::string quoted = "\"";
    for (const char c : text) {
        // Only quote and backslash get a preceding backslash; every other character is copied as
        // it is.
        if (c == '"' || c == '\\')
            quoted.push_back('\\');
        quoted.push_back(c);
    }
    return quoted + "\"";
}

std::string codexMeta(const std::string& payload, const std::string& outer)
{
    // The outer fields sit beside payload in the same object, for example
    // {"type":"session_meta","timestamp":…,"payload":{…}}; with no outer text, no extra comma is
    // written.
    return R"({"type":"session_meta",)" + (outer.empty() ? std::string() : outer + ",") + R"("payload":{)" +
           payload + "}}";
}

std::filesystem::path writeCodexTranscript(const std::filesystem::path& home, const std::string& relativePath,
                                           const std::string& firstLine, const std::string& folder)
{
    const auto file = home / ".codex" / folder / relativePath;
    // A response_item line follows, so the file holds more than its head line.
    writeFile(file, firstLine + "\n" + R"({"type":"response_item","payload":{"text":"hello"}})" + "\n");
    return file;
}

std::filesystem::path writeClaudeTranscript(const std::filesystem::path& home,
                                            const std::string& relativePath, const std::string& lines)
{
    const auto file = home / ".claude" / "projects" / relativePath;
    writeFile(file, lines);
    return file;
}

std::string claudeLine(const std::string& cwd, const std::string& sessionId, const std::string& extra)
{
    return R"({"type":"user","cwd":)" + jsonText(cwd) + R"(,"sessionId":)" + jsonText(sessionId) +
           (extra.empty() ? std::string() : "," + extra) + "}\n";
}

void setModified(const std::filesystem::path& file, std::int64_t secondsSinceEpoch)
{
    // Access and modification times are both set; with AT_SYMLINK_NOFOLLOW a link's own times
    // change rather than its target's.
    const struct timespec times[2] = {{secondsSinceEpoch, 0}, {secondsSinceEpoch, 0}};
    ::utimensat(AT_FDCWD, file.c_str(), times, AT_SYMLINK_NOFOLLOW);
}

} // namespace brimvale::test

std::optional<brimvale::AISessionRecord> AISessionScanner::codexRecordOf(const std::string& firstLine)
{
    // Clearing the sessions folder first means each call sees only the new transcript, while the
    // rest of `.codex`, such as the title index, stays.
    std::filesystem::remove_all(home() / ".codex" / "sessions");
    brimvale::test::writeCodexTranscript(home(), "2025/01/02/rollout-1.jsonl", firstLine);
    const auto records = scanCodex();
    if (records.empty())
        return std::nullopt;
    // More than one record means the scan found some other file; the test still goes on with the
    // first.
    EXPECT_EQ(records.size(), 1u);
    return records.front();
}
