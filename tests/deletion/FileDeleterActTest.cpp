/*
 * Tests how the file deleter behaves at the moment it removes an item, using the deleter, run
 * helper and temporary home from the FileDeleter fixture. The race tests swap an item's name with
 * a neighbour's, either from a second thread at a random time or from the deleter's before-act
 * hook. They require that a try either removes the very file that was checked, or fails with both
 * files left in the folder and nothing in the Trash. Other tests check that relative paths, paths
 * not in normal form and a volume's own trash folders are refused as unsafe. One test checks how
 * often the list of running applications is read during a run.
 */
#include "FileDeleterFixture.h"
#include "MountNamespace.h"
#include "base/FileHash.h"
#include "deletion/FileDeleter.h"
#include "platform/FileStat.h"

#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <map>
#include <random>
#include <sys/mount.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;
namespace test = brimvale::test;
using Kind = brimvale::FileDeleter::FailedDeletion::Kind;
using Paths = std::vector<fs::path>;
using test::changedText;
using test::contentsOf;
using test::isPresent;
using test::unsafeText;

namespace {

// Gets the hex SHA-256 of a string by writing it to a scratch probe file; the digest is what a
// duplicate verification pairs with its keeper.
std::string sha256Of(const fs::path& scratch, const std::string& content)
{
    test::writeFile(scratch / "probe", content);
    return brimvale::sha256HexOfFile(scratch / "probe");
}

// renameat2 with RENAME_EXCHANGE swaps the two names in one atomic step, so neither name is ever
// missing; it returns false when the call fails.
bool exchange(const fs::path& a, const fs::path& b)
{
    return ::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0;
}

} // namespace

TEST_F(FileDeleter, AFileSwappedInAtTheMomentOfTheActIsNeverTaken)
{
    // A verified copy and an unrelated file of the same folder; a second thread exchanges their names once,
    // at a random moment of each run, so that over the tries the exchange falls on every step of it, the
    // act included. Whatever the timing, a try removed the checked copy and nothing else, or failed with
    // both files in the folder under their two names and nothing in the Trash.
    const auto folder = documents() / "swap";
    const auto copy = folder / "copy.bin";
    const auto other = folder / "other.txt";
    const std::string checked = "the checked copy";
    test::writeFile(documents() / "keeper.bin", checked);
    // Pairs the copy with keeper.bin and the digest of its content, making the copy a verified
    // duplicate.
    const Deleter::DuplicateVerifications verifications{
        {copy, {documents() / "keeper.bin", sha256Of(tempHome.scratch(), checked)}}};
    // A separate deleter made with nullptr, used for all of these tries instead of the fixture's
    // own.
    Deleter unrecorded(nullptr);
    // A fixed seed makes the sequence of delays repeat on every run of the test.
    std::mt19937 random(39);
    constexpr int tries = 300;

    for (const bool permanent : {false, true}) {
        SCOPED_TRACE(permanent ? "permanent" : "to the Trash");
        int removed = 0;
        int swapsDuringRuns = 0;
        // Starts at one millisecond; after each try it becomes the measured length of that try, so
        // later delays spread over a realistic run.
        auto runLength = std::chrono::microseconds(1000);
        for (int attempt = 0; attempt < tries; ++attempt) {
            fs::remove_all(folder);
            test::writeFile(copy, checked);
            test::writeFile(other, "unrelated");
            // Uniform from 0 to the last run length in microseconds; the lower bound of 1 on the
            // top keeps a range even when the measured run was shorter than a microsecond.
            const auto delay = std::chrono::microseconds(
                std::uniform_int_distribution<long>(0, std::max<long>(1, runLength.count()))(random));
            std::atomic<bool> swapped{false};
            const auto started = std::chrono::steady_clock::now();
            std::thread swapper([&] {
                std::this_thread::sleep_until(started + delay);
                // Records whether the exchange succeeded; it may fall after deleteItems has
                // already returned, and such tries do not count toward swapsDuringRuns.
                swapped = exchange(copy, other);
            });
            const auto result = unrecorded.deleteItems({copy}, permanent, {home()}, verifications,
                                                       QStringLiteral("Duplicate cleanup"), false);
            runLength = std::chrono::duration_cast<std::chrono::microseconds>(
                std::chrono::steady_clock::now() - started);
            swapper.join();
            swapsDuringRuns += swapped ? 1 : 0;

            const auto contents = contentsOf(folder);
            // Success means only the unrelated text is left, under either name, and for the Trash
            // the trashed file holds the checked content.
            if (!result.successfulDeletions.empty()) {
                ++removed;
                ASSERT_EQ(contents.size(), 1u) << "try " << attempt;
                EXPECT_EQ(contents.begin()->second, "unrelated") << "try " << attempt;
                if (!permanent) {
                    EXPECT_EQ(test::readFile(*result.operation.items[0].trashPath), checked)
                        << "try " << attempt;
                }
            } else {
                // Failure means both names exist and both contents remain, possibly swapped
                // between the names.
                ASSERT_EQ(result.failedDeletions.size(), 1u);
                const auto kind = result.failedDeletions[0].kind;
                EXPECT_TRUE(kind == Kind::changedDuplicate || kind == Kind::unsafePath) << "try " << attempt;
                ASSERT_EQ(contents.size(), 2u) << "try " << attempt << ": " << contents.begin()->first;
                EXPECT_TRUE(contents.count("copy.bin") && contents.count("other.txt")) << "try " << attempt;
                std::multiset<std::string> found;
                for (const auto& [name, content] : contents)
                    found.insert(content);
                EXPECT_EQ(found, (std::multiset<std::string>{checked, "unrelated"})) << "try " << attempt;
            }
        }
        // Over 300 tries in each mode, at least one removal and at least one exchange inside a run
        // must occur, or the test proved nothing.
        EXPECT_GT(removed, 0) << "some tries must get through";
        EXPECT_GT(swapsDuringRuns, 0) << "some exchanges must fall inside a run";
    }
    // The unrelated file never reached the Trash, however its name was swapped.
    if (isPresent(trashFiles())) {
        for (const auto& entry : fs::directory_iterator(trashFiles()))
            EXPECT_EQ(test::readFile(entry.path()), checked) << entry.path();
    }
}

