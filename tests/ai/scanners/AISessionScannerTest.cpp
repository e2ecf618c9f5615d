/*
 * Tests the shared parts of brimvale::AISessionScanner and its free helpers: the strict session
 * date parser, readJSONLines and readTranscript that read a transcript's head,
 * normalizedProjectURL that maps a working folder to its repository, and analyzeSessions.
 * analyzeSessions runs a pass over each store, groups the records by project and orders projects
 * and sessions. Each test runs in the fixture's temporary home, so only the transcripts written
 * here are found. The analysis tests also check the progress texts reported once per pass, and
 * that a stop request during the second pass discards everything.
 */
#include "SessionFixtures.h"

#include <QTimeZone>
#include <gtest/gtest.h>
#include <stop_token>
#include <sys/stat.h>

namespace fs = std::filesystem;
namespace test = brimvale::test;
using Scanner = brimvale::AISessionScanner;
using brimvale::AISessionRecord;
using brimvale::AIToolKind;

namespace {

// Builds the UTC QDateTime that parsed dates are compared with; millisecond defaults to zero.
QDateTime utc(int year, int month, int day, int hour, int minute, int second, int millisecond = 0)
{
    return QDateTime(QDate(year, month, day), QTime(hour, minute, second, millisecond), QTimeZone::utc());
}

} // namespace

TEST_F(AISessionScanner, DatesAreStrictRfc3339WithAZone)
{
    struct Case
    {
        const char16_t* text;
        std::optional<QDateTime> expected;
    };
    // Only a full date-time with a Z or ±hh:mm offset parses. An offset is folded into UTC, so
    // 10:20:30-05:30 becomes 15:50:30, and digits past milliseconds are cut, not rounded
    // (.123456789 gives 123). A missing zone or time, a space instead of T, an impossible month or
    // day, an empty fraction, an offset without a colon, trailing space and empty text all give
    // nullopt.
    const Case cases[] = {
        {u"2024-05-01T10:20:30Z", utc(2024, 5, 1, 10, 20, 30)},
        {u"2024-05-01T10:20:30.123Z", utc(2024, 5, 1, 10, 20, 30, 123)},
        {u"2024-05-01T10:20:30.123456789Z", utc(2024, 5, 1, 10, 20, 30, 123)},
        {u"2024-05-01T10:20:30.5+02:00", utc(2024, 5, 1, 8, 20, 30, 500)},
        {u"2024-05-01T10:20:30-05:30", utc(2024, 5, 1, 15, 50, 30)},
        {u"2024-05-01", std::nullopt},
        {u"2024-05-01T10:20:30", std::nullopt},
        {u"2024-05-01T10:20:30.123", std::nullopt},
        {u"1714558830", std::nullopt},
        {u"2024-05-01 10:20:30Z", std::nullopt},
        {u"2024-13-01T00:00:00Z", std::nullopt},
        {u"2024-02-30T00:00:00Z", std::nullopt},
        {u"2024-05-01T10:20:30.Z", std::nullopt},
        {u"2024-05-01T10:20:30+0200", std::nullopt},
        {u"2024-05-01T10:20:30Z ", std::nullopt},
        {u"", std::nullopt},
    };
    for (const auto& c : cases) {
        const QString text = QString::fromUtf16(c.text);
        EXPECT_EQ(brimvale::parseSessionDate(QStringView(text)), c.expected) << text.toStdString();
    }
    // An absent optional string gives no date either.
    EXPECT_FALSE(brimvale::parseSessionDate(std::optional<QString>()).has_value());
}

