/*
 * Tests UserDefaults, a key-value store kept as a JSON file in which each value is tagged with its
 * kind, such as {"int": 42}. Values written through standard() are read back by a separate
 * instance that opens the same file. A reader asking for a different kind gets nullopt. A damaged
 * file is never rewritten just by reading it. Its readable keys are salvaged and its bytes are
 * kept in a ".unreadable" copy, numbered for later damage, and a notice names that copy. Files
 * this user cannot read, links and files that are not plain files each get their own rule for
 * being kept or left alone.
 */
#include "platform/UserDefaults.h"

#include "support/TempHome.h"

#include <QTemporaryDir>
#include <algorithm>
#include <grp.h>
#include <gtest/gtest.h>
#include <limits>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace test = brimvale::test;

// TempHomeTest gives each test its own config and scratch folders. standard() follows that config
// folder.
class UserDefaults : public test::TempHomeTest
{};

TEST_F(UserDefaults, RoundTripKeepsEachKindApart)
{
    {
        // The writes happen in an inner scope, and the file is read back only after that scope
        // ends.
        auto& defaults = brimvale::UserDefaults::standard();
        defaults.setBool(QStringLiteral("flag"), true);
        defaults.setString(QStringLiteral("text"), QStringLiteral("true"));
        defaults.setInteger(QStringLiteral("count"), 1'048'576);
        // This value is 2^53 + 1, the first integer a double cannot hold exactly. Reading it back
        // unchanged shows that integers do not pass through a double.
        defaults.setInteger(QStringLiteral("big"), 9'007'199'254'740'993LL);
        defaults.setDouble(QStringLiteral("ratio"), 0.25);
        // The length is given explicitly so that the leading NUL byte is kept.
        defaults.setData(QStringLiteral("blob"), QByteArray("\x00\xff[]", 4));
        defaults.setArray(QStringLiteral("list"), QJsonArray{"a", 2});
        defaults.setDictionary(QStringLiteral("sizes"), QJsonObject{{"/a", 9'007'199'254'740'993LL}});
    }
    brimvale::UserDefaults reread(tempHome.configHome() / "Brimvale" / "defaults.json");
    EXPECT_EQ(reread.boolValue(QStringLiteral("flag")), true);
    EXPECT_EQ(reread.stringValue(QStringLiteral("text")), QStringLiteral("true"));
    // The kind tag separates the text "true" from a flag, so boolValue on a string gives nullopt.
    EXPECT_EQ(reread.boolValue(QStringLiteral("text")), std::nullopt) << "a text is not a flag";
    EXPECT_EQ(reread.integerValue(QStringLiteral("count")), 1'048'576);
    EXPECT_EQ(reread.integerValue(QStringLiteral("big")), 9'007'199'254'740'993LL);
    EXPECT_EQ(reread.boolValue(QStringLiteral("count")), std::nullopt);
    EXPECT_EQ(reread.doubleValue(QStringLiteral("ratio")), 0.25);
    EXPECT_EQ(reread.dataValue(QStringLiteral("blob")), QByteArray("\x00\xff[]", 4));
    EXPECT_EQ(reread.arrayValue(QStringLiteral("list")), (QJsonArray{"a", 2}));
    EXPECT_EQ(reread.dictionaryValue(QStringLiteral("sizes"))->value("/a").toInteger(),
              9'007'199'254'740'993LL);
    EXPECT_EQ(reread.arrayValue(QStringLiteral("sizes")), std::nullopt) << "a dictionary is not a list";
    EXPECT_EQ(reread.dictionaryValue(QStringLiteral("text")), std::nullopt);
    EXPECT_FALSE(reread.contains(QStringLiteral("missing")));
    // For a missing key, boolOr returns the fallback it was given.
    EXPECT_TRUE(reread.boolOr(QStringLiteral("missing"), true));

    struct stat info
    {};
    ASSERT_EQ(::stat(reread.file().c_str(), &info), 0);
    // The file is private to its owner (0600) and its folder is 0700.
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
    // A fresh instance shows that remove was written to disk, even though the file started out
    // damaged.
    EXPECT_FALSE(brimvale::UserDefaults(file).contains(QStringLiteral("x")));
}

TEST_F(UserDefaults, StandardFollowsTheConfigFolder)
{
    brimvale::UserDefaults::standard().setBool(QStringLiteral("k"), true);
    // A second TempHome moves the config folder, and standard() then reads the new, empty place.
    test::TempHome other;
    EXPECT_FALSE(brimvale::UserDefaults::standard().contains(QStringLiteral("k")));
}

namespace {

std::string deeplyNested(int depth)
{
    // For example, deeplyNested(3) gives "[[[]]]".
    return std::string(static_cast<std::size_t>(depth), '[') +
           std::string(static_cast<std::size_t>(depth), ']');
}

} // namespace

TEST_F(UserDefaults, ADamagedFileKeepsWhatStillReadsAndItsBytes)
{
    const auto file = tempHome.configHome() / "Brimvale" / "defaults.json";
    // One value nested deeper than the JSON reader takes makes the whole document unreadable to it.
    const std::string original = R"({"deep": {"data": )" + deeplyNested(3000) +
                                 R"(}, "good": {"int": 42}, "name": {"string": "a,b}]\"c"}})";
    test::writeFile(file, original);
    {
        brimvale::UserDefaults defaults(file);
        EXPECT_EQ(defaults.integerValue(QStringLiteral("good")), 42);
        EXPECT_EQ(test::readFile(file), original) << "reading alone never writes the file";
        // The copy must exist right after the constructor, before any change could overwrite the
        // original.
        EXPECT_EQ(test::readFile(defaults.unreadableCopyFile()), original)
            << "the notice's copy exists before any change";
        const auto notice = defaults.readProblemNotice();
        ASSERT_TRUE(notice);
        // The notice names the copy's path followed by a semicolon.
        EXPECT_TRUE(notice->contains(QString::fromStdString(defaults.unreadableCopyFile().native() + ";")))
            << notice->toStdString();
        // The first change writes the file. That write keeps good and name, drops deep, and adds
        // other.
        defaults.setBool(QStringLiteral("other"), true);
    }
    brimvale::UserDefaults restarted(file);
    EXPECT_EQ(restarted.integerValue(QStringLiteral("good")), 42) << "a key that read is written back";
    EXPECT_EQ(restarted.stringValue(QStringLiteral("name")), QStringLiteral("a,b}]\"c"));
    EXPECT_EQ(restarted.boolValue(QStringLiteral("other")), true);
    EXPECT_FALSE(restarted.contains(QStringLiteral("deep")));
    EXPECT_EQ(test::readFile(restarted.unreadableCopyFile()), original);
    struct stat info
    {};
    ASSERT_EQ(::stat(restarted.unreadableCopyFile().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    // A later damage never replaces the copy of the first.
    test::writeFile(file, "{\"x\": ");
    // With the first copy already present, this new damage does not replace it.
    brimvale::UserDefaults again(file);
    again.setBool(QStringLiteral("y"), true);
    EXPECT_EQ(test::readFile(again.unreadableCopyFile()), original);
    EXPECT_EQ(brimvale::UserDefaults(file).boolValue(QStringLiteral("y")), true);
}

TEST_F(UserDefaults, EachLaterDamagedFileIsKeptInANumberedCopyThatTheNoticeNames)
{
    const auto file = tempHome.configHome() / "Brimvale" / "defaults.json";
    const std::string first = R"({"a": {"int": 1}, "lost": {"string": "first)";
    const std::string second = R"({"b": {"int": 2}, "lost": {"string": "second)";
    // The first damaged file takes ".unreadable", so the next distinct one takes ".unreadable.2".
    const std::filesystem::path secondCopy = file.native() + ".unreadable.2";

    test::writeFile(file, first);
    // A single change on a temporary instance is enough to create the first copy.
    brimvale::UserDefaults(file).setBool(QStringLiteral("x"), true);
    ASSERT_EQ(test::readFile(file.native() + ".unreadable"), first);

    test::writeFile(file, second);
    {
        brimvale::UserDefaults defaults(file);
        const auto notice = defaults.readProblemNotice();
        ASSERT_TRUE(notice);
        EXPECT_TRUE(notice->contains(QString::fromStdString(secondCopy.native() + ";")))
            << notice->toStdString();
        defaults.setBool(QStringLiteral("y"), true);
        // After the write, the notice still names the same copy it named before.
        EXPECT_EQ(defaults.readProblemNotice(), notice) << "the notice names the copy that was written";
    }
    EXPECT_EQ(test::readFile(file.native() + ".unreadable"), first) << "the first copy is never replaced";
    EXPECT_EQ(test::readFile(secondCopy), second) << "the later damaged file is kept too";
    EXPECT_EQ(brimvale::UserDefaults(file).integerValue(QStringLiteral("b")), 2);

    // The same damaged file met again (its copy made, the rewrite lost) is not kept twice.
    test::writeFile(file, second);
    // These bytes match the ".unreadable.2" copy, so no ".unreadable.3" is made.
    brimvale::UserDefaults(file).setBool(QStringLiteral("z"), true);
    EXPECT_FALSE(std::filesystem::exists(file.native() + ".unreadable.3"));
}

TEST_F(UserDefaults, ReadsWhatADamagedFileStillHolds)
{
    const auto file = tempHome.configHome() / "Brimvale" / "defaults.json";
    // Each case lists which of "a" and "b" still read. For example, a document cut inside b's
    // value keeps only a, while a bad value inside a keeps only b.
    const struct
    {
        std::string contents;
        std::vector<const char*> keys; // the keys that still read
    } cases[] = {
        {"{not json", {}},
        {"[1, 2]", {}},
        {R"({"a": {"bool": true}, "b": {"int": 12)", {"a"}},       // cut short inside a value
        {R"({"a": {"bool": true}, "b": {"int": 1} )", {"a", "b"}}, // the closing brace missing
        {R"({"a": {"bool": true}, "b": {"int": 1}} trailing)", {"a", "b"}},
        {R"({"a": {"bool": tru}, "b": {"bool": false}})", {"b"}}, // one bad value, the rest fine
        {R"({"a": {"bool": true}, "b" {"bool": false}})", {"a"}}, // the structure breaks at "b"
    };
    for (const auto& [contents, keys] : cases) {
        test::writeFile(file, contents);
        // Every case reuses the same path with new contents, read by a new instance each time.
        brimvale::UserDefaults defaults(file);
        for (const char* key : {"a", "b"}) {
            const bool expected = std::find_if(keys.begin(), keys.end(), [&](const char* kept) {
                                      return std::string_view(kept) == key;
                                  }) != keys.end();
            EXPECT_EQ(defaults.contains(QString::fromLatin1(key)), expected) << contents << " key " << key;
        }
    }
}

TEST_F(UserDefaults, AFileThisUserCannotReadIsNeverWrittenOver)
{
    // Run as an unprivileged user in a child, since root reads every file. The folder belongs to that user,
    // so replacing the file would be allowed: only the store's own rule keeps it.
    QTemporaryDir scratch;
    ASSERT_TRUE(scratch.isValid());
    // A QTemporaryDir is used here, outside the fixture's home, so that the child can own the
    // folder.
    const std::filesystem::path top = scratch.path().toStdString();
    const auto folder = top / "Brimvale";
    const auto file = folder / "defaults.json";
    test::writeFile(file, R"({"kept": {"bool": true}})");
    ::chmod(top.c_str(), 0711);
    // The child switches to this user ID only when the test runs as root.
    constexpr uid_t nobody = 65534;
    const bool dropPrivileges = ::geteuid() == 0;
    if (dropPrivileges) {
        ASSERT_EQ(::chown(folder.c_str(), nobody, nobody), 0);
        ASSERT_EQ(::chown(file.c_str(), nobody, nobody), 0);
    }
    // Mode 0 makes the file unreadable even to its owner.
    ASSERT_EQ(::chmod(file.c_str(), 0), 0);

    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (dropPrivileges &&
            (::setgroups(0, nullptr) != 0 || ::setgid(nobody) != 0 || ::setuid(nobody) != 0))
            ::_exit(77);
        brimvale::UserDefaults defaults(file);
        defaults.setBool(QStringLiteral("other"), true);
        defaults.remove(QStringLiteral("kept"));
        // The change still holds for this run.
        ::_exit(defaults.boolValue(QStringLiteral("other")) == true ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 77)
        GTEST_SKIP() << "the kernel refused to switch to an unprivileged user";
    EXPECT_EQ(WEXITSTATUS(status), 0);
    struct stat info
    {};
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    // An unchanged mode 0 shows that the file was not replaced, and no ".unreadable" copy may
    // appear.
    EXPECT_EQ(info.st_mode & 0777, 0u) << "the file was replaced";
    ::chmod(file.c_str(), 0600);
    EXPECT_EQ(test::readFile(file), R"({"kept": {"bool": true}})");
    EXPECT_FALSE(std::filesystem::exists(folder / "defaults.json.unreadable"));
}

TEST_F(UserDefaults, AnIntegerTooLargeForItsTypeReadsAsTheDefault)
{
    const auto file = tempHome.configHome() / "Brimvale" / "defaults.json";
    test::writeFile(file, R"({"huge": {"int": 1e30}, "past64": {"int": 9223372036854775808},
                              "fraction": {"int": 2.5}, "past32": {"int": 4294967297},
                              "max": {"int": 9223372036854775807}, "negative": {"int": -1}})");
    brimvale::UserDefaults defaults(file);
    // 1e30, 2^63 and 2.5 cannot be a qint64, so each one reads as absent and integerOr returns its
    // fallback.
    EXPECT_EQ(defaults.integerValue(QStringLiteral("huge")), std::nullopt);
    EXPECT_EQ(defaults.integerOr(QStringLiteral("huge"), qint64{10240}), 10240);
    EXPECT_EQ(defaults.integerOr(QStringLiteral("past64"), qint64{7}), 7);
    EXPECT_EQ(defaults.integerOr(QStringLiteral("fraction"), qint64{7}), 7);
    // The fallback's type sets the range. 4294967297 does not fit an int, so the int fallback 0
    // wins, while a qint64 fallback gets the value. In the same way, -1 is refused for an unsigned
    // fallback but accepted for an int.
    EXPECT_EQ(defaults.integerOr(QStringLiteral("past32"), 0), 0) << "never wrapped into an int";
    EXPECT_EQ(defaults.integerOr(QStringLiteral("past32"), qint64{0}), 4294967297);
    EXPECT_EQ(defaults.integerValue(QStringLiteral("max")), std::numeric_limits<qint64>::max());
    EXPECT_EQ(defaults.integerOr(QStringLiteral("negative"), 3u), 3u);
    EXPECT_EQ(defaults.integerOr(QStringLiteral("negative"), 3), -1);
}

