/*
 * Tests the raw-value conversions of the AI enumerations. Each listed case set must convert to a
 * raw string and back with no two cases sharing one. Chosen strings must map to exact cases, and
 * near misses must be rejected. Sample display and symbol names are pinned. Severity instead uses
 * integer raw values that also order its cases.
 */
#include "services/AIArtifactKind.h"
#include "ai/model/AIHealthFindingCategory.h"
#include "ai/model/AIHealthSeverity.h"
#include "ai/model/AISessionRole.h"
#include "services/AIToolKind.h"
#include "ai/model/VibeProjectArtifactKind.h"
#include "ai/model/VibeProjectDetection.h"
#include "ai/model/VibeProjectStack.h"

#include <gtest/gtest.h>
#include <set>

using namespace brimvale;

namespace {

// Every case survives the trip through its raw value, and no two cases share one.
template <typename Cases> void expectRoundTrip(const Cases& cases)
{
    // Holds every raw string seen so far, so a second case giving the same string fails the
    // insert.
    std::set<QString> raws;
    for (const auto value : cases) {
        using Enum = std::decay_t<decltype(value)>;
        const QString raw = toRaw(value);
        EXPECT_TRUE(raws.insert(raw).second) << raw.toStdString();
        // fromRaw gives an optional, so this checks both that the string parsed and which case it
        // gave.
        EXPECT_EQ(fromRaw<Enum>(raw), value) << raw.toStdString();
    }
}

} // namespace

TEST(AIToolKind, RawValuesRoundTripAndMatchExactly)
{
    expectRoundTrip(allToolKinds);
    expectRoundTrip(allArtifactKinds);
    expectRoundTrip(allFindingCategories);
    expectRoundTrip(allSessionRoles);
    expectRoundTrip(allProjectStacks);
    expectRoundTrip(allProjectArtifactKinds);
    expectRoundTrip(allProjectDetections);

    EXPECT_EQ(fromRaw<AIToolKind>(u"continue"), AIToolKind::continueDev);
    EXPECT_EQ(fromRaw<AIToolKind>(u"opencode"), AIToolKind::openCode);
    EXPECT_EQ(fromRaw<AIToolKind>(u"claude_code"), AIToolKind::claudeCode);
    // Matching is exact: a different letter case, a hyphen for the underscore, an empty string or
    // a trailing space each give no value.
    for (const auto* rejected : {u"Continue", u"claude-code", u"", u"codex "})
        EXPECT_FALSE(fromRaw<AIToolKind>(rejected).has_value());
    EXPECT_EQ(fromRaw<VibeProjectDetection>(u"confirmedAI"), VibeProjectDetection::confirmedAI);
    EXPECT_EQ(fromRaw<AIArtifactKind>(u"appData"), AIArtifactKind::appData);
    EXPECT_FALSE(fromRaw<AIArtifactKind>(u"appdata").has_value());
}

TEST(AIToolKind, NamesAndSymbolsFollowTheDeclarationOrder)
{
    // The front and back checks below rely on exactly twelve tool kinds, declared from claude_code
    // to kiro.
    ASSERT_EQ(allToolKinds.size(), 12u);
    EXPECT_EQ(displayName(AIToolKind::githubCopilot), "GitHub Copilot");
    EXPECT_EQ(displayName(AIToolKind::openCode), "OpenCode");
    EXPECT_EQ(iconName(AIToolKind::codex), "chevron.left.forwardslash.chevron.right");
    EXPECT_EQ(toRaw(allToolKinds.front()), "claude_code");
    EXPECT_EQ(toRaw(allToolKinds.back()), "kiro");
    EXPECT_EQ(displayName(VibeProjectStack::java), "Java / Kotlin");
    EXPECT_EQ(iconName(VibeProjectStack::rust), "gearshape.2");
    EXPECT_EQ(displayName(AIArtifactKind::sessions), "Sessions & workspace state");
    EXPECT_EQ(label(AISessionRole::workflow), "Agent workflow");
}

TEST(AIHealthSeverity, IntegerRawValuesOrderTheCases)
{
    for (const auto severity : allHealthSeverities)
        EXPECT_EQ(fromRaw<AIHealthSeverity>(toRaw(severity)), severity);
    // The raw value here is an integer: critical is 2, while 3 and -1 give no value.
    EXPECT_EQ(toRaw(AIHealthSeverity::critical), 2);
    EXPECT_FALSE(fromRaw<AIHealthSeverity>(3).has_value());
    EXPECT_FALSE(fromRaw<AIHealthSeverity>(-1).has_value());
    EXPECT_LT(AIHealthSeverity::info, AIHealthSeverity::warning);
    EXPECT_LT(AIHealthSeverity::warning, AIHealthSeverity::critical);
}
