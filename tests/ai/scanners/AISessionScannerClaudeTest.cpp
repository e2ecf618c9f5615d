/*
 * Tests how the session scanner turns transcript files under .claude/projects in the temp home
 * into session records. Small helpers build index entries as JSON text, find a record by its file,
 * and turn Unix seconds into UTC times. The tests cover how an index entry and a transcript's head
 * line combine, and when a whole index is ignored. They also cover which line becomes the head,
 * how agent transcripts find their parent session and project, and what a missing or hidden store
 * yields.
 */
#include "SessionFixtures.h"

#include <QTimeZone>
#include <gtest/gtest.h>

namespace fs = std::filesystem;
namespace test = brimvale::test;
using Scanner = brimvale::AISessionScanner;
using brimvale::AISessionRecord;
using brimvale::AISessionRole;
using brimvale::AIToolKind;

namespace {

// Searches linearly by file and returns null when no record names it.
const AISessionRecord* find(const std::vector<AISessionRecord>& records, const fs::path& file)
{
    for (const auto& record : records) {
        if (record.fileURL == file)
            return &record;
    }
    return nullptr;
}

// Builds one entry with sessionId and fullPath, then appends any extra raw JSON members inside the
// same object.
std::string indexEntry(const fs::path& file, const std::string& sessionId, const std::string& extra = {})
{
    return R"({"sessionId":)" + test::jsonText(sessionId) + R"(,"fullPath":)" + test::jsonText(file) +
           (extra.empty() ? std::string() : "," + extra) + "}";
}

// Uses UTC so expected times do not depend on the machine's time zone.
QDateTime seconds(std::int64_t since1970)
{
    return QDateTime::fromSecsSinceEpoch(since1970, QTimeZone::utc());
}

} // namespace