TEST_F(UserDefaults, ADamagedFileReachedThroughALinkIsKeptAsThatLink)
{
    // The preferences file is a link into a dotfiles folder; what it points to is damaged.
    const auto file = tempHome.configHome() / "Brimvale" / "defaults.json";
    const auto target = tempHome.scratch() / "dotfiles" / "brimvale.json";
    test::writeFile(target, "{\"good\": {\"int\": 7}, \"cut");
    std::filesystem::create_directories(file.parent_path());
    std::filesystem::create_symlink(target, file);

    // The constructor renames the link aside and writes what still read into a new plain file
    // right away, before any set call.
    brimvale::UserDefaults defaults(file);
    const auto notice = defaults.readProblemNotice();
    ASSERT_TRUE(notice);
    EXPECT_TRUE(notice->contains(QString::fromStdString(defaults.unreadableCopyFile().string())))
        << notice->toStdString();
    // The copy is the link itself and points at the same target. The target's bytes are never
    // copied or changed.
    EXPECT_TRUE(std::filesystem::is_symlink(defaults.unreadableCopyFile())) << "set aside before any change";
    EXPECT_EQ(brimvale::UserDefaults(file).integerValue(QStringLiteral("good")), 7)
        << "what still read is written to a file of its own at once";
    defaults.setBool(QStringLiteral("hasCompletedOnboarding"), true);

    // The link itself was renamed aside; nothing was copied through it and its target is untouched.
    EXPECT_TRUE(std::filesystem::is_symlink(defaults.unreadableCopyFile()));
    EXPECT_EQ(std::filesystem::read_symlink(defaults.unreadableCopyFile()), target);
    EXPECT_EQ(test::readFile(target), "{\"good\": {\"int\": 7}, \"cut");
    EXPECT_FALSE(std::filesystem::is_symlink(file));
    brimvale::UserDefaults restarted(file);
    EXPECT_EQ(restarted.boolValue(QStringLiteral("hasCompletedOnboarding")), true);
    EXPECT_EQ(restarted.integerValue(QStringLiteral("good")), 7) << "what still read is written back";
    // The notice appears only once, because the next start finds a whole file.
    EXPECT_FALSE(restarted.readProblemNotice()) << "said once: the next start reads a whole file";

    // A link that is damaged again while the name aside is taken is left alone: changes last this run.
    std::filesystem::remove(file);
    std::filesystem::create_symlink(target, file);
    // The name aside is already taken, so this damaged link stays in place.
    brimvale::UserDefaults again(file);
    const auto leftAlone = again.readProblemNotice();
    ASSERT_TRUE(leftAlone);
    EXPECT_TRUE(leftAlone->contains(QStringLiteral("The file is left as it is"))) << leftAlone->toStdString();
    // The change holds in memory for this run, while the link and its target stay as they were.
    again.setBool(QStringLiteral("x"), true);
    EXPECT_TRUE(std::filesystem::is_symlink(file)) << "the link is never replaced";
    EXPECT_EQ(test::readFile(target), "{\"good\": {\"int\": 7}, \"cut");
    EXPECT_EQ(again.boolValue(QStringLiteral("x")), true);
}