TEST_F(AISessionScanner, HeadReaderStopsAtItsLimitsAndCutsAtLineFeedsOnly)
{
    const auto file = scratch() / "head.jsonl";
    // 70 KiB, longer than the 64 KiB first read, so a padded line cannot end inside that read.
    const std::string pad(70 * 1024, 'x');
    struct Case
    {
        std::string contents;
        int limit;
        std::vector<QString> expectedKeys; // the "k" of each object read
    };
    // The limit counts pieces taken, and skipped non-objects count too. In the third case, limit 3
    // takes a, [1] and c but not d, while the two leading empty lines use none of it.
    const Case cases[] = {
        {"", 1, {}},
        {R"({"k":"a"})"
         "\r\n"
         R"({"k":"b"})"
         "\r\n",
         2,
         {"a", "b"}},
        // Empty lines are dropped; a bare value or an array is skipped but still counts.
        {"\n\n"
         R"({"k":"a"})"
         "\n[1]\n"
         R"({"k":"c"})"
         "\n"
         R"({"k":"d"})"
         "\n",
         3,
         {"a", "c"}},
        // The bytes after the last line feed form one more piece.
        {R"({"k":"a"})"
         "\n"
         R"({"k":"b"})",
         2,
         {"a", "b"}},
        // A leading empty line: the first read already holds a line feed, so a line that does not end
        // within those 64 KiB is cut and fails to parse.
        {"\n"
         R"({"k":"a","pad":")" +
             pad + "\"}\n",
         1,
         {}},
        {"\n"
         R"({"k":"a"})"
         "\n",
         1,
         {"a"}},
        // Longer than 4 MiB: cut at the cap.
        {R"({"k":"a","pad":")" + std::string(4 * 1024 * 1024, 'y') + "\"}\n", 1, {}},
        {R"({"k":"a","pad":")" + std::string(4 * 1024 * 1024 - 100, 'y') + "\"}\n", 1, {"a"}},
    };
    // Every case rewrites the same file, so each read sees only the current contents.
    for (const auto& c : cases) {
        test::writeFile(file, c.contents);
        std::vector<QString> keys;
        for (const auto& object : brimvale::readJSONLines(file, c.limit))
            keys.push_back(object.value(QLatin1String("k")).toString());
        EXPECT_EQ(keys, c.expectedKeys) << c.contents.substr(0, 40);
    }

    // A link is no transcript, and a pipe is measured as no regular file without blocking the reader.
    fs::create_symlink(file, scratch() / "link.jsonl");
    EXPECT_TRUE(brimvale::readJSONLines(scratch() / "link.jsonl", 1).empty());
    ASSERT_EQ(::mkfifo((scratch() / "pipe.jsonl").c_str(), 0600), 0);
    // readTranscript takes a folder descriptor and a path; AT_FDCWD makes the path resolve from
    // the working folder, as with the POSIX *at calls.
    EXPECT_FALSE(brimvale::readTranscript({AT_FDCWD, (scratch() / "pipe.jsonl").c_str()}, 1, {}).has_value());
    // A regular file gives a value even with a limit of 0, so the pipe's missing value comes from
    // its kind, not from the limit.
    EXPECT_TRUE(brimvale::readTranscript({AT_FDCWD, file.c_str()}, 0, {}).has_value());
}

