/*
 * Checks how scanCodexSessions turns transcripts under the temporary home's `.codex` folders into
 * AISessionRecord values. Most cases go through the fixture's codexRecordOf, which clears
 * `.codex/sessions`, writes one transcript whose first line is the given text and scans. Each
 * check therefore sees exactly the record made from that one line. The remaining tests build
 * fuller trees to check four more things: which files the walk accepts, the order of the two
 * roots, the thread-name index read by readCodexThreadNames, and the cap on the number of records.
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

// The payload's cwd points into src below a folder holding `.git`, so projectURL climbs to the
// repository itself. No index file is written here, so title stays empty; messageCount also stays
// empty because the first line does not supply it.
TEST_F(AISessionScanner, CodexRecordTakesItsFieldsFromTheFirstLineAndTheFile)
{
    const auto repo = tempHome.scratch() / "repo";
    fs::create_directories(repo / ".git");
    // The payload timestamp carries milliseconds (.678), and createdAt keeps them in UTC.
    const auto record =
        codexRecordOf(test::codexMeta(R"("id":"019a","cwd":)" + test::jsonText(repo / "src") +
                                      R"(,"source":"cli","timestamp":"2025-01-02T03:04:05.678Z")"));
    ASSERT_TRUE(record);
    EXPECT_EQ(record->tool, AIToolKind::codex);
    EXPECT_EQ(record->sessionID, "019a");
    // fileURL is the dated path that codexRecordOf writes below `.codex/sessions`.
    EXPECT_EQ(record->fileURL, home() / ".codex/sessions/2025/01/02/rollout-1.jsonl");
    EXPECT_EQ(record->projectURL, repo);
    EXPECT_GT(record->size, 0);
    EXPECT_EQ(record->createdAt, QDateTime(QDate(2025, 1, 2), QTime(3, 4, 5, 678), QTimeZone::utc()));
    EXPECT_TRUE(record->modifiedAt.has_value());
    EXPECT_EQ(record->sourceLabel, "cli");
    EXPECT_EQ(record->role, AISessionRole::primary);
    EXPECT_FALSE(record->title.has_value());
    EXPECT_FALSE(record->messageCount.has_value());
    EXPECT_FALSE(record->isArchived);
}

TEST_F(AISessionScanner, CodexHeaderFallbacks)
{
    // Each case is one first line and what it should give: whether a record is listed at all, then
    // the identifier, title, source label, role and parent expected from it.
    struct Case
    {
        std::string line;
        bool listed;
        QString sessionID;
        std::optional<QString> title;
        std::optional<QString> label;
        AISessionRole role = AISessionRole::primary;
        std::optional<QString> parent = std::nullopt;
    };
    // Nests the given fields in source.subagent.thread_spawn, the shape that marks a sub-agent
    // session, always with identifier sub1.
    const auto spawn = [](const std::string& inside) {
        return test::codexMeta(R"("id":"sub1","source":{"subagent":{"thread_spawn":{)" + inside + "}}}");
    };
    // The first five lines give no record: an empty line, a type other than session_meta, a
    // payload that is not an object, a top-level array, and text that is not JSON. After them,
    // session_id stands in when id is missing or not a string ("id":5 gives s3). An empty id
    // string is kept as the empty identifier. A sub-agent's title is its nickname, else its path,
    // else its name in the index.
    const Case cases[] = {
        {"", false, {}, {}, {}},
        {R"({"type":"response_item","payload":{"id":"x"}})", false, {}, {}, {}},
        {R"({"type":"session_meta","payload":"text"})", false, {}, {}, {}},
        {"[1,2]", false, {}, {}, {}},
        {"not json", false, {}, {}, {}},
        // No identifier: the file name without its extension.
        {test::codexMeta(R"("cwd":"/w/a")"), true, "rollout-1", {}, {}},
        {test::codexMeta(R"("session_id":"s2")"), true, "s2", {}, {}},
        {test::codexMeta(R"("id":5,"session_id":"s3")"), true, "s3", {}, {}},
        {test::codexMeta(R"("id":"")"), true, "", {}, {}},
        // An object source without a sub-agent: no label.
        {test::codexMeta(R"("id":"a","source":{"exec":{}})"), true, "a", {}, {}},
        {spawn(R"("parent_thread_id":"p1","agent_nickname":"Scout","agent_path":"/agents/x")"), true, "sub1",
         "Scout", "Codex sub-agent", AISessionRole::subagent, "p1"},
        {spawn(R"("agent_path":"/agents/x")"), true, "sub1", "/agents/x", "Codex sub-agent",
         AISessionRole::subagent},
        // Neither nickname nor path: the thread name of its own identifier.
        {spawn(R"("parent_thread_id":7)"), true, "sub1", "Named in the index", "Codex sub-agent",
         AISessionRole::subagent},
    };
    // Written before the loop so that the last case, which has neither nickname nor path, finds
    // sub1's name here. codexRecordOf removes only the sessions folder, so this index survives
    // every case.
    test::writeFile(home() / ".codex/session_index.jsonl",
                    R"({"id":"sub1","thread_name":"Named in the index"})"
                    "\n");
    for (const auto& c : cases) {
        const auto record = codexRecordOf(c.line);
        // Streaming c.line names the failing case, since the cases share one loop.
        ASSERT_EQ(record.has_value(), c.listed) << c.line;
        if (!record)
            continue;
        EXPECT_EQ(record->sessionID, c.sessionID) << c.line;
        EXPECT_EQ(record->title, c.title) << c.line;
        EXPECT_EQ(record->sourceLabel, c.label) << c.line;
        EXPECT_EQ(record->role, c.role) << c.line;
        EXPECT_EQ(record->parentSessionID, c.parent) << c.line;
    }
}

// The payload's timestamp wins over the line's own (01:00 rather than 02:00). With none in the
// payload the line's timestamp is used, and a +00:00 offset is read like Z.
TEST_F(AISessionScanner, CodexStartTimeComesFromThePayloadTheLineOrTheFile)
{
    const auto date = [](int hour) { return QDateTime(QDate(2025, 3, 1), QTime(hour, 0), QTimeZone::utc()); };
    EXPECT_EQ(codexRecordOf(test::codexMeta(R"("id":"a","timestamp":"2025-03-01T01:00:00Z")",
                                            R"("timestamp":"2025-03-01T02:00:00Z")"))
                  ->createdAt,
              date(1));
    EXPECT_EQ(codexRecordOf(test::codexMeta(R"("id":"a")", R"("timestamp":"2025-03-01T02:00:00+00:00")"))
                  ->createdAt,
              date(2));
    // A date without a time is refused; the file's own creation date stands in (absent where the file
    // system keeps none).
    const auto record = codexRecordOf(test::codexMeta(R"("id":"a","timestamp":"2025-03-01")"));
    // fileValues reads the transcript file's own dates, which createdAt falls back to when the
    // timestamp has no time part.
    const auto values = brimvale::fileValues(record->fileURL);
    ASSERT_TRUE(values);
    EXPECT_EQ(record->createdAt, values->createdAt);
    // date(0) is midnight of the refused date, so this shows the date-only text was not read as
    // midnight.
    EXPECT_NE(record->createdAt, std::optional<QDateTime>(date(0)));
}

TEST_F(AISessionScanner, CodexTitleIndexKeepsTheLaterNameAndSkipsBlankOrMalformedLines)
{
    const auto index = home() / ".codex/session_index.jsonl";
    test::writeFile(index, R"({"id":"a","thread_name":"First"})"
                           "\r\n"
                           R"({"id":"a","thread_name":"  Second  "})"
                           "\r\n"
                           R"({"id":"b","thread_name":"   "})"
                           "\n"
                           R"({"id":"c","thread_name":null})"
                           "\n"
                           R"({"id":7,"thread_name":"number id"})"
                           "\n"
                           R"({"id":"d","thread_name":5})"
                           "\n"
                           "garbage\n\n"
                           R"({"id":"e","thread_name":"Last"})"
                           "\u2028"
                           R"({"id":"f","thread_name":"Sep"})");
    // Lines end at CRLF, LF or U+2028, so a, e and f stand on lines of their own. A later entry
    // for the same id replaces the earlier one, and the name is trimmed. Blank names, null or
    // non-string names, non-string ids, junk text and empty lines are dropped, which leaves
    // exactly three names.
    const auto names = Scanner::readCodexThreadNames(index);
    EXPECT_EQ(names.size(), 3);
    EXPECT_EQ(names.value("a"), "Second");
    EXPECT_EQ(names.value("e"), "Last");
    EXPECT_EQ(names.value("f"), "Sep");

    test::writeFile(index, R"({"id":"a","thread_name":"Caf)"
                           "\xe9"
                           R"("})"
                           "\n");
    // A single byte that is not valid UTF-8 makes the whole file yield no names, just as a file
    // that does not exist does.
    EXPECT_TRUE(Scanner::readCodexThreadNames(index).isEmpty());
    EXPECT_TRUE(Scanner::readCodexThreadNames(home() / "missing.jsonl").isEmpty());
}

TEST_F(AISessionScanner, CodexWalkSkipsHiddenItemsAndReadsBothRootsInOrder)
{
    const auto meta = [](const char* id) { return test::codexMeta(std::string(R"("id":")") + id + "\""); };
    // Only regular files ending in .jsonl, with the suffix compared regardless of case, and lying
    // outside hidden files and folders are read. The .json file, the hidden items, the folder
    // named like a transcript and the symbolic link are all passed over.
    test::writeCodexTranscript(home(), "a/visible.jsonl", meta("visible"));
    test::writeCodexTranscript(home(), "a/UPPER.JSONL", meta("upper"));
    test::writeCodexTranscript(home(), "a/other.json", meta("other"));
    test::writeCodexTranscript(home(), "a/.hidden.jsonl", meta("hidden"));
    test::writeCodexTranscript(home(), ".cache/inside.jsonl", meta("inside-hidden"));
    test::writeCodexTranscript(home(), "old.jsonl", meta("archived"), "archived_sessions");
    fs::create_directories(home() / ".codex/sessions/folder.jsonl");
    fs::create_symlink(home() / ".codex/sessions/a/visible.jsonl", home() / ".codex/sessions/link.jsonl");

    const auto records = scanCodex();
    std::vector<QString> ids;
    for (const auto& record : records)
        ids.push_back(record.sessionID);
    // The sessions root is walked before archived_sessions, so the archived record is last. Order
    // within the sessions root is not fixed, which is why all but the last identifier are sorted
    // before comparing.
    std::vector<QString> sessions(ids.begin(), ids.end() - 1);
    std::sort(sessions.begin(), sessions.end());
    EXPECT_EQ(sessions, (std::vector<QString>{"upper", "visible"}));
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records.back().sessionID, "archived");
    EXPECT_TRUE(records.back().isArchived);
    EXPECT_FALSE(records.front().isArchived);
}

TEST_F(AISessionScanner, CodexStopsAtTenThousandRecords)
{
    const std::string line = test::codexMeta(R"("id":"same")") + "\n";
    const auto folder = home() / ".codex/sessions/many";
    fs::create_directories(folder);
    // 10,001 transcripts are written, one more than the cap. All share the id "same", and
    // duplicates are not merged. The scan stops at 10,000 records and so never reaches
    // archived_sessions, which is walked after sessions.
    for (int i = 0; i <= 10'000; ++i)
        test::writeFile(folder / ("s" + std::to_string(i) + ".jsonl"), line);
    test::writeCodexTranscript(home(), "late.jsonl", test::codexMeta(R"("id":"late")"), "archived_sessions");
    const auto records = scanCodex();
    EXPECT_EQ(records.size(), 10'000u);
    EXPECT_TRUE(std::none_of(records.begin(), records.end(), [](const auto& r) { return r.isArchived; }));
}