TEST_F(UserDefaults, AFileThatReadsWholeHasNoNotice)
{
    const auto file = tempHome.configHome() / "Brimvale" / "defaults.json";
    EXPECT_FALSE(brimvale::UserDefaults(file).readProblemNotice()) << "no file yet";
    test::writeFile(file, "{\"a\": {\"bool\": true}}");
    EXPECT_FALSE(brimvale::UserDefaults(file).readProblemNotice());
    test::writeFile(file, "{not json");
    const auto notice = brimvale::UserDefaults(file).readProblemNotice();
    ASSERT_TRUE(notice);
    EXPECT_TRUE(notice->startsWith(QStringLiteral("Brimvale's saved settings could not be read (")))
        << notice->toStdString();
}

TEST_F(UserDefaults, AValueKeptAsideIsTheFirstOneAndSurvivesAReload)
{
    const auto file = tempHome.configHome() / "kept.json";
    const QString key = QStringLiteral("roots");
    // unreadableKey appends ".unreadable" to the key.
    const QString aside = brimvale::UserDefaults::unreadableKey(key);
    EXPECT_EQ(aside, QStringLiteral("roots.unreadable"));
    {
        brimvale::UserDefaults defaults(file);
        // With nothing stored under the key, nothing is kept aside and nullopt is returned.
        EXPECT_EQ(defaults.keepValueAside(key), std::nullopt); // nothing stored: nothing kept
        EXPECT_FALSE(defaults.contains(aside));
        defaults.setArray(key, QJsonArray{"/a", 7});
        EXPECT_EQ(defaults.keepValueAside(key), aside);
        // Keeping the same value aside a second time reuses the existing aside key.
        EXPECT_EQ(defaults.keepValueAside(key), aside); // the same value is not kept twice
        defaults.setString(key, QStringLiteral("later damage"));
        // A different value takes the next numbered name, ".unreadable.2".
        EXPECT_EQ(defaults.keepValueAside(key), aside + QStringLiteral(".2"));
    }
    brimvale::UserDefaults reloaded(file);
    EXPECT_EQ(reloaded.arrayValue(aside), (QJsonArray{"/a", 7}));
    // Both aside values and the current value survive a reload.
    EXPECT_EQ(reloaded.stringValue(aside + QStringLiteral(".2")), QStringLiteral("later damage"));
    EXPECT_EQ(reloaded.stringValue(key), QStringLiteral("later damage"));
}

