/*
 * Tests brimvale::VibeProjectScanner on real folders and repositories in the temporary home. It
 * covers the git state it reads, that a repository's own configuration runs no program and leaves
 * the index untouched, which generated folders it finds, and the size and source metrics from
 * measureProject. It also checks how footprints count hard-linked data only once. Sizes are
 * compared with du through the fixture helpers and duTotalBytes, so scanner and du must agree byte
 * for byte. The last test calls the static makeInsights directly to cover each insight mark, the
 * order of titles and their wording.
 */
#include "ProjectFixtures.h"
#include "support/DiskUsageTool.h"

#include <QTimeZone>
#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;
namespace test = brimvale::test;
using Scanner = brimvale::VibeProjectScanner;
using brimvale::AIHealthSeverity;
using brimvale::AIToolKind;
using brimvale::VibeProjectArtifactKind;
using brimvale::VibeProjectDetection;

namespace {

// Reads a whole file as raw bytes, used to compare the git index before and after a scan.
std::string readAll(const fs::path& file)
{
    std::ifstream stream(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(stream), {}};
}

} // namespace

TEST_F(VibeProjectScanner, GitStateOfARepositoryAWorktreeAndADetachedHead)
{
    const auto repo = scratch() / "repo";
    test::makeRepository(repo, {"a.txt", "b.txt", "c.txt", "d.txt"});
    for (const auto* file : {"a.txt", "b.txt", "c.txt"})
        test::writeFile(repo / file, "changed\n");
    // Three tracked files change and one untracked file is added; the expected count of 3 shows
    // untracked files are not counted.
    test::writeFile(repo / "untracked.txt", "new\n");
    auto project = analyze(repo);
    EXPECT_TRUE(project.isGitRepository);
    EXPECT_EQ(project.gitBranch, "main");
    EXPECT_EQ(project.trackedChangeCount, 3);

    const auto linked = scratch() / "linked";
    // The linked worktree gets a `.git` file instead of a folder. Its new branch holds no changes,
    // so the count is 0.
    test::git(repo, {"worktree", "add", "-q", "-b", "feature", QString::fromStdString(linked.native())});
    ASSERT_TRUE(fs::is_regular_file(linked / ".git"));
    project = analyze(linked);
    EXPECT_TRUE(project.isGitRepository);
    EXPECT_EQ(project.gitBranch, "feature");
    EXPECT_EQ(project.trackedChangeCount, 0);

    // A detached HEAD gives no branch name, but changes in the work tree are still counted.
    test::git(repo, {"checkout", "-q", "--detach"});
    project = analyze(repo);
    EXPECT_FALSE(project.gitBranch.has_value());
    EXPECT_EQ(project.trackedChangeCount, 3);

    // A ".git" that is no repository (an empty folder, a file of another kind), inside a repository: git's
    // failure is said so, in git's own words, never read as a clean tree (nor as the outer repository's
    // state), and the insights say the state could not be read, never that the project looks controlled.
    const struct
    {
        const char* name;
        bool gitFolder;
        const char* words;
    } broken[] = {
        {"empty", true, "fatal: not a git repository"},
        {"junk", false, "fatal: invalid gitfile format"},
    };
    for (const auto& c : broken) {
        const auto folder = repo / "vendor" / c.name;
        // The marker file makes the folder a candidate; with no manifest or other marker, the git
        // insight is the only one expected.
        test::writeFile(folder / "CLAUDE.md", "# rules\n");
        if (c.gitFolder)
            fs::create_directories(folder / ".git");
        else
            test::writeFile(folder / ".git", "not a gitdir line\n");
        project = analyze(folder);
        EXPECT_TRUE(project.isGitRepository) << c.name;
        ASSERT_TRUE(project.gitError.has_value()) << c.name;
        EXPECT_TRUE(project.gitError->startsWith(QStringLiteral("git status failed: ") + c.words))
            << project.gitError->toStdString();
        EXPECT_TRUE(project.gitError->endsWith("(exit status 128)")) << project.gitError->toStdString();
        EXPECT_FALSE(project.gitBranch.has_value());
        EXPECT_FALSE(project.trackedChangeCount.has_value());
        ASSERT_EQ(project.insights.size(), 1u) << c.name;
        EXPECT_EQ(project.insights[0].title, "Git state could not be read");
        EXPECT_EQ(project.insights[0].severity, AIHealthSeverity::warning);
    }
    // The broken folders nested inside repo leave its own reading free of any git error.
    EXPECT_FALSE(analyze(repo).gitError.has_value());

    const auto plain = scratch() / "plain";
    test::writeFile(plain / "package.json", "{}");
    // package.json alone makes a candidate without `.git`, so no git field is set.
    project = analyze(plain);
    EXPECT_FALSE(project.isGitRepository);
    EXPECT_FALSE(project.gitBranch.has_value());
    EXPECT_FALSE(project.trackedChangeCount.has_value());
}

