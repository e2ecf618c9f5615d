/*
 * Checks that countText joins a locale-grouped number to the singular noun for 1 and -1 and to the
 * plural for other counts, including 0. groupedCount gives the number alone and countNoun gives
 * the word alone.
 */
#include "base/CountText.h"

#include <QLocale>
#include <gtest/gtest.h>

using namespace brimvale;

namespace {

// The texts below are the English ones; the test fixes the locale so a runner's own does not change them.
class CountText : public ::testing::Test
{
protected:
    // Saving and restoring the process-wide default locale here keeps it from leaking into other
    // tests, even when a test fails.
    void SetUp() override
    {
        m_saved = QLocale();
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    }
    void TearDown() override { QLocale::setDefault(m_saved); }

private:
    QLocale m_saved;
};

} // namespace

TEST_F(CountText, SingularOnlyForOneAndDigitsGrouped)
{
    const std::pair<std::int64_t, const char*> cases[] = {
        {0, "0 items"},
        {1, "1 item"},
        {2, "2 items"},
        {1'000, "1,000 items"},
        {1'566'268, "1,566,268 items"},
        {-1, "-1 item"},
    };
    for (const auto& [count, text] : cases)
        EXPECT_EQ(countText(count, QStringLiteral("item"), QStringLiteral("items")), QLatin1String(text))
            << count;
    EXPECT_EQ(groupedCount(2'650'754), QStringLiteral("2,650,754"));
    EXPECT_EQ(countNoun(1, QStringLiteral("group"), QStringLiteral("groups")), QStringLiteral("group"));
    EXPECT_EQ(countNoun(0, QStringLiteral("group"), QStringLiteral("groups")), QStringLiteral("groups"));
}

TEST_F(CountText, GroupingFollowsTheLocale)
{
    // The fixture's TearDown undoes this change.
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    EXPECT_EQ(countText(1'000, QStringLiteral("Datei"), QStringLiteral("Dateien")),
              QStringLiteral("1.000 Dateien"));
}