TEST_F(AISessionScanner, ProjectFolderIsTheNearestGitWorkTreeWithinSeventeenParents)
{
    Scanner scanner;
    const auto repo = scratch() / "w" / "repo";
    fs::create_directories(repo / ".git");
    fs::create_directories(repo / "src" / "app");
    const auto text = [](const fs::path& path) {
        return std::optional<QString>(QString::fromStdString(path));
    };

    // A relative path, a leading ~, an empty string or no value gives nothing. Otherwise trailing
    // slashes, "." and ".." are normalised before the climb, so every spelling of repo/src/app
    // lands on repo.
    EXPECT_EQ(scanner.normalizedProjectURL(text(repo / "src" / "app")), repo);
    EXPECT_EQ(scanner.normalizedProjectURL(text(repo)), repo);
    EXPECT_EQ(scanner.normalizedProjectURL(QString::fromStdString(repo.native() + "/")), repo);
    EXPECT_EQ(scanner.normalizedProjectURL(QString::fromStdString(repo.native() + "/./")), repo);
    EXPECT_EQ(scanner.normalizedProjectURL(QString::fromStdString(repo.native() + "/src/../src/app")), repo);
    EXPECT_FALSE(scanner.normalizedProjectURL(std::nullopt).has_value());
    EXPECT_FALSE(scanner.normalizedProjectURL(QString()).has_value());
    EXPECT_FALSE(scanner.normalizedProjectURL(QStringLiteral("w/repo")).has_value());
    EXPECT_FALSE(scanner.normalizedProjectURL(QStringLiteral("~/repo")).has_value());

    // A linked work tree has a ".git" file; a folder that does not exist still maps.
    const auto linked = scratch() / "linked";
    test::writeFile(linked / ".git", "gitdir: /elsewhere\n");
    EXPECT_EQ(scanner.normalizedProjectURL(text(linked / "gone" / "deeper")), linked);
    // No ".git" up to "/": the folder itself.
    const auto plain = scratch() / "plain" / "sub";
    EXPECT_EQ(scanner.normalizedProjectURL(text(plain)), plain);

    // The 17th enclosing folder is examined, the 18th is not.
    for (const auto& [gitLevel, expectFound] : {std::pair{17, true}, std::pair{18, false}}) {
        const auto top = scratch() / ("deep" + std::to_string(gitLevel));
        fs::path folder = top;
        // Eighteen nested folders below top make the chain deep enough to place `.git` both inside
        // and outside the reach of the climb.
        for (int level = 0; level < 18; ++level)
            folder /= "d" + std::to_string(level);
        // `folder` is 18 levels below `top`; its ancestor `gitLevel` levels up gets the ".git".
        fs::path withGit = folder;
        for (int up = 0; up < gitLevel; ++up)
            withGit = withGit.parent_path();
        fs::create_directories(folder);
        fs::create_directories(withGit / ".git");
        EXPECT_EQ(scanner.normalizedProjectURL(text(folder)), expectFound ? withGit : folder) << gitLevel;
    }
}

TEST_F(AISessionScanner, ProjectFolderCacheLastsUntilTheNextAnalysis)
{
    Scanner scanner;
    const auto repo = scratch() / "w" / "repo";
    fs::create_directories(repo / "src");
    const std::optional<QString> source = QString::fromStdString(repo / "src");
    EXPECT_EQ(scanner.normalizedProjectURL(source), repo / "src");
    fs::create_directories(repo / ".git");
    // The first answer is cached per scanner, so the `.git` created after it is not seen. Only
    // analyzeSessions clears the cache, after which the repository is found.
    EXPECT_EQ(scanner.normalizedProjectURL(source), repo / "src"); // cached
    scanner.analyzeSessions(home(), {});
    EXPECT_EQ(scanner.normalizedProjectURL(source), repo);
}