TEST_F(VibeProjectScanner, ARepositorysOwnSettingsRunNoProgramAndTheIndexStaysUntouched)
{
    const auto repo = scratch() / "downloaded";
    test::makeRepository(repo, {"a.txt", "package.json"});
    const auto fsmonitorMarker = scratch() / "fsmonitor-ran";
    const auto filterMarker = scratch() / "filter-ran";
    const auto hookMarker = scratch() / "hook-ran";
    test::writeFile(repo / "monitor.sh", "#!/bin/sh\ntouch '" + fsmonitorMarker.native() + "'\n");
    fs::permissions(repo / "monitor.sh", fs::perms::owner_all);
    // core.fsmonitor names a program git would run during status; if it ran, the marker file would
    // exist.
    test::git(repo, {"config", "core.fsmonitor", QString::fromStdString((repo / "monitor.sh").native())});
    test::git(repo, {"config", "filter.evil.clean",
                     QString::fromStdString("touch '" + filterMarker.native() + "'; cat")});
    test::git(repo, {"config", "filter.evil.process",
                     QString::fromStdString("touch '" + filterMarker.native() + "'")});
    // Every path gets the evil filter, whose clean and process commands would touch filterMarker.
    test::writeFile(repo / ".gitattributes", "* filter=evil\n");
    // A post-index-change hook runs after git updates the index, so its marker would show an index
    // write.
    test::writeFile(repo / ".git/hooks/post-index-change",
                    "#!/bin/sh\ntouch '" + hookMarker.native() + "'\n");
    fs::permissions(repo / ".git/hooks/post-index-change", fs::perms::owner_all);
    // A changed modification time makes git compare the file's content, which is when it would filter it.
    test::writeFile(repo / "a.txt", "a.txt\n");
    // The index bytes are saved before the scan. Afterwards they must be identical, and no
    // index.lock, which git holds while writing the index, may be left.
    const std::string index = readAll(repo / ".git/index");

    const auto project = analyze(repo);
    EXPECT_TRUE(project.trackedChangeCount.has_value());
    EXPECT_FALSE(fs::exists(fsmonitorMarker));
    EXPECT_FALSE(fs::exists(filterMarker));
    EXPECT_FALSE(fs::exists(hookMarker));
    EXPECT_EQ(readAll(repo / ".git/index"), index);
    EXPECT_FALSE(fs::exists(repo / ".git/index.lock"));
}