TEST_F(UserDefaults, SettingsThatAreNoPlainFileAreNeverReadOrWaitedOn)
{
    // A FIFO in the file's place would hold the first window back for good; a link to a device would be read
    // without end. Both are refused at once and left as they are.
    for (const bool fifo : {true, false}) {
        SCOPED_TRACE(fifo ? "a FIFO" : "a link to /dev/zero");
        QTemporaryDir scratch;
        ASSERT_TRUE(scratch.isValid());
        const std::filesystem::path file = scratch.path().toStdString() + "/defaults.json";
        if (fifo)
            ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
        else
            std::filesystem::create_symlink("/dev/zero", file);
        // Neither a FIFO nor a link to a device is opened for reading, so the constructor returns
        // at once instead of blocking or reading without end.
        brimvale::UserDefaults defaults(file);
        const auto notice = defaults.readProblemNotice();
        ASSERT_TRUE(notice);
        EXPECT_TRUE(notice->contains(QStringLiteral("(not a plain file)"))) << notice->toStdString();
        // The change still holds in memory, while the file keeps its type: FIFO or symlink.
        defaults.setBool(QStringLiteral("changed"), true);
        EXPECT_EQ(defaults.boolValue(QStringLiteral("changed")), true);
        EXPECT_EQ(std::filesystem::symlink_status(file).type(),
                  fifo ? std::filesystem::file_type::fifo : std::filesystem::file_type::symlink)
            << "left as it is";
    }
}
