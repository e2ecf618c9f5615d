/*
 * Checks the session model. It covers how a session record builds its fallback title and id, how a
 * project summary grades its sessions against byte thresholds and names itself, and how an
 * analysis walks projects and then unmapped sessions to derive totals. The helpers give every
 * record the same identifier and every summary the same project path, so that only the size, role,
 * title or file under test changes between cases.
 */
#include "ai/model/AISessionAnalysis.h"

#include <gtest/gtest.h>

using namespace brimvale;

namespace {

// These units are in bytes. The thresholds tested below sit at 256 MiB, 1 GiB and 10 GiB.
constexpr std::int64_t MiB = 1024 * 1024;
constexpr std::int64_t GiB = 1024 * MiB;

AISessionRecord session(std::int64_t size, const char* file = "/s/a.jsonl")
{
    AISessionRecord record;
    record.sessionID = QStringLiteral("0a1b2c3d4e5f");
    record.fileURL = file;
    record.size = size;
    return record;
}

AISessionProjectSummary summaryOf(std::vector<std::int64_t> sizes)
{
    AISessionProjectSummary summary;
    summary.projectURL = "/w/repo";
    for (const auto size : sizes)
        summary.sessions.push_back(session(size));
    return summary;
}

} // namespace

TEST(AISessionRecord, DisplayTitleFallsBackToTheRoleAndIdentifierPrefix)
{
    auto record = session(1);
    record.role = AISessionRole::subagent;
    // With no title, the title is the role's label plus the first eight characters of the session
    // id.
    EXPECT_EQ(record.displayTitle(), "Sub-agent 0a1b2c3d");
    // A title made only of whitespace is treated as if there were none.
    record.title = QStringLiteral("  \n\t ");
    EXPECT_EQ(record.displayTitle(), "Sub-agent 0a1b2c3d");
    record.title = QStringLiteral("  fix the build  ");
    // A title that is not blank comes back exactly as set, without trimming.
    EXPECT_EQ(record.displayTitle(), "  fix the build  ");

    record.title.reset();
    record.role = AISessionRole::primary;
    record.sessionID = QStringLiteral("abcde");
    // An id shorter than eight characters is used whole.
    EXPECT_EQ(record.displayTitle(), "Main session abcde");

    // Eight user-perceived characters: an accent made of two code points and an emoji made of a surrogate
    // pair each count once and are never cut.
    record.sessionID = QString::fromUtf16(u"e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301");
    // There are nine accented letters, and eight are kept. Each letter plus its combining mark
    // counts as one character, so no mark is split from its letter.
    EXPECT_EQ(record.displayTitle(),
              QString::fromUtf16(u"Main session e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301"));
    record.sessionID = QString::fromUtf16(u"😀😀😀😀😀😀😀😀😀😀");
    EXPECT_EQ(record.displayTitle(), QString::fromUtf16(u"Main session 😀😀😀😀😀😀😀😀"));

    EXPECT_EQ(session(1, "/s/x y.jsonl").id(), "ai-session:codex:/s/x y.jsonl");
}