TEST_F(FileDeleter, AnItemSwappedJustBeforeTheActIsPutBackAndTheItemFails)
{
    // The exchange happens at the worst moment, after the last check: the act takes the other file, sees it
    // is not the item it judged, and puts it back where it was found.
    const std::string checked = "checked";
    test::writeFile(documents() / "keeper.bin", checked);
    const auto sha = sha256Of(tempHome.scratch(), checked);
    struct Case
    {
        bool permanent;
        bool verified;
        QString error;
    };
    // Unverified items fail as unsafe and verified ones as changed duplicates, both for permanent
    // removal and for the Trash.
    const Case cases[] = {{false, false, unsafeText},
                          {true, false, unsafeText},
                          {false, true, changedText},
                          {true, true, changedText}};
    for (const auto& test : cases) {
        SCOPED_TRACE(std::string(test.permanent ? "permanent" : "Trash") +
                     (test.verified ? ", verified" : ""));
        const auto folder = documents() / "swap";
        fs::remove_all(folder);
        test::writeFile(folder / "copy.bin", checked);
        test::writeFile(folder / "other.txt", "unrelated");
        // The hook runs just before the act on an item, receiving an int that is ignored here and
        // the item's name; swapping at this point puts a different file under the checked name.
        deleter.setBeforeActForTesting([&](int, const std::string&) {
            ASSERT_TRUE(exchange(folder / "copy.bin", folder / "other.txt"));
        });
        Deleter::DuplicateVerifications verifications;
        if (test.verified)
            verifications[folder / "copy.bin"] = {documents() / "keeper.bin", sha};

        const auto result = run({folder / "copy.bin"}, test.permanent, verifications);

        ASSERT_EQ(result.failedDeletions.size(), 1u);
        EXPECT_EQ(result.failedDeletions[0].error, test.error);
        // The exchange left copy.bin holding the unrelated text and other.txt the checked text;
        // the failed act must leave exactly that.
        EXPECT_EQ(contentsOf(folder),
                  (std::map<std::string, std::string>{{"copy.bin", "unrelated"}, {"other.txt", checked}}))
            << "both where the exchange left them, nothing else beside them";
        EXPECT_FALSE(result.operation.items[0].trashPath.has_value());
        EXPECT_TRUE(!isPresent(trashFiles()) || fs::is_empty(trashFiles()));
        // Neither the Trash files folder nor its info folder may hold anything, so no trace of a
        // put-back item remains.
        EXPECT_TRUE(!isPresent(tempHome.dataHome() / "Trash/info") ||
                    fs::is_empty(tempHome.dataHome() / "Trash/info"));
    }
    // Without an exchange the same run goes through, and the hook saw the item's own name.
    std::string seen;
    deleter.setBeforeActForTesting([&](int, const std::string& name) { seen = name; });
    // After the last case other.txt holds the checked text; with a hook that only records the
    // name, it is removed permanently.
    const auto result = run({documents() / "swap" / "other.txt"}, true);
    EXPECT_EQ(result.successfulDeletions.size(), 1u);
    EXPECT_EQ(seen, "other.txt");
    EXPECT_EQ(contentsOf(documents() / "swap"),
              (std::map<std::string, std::string>{{"copy.bin", "unrelated"}}));
}