TEST_F(AISessionScanner, ClaudeMainTranscriptsCombineTheIndexEntryAndTheHead)
{
    const auto projects = home() / ".claude/projects";
    const auto repo = scratch() / "repo";
    // The .git folder makes repo the project: the head's working folder is repo/src, yet records
    // report repo.
    fs::create_directories(repo / ".git");
    const auto head =
        test::claudeLine((repo / "src").native(), "head-id",
                         R"("gitBranch":"feature","timestamp":"2025-01-01T00:00:00Z","isSidechain":true)");
    // Each transcript has the same head; the index decides the differences.
    std::vector<fs::path> files;
    // Twelve transcripts share eleven index entries, so t11 has none and takes the head-only path.
    for (int i = 0; i < 12; ++i)
        files.push_back(test::writeClaudeTranscript(home(), "-repo/t" + std::to_string(i) + ".jsonl",
                                                    R"({"type":"summary"})"
                                                    "\n" +
                                                        head));
    const std::vector<std::string> entries = {
        indexEntry(files[0], "ms", R"("fileMtime":1700000000000,"messageCount":12)"),
        indexEntry(files[1], "s", R"("fileMtime":1700000000)"),
        indexEntry(files[2], "edge", R"("fileMtime":10000000000)"),
        indexEntry(files[3], "mod", R"("modified":"2024-06-01T00:00:00Z","fileMtime":1700000000)"),
        indexEntry(files[4], "badmod", R"("modified":"June","fileMtime":1700000000)"),
        indexEntry(files[5], "proj", R"("projectPath":"/w/elsewhere")"),
        indexEntry(files[6], "rel", R"("projectPath":"w/relative")"),
        indexEntry(files[7], "side", R"("isSidechain":false,"gitBranch":"  ")"),
        indexEntry(files[8], "branch", R"("gitBranch":" main ","created":"2023-01-01T00:00:00Z")"),
        indexEntry(files[9], "nulls", R"("projectPath":null,"gitBranch":null,"messageCount":null)"),
        // An entry reached through ".." still names its transcript.
        indexEntry(projects / "-repo/../-repo/t10.jsonl", "dots"),
    };
    // Joins the entries with commas inside a version 1 index, written in the same store folder as
    // the transcripts.
    std::string index = R"({"version":1,"entries":[)";
    for (std::size_t i = 0; i < entries.size(); ++i)
        index += (i ? "," : "") + entries[i];
    test::writeFile(projects / "-repo/sessions-index.json", index + "]}");

    const auto records = Scanner().scanClaudeSessions(home());
    ASSERT_EQ(records.size(), 12u);
    const auto at = [&](int i) { return *find(records, files[static_cast<std::size_t>(i)]); };

    EXPECT_EQ(at(0).sessionID, "ms");
    // A fileMtime of 1,700,000,000,000 is read as milliseconds, giving the same time as
    // 1,700,000,000 seconds.
    EXPECT_EQ(at(0).modifiedAt, seconds(1'700'000'000));
    EXPECT_EQ(at(0).messageCount, 12);
    EXPECT_EQ(at(1).modifiedAt, seconds(1'700'000'000));
    // 10,000,000,000 is still taken as seconds, so the switch to milliseconds lies above that
    // value.
    EXPECT_EQ(at(2).modifiedAt, seconds(10'000'000'000));
    // 2024-06-01T00:00:00Z is 1,717,200,000 s, and the entry's modified wins over its fileMtime.
    EXPECT_EQ(at(3).modifiedAt, seconds(1'717'200'000));
    // "June" does not parse, so fileMtime decides.
    EXPECT_EQ(at(4).modifiedAt, seconds(1'700'000'000));
    EXPECT_EQ(at(5).projectURL, fs::path("/w/elsewhere"));
    // A relative projectPath gives no project at all, and the head's working folder is not used
    // instead.
    EXPECT_FALSE(at(6).projectURL.has_value());
    // The head's sidechain flag stands although the entry says false; a blank entry branch falls back.
    EXPECT_EQ(at(7).role, AISessionRole::sidechain);
    EXPECT_EQ(at(7).sourceLabel, QString::fromUtf16(u"Claude Code \u2022 feature"));
    // The entry's " main " is trimmed and wins over the head's branch.
    EXPECT_EQ(at(8).sourceLabel, QString::fromUtf16(u"Claude Code \u2022 main"));
    // 1,672,531,200 s is 2023-01-01T00:00:00Z, taken from the entry's created.
    EXPECT_EQ(at(8).createdAt, seconds(1'672'531'200));
    // Null members count as absent, so the head's project stands.
    EXPECT_EQ(at(9).projectURL, repo);
    EXPECT_FALSE(at(9).messageCount.has_value());
    // The entry path with ".." still matches t10.
    EXPECT_EQ(at(10).sessionID, "dots");
    // Without an entry: everything from the head.
    EXPECT_EQ(at(11).sessionID, "head-id");
    EXPECT_EQ(at(11).projectURL, repo);
    // The head's timestamp, 2025-01-01T00:00:00Z, is 1,735,689,600 s.
    EXPECT_EQ(at(11).createdAt, seconds(1'735'689'600));
    EXPECT_EQ(at(11).role, AISessionRole::sidechain);
    for (const auto& record : records) {
        EXPECT_EQ(record.tool, AIToolKind::claudeCode);
        EXPECT_FALSE(record.isArchived);
        // No record gets a title, whether or not it has an index entry.
        EXPECT_FALSE(record.title.has_value());
    }
}

TEST_F(AISessionScanner, ClaudeIndexWithOneUnusableEntryIsIgnoredWhole)
{
    const auto projects = home() / ".claude/projects";
    const auto file =
        test::writeClaudeTranscript(home(), "-p/a.jsonl", test::claudeLine("/w/from-head", "head"));
    const auto other = test::writeClaudeTranscript(home(), "-p/b.jsonl", test::claudeLine("/w/b", "b"));
    // Each bad tail makes one entry unusable: it lacks fullPath, has a string messageCount or has
    // a numeric isSidechain. The valid entry for `file` is then dropped along with it.
    for (const std::string& bad :
         {indexEntry(other, "b") + R"(,{"sessionId":"x"})",
          indexEntry(other, "b") + "," + indexEntry(other, "b", R"("messageCount":"3")"),
          indexEntry(other, "b") + "," + indexEntry(other, "b", R"("isSidechain":1)")}) {
        test::writeFile(projects / "-p/sessions-index.json",
                        R"({"entries":[)" + indexEntry(file, "from-index") + "," + bad + "]}");
        const auto records = Scanner().scanClaudeSessions(home());
        ASSERT_EQ(records.size(), 2u);
        // The head's "head", not the index's "from-index", shows that the whole index was ignored.
        EXPECT_EQ(find(records, file)->sessionID, "head") << bad;
        EXPECT_EQ(find(records, file)->projectURL, fs::path("/w/from-head"));
    }
    // An entries member that is an object rather than an array yields no index.
    test::writeFile(projects / "-p/sessions-index.json", R"({"entries":{}})");
    EXPECT_TRUE(Scanner::readClaudeSessionIndexes(projects).empty());
    test::writeFile(projects / "-p/sessions-index.json", R"({"entries":[)" + indexEntry(file, "ok") + "]}");
    // With a valid entries array, the same file is read again.
    EXPECT_EQ(Scanner::readClaudeSessionIndexes(projects).size(), 1u);
}

TEST_F(AISessionScanner, ClaudeHeadIsTheFirstOfThirtyTwoLinesWithATextWorkingFolder)
{
    std::string noCwd;
    for (int i = 0; i < 32; ++i)
        noCwd += R"({"type":"summary","cwd":)" + std::string(i % 2 ? "null" : "5") + "}\n";
    const auto late =
        test::writeClaudeTranscript(home(), "-p/late.jsonl", noCwd + test::claudeLine("/w/late", "late"));
    const auto second =
        test::writeClaudeTranscript(home(), "-p/second.jsonl",
                                    R"({"type":"summary","sessionId":"wrong"})"
                                    "\n" +
                                        test::claudeLine("/w/second", "right", R"("isSidechain":"yes")"));
    const auto empty = test::writeClaudeTranscript(home(), "-p/empty.jsonl", "");

    const auto records = Scanner().scanClaudeSessions(home());
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(find(records, late)->sessionID, "late"); // the file name: no head
    EXPECT_FALSE(find(records, late)->projectURL.has_value());
    // Without a head there is no branch, so the label has no suffix.
    EXPECT_EQ(find(records, late)->sourceLabel, "Claude Code");
    // The first line has a sessionId but no cwd, so it is not the head; the second line is.
    EXPECT_EQ(find(records, second)->sessionID, "right");
    EXPECT_EQ(find(records, second)->projectURL, fs::path("/w/second"));
    // isSidechain given as the string "yes" is not true, so the role stays primary.
    EXPECT_EQ(find(records, second)->role, AISessionRole::primary);
    // An empty file still gives a record, named after the file.
    EXPECT_EQ(find(records, empty)->sessionID, "empty");
    EXPECT_EQ(find(records, empty)->role, AISessionRole::primary);
}

TEST_F(AISessionScanner, ClaudeAgentTranscriptsFindTheirParentSessionOrStoreFolder)
{
    // Main transcripts: session S1 in project P1 with a project; store folder P2 has a project through
    // another session.
    test::writeClaudeTranscript(home(), "P1/S1.jsonl", test::claudeLine("/w/one", "S1"));
    test::writeClaudeTranscript(home(), "P2/main.jsonl", test::claudeLine("/w/two", "main"));
    // This agent file's text is never parsed; its fields come from its path and its parent
    // session.
    const auto byParent = test::writeClaudeTranscript(home(), "P1/S1/subagents/agent-a.jsonl", "not read");
    // Parent folder S9 has no transcript, so the project comes from another session in store
    // folder P2.
    const auto byFolder = test::writeClaudeTranscript(home(), "P2/S9/subagents/agent-b.jsonl", "");
    const auto orphan = test::writeClaudeTranscript(home(), "P3/S3/subagents/agent-c.jsonl", "");
    const auto workflow = test::writeClaudeTranscript(home(), "P1/S1/subagents/wf_run1/wf_x/step.jsonl", "");
    const auto named = test::writeClaudeTranscript(home(), "P1/S1/subagents/wf_job.jsonl", "");
    const auto shallow =
        test::writeClaudeTranscript(home(), "P4/subagents.jsonl", test::claudeLine("/w/four", "s4"));

    const auto records = Scanner().scanClaudeSessions(home());
    ASSERT_EQ(records.size(), 8u);
    // Main transcripts first, then agents.
    EXPECT_EQ(records[0].role, AISessionRole::primary);
    // Index 3 is the first agent, after the three main transcripts.
    EXPECT_EQ(records[3].role, AISessionRole::workflow);

    const auto* agent = find(records, byParent);
    // The agent's ID is its file name without the .jsonl extension.
    EXPECT_EQ(agent->sessionID, "agent-a");
    EXPECT_EQ(agent->parentSessionID, "S1");
    EXPECT_EQ(agent->projectURL, fs::path("/w/one"));
    EXPECT_EQ(agent->sourceLabel, "Claude agent workflow");
    EXPECT_FALSE(agent->messageCount.has_value());
    EXPECT_EQ(find(records, byFolder)->parentSessionID, "S9");
    EXPECT_EQ(find(records, byFolder)->projectURL, fs::path("/w/two"));
    EXPECT_FALSE(find(records, orphan)->projectURL.has_value());
    EXPECT_EQ(find(records, workflow)->sessionID, "wf_x"); // the nearest "wf_" folder
    // A wf_ file directly under subagents keeps its full name, extension included.
    EXPECT_EQ(find(records, named)->sessionID, "wf_job.jsonl");
    // subagents.jsonl sits directly in a store folder rather than inside a subagents folder, so it
    // is a main transcript.
    EXPECT_EQ(find(records, shallow)->role, AISessionRole::primary);

    const auto projects = home() / ".claude/projects";
    // The project folder is the first folder below the projects root, however deep the file lies.
    EXPECT_EQ(Scanner::claudeProjectFolder(byParent, projects), projects / "P1");
    EXPECT_EQ(Scanner::claudeParentSessionID(shallow, projects), "subagents.jsonl");
    // A store folder has no parent session, and the projects root itself has no project folder.
    EXPECT_EQ(Scanner::claudeParentSessionID(projects / "P4", projects), std::nullopt);
    EXPECT_EQ(Scanner::claudeProjectFolder(projects, projects), std::nullopt);
}

TEST_F(AISessionScanner, ClaudeStoreMissingGivesNoRecords)
{
    EXPECT_TRUE(Scanner().scanClaudeSessions(home()).empty());
    // A dot folder under projects is skipped, along with its transcript.
    fs::create_directories(home() / ".claude/projects/.hidden");
    test::writeFile(home() / ".claude/projects/.hidden/x.jsonl", test::claudeLine("/w", "x"));
    EXPECT_TRUE(Scanner().scanClaudeSessions(home()).empty());
}
