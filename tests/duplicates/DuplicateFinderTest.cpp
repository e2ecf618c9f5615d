#include "duplicates/DuplicateFinder.h"

#include "base/BrimvaleError.h"
#include "base/FileHash.h"
#include "deletion/MountNamespace.h"
#include "duplicates/ContentReader.h"
#include "support/TempHome.h"
#include "support/TreeBuilders.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <regex>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;
namespace test = brimvale::test;
using brimvale::CancellationError;
using Finder = brimvale::DuplicateFinder;
using brimvale::FileNode;

namespace {

using Group = Finder::DuplicateGroup;
using Reports = std::vector<std::pair<std::int64_t, std::int64_t>>;

/// `length` bytes of a pattern that depends on `seed`, so that different seeds give different content.
std::string content(std::size_t length, unsigned seed = 1)
{
    std::string text(length, '\0');
    std::uint32_t state = seed * 2654435761u + 1;
    for (auto& byte : text) {
        state = state * 1664525u + 1013904223u;
        byte = static_cast<char>(state >> 24);
    }
    return text;
}

/// The run's view of `paths`, in this order, each with its size on disk.
std::vector<Finder::ScannedFile> listed(const std::vector<fs::path>& paths)
{
    std::vector<Finder::ScannedFile> files;
    for (const auto& path : paths) {
        std::error_code error;
        const auto size = fs::is_symlink(path) ? 0 : fs::file_size(path, error);
        files.push_back({path.native(), error ? 0 : static_cast<std::int64_t>(size)});
    }
    return files;
}

struct Outcome
{
    Finder::DuplicateResult result;
    Reports reports;
};

Outcome find(const std::vector<Finder::ScannedFile>& files, std::int64_t minimum = 10'240, int threads = 0)
{
    Outcome outcome;
    std::mutex mutex;
    Finder finder(threads);
    outcome.result = finder.findDuplicates(files, minimum, [&](std::int64_t current, std::int64_t total) {
        std::lock_guard lock(mutex);
        outcome.reports.emplace_back(current, total);
    });
    return outcome;
}

std::vector<std::vector<fs::path>> filesOf(const Finder::DuplicateResult& result)
{
    std::vector<std::vector<fs::path>> files;
    for (const auto& group : result.groups)
        files.push_back(group.files);
    return files;
}

/// Progress never falls, never exceeds the total, and a finished run ends at (total, total).
void expectProgressEndsComplete(const Reports& reports, std::int64_t total)
{
    ASSERT_FALSE(reports.empty());
    for (std::size_t i = 0; i < reports.size(); ++i) {
        EXPECT_EQ(reports[i].second, total);
        EXPECT_LE(reports[i].first, total);
        if (i > 0) {
            EXPECT_GE(reports[i].first, reports[i - 1].first);
        }
    }
    EXPECT_EQ(reports.back(), std::make_pair(total, total));
}

class DuplicateFinder : public test::TempHomeTest
{
protected:
    fs::path put(const std::string& name, const std::string& contents)
    {
        const auto path = tempHome.scratch() / name;
        test::writeFile(path, contents);
        return path;
    }
};

} // namespace

TEST_F(DuplicateFinder, TheMinimumSizeIsInclusiveAndTheKeyIsSizeThenDigest)
{
    const auto a = put("a", content(10'240));
    const auto b = put("b", content(10'240));
    const auto small1 = put("c", content(10'239));
    const auto small2 = put("d", content(10'239));

    const auto outcome = find(listed({a, b, small1, small2}));

    ASSERT_EQ(outcome.result.groups.size(), 1u);
    const Group& group = outcome.result.groups[0];
    EXPECT_EQ(group.files, (std::vector<fs::path>{a, b}));
    EXPECT_EQ(group.size, 10'240);
    EXPECT_TRUE(std::regex_match(group.hash, std::regex("10240-[0-9a-f]{64}"))) << group.hash;
    EXPECT_EQ(group.hash, "10240-" + brimvale::sha256HexOfFile(a));
    EXPECT_EQ(outcome.result.totalWastedSpace, 10'240);
    EXPECT_EQ(outcome.result.totalDuplicateFiles, 1);
    // The smaller pair was never a candidate: the total counts only the one bucket.
    expectProgressEndsComplete(outcome.reports, 2);
}

TEST_F(DuplicateFinder, NothingToCompareGivesNoGroupsAndNoProgress)
{
    const auto lone = put("lone", content(50'000));
    const auto other = put("other", content(60'000));
    const auto empty1 = put("empty1", "");
    const auto empty2 = put("empty2", "");

    const auto sizes = find(listed({lone, other}));
    EXPECT_TRUE(sizes.result.groups.empty());
    EXPECT_EQ(sizes.result.totalWastedSpace, 0);
    EXPECT_EQ(sizes.result.totalDuplicateFiles, 0);
    EXPECT_TRUE(sizes.reports.empty());

    // Empty files share a size but have no content to compare: they never form a group.
    const auto empties = find(listed({empty1, empty2}), 0);
    EXPECT_TRUE(empties.result.groups.empty());
    expectProgressEndsComplete(empties.reports, 2);
}

TEST_F(DuplicateFinder, NamesOfOneFileAreReadOnceAndListedAsOneCopy)
{
    const auto first = put("a/first", content(20'000));
    const auto link = tempHome.scratch() / "b/link";
    fs::create_directories(link.parent_path());
    fs::create_hard_link(first, link);
    const auto copy = put("c/copy", content(20'000));
    const auto copyLink = tempHome.scratch() / "d/copy-link";
    fs::create_directories(copyLink.parent_path());
    fs::create_hard_link(copy, copyLink);

    const auto outcome = find(listed({link, first, copy, copyLink}));

    // Two physical files, each listed under both of its names, in path order.
    ASSERT_EQ(filesOf(outcome.result), (std::vector<std::vector<fs::path>>{{first, link, copy, copyLink}}));
    const Group& group = outcome.result.groups[0];
    EXPECT_EQ(group.copyOf, (std::vector<std::uint32_t>{0, 0, 1, 1}));
    EXPECT_EQ(group.copyCount(), 2u);
    EXPECT_EQ(group.wastedSpace(), 20'000);
    EXPECT_EQ(outcome.result.totalWastedSpace, 20'000);
    EXPECT_EQ(outcome.result.totalDuplicateFiles, 1);
    // The second name of each file was dropped before any read: the bucket holds two files.
    expectProgressEndsComplete(outcome.reports, 2);

    // Names of one file alone are no duplicates.
    const auto linksOnly = find(listed({first, link}));
    EXPECT_TRUE(linksOnly.result.groups.empty());

    // Taking names out keeps the copies numbered densely; a group of one copy is spent.
    Group trimmed = group;
    trimmed.eraseFiles([&](const fs::path& file) { return file == first || file == link; });
    EXPECT_EQ(trimmed.files, (std::vector<fs::path>{copy, copyLink}));
    EXPECT_EQ(trimmed.copyOf, (std::vector<std::uint32_t>{0, 0}));
    EXPECT_EQ(trimmed.copyCount(), 1u);
    EXPECT_EQ(trimmed.wastedSpace(), 0);
}

TEST_F(DuplicateFinder, EqualEndsWithDifferentMiddlesAreTellApartByTheWholeContent)
{
    // Four cases of one or two files that share their partial hash but not their content; sizes below,
    // at and above one read chunk, so that both ways of hashing whole files are covered.
    struct Case
    {
        std::size_t size;
        std::size_t firstDifference;
    };
    const std::vector<Case> cases{
        {6'000, 5'000},                 // the head covers the first 4,096 bytes only
        {100'000, 50'000},              // differs between the head and the tail
        {3 * 1024 * 1024, 1536 * 1024}, // read side by side: differs in the second chunk
        {3 * 1024 * 1024, 100'000},     // differs in the first chunk
    };
    for (const auto& [size, difference] : cases) {
        SCOPED_TRACE(size);
        auto text = content(size);
        const auto a = put("a" + std::to_string(size), text);
        text[difference] ^= 0x55;
        const auto b = put("b" + std::to_string(size), text);
        ASSERT_EQ(Finder::partialHash(a, 4096), Finder::partialHash(b, 4096));

        const auto outcome = find(listed({a, b}), 0);
        EXPECT_TRUE(outcome.result.groups.empty());
        expectProgressEndsComplete(outcome.reports, 2);
    }
}

TEST_F(DuplicateFinder, LargeFilesReadSideBySideKeepTheWholeFileDigest)
{
    const std::size_t size = 2 * 1024 * 1024 + 123;
    auto text = content(size, 7);
    const auto a = put("a", text);
    const auto b = put("b", text);
    const auto c = put("c", text);
    text[1024 * 1024 + 5] ^= 1;
    const auto odd = put("odd", text);

    const auto outcome = find(listed({c, odd, b, a}));

    ASSERT_EQ(filesOf(outcome.result), (std::vector<std::vector<fs::path>>{{a, b, c}}));
    EXPECT_EQ(outcome.result.groups[0].hash, std::to_string(size) + "-" + brimvale::sha256HexOfFile(a));
    EXPECT_EQ(outcome.result.totalWastedSpace, 2 * static_cast<std::int64_t>(size));
    expectProgressEndsComplete(outcome.reports, 4);
}

TEST_F(DuplicateFinder, GroupsComeLargestWasteFirstWithTotals)
{
    std::vector<fs::path> paths;
    for (int i = 0; i < 2; ++i)
        paths.push_back(put("pair" + std::to_string(i), content(20'000, 2)));
    for (int i = 0; i < 5; ++i)
        paths.push_back(put("five" + std::to_string(i), content(10'240, 3)));
    for (int i = 0; i < 3; ++i)
        paths.push_back(put("big" + std::to_string(i), content(1'000'000, 4)));

    const auto outcome = find(listed(paths));

    ASSERT_EQ(outcome.result.groups.size(), 3u);
    EXPECT_EQ(outcome.result.groups[0].wastedSpace(), 2'000'000);
    EXPECT_EQ(outcome.result.groups[1].wastedSpace(), 40'960);
    EXPECT_EQ(outcome.result.groups[2].wastedSpace(), 20'000);
    EXPECT_EQ(outcome.result.totalWastedSpace, 2'000'000 + 40'960 + 20'000);
    EXPECT_EQ(outcome.result.totalDuplicateFiles, 2 + 4 + 1);
    expectProgressEndsComplete(outcome.reports, 10);
}

TEST_F(DuplicateFinder, FilesThatAreNotAsScannedAreDroppedAndTheRunGoesOn)
{
    const std::string text = content(30'000);
    const auto a = put("a", text);
    const auto b = put("b", text);
    const auto gone = put("gone", text);
    const auto grown = put("grown", text + "x");
    const auto link = tempHome.scratch() / "link";
    fs::create_symlink(a, link);
    fs::remove(gone);

    // As the scan listed them: every one with the size of the others.
    std::vector<Finder::ScannedFile> files;
    for (const auto& path : {a, gone, grown, link, b})
        files.push_back({path.native(), 30'000});

    const auto outcome = find(files);

    EXPECT_EQ(filesOf(outcome.result), (std::vector<std::vector<fs::path>>{{a, b}}));
    expectProgressEndsComplete(outcome.reports, 5);
}

TEST_F(DuplicateFinder, AWholeFileHashThatFailsStillEndsTheProgressComplete)
{
    const std::string text = content(40'000);
    const auto a = put("a", text);
    const auto b = put("b", text);
    const auto c = put("c", text);

    // The first report comes after the partial stage; the file then goes before its whole-file read.
    Finder finder(1);
    Reports reports;
    const auto result =
        finder.findDuplicates(listed({a, b, c}), 0, [&](std::int64_t current, std::int64_t total) {
            if (reports.empty())
                fs::remove(c);
            reports.emplace_back(current, total);
        });

    EXPECT_EQ(filesOf(result), (std::vector<std::vector<fs::path>>{{a, b}}));
    EXPECT_EQ(reports.front(), (std::pair<std::int64_t, std::int64_t>(0, 3)));
    expectProgressEndsComplete(reports, 3);
}

TEST_F(DuplicateFinder, AnUnreadableFileIsDroppedSilently)
{
    // Root reads everything, so the run goes to an unprivileged user in a child process.
    QTemporaryDir shared;
    ASSERT_TRUE(shared.isValid());
    const fs::path folder = shared.path().toStdString();
    fs::permissions(folder, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                fs::perms::others_read | fs::perms::others_exec);
    const std::string text = content(25'000);
    std::vector<fs::path> paths;
    for (const char* name : {"a", "locked", "b"}) {
        paths.push_back(folder / name);
        test::writeFile(paths.back(), text);
        ::chmod(paths.back().c_str(), 0644);
    }
    ::chmod(paths[1].c_str(), 0);
    const auto files = listed(paths);

    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (::setgid(65534) != 0 || ::setuid(65534) != 0)
            ::_exit(10);
        std::int64_t last = -1;
        std::int64_t total = -1;
        const auto result = Finder(2).findDuplicates(files, 0, [&](std::int64_t c, std::int64_t t) {
            last = c;
            total = t;
        });
        const bool expected = result.groups.size() == 1 &&
                              result.groups[0].files == std::vector<fs::path>{paths[0], paths[2]} &&
                              last == 3 && total == 3;
        ::_exit(expected ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "10: could not drop privileges; 1: wrong groups or progress";
}

TEST_F(DuplicateFinder, CancellationStopsTheRunWithNoResult)
{
    // Two buckets of large identical files; the stop comes with the first report, after the partial stage
    // of one bucket, while the other bucket or the whole-file reads are still to come.
    std::vector<fs::path> paths;
    for (int i = 0; i < 3; ++i)
        paths.push_back(put("x" + std::to_string(i), content(1'500'000, 5)));
    for (int i = 0; i < 3; ++i)
        paths.push_back(put("y" + std::to_string(i), content(1'600'000, 6)));
    for (const int threads : {1, 4}) {
        SCOPED_TRACE(threads);
        std::stop_source stop;
        int calls = 0;
        Finder finder(threads);
        EXPECT_THROW(finder.findDuplicates(
                         listed(paths), 0,
                         [&](std::int64_t, std::int64_t) {
                             ++calls;
                             stop.request_stop();
                         },
                         stop.get_token()),
                     CancellationError);
        EXPECT_GE(calls, 1);
    }

    // A stop requested before the run starts ends it before any file is read.
    std::stop_source early;
    early.request_stop();
    int calls = 0;
    EXPECT_THROW(Finder().findDuplicates(
                     listed(paths), 0, [&](std::int64_t, std::int64_t) { ++calls; }, early.get_token()),
                 CancellationError);
    EXPECT_EQ(calls, 0);
}

TEST_F(DuplicateFinder, CancellationBetweenChunksOfASideBySideRead)
{
    // The odd file leaves after the first chunk; the stop requested then is seen before the second.
    const std::size_t size = 3 * 1024 * 1024;
    auto text = content(size, 9);
    const auto a = put("a", text);
    const auto b = put("b", text);
    text[10] ^= 1;
    const auto odd = put("odd", text);
    std::vector<brimvale::contentreader::Candidate> candidates;
    for (const auto& path : {a, b, odd}) {
        brimvale::FileStat info;
        ASSERT_FALSE(brimvale::statPath(path, info));
        candidates.push_back({path.native(), info.identity, std::nullopt});
    }
    std::stop_source stop;
    int finished = 0;
    EXPECT_THROW(brimvale::contentreader::hashCandidates(
                     candidates, static_cast<std::int64_t>(size), Finder::chunkSize,
                     [&] {
                         ++finished;
                         stop.request_stop();
                     },
                     stop.get_token()),
                 CancellationError);
    EXPECT_EQ(finished, 1);
    for (const auto& candidate : candidates)
        EXPECT_FALSE(candidate.digest);
}

TEST_F(DuplicateFinder, NothingInATrashIsEverACandidate)
{
    // Kept, a copy in a trash would be lost when the trash is emptied; it takes no part at all.
    const auto data = content(20'000, 7);
    const auto trashed = tempHome.dataHome() / "Trash" / "files" / "train.csv";
    test::writeFile(trashed, data);
    const auto project = put("Projects/ml/data/train.csv", data);
    const auto other = put("b", content(21'000, 8));
    const auto otherCopy = put("c", content(21'000, 8));

    const auto outcome = find(listed({trashed, project, other, otherCopy}));

    EXPECT_EQ(filesOf(outcome.result), (std::vector<std::vector<fs::path>>{{other, otherCopy}}));
    expectProgressEndsComplete(outcome.reports, 2);
}

TEST_F(DuplicateFinder, NothingInAVolumesTrashIsEverACandidate)
{
    const auto volume = tempHome.scratch() / "volume";
    const auto outcome = test::inPrivateMountNamespace({volume}, [&] {
        std::string failures;
        const auto a = content(12'000, 1);
        const auto b = content(12'000, 2);
        const std::vector<fs::path> trashed{volume / ".Trash-0" / "files" / "a",
                                            volume / ".Trash" / "0" / "files" / "a",
                                            volume / ".Trash-1000" / "files" / "a"};
        for (const auto& path : trashed)
            test::writeFile(path, a);
        test::writeFile(volume / "data" / "a", a);
        // Only the top of a mount holds its trash: a folder of that name elsewhere is an ordinary folder.
        test::writeFile(volume / "data" / "b", b);
        test::writeFile(volume / "data" / ".Trash-0" / "b", b);
        auto files = trashed;
        files.insert(files.end(),
                     {volume / "data" / "a", volume / "data" / "b", volume / "data" / ".Trash-0" / "b"});

        const auto found = find(listed(files));
        test::expectIn(failures,
                       filesOf(found.result) ==
                           std::vector<std::vector<fs::path>>{
                               {volume / "data" / ".Trash-0" / "b", volume / "data" / "b"}},
                       "only the pair outside the volume's trash is grouped");
        return failures;
    });
    if (outcome.skipped)
        GTEST_SKIP() << outcome.failures;
    EXPECT_EQ(outcome.failures, "");
}

TEST_F(DuplicateFinder, TheTreeIsReadInPreOrderWithoutAggregates)
{
    const auto root = test::folder(
        "/r", {test::file("/r/a", 10), test::folder("/r/d", {test::file("/r/d/b", 20)}),
               FileNode::makeAggregate("/r", QStringLiteral("12 files"), 500, 12), test::file("/r/c", 30)});
    const auto files = Finder::scannedFiles(*root);
    std::vector<std::pair<std::string, std::int64_t>> seen;
    for (const auto& file : files)
        seen.emplace_back(file.path, file.logicalSize);
    EXPECT_EQ(seen, (std::vector<std::pair<std::string, std::int64_t>>{
                        {"/r/a", 10}, {"/r/d/b", 20}, {"/r/c", 30}}));
}

TEST_F(DuplicateFinder, MakeGroupReadsTheSizeFromTheKeyAndSortsThePaths)
{
    const auto group = Finder::makeGroup("20000-abc", {"/z", "/a/b", "/a"});
    EXPECT_EQ(group.size, 20'000);
    EXPECT_EQ(group.files, (std::vector<fs::path>{"/a", "/a/b", "/z"}));
    EXPECT_FALSE(group.id.isNull());
    EXPECT_NE(Finder::makeGroup("20000-abc", {}).id, group.id);
    EXPECT_EQ(Finder::makeGroup("x-abc", {}).size, 0);
    EXPECT_EQ(Finder::makeGroup("", {}).size, 0);
    EXPECT_EQ(Finder::makeGroup("--77-abc", {}).size, 77);
    EXPECT_EQ(Finder::wastedSpace(100, 0), 0);
    EXPECT_EQ(Finder::wastedSpace(100, 1), 0);
    EXPECT_EQ(Finder::wastedSpace(100, 4), 300);
}