// The cases pin the rule down. Critical means a total of at least 10 GiB or one session of at
// least 1 GiB. Warning means one session of at least 256 MiB. Anything else is info. Two sessions
// of 256 MiB − 1 stay at info although their total passes 256 MiB, and {GiB − 1, GiB − 1, 2}
// totals 2 GiB yet is only a warning.
TEST(AISessionProjectSummary, SeverityAtTheExactByteBoundaries)
{
    struct Case
    {
        std::vector<std::int64_t> sizes;
        AIHealthSeverity expected;
    };
    // Ten sessions of GiB − 1 plus 10 bytes sum to exactly 10 GiB, and no single session reaches 1
    // GiB. Only the total can make this critical.
    const std::vector<std::int64_t> tenGiBInSmallSessions = {
        GiB - 1, GiB - 1, GiB - 1, GiB - 1, GiB - 1, GiB - 1, GiB - 1, GiB - 1, GiB - 1, GiB - 1, 10};
    std::vector<std::int64_t> justUnderTenGiB = tenGiBInSmallSessions;
    // Lowering the last session to 9 bytes makes the total 10 GiB − 1, so the severity drops to
    // warning because of the near-1 GiB sessions.
    justUnderTenGiB.back() = 9;
    const Case cases[] = {
        {tenGiBInSmallSessions, AIHealthSeverity::critical},
        {justUnderTenGiB, AIHealthSeverity::warning},
        {{GiB}, AIHealthSeverity::critical},
        {{GiB - 1}, AIHealthSeverity::warning},
        {{256 * MiB}, AIHealthSeverity::warning},
        {{256 * MiB - 1}, AIHealthSeverity::info},
        {{GiB - 1, GiB - 1, 2}, AIHealthSeverity::warning},
        {{256 * MiB - 1, 256 * MiB - 1}, AIHealthSeverity::info},
        {{}, AIHealthSeverity::info},
    };
    for (const auto& c : cases) {
        const auto summary = summaryOf(c.sizes);
        // The total is streamed with any failure so that a wrong threshold can be read from the
        // output.
        EXPECT_EQ(summary.severity(), c.expected) << "total " << summary.totalSize();
    }
}

TEST(AISessionProjectSummary, NamesAndIdentifiers)
{
    auto summary = summaryOf({});
    EXPECT_EQ(summary.displayName(), "repo");
    EXPECT_EQ(summary.id(), "/w/repo");
    summary.projectURL.reset();
    // A summary without a project url names itself "Unmapped sessions" and takes the fixed id
    // "unmapped".
    EXPECT_EQ(summary.displayName(), "Unmapped sessions");
    EXPECT_EQ(summary.id(), "unmapped");
}

TEST(AISessionAnalysis, DerivedValuesWalkProjectsThenUnmappedSessions)
{
    AISessionAnalysis analysis;
    // An empty analysis has no largest session, so the optional is empty rather than a zero-sized
    // record.
    EXPECT_TRUE(analysis.isEmpty());
    EXPECT_FALSE(analysis.largestSession().has_value());

    auto first = summaryOf({});
    first.sessions.push_back(session(300 * MiB, "/s/first.jsonl"));
    auto agent = session(5, "/s/agent.jsonl");
    agent.role = AISessionRole::workflow;
    first.sessions.push_back(agent);
    auto second = summaryOf({});
    second.sessions.push_back(session(300 * MiB, "/s/second.jsonl"));
    analysis.projects = {first, second};
    auto archived = session(7, "/s/archived.jsonl");
    archived.isArchived = true;
    archived.role = AISessionRole::subagent;
    analysis.unmappedSessions = {archived};

    // allSessions goes through the projects in order, then each project's sessions, then the
    // unmapped sessions. That makes four here: two from first, one from second and the archived
    // one.
    const auto all = analysis.allSessions();
    ASSERT_EQ(all.size(), 4u);
    EXPECT_EQ(all[0].fileURL, "/s/first.jsonl");
    EXPECT_EQ(all[3].fileURL, "/s/archived.jsonl");
    // Equal largest sizes: the first in that order wins.
    EXPECT_EQ(analysis.largestSession()->fileURL, "/s/first.jsonl");
    // Only archived sessions are summed, giving 7.
    EXPECT_EQ(analysis.archivedSize(), 7);
    // Workflow and sub-agent roles both count as agent sessions: a count of 2 and 5 + 7 = 12
    // bytes.
    EXPECT_EQ(analysis.agentSessionCount(), 2);
    EXPECT_EQ(analysis.agentSessionSize(), 12);
    // The two 300 MiB sessions are the large ones. The others are only a few bytes.
    EXPECT_EQ(analysis.largeSessionCount(), 2);
    // A project summary counts only its own agent sessions, here the single workflow session.
    EXPECT_EQ(first.agentSessionCount(), 1);
}
