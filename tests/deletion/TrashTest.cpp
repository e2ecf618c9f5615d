/*
 * Tests moving items into a Trash made of "files" and "info" folders through an opened parent
 * folder. They cover the home trash and per-volume trashes, the .trashinfo records, numbered names
 * for clashes and their length limit, and moves from many threads. They also cover undoing a move
 * a check rejects, file systems that refuse RENAME_NOREPLACE, and telling trash entries from other
 * paths. Some tests run the real trash-cli commands against the same folders, and tests needing
 * mounts or seccomp filters run in forked children that report failures as text. The helpers
 * trash, recordedPath and namesIn read back what a move left.
 */
#include "platform/Trash.h"

#include "MountNamespace.h"
#include "SyscallRefusals.h"
#include "base/BrimvaleError.h"
#include "deletion/FileDeleter.h"
#include "platform/ItemRemoval.h"
#include "support/ForkedChild.h"
#include "support/TempHome.h"

#include <QProcess>
#include <QRegularExpression>
#include <cstdlib>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <numeric>
#include <set>
#include <sys/mount.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using brimvale::openFolderWithoutLinks;
using brimvale::SystemError;
namespace fs = std::filesystem;
namespace test = brimvale::test;

namespace {

/// Trashes `item` through its opened parent, as the deleter does.
fs::path trash(const fs::path& item)
{
    std::error_code error;
    // An error opening the parent is thrown as SystemError, the same exception type moveToTrash
    // throws, so callers catch one type.
    auto parent = openFolderWithoutLinks(item.parent_path(), error);
    if (error)
        throw SystemError(error.value());
    return brimvale::Trash::moveToTrash(parent.fd(), item.parent_path(), item.filename().string())
        .trashedPath;
}

unsigned modeOf(const fs::path& path)
{
    struct stat info
    {};
    ::lstat(path.c_str(), &info);
    // Keeps the permission, set-id and sticky bits only: a private folder's st_mode of 040700
    // becomes 0700.
    return info.st_mode & 07777;
}

std::string uid()
{
    return std::to_string(::getuid());
}

/// Runs a command of the trash-cli package in `folder` with `input` on its standard input, in this
/// process's environment (the temporary home); returns what it printed.
std::string runTrashClient(const QString& program, const fs::path& folder, const QByteArray& input = {})
{
    QProcess process;
    auto environment = QProcessEnvironment::systemEnvironment();
    // PYTHONUTF8=1 makes the Python tools read and print paths as UTF-8 whatever the locale.
    environment.insert(QStringLiteral("PYTHONUTF8"), QStringLiteral("1"));
    process.setProcessEnvironment(environment);
    process.setWorkingDirectory(QString::fromStdString(folder.string()));
    process.start(program, {});
    // Waits up to 30 s to start and 60 s to finish. A program that cannot start adds a failure and
    // returns empty output instead of aborting the test.
    if (!process.waitForStarted(30'000)) {
        ADD_FAILURE() << program.toStdString() << " cannot be started (scripts/deps installs trash-cli)";
        return {};
    }
    // The answer is written before stdin is closed, so trash-restore reads its choice and then the
    // end of input.
    process.write(input);
    process.closeWriteChannel();
    process.waitForFinished(60'000);
    EXPECT_EQ(process.exitCode(), 0) << program.toStdString() << ": "
                                     << process.readAllStandardError().toStdString();
    return process.readAllStandardOutput().toStdString();
}

/// The names of the entries of `folder`.
std::set<std::string> namesIn(const fs::path& folder)
{
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.insert(entry.path().filename().string());
    return names;
}

/// The original path a ".trashinfo" records, decoded.
std::string recordedPath(const fs::path& info)
{
    const auto text = test::readFile(info);
    // Searching for "\nPath=" matches the key only at a line start, and +6 skips that prefix. The
    // value runs to the next newline and is percent-decoded byte for byte, so "/a%20b" gives "/a
    // b".
    const auto start = text.find("\nPath=") + 6;
    return QByteArray::fromPercentEncoding(
               QByteArray::fromStdString(text.substr(start, text.find('\n', start) - start)))
        .toStdString();
}

} // namespace

class Trash : public test::TempHomeTest
{
protected:
    fs::path homeTrash() const { return tempHome.dataHome() / "Trash"; }

    /// Puts into the home trash, as another program left them, what it holds of "log.txt" under `numbers`
    /// (1: the name itself): the items in "files" and their records in "info" as asked.
    void holdInTrash(const std::vector<std::uint64_t>& numbers, bool items, bool records) const
    {
        // Every record shares one text naming a path elsewhere; only the entries' names matter to
        // the tests that use this.
        const auto record = brimvale::Trash::trashInfo("/elsewhere/log.txt", QDateTime::currentDateTime());
        fs::create_directories(homeTrash() / "files");
        fs::create_directories(homeTrash() / "info");
        for (const auto number : numbers) {
            // trashName gives the name for each number, so the planted entries are exactly the
            // names the service would try.
            const auto name = brimvale::Trash::trashName("log.txt", number);
            if (items)
                test::writeFile(homeTrash() / "files" / name, "old");
            if (records)
                test::writeFile(homeTrash() / "info" / (name + ".trashinfo"), record.toStdString());
        }
    }
};

TEST_F(Trash, MovesAnItemIntoTheHomeTrashAndRecordsWhereItCameFrom)
{
    const std::string name("a b%c\xff.txt", 10); // a space, a percent sign and a byte that is not UTF-8
    const auto item = tempHome.scratch() / "folder" / name;
    test::writeFile(item, "contents");

    const auto trashed = trash(item);

    EXPECT_EQ(trashed, homeTrash() / "files" / name);
    EXPECT_FALSE(fs::exists(fs::symlink_status(item)));
    EXPECT_EQ(test::readFile(trashed), "contents");
    const auto info = test::readFile(homeTrash() / "info" / (name + ".trashinfo"));
    // Exactly three lines are expected: the header, then the path percent-encoded (space as %20,
    // "%" as %25, the non-UTF-8 byte as %FF), then a local date and time to the second with no
    // zone.
    const QRegularExpression expected(
        QStringLiteral(
            "^\\[Trash Info\\]\nPath=%1\nDeletionDate=\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\n$")
            .arg(QRegularExpression::escape(
                QString::fromStdString((tempHome.scratch() / "folder").string() + "/a%20b%25c%FF.txt"))));
    EXPECT_TRUE(expected.match(QString::fromStdString(info)).hasMatch()) << info;
    // The trash and both its folders must be accessible to the user alone, and the record readable
    // and writable by the user alone.
    for (const auto& folder : {homeTrash(), homeTrash() / "files", homeTrash() / "info"})
        EXPECT_EQ(modeOf(folder), 0700u) << folder;
    EXPECT_EQ(modeOf(homeTrash() / "info" / (name + ".trashinfo")), 0600u);
}

TEST_F(Trash, ANameInUseMovesOnToANumberedVariantAndLeavesNoStrayInfo)
{
    for (const char* folder : {"one", "two"})
        test::writeFile(tempHome.scratch() / folder / "report.pdf", folder);
    test::writeFile(tempHome.scratch() / "three" / "report.pdf", "three");
    // An entry in "files" without its .trashinfo (left by another program) must not be overwritten.
    test::writeFile(homeTrash() / "files" / "report.3.pdf", "stray");

    // The first item takes the bare name and the second report.2.pdf. The third finds report.3.pdf
    // taken in "files", though it has no record, and moves on to report.4.pdf.
    EXPECT_EQ(trash(tempHome.scratch() / "one" / "report.pdf"), homeTrash() / "files" / "report.pdf");
    EXPECT_EQ(trash(tempHome.scratch() / "two" / "report.pdf"), homeTrash() / "files" / "report.2.pdf");
    EXPECT_EQ(trash(tempHome.scratch() / "three" / "report.pdf"), homeTrash() / "files" / "report.4.pdf");

    EXPECT_EQ(test::readFile(homeTrash() / "files" / "report.3.pdf"), "stray");
    EXPECT_EQ(test::readFile(homeTrash() / "files" / "report.4.pdf"), "three");
    // No record is written for the number passed over, so a failed claim leaves nothing in "info".
    EXPECT_FALSE(fs::exists(homeTrash() / "info" / "report.3.pdf.trashinfo"));
    EXPECT_NE(test::readFile(homeTrash() / "info" / "report.4.pdf.trashinfo").find("/three/report.pdf"),
              std::string::npos);

    // Once the trash is emptied (its folders stay), the numbers start again from the name itself.
    for (const char* folder : {"files", "info"}) {
        // Only the entries go; the "files" and "info" folders themselves remain.
        for (const auto& entry : fs::directory_iterator(homeTrash() / folder))
            fs::remove(entry.path());
    }
    for (const char* folder : {"four", "five"})
        test::writeFile(tempHome.scratch() / folder / "report.pdf", folder);
    EXPECT_EQ(trash(tempHome.scratch() / "four" / "report.pdf"), homeTrash() / "files" / "report.pdf");
    EXPECT_EQ(trash(tempHome.scratch() / "five" / "report.pdf"), homeTrash() / "files" / "report.2.pdf");
}

TEST_F(Trash, OneMoreItemOfANameMovesWhateverTheTrashHoldsOfIt)
{
    // Ten thousand entries of one name used to be the end: every later item of that name failed, in every
    // later run. Whatever the trash holds, the item moves under a name free in both folders, beside what is
    // there, which stays as it was.
    std::vector<std::uint64_t> tenThousand(10'000);
    // Numbers 1 to 10,000, so the first free number is 10,001.
    std::iota(tenThousand.begin(), tenThousand.end(), 1);
    // Each number twice the last: a search that doubles its step finds none free before its largest step.
    std::vector<std::uint64_t> farApart{1};
    // 1, then 2, 4 and so on up to 2^33: 34 numbers, each double the one before.
    for (int power = 1; power <= 33; ++power)
        farApart.push_back(std::uint64_t(1) << power);
    const struct
    {
        const char* what;
        std::vector<std::uint64_t> numbers;
        bool items;
        bool records;
        std::string expected; ///< the name taken; empty: any numbered name past the numbers held
    } cases[] = {
        {"items with their records", tenThousand, true, true, "log.10001.txt"},
        {"items left without their records", tenThousand, true, false, "log.10001.txt"},
        {"records whose items are gone", tenThousand, false, true, "log.10001.txt"},
        {"numbers ever farther apart", farApart, true, true, ""},
    };
    // Each case starts from no trash at all, then plants items, records or both.
    for (const auto& test : cases) {
        SCOPED_TRACE(test.what);
        fs::remove_all(homeTrash());
        holdInTrash(test.numbers, test.items, test.records);
        const auto filesBefore = namesIn(homeTrash() / "files");
        const auto infoBefore = namesIn(homeTrash() / "info");
        const auto item = tempHome.scratch() / "project" / "log.txt";
        test::writeFile(item, "new");

        const auto trashed = trash(item);

        const auto name = trashed.filename().string();
        if (!test.expected.empty()) {
            EXPECT_EQ(name, test.expected);
        } else {
            const QRegularExpression numbered(QStringLiteral("^log\\.(\\d+)\\.txt$"));
            const auto match = numbered.match(QString::fromStdString(name));
            ASSERT_TRUE(match.hasMatch()) << name;
            // Only the number is checked for the far-apart case. It must lie past the largest
            // number held, 2^33, although smaller numbers such as 3 are free.
            EXPECT_GT(match.captured(1).toULongLong(), farApart.back()) << name;
        }
        EXPECT_EQ(trashed.parent_path(), homeTrash() / "files");
        EXPECT_EQ(test::readFile(trashed), "new");
        EXPECT_EQ(recordedPath(homeTrash() / "info" / (name + ".trashinfo")), item.string());
        auto filesAfter = namesIn(homeTrash() / "files");
        auto infoAfter = namesIn(homeTrash() / "info");
        // A name new to both folders, beside all that was there: nothing was replaced.
        EXPECT_EQ(filesAfter.erase(name), 1u);
        EXPECT_EQ(infoAfter.erase(name + ".trashinfo"), 1u);
        EXPECT_EQ(filesAfter, filesBefore) << "nothing else came or went";
        EXPECT_EQ(infoAfter, infoBefore);
        // The new name was in neither folder before, so nothing was replaced.
        EXPECT_FALSE(filesBefore.count(name) || infoBefore.count(name + ".trashinfo"));
    }
}

TEST_F(Trash, ItemsOfOneNameTrashedFromManyThreadsAtOnceAllMoveUnderNamesOfTheirOwn)
{
    // Threads that look for a free number together find the same one; one claims it, and every other
    // looks again past it, as another process moving items of the same name would make it.
    constexpr int threads = 8;
    constexpr int itemsEach = 150;
    // 1,200 separate folders each hold a log.txt whose content names its thread and index, so
    // every trashed file can be traced back.
    for (int thread = 0; thread < threads; ++thread) {
        for (int i = 0; i < itemsEach; ++i)
            test::writeFile(tempHome.scratch() / std::to_string(thread) / std::to_string(i) / "log.txt",
                            std::to_string(thread) + "/" + std::to_string(i));
    }
    std::vector<std::vector<fs::path>> trashed(threads);
    std::vector<std::string> failures(threads);
    {
        // Each jthread joins when the block ends, so all moves have finished before any result is
        // read.
        std::vector<std::jthread> running;
        for (int thread = 0; thread < threads; ++thread) {
            running.emplace_back([&, thread] {
                try {
                    for (int i = 0; i < itemsEach; ++i)
                        trashed[thread].push_back(trash(tempHome.scratch() / std::to_string(thread) /
                                                        std::to_string(i) / "log.txt"));
                } catch (const std::exception& failure) {
                    // An exception ends only that thread's loop. Its message fails the check
                    // below, and the short list fails the size assertion.
                    failures[thread] = failure.what();
                }
            });
        }
    }
    std::set<fs::path> names;
    for (int thread = 0; thread < threads; ++thread) {
        EXPECT_EQ(failures[thread], "");
        ASSERT_EQ(trashed[thread].size(), std::size_t(itemsEach));
        for (int i = 0; i < itemsEach; ++i) {
            const auto& path = trashed[thread][std::size_t(i)];
            EXPECT_EQ(test::readFile(path), std::to_string(thread) + "/" + std::to_string(i));
            EXPECT_EQ(recordedPath(homeTrash() / "info" / (path.filename().string() + ".trashinfo")),
                      (tempHome.scratch() / std::to_string(thread) / std::to_string(i) / "log.txt").string());
            names.insert(path);
        }
    }
    // 1,200 distinct trashed paths, with "files" and "info" holding exactly 1,200 entries each: no
    // two items shared a name and no claim left a stray record.
    EXPECT_EQ(names.size(), std::size_t(threads * itemsEach));
    EXPECT_EQ(namesIn(homeTrash() / "files").size(), names.size());
    EXPECT_EQ(namesIn(homeTrash() / "info").size(), names.size()) << "no record left without its item";
}

TEST_F(Trash, AFolderGoesWholeAndALinkGoesAsALink)
{
    const auto folder = tempHome.scratch() / "project";
    test::writeFile(folder / "src" / "main.cpp", "int main() {}");
    test::writeFile(tempHome.scratch() / "target.txt", "kept");
    fs::create_symlink(tempHome.scratch() / "target.txt", tempHome.scratch() / "link");

    // The folder's contents travel inside it to the trash.
    EXPECT_EQ(test::readFile(trash(folder) / "src" / "main.cpp"), "int main() {}");
    const auto trashedLink = trash(tempHome.scratch() / "link");
    // The link itself is moved, so its target stays in place with its content.
    EXPECT_TRUE(fs::is_symlink(trashedLink));
    EXPECT_EQ(test::readFile(tempHome.scratch() / "target.txt"), "kept");
}

TEST_F(Trash, AMissingItemFailsWithTheSystemsMessage)
{
    try {
        trash(tempHome.scratch() / "missing");
        // Reached only when no exception was thrown.
        FAIL() << "a missing item cannot be trashed";
    } catch (const SystemError& error) {
        EXPECT_EQ(error.errorNumber(), ENOENT);
        // The message is the system's description of ENOENT and nothing more.
        EXPECT_EQ(error.message(), SystemError::describe(ENOENT));
    }
}

TEST_F(Trash, NamesAreNumberedAndCutToFitAFileName)
{
    struct Case
    {
        std::string name;
        std::uint64_t number;
        std::string expected;
    };
    const std::string longStem(300, 'x');
    // 122 two-byte characters: 244 bytes; a cut at byte 245 would split the 123rd.
    std::string accented;
    for (int i = 0; i < 123; ++i)
        accented += "\xc3\xa9";
    // A name plus ".trashinfo" must fit in 255 bytes, so a trash name is at most 245. The 300-byte
    // stem with ".txt" keeps 241 x's (241 + 4 = 245), and with number 2 keeps 239 (239 + 6). The
    // number goes before the last extension, or at the end when there is none or the only dot
    // starts the name. The largest number keeps 220 x's: 220 + 21 + 4 = 245.
    const Case cases[] = {
        {"report.pdf", 1, "report.pdf"},
        {"report.pdf", 2, "report.2.pdf"},
        {"archive.tar.gz", 3, "archive.tar.3.gz"},
        {".bashrc", 2, ".bashrc.2"},
        {"Makefile", 12, "Makefile.12"},
        {longStem + ".txt", 1, std::string(241, 'x') + ".txt"},
        {longStem + ".txt", 2, std::string(239, 'x') + ".2.txt"},
        {accented, 1, accented.substr(0, 244)},
        // Latin-1 bytes 0x80-0xBF look like UTF-8 continuation bytes: a name that is not UTF-8 is cut by
        // bytes, never stepped back over them to nothing.
        {std::string(251, '\xB5') + ".txt", 1, std::string(241, '\xB5') + ".txt"},
        {std::string(255, '\xB5'), 1, std::string(245, '\xB5')},
        {std::string(255, '\xB5'), 2, std::string(243, '\xB5') + ".2"},
        // Numbers past ten thousand, and the largest, stay whole: the name gives way to them.
        {"log.txt", 10001, "log.10001.txt"},
        {"LICENSE", 10001, "LICENSE.10001"},
        {".env", 10001, ".env.10001"},
        {longStem + ".txt", 18446744073709551615u, std::string(220, 'x') + ".18446744073709551615.txt"},
        {accented, 10001, accented.substr(0, 238) + ".10001"},
        {std::string(255, '\xB5'), 10001, std::string(239, '\xB5') + ".10001"},
    };
    for (const auto& test : cases) {
        const auto name = brimvale::Trash::trashName(test.name, test.number);
        EXPECT_EQ(name, test.expected) << test.name << " #" << test.number;
        // Each result leaves room for the record's suffix within 255 bytes.
        EXPECT_LE(name.size() + std::string(".trashinfo").size(), 255u);
    }
}

TEST_F(Trash, ALongNameThatIsNotUtf8IsTrashedAndCanBeRestored)
{
    const std::string name = std::string(251, '\xB5') + ".txt"; // 255 bytes of Latin-1 "µ"
    const auto item = tempHome.scratch() / "latin1" / name;
    test::writeFile(item, "micro");

    const auto trashed = trash(item);

    // Cut to 241 bytes plus ".txt", so the trash name differs from the original and only the
    // record keeps the full name.
    EXPECT_EQ(trashed, homeTrash() / "files" / (std::string(241, '\xB5') + ".txt"));
    EXPECT_EQ(test::readFile(trashed), "micro");
    // Put back as a restoring file manager does: to the recorded path, byte for byte.
    const auto info = test::readFile(homeTrash() / "info" / (trashed.filename().string() + ".trashinfo"));
    const auto start = info.find("\nPath=") + 6;
    const auto recorded = QByteArray::fromPercentEncoding(
        QByteArray::fromStdString(info.substr(start, info.find('\n', start) - start)));
    EXPECT_EQ(recorded.toStdString(), item.string());
    // Renaming to the decoded Path recreates the original 255-byte name, showing the record lost
    // none of it.
    fs::rename(trashed, recorded.toStdString());
    EXPECT_EQ(test::readFile(item), "micro");
}

TEST_F(Trash, AnotherFileSystemUsesItsOwnTrashAndNeverCopies)
{
    const auto volume = tempHome.scratch() / "volume";
    // `volume` is a tmpfs in a private namespace, so it lies on another file system than the home.
    const auto outcome = test::inPrivateMountNamespace({volume}, [&] {
        std::string failures;
        auto expect = [&](bool condition, const std::string& what) {
            test::expectIn(failures, condition, what);
        };

        // No .Trash on the volume: the private "$topdir/.Trash-$uid" is made, 0700, and records a relative
        // path.
        test::writeFile(volume / "dir" / "a.txt", "a");
        const auto a = trash(volume / "dir" / "a.txt");
        // The private trash is named after the caller's uid and sits at the volume's top.
        expect(a == volume / (".Trash-" + uid()) / "files" / "a.txt", "private trash: " + a.string());
        expect(modeOf(volume / (".Trash-" + uid())) == 0700, "private trash is 0700");
        const auto info = test::readFile(volume / (".Trash-" + uid()) / "info" / "a.txt.trashinfo");
        // The record's Path is relative to the volume's top, not absolute.
        expect(info.find("\nPath=dir/a.txt\n") != std::string::npos, "relative Path: " + info);
        expect(!fs::exists(homeTrash()), "the home trash is not touched");

        // A .Trash without the sticky bit, or one that is a link, is not used.
        fs::create_directory(volume / ".Trash");
        // A .Trash writable by all but lacking the sticky bit is passed over for .Trash-<uid>.
        fs::permissions(volume / ".Trash", fs::perms::all);
        test::writeFile(volume / "b.txt", "b");
        expect(trash(volume / "b.txt").parent_path() == volume / (".Trash-" + uid()) / "files", "non-sticky");
        fs::remove(volume / ".Trash");
        // A .Trash that is a link to the scratch folder is also passed over, and nothing, such as
        // a scratch/<uid> folder, is created through it.
        fs::create_symlink(tempHome.scratch(), volume / ".Trash");
        test::writeFile(volume / "c.txt", "c");
        expect(trash(volume / "c.txt").parent_path() == volume / (".Trash-" + uid()) / "files",
               "linked .Trash");
        expect(!fs::exists(tempHome.scratch() / uid()), "nothing made through the link");

        // An administrator's sticky .Trash holds a folder per user.
        fs::remove(volume / ".Trash");
        // Once the world-writable .Trash is sticky, the item goes to .Trash/<uid>/files inside it.
        fs::create_directory(volume / ".Trash");
        fs::permissions(volume / ".Trash", fs::perms::all | fs::perms::sticky_bit);
        test::writeFile(volume / "d.txt", "d");
        const auto d = trash(volume / "d.txt");
        expect(d == volume / ".Trash" / uid() / "files" / "d.txt", "shared trash: " + d.string());

        // A read-only volume: the item stays, with the system's message, and nothing is copied home.
        test::writeFile(volume / "e.txt", "e");
        // Remounting the tmpfs read-only makes the move fail with EROFS. The test expects no
        // fallback copy to the home trash.
        if (::mount(nullptr, volume.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) != 0)
            return failures + "cannot remount read-only\n";
        try {
            trash(volume / "e.txt");
            expect(false, "a read-only volume cannot take the item");
        } catch (const SystemError& error) {
            expect(error.errorNumber() == EROFS, "EROFS expected: " + error.message().toStdString());
        }
        expect(test::readFile(volume / "e.txt") == "e", "the item stays");
        expect(!fs::exists(homeTrash() / "files" / "e.txt"), "no copy in the home trash");
        return failures;
    });
    if (outcome.skipped)
        GTEST_SKIP() << outcome.failures;
    EXPECT_EQ(outcome.failures, "");
}

TEST_F(Trash, ARealClientListsWhatTheServiceTrashedAndPutsItBack)
{
    // trash-cli reads the same Trash: it lists every item the deletion service trashed with its original path
    // and deletion date, and restores a UTF-8 name byte for byte.
    const auto letters = tempHome.home() / "Documents" / "letters";
    const auto file = letters / "R\xc3\xa9sum\xc3\xa9 \xe2\x80\x94 \xc3\xa9t\xc3\xa9 \xe2\x9c\x93.txt";
    const auto folder = tempHome.home() / "Documents" / "a folder, with spaces & 100%";
    const std::string contents = "contents \xe2\x9c\x93\n";
    test::writeFile(file, contents);
    test::writeFile(folder / "inner.txt", "inner");
    // Built with a callback that reports no running applications.
    brimvale::FileDeleter deleter(nullptr, [] { return std::vector<brimvale::RunningApplication>(); });
    const auto result = deleter.deleteItems({file, folder}, false, {tempHome.home()}, {},
                                            QStringLiteral("Disk analysis"), false);
    ASSERT_EQ(result.successfulDeletions.size(), 2u);

    const auto listing = runTrashClient(QStringLiteral("trash-list"), tempHome.home());
    // Deletion dates are written to the second, so the window's start is moved back 999 ms to
    // accept a date truncated below startedAt.
    const auto started = result.operation.startedAt.toLocalTime().addMSecs(-999);
    const auto finished = result.operation.finishedAt.toLocalTime();
    for (const auto& item : result.operation.items) {
        ASSERT_TRUE(item.trashPath.has_value());
        const auto info =
            test::readFile(homeTrash() / "info" / (item.trashPath->filename().string() + ".trashinfo"));
        const auto start = info.find("DeletionDate=") + 13;
        const auto date = QString::fromStdString(info.substr(start, info.find('\n', start) - start));
        const auto when = QDateTime::fromString(date, QStringLiteral("yyyy-MM-ddTHH:mm:ss"));
        EXPECT_TRUE(when >= started && when <= finished) << date.toStdString();
        // trash-list prints the date with a space in place of the T, then the original path; each
        // item's line must appear.
        const auto line = QString(date).replace(QLatin1Char('T'), QLatin1Char(' ')).toStdString() + " " +
                          item.originalPath.string() + "\n";
        EXPECT_NE(listing.find(line), std::string::npos) << "missing: " << line << "in:\n" << listing;
    }

    // trash-restore offers the items that came from its working folder and asks which to put back.
    runTrashClient(QStringLiteral("trash-restore"), letters, "0\n");
    EXPECT_EQ(test::readFile(file), contents);
    for (const auto& item : result.operation.items) {
        if (item.originalPath == file)
            EXPECT_FALSE(fs::exists(fs::symlink_status(*item.trashPath))) << "restored, not copied";
        else
            EXPECT_EQ(test::readFile(*item.trashPath / "inner.txt"), "inner") << "the other item stays";
    }
}

TEST_F(Trash, TwentyThousandItemsOfOneNameAllMoveInOneRun)
{
    // The copies a duplicate search finds, one in each folder: every one goes to the Trash in one run of the
    // service, each under a name of its own with its own record. The home is a tmpfs of its own, which
    // spares the disk the 100,000 entries made and removed.
    const auto outcome = test::inPrivateMountNamespace({tempHome.home()}, [&] {
        // Each of the 20,000 items sits in a numbered folder of its own, so all share the name
        // log.txt and each holds its folder's number.
        constexpr std::size_t count = 20'000;
        std::vector<fs::path> items;
        for (std::size_t i = 0; i < count; ++i) {
            items.push_back(tempHome.home() / "copies" / std::to_string(i) / "log.txt");
            test::writeFile(items.back(), std::to_string(i));
        }
        brimvale::FileDeleter deleter(nullptr, [] { return std::vector<brimvale::RunningApplication>(); });
        const auto result = deleter.deleteItems(items, false, {tempHome.home()}, {},
                                                QStringLiteral("Duplicate cleanup"), false);

        std::string failures;
        test::expectIn(failures, result.successfulDeletions.size() == count,
                       std::to_string(result.failedDeletions.size()) + " failed, the first: " +
                           (result.failedDeletions.empty() ? std::string()
                                                           : result.failedDeletions[0].error.toStdString()));
        std::set<fs::path> trashed;
        for (const auto& item : result.operation.items) {
            const auto& moved = item.trashPath;
            // Each trash file must hold its original folder's name, and its record must give its
            // original path; the first mismatch ends the body.
            if (!moved || test::readFile(*moved) != item.originalPath.parent_path().filename().string() ||
                recordedPath(homeTrash() / "info" / (moved->filename().string() + ".trashinfo")) !=
                    item.originalPath.string())
                return failures + item.originalPath.string() + " is not in the Trash with its record\n";
            trashed.insert(*moved);
        }
        // 20,000 distinct trash paths and 20,000 records.
        test::expectIn(failures, trashed.size() == count, "each under a name of its own");
        test::expectIn(failures, namesIn(homeTrash() / "info").size() == count, "one record each");
        return failures;
    });
    if (outcome.skipped)
        GTEST_SKIP() << outcome.failures;
    EXPECT_EQ(outcome.failures, "");
}

TEST_F(Trash, ARealClientListsAndRestoresAnItemMovedAfterTenThousandOfItsName)
{
    std::vector<std::uint64_t> numbers(10'000);
    std::iota(numbers.begin(), numbers.end(), 1);
    // 10,000 log.txt items with records fill numbers 1 to 10,000, so the new item takes
    // log.10001.txt.
    holdInTrash(numbers, true, true);
    const auto project = tempHome.home() / "project";
    test::writeFile(project / "log.txt", "the latest");
    brimvale::FileDeleter deleter(nullptr, [] { return std::vector<brimvale::RunningApplication>(); });
    const auto result = deleter.deleteItems({project / "log.txt"}, false, {tempHome.home()}, {},
                                            QStringLiteral("Disk analysis"), false);
    ASSERT_EQ(result.successfulDeletions.size(), 1u);
    ASSERT_EQ(result.operation.items[0].trashPath, homeTrash() / "files" / "log.10001.txt");

    const auto listing = runTrashClient(QStringLiteral("trash-list"), tempHome.home());
    // trash-list must read the record of a name numbered past ten thousand.
    EXPECT_NE(listing.find(" " + (project / "log.txt").string() + "\n"), std::string::npos)
        << listing.substr(0, 500);
    // The 10,000 planted records name /elsewhere, so trash-restore run from `project` offers the
    // one new item.
    runTrashClient(QStringLiteral("trash-restore"), project, "0\n");
    EXPECT_EQ(test::readFile(project / "log.txt"), "the latest");
    EXPECT_FALSE(fs::exists(homeTrash() / "files" / "log.10001.txt"));
    EXPECT_FALSE(fs::exists(homeTrash() / "info" / "log.10001.txt.trashinfo"));
    // Only the restored item left; the 10,000 planted items stay.
    EXPECT_EQ(namesIn(homeTrash() / "files").size(), numbers.size()) << "the others stay";
}

TEST_F(Trash, AMoveThatTookSomethingElseIsUndoneWithItsRecord)
{
    // The check after the move says the item is not the one meant: it goes back, its .trashinfo goes, and
    // when its name was taken again meanwhile it waits beside it under a recovery name.
    using Place = brimvale::UndoneMove::Place;
    for (const bool retaken : {false, true}) {
        SCOPED_TRACE(retaken ? "name taken again" : "name free");
        const auto folder = tempHome.scratch() / "folder";
        fs::remove_all(folder);
        test::writeFile(folder / "report.pdf", "report");
        std::error_code error;
        const auto parent = openFolderWithoutLinks(folder, error);
        ASSERT_FALSE(error);
        fs::path seenInTrash;
        // The last argument is called after the move with a stat of what was moved. Answering
        // false makes moveToTrash undo the move.
        const auto move = brimvale::Trash::moveToTrash(
            parent.fd(), folder, "report.pdf", [&](const brimvale::FileStat& moved) {
                EXPECT_TRUE(moved.isRegularFile);
                // The record already exists when the check runs, so undoing the move must remove
                // it as well.
                EXPECT_TRUE(fs::exists(homeTrash() / "info" / "report.pdf.trashinfo"))
                    << "the record is written first";
                if (retaken)
                    test::writeFile(folder / "report.pdf", "new");
                return false;
            });
        ASSERT_TRUE(move.undone.has_value());
        EXPECT_TRUE(move.trashedPath.empty());
        // With the name retaken, the item waits under a recovery name; otherwise it returns under
        // report.pdf.
        EXPECT_EQ(move.undone->place, retaken ? Place::recoveryName : Place::ownName);
        EXPECT_EQ(test::readFile(folder / move.undone->name), "report");
        // Both trash folders are empty after the undo: neither item nor record stayed.
        EXPECT_TRUE(fs::is_empty(homeTrash() / "files"));
        EXPECT_TRUE(fs::is_empty(homeTrash() / "info"));
        if (retaken) {
            EXPECT_EQ(test::readFile(folder / "report.pdf"), "new");
        }
    }
    // A check that agrees lets the move stand.
    const auto folder = tempHome.scratch() / "folder";
    std::error_code error;
    const auto parent = openFolderWithoutLinks(folder, error);
    const auto move = brimvale::Trash::moveToTrash(parent.fd(), folder, "report.pdf",
                                                   [](const brimvale::FileStat&) { return true; });
    EXPECT_FALSE(move.undone.has_value());
    EXPECT_EQ(move.trashedPath, homeTrash() / "files" / "report.pdf");
    EXPECT_TRUE(fs::exists(homeTrash() / "info" / "report.pdf.trashinfo"));
}

TEST_F(Trash, WhereTheFileSystemRefusesTheNoReplaceRenameTheNameIsCheckedFreeAndTheMoveChecked)
{
    // NFS, CIFS and many FUSE file systems refuse every renameat2 flag (as the filter makes this process's
    // file systems do): the move is a plain rename once the claimed name is seen free in "files", and what
    // it took is checked by identity as before.
    const auto folder = tempHome.scratch() / "folder";
    test::writeFile(folder / "report.pdf", "report");
    test::writeFile(folder / "photos" / "a.jpg", "jpeg");
    test::writeFile(folder / "swapped.txt", "judged");
    // A name in "files" that no ".trashinfo" claims (left there by hand): never replaced.
    test::writeFile(homeTrash() / "files" / "report.pdf", "older");
    const auto report = test::runForkedChild([&](int output) {
        if (!test::refuseNoReplaceRenames()) {
            test::writeAll(output, "skip");
            ::_exit(0);
        }
        std::string failures;
        // Proves the filter is in force before anything else is trusted.
        test::expectIn(failures,
                       ::renameat2(AT_FDCWD, (folder / "swapped.txt").c_str(), AT_FDCWD,
                                   (folder / "x").c_str(), RENAME_NOREPLACE) != 0 &&
                           errno == EINVAL,
                       "the no-replace rename is refused");
        try {
            // report.pdf in "files" has no record, yet it is not replaced, so the move goes to
            // report.2.pdf.
            test::expectIn(failures, trash(folder / "report.pdf") == homeTrash() / "files" / "report.2.pdf",
                           "a name in use moves on to a numbered variant");
            test::expectIn(failures, test::readFile(homeTrash() / "files" / "report.pdf") == "older",
                           "what held the name is untouched");
            test::expectIn(failures, test::readFile(homeTrash() / "files" / "report.2.pdf") == "report",
                           "the item is in the Trash");
            test::expectIn(failures, fs::exists(homeTrash() / "info" / "report.2.pdf.trashinfo"),
                           "with its record");
            test::expectIn(failures, trash(folder / "photos") == homeTrash() / "files" / "photos",
                           "a folder goes whole");
            test::expectIn(failures, test::readFile(homeTrash() / "files" / "photos" / "a.jpg") == "jpeg",
                           "with what it holds");

            // What the move took is not the item judged: it goes back, its record with it.
            std::error_code error;
            const auto parent = openFolderWithoutLinks(folder, error);
            // The check rejects the move, so it is undone and its record removed, here without the
            // no-replace rename.
            const auto move = brimvale::Trash::moveToTrash(parent.fd(), folder, "swapped.txt",
                                                           [](const brimvale::FileStat&) { return false; });
            test::expectIn(failures,
                           move.undone && move.undone->place == brimvale::UndoneMove::Place::ownName &&
                               move.trashedPath.empty(),
                           "the move is undone");
            test::expectIn(failures, test::readFile(folder / "swapped.txt") == "judged", "back in place");
            test::expectIn(failures, !fs::exists(homeTrash() / "info" / "swapped.txt.trashinfo"),
                           "and its record is gone");
        } catch (const std::exception& failure) {
            failures += std::string("failed: ") + failure.what() + "\n";
        }
        test::writeAll(output, failures);
        ::_exit(0);
    });
    ASSERT_TRUE(report.forked);
    ASSERT_TRUE(WIFEXITED(report.status) && WEXITSTATUS(report.status) == 0) << report.output;
    if (report.output == "skip")
        GTEST_SKIP() << "the kernel refuses a seccomp filter here";
    EXPECT_EQ(report.output, "");
}

TEST_F(Trash, TheDeletionServiceTrashesItemsOfAFuseFolderThatRefusesTheNoReplaceRename)
{
    // bindfs (FUSE) refuses renameat2's flags: every item used to fail there.
    if (::access("/usr/bin/bindfs", X_OK) != 0)
        GTEST_SKIP() << "bindfs is not installed (scripts/deps installs it)";
    const auto source = tempHome.scratch() / "source";
    const auto mounted = tempHome.scratch() / "mounted";
    test::writeFile(source / "notes.txt", "notes");
    test::writeFile(source / "build" / "out.o", "object");
    fs::create_directories(mounted);
    const auto outcome = test::inPrivateMountNamespace({}, [&] {
        const std::string command = "/usr/bin/bindfs --no-allow-other '" + source.string() + "' '" +
                                    mounted.string() + "' >/dev/null 2>&1";
        // A mount that fails returns a line starting with "skip: ", which the parent turns into a
        // skip rather than a failure.
        if (std::system(command.c_str()) != 0)
            return std::string("skip: FUSE cannot mount here\n");
        std::string failures;
        test::expectIn(failures,
                       ::renameat2(AT_FDCWD, (mounted / "notes.txt").c_str(), AT_FDCWD,
                                   (mounted / "x").c_str(), RENAME_NOREPLACE) != 0 &&
                           errno == EINVAL,
                       "bindfs refuses the no-replace rename");
        brimvale::FileDeleter deleter(nullptr, [] { return std::vector<brimvale::RunningApplication>(); });
        const auto result = deleter.deleteItems({mounted / "notes.txt", mounted / "build"}, false, {mounted},
                                                {}, QStringLiteral("Disk analysis"), false);
        test::expectIn(failures, result.failedDeletions.empty(),
                       "no item fails: " + (result.failedDeletions.empty()
                                                ? std::string()
                                                : result.failedDeletions[0].error.toStdString()));
        // The mount is another file system, so items go to .Trash-<uid> at its top.
        const auto trashFiles = mounted / (".Trash-" + uid()) / "files";
        test::expectIn(failures, test::readFile(trashFiles / "notes.txt") == "notes",
                       "the file is in the volume's own Trash");
        test::expectIn(failures, test::readFile(trashFiles / "build" / "out.o") == "object",
                       "the folder too, whole");
        test::expectIn(failures, !fs::exists(mounted / "notes.txt") && !fs::exists(mounted / "build"),
                       "nothing is left in place");
        test::expectIn(failures,
                       result.operation.items.size() == 2 && result.operation.items[0].trashPath &&
                           result.operation.items[0].trashPath->parent_path() == trashFiles,
                       "the record says where each item went");
        ::umount2(mounted.c_str(), MNT_DETACH);
        return failures;
    });
    // rfind with position 0 tests for the "skip: " prefix only.
    if (outcome.skipped || outcome.failures.rfind("skip: ", 0) == 0)
        GTEST_SKIP() << outcome.failures;
    EXPECT_EQ(outcome.failures, "");
}

TEST_F(Trash, PlacesOfItemsTellAnItemOfATrashFromAPartOfOneAndFromALookalike)
{
    const auto volume = tempHome.scratch() / "volume";
    const auto outcome = test::inPrivateMountNamespace({volume}, [&] {
        std::string failures;
        // The per-user trash at the volume's top.
        const auto trash = volume / (".Trash-" + std::to_string(::getuid()));
        const auto days = trash / "files" / "days";
        for (int day = 0; day < 30; ++day)
            test::writeFile(days / std::to_string(day) / "log.txt", "x");
        test::writeFile(trash / "files" / "old.txt", "x");
        test::writeFile(homeTrash() / "files" / "album" / "photo.jpg", "x");
        test::writeFile(volume / "backup" / ".Trash-0" / "files" / "copy.txt", "x"); // no mount's top
        test::writeFile(volume / "plain.txt", "x");
        // A link into the trash's "files" folder, so old.txt reached through it still counts as an
        // entry.
        fs::create_directory_symlink(trash / "files", volume / "linked");
        using Place = brimvale::Trash::Place;
        std::vector<fs::path> items = {trash / "files" / "old.txt",
                                       days / "0" / "log.txt",
                                       homeTrash() / "files" / "album",
                                       homeTrash() / "files" / "album" / "photo.jpg",
                                       volume / "backup" / ".Trash-0" / "files" / "copy.txt",
                                       volume / "plain.txt",
                                       volume / "linked" / "old.txt",
                                       "relative/item"};
        // Direct children of a trash's "files" folder are entries, and anything deeper lies within
        // an entry. Anything outside a trash is outside, as are a lookalike below the volume's top
        // and a relative path.
        std::vector<Place> expected = {Place::entry,   Place::withinEntry, Place::entry, Place::withinEntry,
                                       Place::outside, Place::outside,     Place::entry, Place::outside};
        // Every day's folder after the first is answered by the folders known above it.
        for (int day = 1; day < 30; ++day) {
            items.push_back(days / std::to_string(day) / "log.txt");
            expected.push_back(Place::withinEntry);
        }
        test::expectIn(failures, brimvale::Trash::placesOf(items) == expected, "the places of the items");
        // A stop requested before the call makes every item come out as outside.
        std::stop_source stopped;
        stopped.request_stop();
        test::expectIn(failures,
                       brimvale::Trash::placesOf(items, stopped.get_token()) ==
                           std::vector<Place>(items.size(), Place::outside),
                       "a look stopped before it began finds nothing");
        return failures;
    });
    if (outcome.skipped)
        GTEST_SKIP() << outcome.failures;
    EXPECT_EQ(outcome.failures, "");
}

TEST_F(Trash, AFilesFolderInASharedTrashWithoutTheStickyBitIsAnOrdinaryFolder)
{
    // No trash client uses a ".Trash" at a mount's top that is not sticky, nor does the service: what lies
    // in "<uid>/files" there is the user's own, to delete or move as anything else, never a trash's record.
    const auto volume = tempHome.scratch() / "volume";
    const auto outcome = test::inPrivateMountNamespace({volume}, [&] {
        std::string failures;
        const auto shared = volume / ".Trash";
        const auto own = shared / std::to_string(::getuid());
        test::writeFile(own / "files" / "notes.txt", "x");
        test::writeFile(own / "info" / "notes.txt.trashinfo", "x");
        using Place = brimvale::Trash::Place;
        // The same folders are checked with the shared .Trash first without and then with the
        // sticky bit.
        for (const bool sticky : {false, true}) {
            ::chmod(shared.c_str(), sticky ? 01777 : 0777);
            const std::string what = sticky ? " (sticky)" : " (not sticky)";
            std::error_code error;
            // isVolumeTrash is asked about "files" and "info" inside the user's folder under
            // .Trash.
            const auto folder = brimvale::DirectoryHandle::open(own, error);
            test::expectIn(failures, !error, "the folder opens");
            for (const char* name : {"files", "info"})
                test::expectIn(failures, brimvale::Trash::isVolumeTrash(folder.fd(), name) == sticky,
                               std::string(name) + " is a trash's own folder only in a sticky .Trash" + what);
            // The item counts as a trash entry only when the shared .Trash is sticky.
            test::expectIn(failures,
                           brimvale::Trash::placesOf({own / "files" / "notes.txt"}) ==
                               std::vector{sticky ? Place::entry : Place::outside},
                           "the item lies in a trash only in a sticky .Trash" + what);
        }
        return failures;
    });
    if (outcome.skipped)
        GTEST_SKIP() << outcome.failures;
    EXPECT_EQ(outcome.failures, "");
}