TEST_F(AISessionScanner, AnalysisGroupsByProjectAndOrdersProjectsAndSessions)
{
    const auto alpha = scratch() / "Alpha";
    const auto alphaTools = scratch() / "alpha-tools";
    const auto beta = scratch() / "Beta";
    for (const auto& folder : {alpha, alphaTools, beta})
        fs::create_directories(folder / ".git");
    fs::create_directories(beta / "src" / "app");

    const auto meta = [](const fs::path& cwd, const std::string& id) {
        return test::codexMeta(R"("id":")" + id + R"(","cwd":)" + test::jsonText(cwd));
    };
    test::writeCodexTranscript(home(), "2024/a.jsonl", meta(alphaTools, "a"));
    test::writeCodexTranscript(home(), "2024/b.jsonl", meta(alpha, "b"));
    const auto older = test::writeCodexTranscript(home(), "2024/c.jsonl", meta(beta / "src" / "app", "c"));
    const auto newer = test::writeCodexTranscript(home(), "2024/d.jsonl", meta(beta, "d"));
    test::setModified(older, 1'700'000'000);
    // 86,400 seconds, one day, after older, so newer is the later change; the Claude Code
    // transcript below shares this newer time.
    test::setModified(newer, 1'700'086'400);
    // This transcript has no cwd, so it maps to no project and lands in unmappedSessions.
    test::writeCodexTranscript(home(), "2024/e.jsonl", test::codexMeta(R"("id":"e")"));
    // A Claude Code session in the same project joins the Codex ones.
    const auto claude =
        test::writeClaudeTranscript(home(), "-beta/s1.jsonl", test::claudeLine(beta.native(), "s1"));
    test::setModified(claude, 1'700'086'400);

    Scanner scanner;
    std::vector<QString> progress;
    const auto analysis =
        scanner.analyzeSessions(home(), [&progress](const QString& text) { progress.push_back(text); });
    // One progress text per pass, in the order the stores are scanned.
    EXPECT_EQ(progress, (std::vector<QString>{"Mapping Codex sessions to projects",
                                              "Mapping Claude sessions to projects"}));

    ASSERT_EQ(analysis.projects.size(), 3u);
    // Beta holds three sessions; Alpha and alpha-tools one each of equal size, ordered by name.
    EXPECT_EQ(analysis.projects[0].projectURL, beta);
    EXPECT_EQ(analysis.projects[1].projectURL, alpha);
    EXPECT_EQ(analysis.projects[2].projectURL, alphaTools);
    const auto& betaSessions = analysis.projects[0].sessions;
    ASSERT_EQ(betaSessions.size(), 3u);
    // Equal sizes: the later change first; equal in both: Codex before Claude Code, reader order kept.
    EXPECT_EQ(betaSessions[0].fileURL, newer);
    EXPECT_EQ(betaSessions[1].tool, AIToolKind::claudeCode);
    EXPECT_EQ(betaSessions[2].fileURL, older);
    ASSERT_EQ(analysis.unmappedSessions.size(), 1u);
    EXPECT_EQ(analysis.unmappedSessions[0].sessionID, "e");
}

TEST_F(AISessionScanner, NoSessionsStillReportsBothSteps)
{
    Scanner scanner;
    int reports = 0;
    // Even with no transcripts each pass reports its step, so a progress display sees both texts.
    const auto analysis = scanner.analyzeSessions(home(), [&reports](const QString&) { ++reports; });
    EXPECT_TRUE(analysis.isEmpty());
    EXPECT_EQ(reports, 2);
}

TEST_F(AISessionScanner, CancellationDuringTheClaudeCodePassGivesTheEmptyAnalysis)
{
    test::writeCodexTranscript(home(), "a.jsonl", test::codexMeta(R"("id":"a","cwd":"/w/a")"));
    test::writeClaudeTranscript(home(), "p/s.jsonl", test::claudeLine("/w/b", "s"));
    Scanner scanner;
    std::stop_source stop;
    // The callback requests a stop as soon as the second pass announces itself, so the records
    // already mapped from the first pass are discarded too.
    const auto analysis = scanner.analyzeSessions(
        home(),
        [&stop](const QString& text) {
            if (text == "Mapping Claude sessions to projects")
                stop.request_stop();
        },
        stop.get_token());
    EXPECT_TRUE(analysis.isEmpty());

    Scanner uncancelled;
    // Without a stop, the same home yields two projects. /w/a and /w/b do not exist, hold no
    // `.git`, and so each maps to itself.
    EXPECT_EQ(uncancelled.analyzeSessions(home(), {}).projects.size(), 2u);
}

TEST_F(AISessionScanner, SessionOrderPutsUndatedSessionsLastAmongEqualSizes)
{
    AISessionRecord dated;
    dated.size = 10;
    dated.modifiedAt = QDateTime::currentDateTimeUtc().addDays(-1);
    AISessionRecord undated;
    undated.size = 10;
    AISessionRecord larger;
    larger.size = 11;
    // A larger size decides first. Among equal sizes a dated record precedes an undated one, and
    // undated is not before itself, as the strict ordering that sorting needs requires.
    EXPECT_TRUE(Scanner::sessionOrder(dated, undated));
    EXPECT_FALSE(Scanner::sessionOrder(undated, dated));
    EXPECT_FALSE(Scanner::sessionOrder(undated, undated));
    EXPECT_TRUE(Scanner::sessionOrder(larger, dated));
}
