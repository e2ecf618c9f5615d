#include "platform/UserDefaults.h"

#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace test = brimvale::test;

class UserDefaults : public test::TempHomeTest
{
};

TEST_F(UserDefaults, RoundTripKeepsEachKindApart)
{
    {
        auto& defaults = brimvale::UserDefaults::standard();
        defaults.setBool(QStringLiteral("flag"), true);
        defaults.setString(QStringLiteral("text"), QStringLiteral("true"));
        defaults.setInteger(QStringLiteral("count"), 1'048'576);
        defaults.setInteger(QStringLiteral("big"), 9'007'199'254'740'993LL);
        defaults.setDouble(QStringLiteral("ratio"), 0.25);
        defaults.setData(QStringLiteral("blob"), QByteArray("\x00\xff[]", 4));
        defaults.setArray(QStringLiteral("list"), QJsonArray{"a", 2});
        defaults.setDictionary(QStringLiteral("sizes"), QJsonObject{{"/a", 9'007'199'254'740'993LL}});
    }
    brimvale::UserDefaults reread(tempHome.configHome() / "Brimvale" / "defaults.json");
    EXPECT_EQ(reread.boolValue(QStringLiteral("flag")), true);
    EXPECT_EQ(reread.stringValue(QStringLiteral("text")), QStringLiteral("true"));
    EXPECT_EQ(reread.boolValue(QStringLiteral("text")), std::nullopt) << "a text is not a flag";
    EXPECT_EQ(reread.integerValue(QStringLiteral("count")), 1'048'576);
    EXPECT_EQ(reread.integerValue(QStringLiteral("big")), 9'007'199'254'740'993LL);
    EXPECT_EQ(reread.boolValue(QStringLiteral("count")), std::nullopt);
    EXPECT_EQ(reread.doubleValue(QStringLiteral("ratio")), 0.25);
    EXPECT_EQ(reread.dataValue(QStringLiteral("blob")), QByteArray("\x00\xff[]", 4));
    EXPECT_EQ(reread.arrayValue(QStringLiteral("list")), (QJsonArray{"a", 2}));
    EXPECT_EQ(reread.dictionaryValue(QStringLiteral("sizes"))->value("/a").toInteger(), 9'007'199'254'740'993LL);
    EXPECT_EQ(reread.arrayValue(QStringLiteral("sizes")), std::nullopt) << "a dictionary is not a list";
    EXPECT_EQ(reread.dictionaryValue(QStringLiteral("text")), std::nullopt);
    EXPECT_FALSE(reread.contains(QStringLiteral("missing")));
    EXPECT_TRUE(reread.boolOr(QStringLiteral("missing"), true));

    struct stat info {};
    ASSERT_EQ(::stat(reread.file().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(reread.file().parent_path().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
}

TEST_F(UserDefaults, RemoveAndADamagedFile)
{
    const auto file = tempHome.configHome() / "Brimvale" / "defaults.json";
    test::writeFile(file, "{not json");
    brimvale::UserDefaults defaults(file);
    EXPECT_FALSE(defaults.contains(QStringLiteral("x")));
    EXPECT_EQ(test::readFile(file), "{not json") << "reading never rewrites a damaged file";
    defaults.setInteger(QStringLiteral("x"), 3);
    defaults.remove(QStringLiteral("x"));
    EXPECT_FALSE(brimvale::UserDefaults(file).contains(QStringLiteral("x")));
}

TEST_F(UserDefaults, StandardFollowsTheConfigFolder)
{
    brimvale::UserDefaults::standard().setBool(QStringLiteral("k"), true);
    test::TempHome other;
    EXPECT_FALSE(brimvale::UserDefaults::standard().contains(QStringLiteral("k")));
}