TEST_F(FileDeleter, ARelativeItemIsRefusedAndNothingIsRemoved)
{
    test::writeFile(home() / ".sshkeys", "keys");
    test::writeFile(documents() / "a.txt", "a");
    const auto workingFolder = fs::current_path();
    struct Case
    {
        fs::path workingFolder;
        fs::path item;
    };
    // Each relative path names a real file under home when taken from its working folder, a hidden
    // file among them. All must be refused.
    const Case cases[] = {{tempHome.root(), "home/.sshkeys"},
                          {tempHome.root(), "home/Documents/a.txt"},
                          {home(), "Documents/a.txt"},
                          {documents(), "./a.txt"}};
    for (const bool permanent : {false, true}) {
        for (const auto& test : cases) {
            // The working folder is changed only around the run and restored at once, so later
            // cases start from the usual folder.
            fs::current_path(test.workingFolder);
            const auto result = run({test.item}, permanent);
            fs::current_path(workingFolder);
            ASSERT_EQ(result.failedDeletions.size(), 1u) << test.item;
            EXPECT_EQ(result.failedDeletions[0].kind, Kind::unsafePath) << test.item;
            EXPECT_EQ(result.failedDeletions[0].error, unsafeText);
        }
    }
    EXPECT_EQ(test::readFile(home() / ".sshkeys"), "keys");
    EXPECT_EQ(test::readFile(documents() / "a.txt"), "a");
    EXPECT_FALSE(isPresent(trashFiles()));
}

TEST_F(FileDeleter, AnItemNotInNormalFormIsRefusedAsGivenBeforeAnythingIsOpened)
{
    // "project/node_modules/.." reads as node_modules and names the whole project.
    test::writeFile(documents() / "project" / "main.c", "int main;");
    test::writeFile(documents() / "project" / "node_modules" / "x.js", "x");
    const auto project = documents() / "project";
    const std::string text = project.string();
    // Each path names an existing place but is not written in normal form: a parent or
    // current-folder step, a doubled separator or a trailing one.
    const fs::path cases[] = {
        project / "node_modules" / "..", project / ".",        project / "." / "main.c",
        fs::path(text + "//main.c"),     fs::path(text + "/"), fs::path(documents().string() + "//project")};
    for (const bool permanent : {false, true}) {
        for (const auto& item : cases) {
            SCOPED_TRACE(item.string() + (permanent ? " (permanent)" : " (Trash)"));
            EXPECT_FALSE(Deleter::isDeletionAllowed(item, {home()}));
            const auto result = run({item}, permanent);
            ASSERT_EQ(result.failedDeletions.size(), 1u);
            EXPECT_EQ(result.failedDeletions[0].kind, Kind::unsafePath);
            EXPECT_EQ(result.failedDeletions[0].url, item);
            ASSERT_EQ(result.operation.items.size(), 1u);
            // The refusal records the path exactly as given, with no size, since nothing was
            // opened.
            EXPECT_EQ(result.operation.items[0].originalPath, item) << "recorded as given";
            EXPECT_EQ(result.operation.items[0].error, unsafeText);
            EXPECT_FALSE(result.operation.items[0].logicalBytes);
        }
    }
    // Beside a well-formed item it swallows nothing and is swallowed by nothing.
    const auto result = run({project / "node_modules" / "..", project / "node_modules" / "x.js"}, false);
    ASSERT_EQ(result.failedDeletions.size(), 1u);
    EXPECT_EQ(result.failedDeletions[0].url, project / "node_modules" / "..");
    EXPECT_EQ(result.successfulDeletions, Paths{project / "node_modules" / "x.js"});
    EXPECT_EQ(test::readFile(project / "main.c"), "int main;");
    EXPECT_TRUE(isPresent(project / "node_modules"));
}