TEST_F(VibeProjectScanner, GeneratedFoldersAreFoundByNameToThreeLevelsAndSizedLargestFirst)
{
    const auto project = scratch() / "web";
    test::writeFile(project / "package.json", "{}");
    test::writeSized(project / "Node_Modules/pkg/index.js", 200'000);
    test::writeSized(project / "build/out.bin", 300'000);
    test::writeSized(project / "a/b/DerivedData/x.bin", 50'000);
    // Generated folders are matched by name regardless of case (Node_Modules). They are found down
    // to three levels, so a/b/DerivedData is listed but a/b/c/build is not.
    test::writeSized(project / "a/b/c/build/deep.bin", 400'000); // four levels down: not a generated folder
    test::writeSized(project / ".venv/lib/site.py", 20'000);
    // .secret is not searched, yet .venv, .claude/worktrees and src/.cache are found because they
    // are generated folders themselves.
    test::writeSized(project / ".secret/build/x.bin", 10'000); // inside a hidden folder: not searched
    test::writeSized(project / "node_modules_link_target/x", 10'000);
    // A symbolic link named node_modules is not listed, and its target's name is not a generated
    // one.
    fs::create_directory_symlink(project / "node_modules_link_target", project / "a/node_modules");
    // Worktrees and a cache of exactly the same size: the worktrees come first.
    test::writeSized(project / ".claude/worktrees/task/file", 8'192);
    test::writeSized(project / "src/.cache/file", 8'192);

    const auto measured = scanner.measureProject(project);
    std::vector<std::pair<std::string, VibeProjectArtifactKind>> found;
    for (const auto& artifact : measured.buildArtifacts) {
        found.emplace_back(fs::relative(artifact.url, project).native(), artifact.kind);
        // Each size must equal du -sB1 of that folder, counting allocated blocks rather than file
        // lengths.
        EXPECT_EQ(artifact.size, test::diskUsage(artifact.url)) << artifact.url;
    }
    // Largest first by disk usage: build (300,000 bytes written), Node_Modules (200,000),
    // DerivedData (50,000), .venv (20,000). The two 8,192-byte folders tie, and the worktrees come
    // before the cache.
    const std::vector<std::pair<std::string, VibeProjectArtifactKind>> expected = {
        {"build", VibeProjectArtifactKind::buildOutput},
        {"Node_Modules", VibeProjectArtifactKind::dependencies},
        {"a/b/DerivedData", VibeProjectArtifactKind::buildOutput},
        {".venv", VibeProjectArtifactKind::dependencies},
        {".claude/worktrees", VibeProjectArtifactKind::agentWorktrees},
        {"src/.cache", VibeProjectArtifactKind::cache},
    };
    EXPECT_EQ(found, expected);
}

TEST_F(VibeProjectScanner, OneWalkGivesTheDiskUsageSizeAndTheSourceMetrics)
{
    const auto project = scratch() / "tool";
    test::writeFile(project / "Cargo.toml", "");
    test::writeSized(project / "src/main.rs", 5'000);
    test::writeSized(project / "target/debug/tool", 90'000);
    test::writeSized(project / ".git/objects/pack", 7'000);
    fs::create_hard_link(project / "src/main.rs", project / "src/alias.rs");
    fs::create_symlink(project / "src/main.rs", project / "src/link.rs");
    // An empty folder is no file, but its change time counts for lastModified, as checked below.
    fs::create_directories(project / "src/empty");

    const auto measured = scanner.measureProject(project);
    // One du run counts a hard-linked file once, so the size includes target and `.git` but
    // main.rs only once.
    EXPECT_EQ(measured.size, test::diskUsage(project));
    // Cargo.toml, main.rs and its second name; not the link, nor anything in target or .git.
    EXPECT_EQ(measured.metrics.fileCount, 3);
    ASSERT_TRUE(measured.metrics.lastModified);

    // The newest change is a new empty folder; a change inside a generated folder does not count.
    const auto later =
        QDateTime::fromSecsSinceEpoch(QDateTime::currentSecsSinceEpoch() + 3600, QTimeZone::utc());
    const auto setTime = [](const fs::path& path, const QDateTime& date) {
        const struct timespec times[2] = {{date.toSecsSinceEpoch(), 0}, {date.toSecsSinceEpoch(), 0}};
        ::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW);
    };
    setTime(project / "src/empty", later);
    // The file in target is a minute newer still, yet lastModified stays at the empty folder's
    // time because generated folders are left out.
    setTime(project / "target/debug/tool", later.addSecs(60));
    EXPECT_EQ(scanner.measureProject(project).metrics.lastModified, later);
}

TEST_F(VibeProjectScanner, AFootprintCountsAStoreLinkedIntoSeveralProjectsOnce)
{
    // A package store hard-linked into three projects' node_modules, and one project that also keeps a file
    // of its own under two names. Together they take what "du -sB1" of the three together shows; each card
    // has its own size and what removing it alone frees (its files' other names keep the store's blocks).
    const auto store = scratch() / "store";
    for (int i = 0; i < 4; ++i)
        test::writeSized(store / ("pkg" + std::to_string(i)), 40'000 + 1'000 * static_cast<std::size_t>(i));
    const auto projects = scratch() / "projects";
    std::vector<brimvale::VibeProject> analysed;
    for (const char* name : {"p1", "p2", "p3"}) {
        const auto project = projects / name;
        test::writeFile(project / "package.json", "{}");
        test::writeFile(project / "CLAUDE.md", "# notes\n");
        test::writeSized(project / "src/index.js", 9'000);
        fs::create_directories(project / "node_modules/.pnpm");
        for (int i = 0; i < 4; ++i)
            fs::create_hard_link(store / ("pkg" + std::to_string(i)),
                                 project / "node_modules/.pnpm" / ("pkg" + std::to_string(i)));
        analysed.push_back(analyze(project));
    }
    fs::create_hard_link(projects / "p1/src/index.js", projects / "p1/src/again.js");
    analysed[0] = analyze(projects / "p1");

    const auto ownBlocks = [](const fs::path& folder) {
        struct stat own
        {};
        EXPECT_EQ(::lstat(folder.c_str(), &own), 0);
        // The folder entry's own blocks (st_blocks counts 512-byte units), subtracted so that du
        // of the parent covers only its contents.
        return static_cast<std::int64_t>(own.st_blocks) * 512;
    };
    // du counts each hard-linked inode once per run, so together holds the store's blocks a single
    // time across the three projects.
    const std::int64_t together = test::diskUsage(projects) - ownBlocks(projects);
    EXPECT_EQ(brimvale::VibeProject::footprint(analysed), together);
    std::int64_t summed = 0;
    for (const auto& project : analysed)
        summed += project.size;
    EXPECT_GT(summed, together); // the sum of the cards counts the store three times

    const std::int64_t storeBytes = test::diskUsage(store) - ownBlocks(store);
    for (const auto& project : analysed) {
        // Each card's size is du of its own folder, which includes the store's linked blocks. The
        // store folder keeps a name for every package, so removing one project frees its size less
        // the store's bytes. p1's again.js is a second name inside p1 itself and is freed with it.
        EXPECT_EQ(project.size, test::diskUsage(project.url)) << project.url;
        // The store's names outside keep every package: removing one project frees the rest of it.
        EXPECT_EQ(project.freesBytes(), project.size - storeBytes) << project.url;
    }
    // A project inside another counts with the outer one.
    auto nested = analysed;
    // p1 is analysed again and relabelled as p1/src, so footprint sees a project nested in p1 and
    // adds nothing for it.
    nested.push_back(analyze(projects / "p1"));
    nested.back().url = projects / "p1/src";
    EXPECT_EQ(brimvale::VibeProject::footprint(nested), together);
}

TEST_F(VibeProjectScanner, GeneratedDataCountsAStoreLinkedIntoSeveralProjectsOnce)
{
    // Three projects whose node_modules hold hard links into one package store, each with a build folder
    // of its own, and one whose cache also links a file of its node_modules. Generated Data is "du -sB1 -c"
    // of every generated folder together; each card's generated size is that of its own folders, and
    // what removing them alone frees leaves out the store's files, whose other names keep them.
    const auto store = scratch() / "store";
    for (int i = 0; i < 5; ++i)
        test::writeSized(store / ("pkg" + std::to_string(i)), 30'000 + 2'000 * static_cast<std::size_t>(i));
    const auto projects = scratch() / "projects";
    std::vector<brimvale::VibeProject> analysed;
    std::vector<fs::path> allGenerated;
    for (const char* name : {"p1", "p2", "p3"}) {
        const auto project = projects / name;
        test::writeFile(project / "package.json", "{}");
        test::writeSized(project / "src/index.js", 5'000);
        test::writeSized(project / "dist/bundle.js", 20'000);
        test::writeSized(project / "node_modules/local.js", 7'000);
        fs::create_directories(project / "node_modules/.pnpm");
        for (int i = 0; i < 5; ++i)
            fs::create_hard_link(store / ("pkg" + std::to_string(i)),
                                 project / "node_modules/.pnpm" / ("pkg" + std::to_string(i)));
    }
    fs::create_directories(projects / "p1/.cache");
    // p1's cache gives node_modules/local.js a second name. p1 then lists three generated folders
    // (dist, node_modules, .cache) that share one file, while p2 and p3 list two.
    fs::create_hard_link(projects / "p1/node_modules/local.js", projects / "p1/.cache/local.js");
    for (const char* name : {"p1", "p2", "p3"}) {
        analysed.push_back(analyze(projects / name));
        std::vector<fs::path> own;
        for (const auto& artifact : analysed.back().buildArtifacts)
            own.push_back(artifact.url);
        ASSERT_EQ(own.size(), std::string_view(name) == "p1" ? 3U : 2U) << name;
        // duTotalBytes measures several paths in one du run, so a file linked into two of them
        // counts once.
        const auto ownTogether = test::duTotalBytes(own);
        ASSERT_TRUE(ownTogether);
        EXPECT_EQ(analysed.back().generatedBytes(), *ownTogether) << name;
        allGenerated.insert(allGenerated.end(), own.begin(), own.end());
    }

    const auto together = test::duTotalBytes(allGenerated);
    ASSERT_TRUE(together);
    EXPECT_EQ(brimvale::VibeProject::generatedFootprint(analysed), *together);
    std::int64_t summed = 0;
    for (const auto& project : analysed)
        summed += project.generatedBytes();
    EXPECT_GT(summed, *together); // the cards each count the store
    // Generated data is a part of the whole tree, so its footprint does not exceed the full
    // footprint here.
    EXPECT_LE(*together, brimvale::VibeProject::footprint(analysed));

    std::int64_t storeBytes = 0;
    for (int i = 0; i < 5; ++i)
        storeBytes += test::diskUsage(store / ("pkg" + std::to_string(i)));
    for (const auto& project : analysed)
        EXPECT_EQ(project.generatedFreesBytes(), project.generatedBytes() - storeBytes) << project.url;

    // A project inside another lists folders the outer one lists too: they count once.
    auto nested = analysed;
    // A copy of p2 relabelled p2/inner lists the same generated folders as p2, and they count
    // once.
    nested.push_back(analysed[1]);
    nested.back().url = projects / "p2/inner";
    EXPECT_EQ(brimvale::VibeProject::generatedFootprint(nested), *together);
}

TEST_F(VibeProjectScanner, SourceMetricsExamineItemsUpToTheirLimit)
{
    const auto project = scratch() / "huge";
    for (int folder = 0; folder < 10; ++folder)
        fs::create_directories(project / std::to_string(folder));
    for (int i = 0; i < 500; ++i)
        ::close(::creat((project / std::to_string(i % 10) / std::to_string(i)).c_str(), 0600));
    Scanner::Limits narrow;
    // 500 empty files, 50 in each of ten folders. With this limit the ten folders take up items
    // first, which leaves room for 490 files.
    narrow.maximumSourceItems = 500;
    const auto measured = Scanner(defaults(), narrow).measureProject(project);
    // Each folder comes before its files: ten folders and 490 files make the first 500 items.
    EXPECT_EQ(measured.metrics.fileCount, 490);
    EXPECT_EQ(measured.size, test::diskUsage(project)); // the size still covers everything
}

TEST_F(VibeProjectScanner, InsightsOverEveryThreshold)
{
    constexpr std::int64_t MiB = 1024 * 1024;
    constexpr std::int64_t GiB = 1024 * MiB;
    using Kind = VibeProjectArtifactKind;
    const auto artifacts = [](std::vector<std::pair<std::int64_t, Kind>> list) {
        std::vector<brimvale::VibeProjectBuildArtifact> made;
        for (auto [size, kind] : list)
            made.push_back({"/p/x" + std::to_string(made.size()), size, kind});
        return made;
    };
    // Two folders of 300 MiB that hold the same 300 MiB file (a package store's links): 300 MiB of data.
    auto linked = artifacts({{300 * MiB, Kind::dependencies}, {300 * MiB, Kind::dependencies}});
    for (auto& artifact : linked) {
        artifact.freedBytes = 0;
        // Both folders list the same shared file and free nothing alone. The data is 300 MiB,
        // under the 512 MiB mark, whereas adding the two folders up would give 600 MiB and pass
        // it.
        artifact.sharedFiles = {{{1, 42}, 300 * MiB, 2, 1}};
    }
    const std::set<AIToolKind> one = {AIToolKind::codex};
    const std::set<AIToolKind> two = {AIToolKind::codex, AIToolKind::cursor};
    const std::set<AIToolKind> three = {AIToolKind::codex, AIToolKind::cursor, AIToolKind::zed};
    struct Case
    {
        VibeProjectDetection detection;
        std::set<AIToolKind> tools;
        std::int64_t size;
        std::vector<brimvale::VibeProjectBuildArtifact> artifacts;
        bool git;
        std::optional<std::int64_t> changes;
        std::vector<std::string> titles; // in order
    };
    const auto confirmed = VibeProjectDetection::confirmedAI;
    const auto candidate = VibeProjectDetection::projectCandidate;
    // Values one byte under a mark (5 GiB - 1, 512 MiB - 1, GiB - 1) drop the insight that the
    // exact mark raises, so each mark is inclusive. Two tools give the shared-tools insight; three
    // give the instruction-systems one. A git repository with no change count reads as unreadable,
    // not controlled.
    const Case cases[] = {
        {confirmed,
         one,
         4 * GiB,
         artifacts({{100 * MiB, Kind::dependencies}}),
         true,
         0,
         {"Project footprint looks controlled"}},
        {confirmed, two, 4 * GiB, {}, true, 0, {"Shared between AI coding tools"}},
        {confirmed,
         three,
         0,
         {},
         true,
         std::nullopt,
         {"Git state could not be read", "Multiple agent instruction systems"}},
        {confirmed, one, 0, {}, true, std::nullopt, {"Git state could not be read"}}, // never "controlled"
        {confirmed, one, 0, linked, true, 0, {"Project footprint looks controlled"}},
        {candidate, {}, 5 * GiB, {}, true, 0, {"Large project footprint", "AI usage not confirmed"}},
        {candidate, {}, 5 * GiB - 1, {}, true, 0, {"AI usage not confirmed"}},
        {confirmed, one, 20 * GiB, {}, true, 0, {"Very large project footprint"}},
        {confirmed,
         one,
         0,
         artifacts({{512 * MiB, Kind::cache}}),
         true,
         0,
         {"Generated data is significant"}},
        {confirmed,
         one,
         0,
         artifacts({{512 * MiB - 1, Kind::cache}}),
         true,
         0,
         {"Project footprint looks controlled"}},
        {confirmed,
         one,
         0,
         artifacts({{GiB, Kind::dependencies}, {GiB, Kind::buildOutput}}),
         true,
         0,
         {"Heavy dependencies and build data"}},
        {confirmed,
         one,
         0,
         artifacts({{3 * GiB / 2, Kind::agentWorktrees}}),
         true,
         0,
         {"AI agent worktrees need review", "Generated data is significant"}},
        {confirmed,
         one,
         0,
         artifacts({{GiB - 1, Kind::agentWorktrees}}),
         true,
         0,
         {"Generated data is significant"}},
        {confirmed, one, 0, {}, true, 24, {"Tracked changes are pending"}},
        {confirmed, one, 0, {}, true, 25, {"Tracked changes are pending"}},
        {confirmed, one, 0, {}, false, std::nullopt, {"No Git protection detected"}},
        {candidate,
         three,
         21 * GiB,
         artifacts({{GiB, Kind::agentWorktrees}, {GiB, Kind::dependencies}}),
         false,
         std::nullopt,
         {"Very large project footprint", "AI agent worktrees need review",
          "Heavy dependencies and build data", "Multiple agent instruction systems",
          "No Git protection detected", "AI usage not confirmed"}},
    };
    for (const auto& c : cases) {
        // The final true says a manifest was found; it changes only the wording checked further
        // down.
        const auto insights =
            Scanner::makeInsights(c.detection, c.tools, c.size, c.artifacts, c.git, c.changes, true);
        std::vector<std::string> titles;
        for (const auto& insight : insights)
            titles.push_back(insight.title.toStdString());
        // Titles must match in order. An unreadable git state comes first in its list, while
        // missing git protection comes after the tools insight and before the unconfirmed-usage
        // insight.
        EXPECT_EQ(titles, c.titles) << c.size;
    }

    const auto pending = [&](std::int64_t changes) {
        return Scanner::makeInsights(confirmed, one, 0, {}, true, changes, true).front();
    };
    // The pending insight stays info at 24 changes and becomes a warning at 25.
    EXPECT_EQ(pending(24).severity, AIHealthSeverity::info);
    EXPECT_EQ(pending(24).detail, "24 tracked files differ from the current Git commit.");
    EXPECT_EQ(pending(1).detail, "1 tracked file differs from the current Git commit.");
    // Counts are grouped with commas, and the noun and verb are singular for 1.
    EXPECT_EQ(pending(12'345).detail, "12,345 tracked files differ from the current Git commit.");
    EXPECT_EQ(pending(25).severity, AIHealthSeverity::warning);
    EXPECT_EQ(
        Scanner::makeInsights(confirmed, three, 0, {}, true, 0, true).front().detail,
        "3 AI coding tool marker sets coexist; review for conflicting instructions and duplicated context.");
    // 5 GiB is 5,368,709,120 bytes, shown in decimal gigabytes with two decimals as 5.37 GB.
    EXPECT_EQ(Scanner::makeInsights(confirmed, one, 5 * GiB, {}, true, 0, true).front().detail,
              "This project uses 5.37 GB on disk.");
    EXPECT_EQ(Scanner::makeInsights(candidate, {}, 0, {}, false, std::nullopt, true).front().detail,
              "A project manifest was detected, but no repository metadata exists at its root.");
    EXPECT_EQ(Scanner::makeInsights(confirmed, one, 0, {}, false, std::nullopt, true).front().detail,
              "The project has AI-tool markers but no repository metadata at its root.");

    // A project by its repository (or its web page) alone names no manifest.
    const auto manifestless = [&](bool git) {
        std::map<QString, QString> details;
        for (const auto& insight : Scanner::makeInsights(candidate, {}, 0, {}, git, 0, false))
            details[insight.title] = insight.detail;
        return details;
    };
    // Without a manifest, a repository-only candidate gets just the unconfirmed-usage insight, in
    // wording that names no manifest.
    EXPECT_EQ(manifestless(true),
              (std::map<QString, QString>{
                  {"AI usage not confirmed", "No supported project-local AI tool marker is present."}}));
    EXPECT_EQ(manifestless(false)["No Git protection detected"],
              "No repository metadata exists at the project's root.");
    EXPECT_EQ(
        Scanner::makeInsights(candidate, {}, 0, {}, true, 0, true).front().detail,
        "A recognized project manifest was found, but no supported project-local AI tool marker is present.");
}
