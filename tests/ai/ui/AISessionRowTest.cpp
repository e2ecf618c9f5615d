/*
 * Checks how AISessionRow::make turns a session record into display data: the size colour, the
 * role symbol and badges, the fallback title and the detail strings. Each test builds records with
 * the fixture's session() and compares single fields of the returned row.
 */
#include "ai/ui/AISessionRow.h"

#include "AILayerFixtures.h"
#include "ai/ui/AIHealthLook.h"
#include "widgets/TextStyle.h"

#include <gtest/gtest.h>

namespace bv = brimvale;
using namespace bv::test::ailayers;

TEST(AISessionRow, SizeColourTurnsAt256MiBAnd1GiB)
{
    struct Case
    {
        std::int64_t size;
        QColor color;
    };
    // Each threshold is tested one byte below and at the boundary: blue under 256 MiB, orange from
    // 256 MiB to just under 1 GiB, red from 1 GiB.
    for (const Case& c : {Case{0, bv::systemBlue()}, Case{256 * MiB - 1, bv::systemBlue()},
                          Case{256 * MiB, bv::systemOrange()}, Case{GiB - 1, bv::systemOrange()},
                          Case{GiB, bv::systemRed()}}) {
        SCOPED_TRACE(c.size);
        EXPECT_EQ(bv::AISessionRow::make(session(bv::AIToolKind::codex, "/s", c.size)).sizeColor, c.color);
    }
}

TEST(AISessionRow, SymbolAndBadgesByRole)
{
    struct Case
    {
        bv::AIToolKind tool;
        bv::AISessionRole role;
        bool archived;
        QString symbol;
        QStringList badges;
    };
    // The primary role adds no badge, and the archived badge comes before any role badge, as the
    // sub-agent case shows.
    const Case cases[] = {
        {bv::AIToolKind::claudeCode, bv::AISessionRole::primary, false, "c.circle.fill", {}},
        {bv::AIToolKind::codex,
         bv::AISessionRole::primary,
         true,
         "chevron.left.forwardslash.chevron.right",
         {"Archived"}},
        {bv::AIToolKind::codex,
         bv::AISessionRole::subagent,
         true,
         "person.2.fill",
         {"Archived", "Sub-agent"}},
        {bv::AIToolKind::codex, bv::AISessionRole::sidechain, false, "arrow.triangle.branch", {"Sidechain"}},
        {bv::AIToolKind::claudeCode,
         bv::AISessionRole::workflow,
         false,
         "point.3.connected.trianglepath.dotted",
         {"Agent workflow"}},
    };
    for (const Case& c : cases) {
        auto record = session(c.tool, "/s", 1, c.role);
        record.isArchived = c.archived;
        const auto row = bv::AISessionRow::make(record);
        SCOPED_TRACE(c.symbol.toStdString());
        EXPECT_EQ(row.symbol, c.symbol);
        QStringList badges;
        for (const auto& badge : row.badges)
            badges.append(badge.text);
        EXPECT_EQ(badges, c.badges);
        if (c.archived) {
            // Archived rows therefore have an indigo first badge.
            EXPECT_EQ(row.badges.front().color, bv::systemIndigo());
        }
    }
}

TEST(AISessionRow, TitleFallsBackToTheRoleAndShortIdentifier)
{
    auto record = session(bv::AIToolKind::codex, "/s", 1);
    record.sessionID = QStringLiteral("a1b2c3d4e5f6");
    // Missing, empty and blank titles all fall back to the role name and the first eight
    // characters of the ID.
    for (const std::optional<QString>& title :
         {std::optional<QString>(), std::optional<QString>(""), std::optional<QString>(" \n\t ")})
        EXPECT_EQ(bv::AISessionRow::make([&] {
                      // A copy is changed so that record keeps no title for the next pass of the
                      // loop.
                      auto copy = record;
                      copy.title = title;
                      return copy;
                  }())
                      .title,
                  "Main session a1b2c3d4");
    record.role = bv::AISessionRole::subagent;
    record.sessionID = QStringLiteral("abc");
    // An ID shorter than eight characters is used whole.
    EXPECT_EQ(bv::AISessionRow::make(record).title, "Sub-agent abc");
    record.title = QStringLiteral("  <b>Fix</b> the build  ");
    // Non-blank titles are neither trimmed nor stripped of markup.
    EXPECT_EQ(bv::AISessionRow::make(record).title, "  <b>Fix</b> the build  ") << "shown as stored";
}

TEST(AISessionRow, DetailLineHoldsOnlyWhatTheRecordHas)
{
    auto record = session(bv::AIToolKind::claudeCode, "/s", 1);
    record.sessionID = QStringLiteral("0123456789");
    // The English locale pins the thousands separator and the month name.
    auto bare = bv::AISessionRow::make(record, QLocale(QLocale::English));
    // With only the ID set, details hold one entry and the date text is empty.
    EXPECT_EQ(bare.details, QStringList{"ID 01234567"});
    EXPECT_TRUE(bare.dateText.isEmpty());

    record.parentSessionID = QStringLiteral("fedcba9876");
    record.messageCount = 1;
    record.sourceLabel = QStringLiteral("vscode");
    record.modifiedAt = QDateTime(QDate(2025, 3, 4), QTime(15, 7));
    auto full = bv::AISessionRow::make(record, QLocale(QLocale::English));
    // Entries follow the order ID, parent, message count, source, and the count is not made
    // singular for 1.
    EXPECT_EQ(full.details, (QStringList{"ID 01234567", "parent fedcba98", "1 messages", "vscode"}));
    // Only the date part is checked; the time part's format is not pinned.
    EXPECT_TRUE(full.dateText.startsWith("Mar 4, 2025")) << full.dateText.toStdString();
    record.messageCount = 12'345;
    EXPECT_EQ(bv::AISessionRow::make(record, QLocale(QLocale::English)).details[2], "12,345 messages");
}