TEST_F(FileDeleter, TheRunningApplicationsAreReadOncePerRunAndAgainAfterASecond)
{
    Paths items;
    for (int i = 0; i < 40; ++i) {
        items.push_back(documents() / ("file" + std::to_string(i)));
        test::writeFile(items.back(), "x");
    }
    const auto started = std::chrono::steady_clock::now();
    // Forty items in one run, to show the application list is read per run rather than per item.
    const auto many = deleter.deleteItems(items, false, {home()}, {}, QStringLiteral("System cleanup"), true);
    const auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started).count();
    EXPECT_EQ(many.successfulDeletions.size(), items.size());
    // Once, and once more for each second the run took on a busy machine: never once an item.
    EXPECT_GE(applicationListsTaken, 1);
    // One reading at the start plus at most one for each whole second the run took.
    EXPECT_LE(applicationListsTaken, 1 + seconds);

    // An application started during a long run is seen once a second has passed since the last reading.
    test::writeFile(documents() / "before.txt", "x");
    test::writeFile(documents() / "Editor" / "cache.db", "cache");
    test::writeFile(documents() / "after.txt", "x");
    applicationListsTaken = 0;
    const auto result = deleter.deleteItems(
        {documents() / "before.txt", documents() / "Editor" / "cache.db", documents() / "after.txt"}, false,
        {home()}, {}, QStringLiteral("System cleanup"), true, [&](int done, int) {
            if (done == 1) {
                runningApplications = {{QStringLiteral("Editor"), QStringLiteral("org.example.editor")}};
                std::this_thread::sleep_for(std::chrono::milliseconds(1100));
            }
        });
    // One reading at the start and one after the pause.
    EXPECT_EQ(applicationListsTaken, 2);
    ASSERT_EQ(result.failedDeletions.size(), 1u);
    // The item inside the folder named after the running application is refused, and the items on
    // either side go.
    EXPECT_EQ(result.failedDeletions[0].kind, Kind::runningApplication);
    EXPECT_TRUE(isPresent(documents() / "Editor" / "cache.db"));
    EXPECT_EQ(result.successfulDeletions.size(), 2u);
}

TEST_F(FileDeleter, AVolumesOwnTrashIsNeverAnItem)
{
    // A cache folder that is a mount point gets its volume's trash inside once something there is trashed.
    const auto cache = documents() / "cache";
    const auto uid = std::to_string(::getuid());
    // Runs inside a private mount namespace where cache is a mount point, so trashing there uses
    // the volume's own trash. Failures are gathered into a string and checked outside.
    const auto outcome = test::inPrivateMountNamespace({cache}, [&] {
        std::string failures;
        auto expect = [&](bool condition, const std::string& what) {
            test::expectIn(failures, condition, what);
        };
        test::writeFile(cache / "entry.bin", "entry");
        test::writeFile(cache / "second.bin", "second");
        const auto first = run({cache / "entry.bin"});
        expect(first.successfulDeletions.size() == 1, "an entry goes to its volume's trash");
        expect(isPresent(cache / (".Trash-" + uid) / "files" / "entry.bin"),
               "the volume's trash is in the cache");
        // A sticky .Trash with a per-user folder and a bare .Trash-1000 add the other forms a
        // volume trash takes at the mount's top.
        fs::create_directories(cache / ".Trash" / "1000" / "files");
        fs::permissions(cache / ".Trash", fs::perms::sticky_bit, fs::perm_options::add);
        fs::create_directories(cache / ".Trash-1000");
        // Names of the same form that are no volume's trash: a plain file, a folder below the top.
        test::writeFile(cache / ".Trash-7", "a file");
        fs::create_directories(cache / "sub" / (".Trash-" + uid));

        struct Case
        {
            fs::path path;
            bool allowed;
        };
        // The trash folders themselves are refused. An entry inside a trash, a plain file named
        // like one and a same-named folder below the top are ordinary items.
        const Case cases[] = {
            {cache / (".Trash-" + uid), false},
            {cache / ".Trash-1000", false},
            {cache / ".Trash", false},
            {cache / ".Trash" / "1000", false},
            {cache / (".Trash-" + uid) / "files" / "entry.bin", true},
            {cache / ".Trash-7", true},
            {cache / "sub" / (".Trash-" + uid), true},
            {cache / "second.bin", true},
        };
        for (const auto& test : cases) {
            expect(Deleter::isDeletionAllowed(test.path, {home()}) == test.allowed,
                   "isDeletionAllowed " + test.path.string());
        }
        for (const bool permanent : {false, true}) {
            const auto result = run({cache / (".Trash-" + uid), cache / ".Trash-1000", cache / ".Trash",
                                     cache / ".Trash" / "1000"},
                                    permanent);
            // Neither mode removes any of the four trash folders, and each is reported as unsafe.
            expect(result.successfulDeletions.empty(), "no volume trash is removed");
            for (const auto& failure : result.failedDeletions)
                expect(failure.kind == Kind::unsafePath, "refused as unsafe: " + failure.url.string());
        }
        expect(test::readFile(cache / (".Trash-" + uid) / "files" / "entry.bin") == "entry",
               "the trash kept");
        const auto second = run({cache / "second.bin", cache / ".Trash-7"}, true);
        expect(second.successfulDeletions.size() == 2, "ordinary entries of the same form go");
        return failures;
    });
    // When the namespace cannot be set up, the test is skipped with the reason carried in
    // failures.
    if (outcome.skipped)
        GTEST_SKIP() << outcome.failures;
    EXPECT_EQ(outcome.failures, "");
}
