/*
 * Tests for the project scanner, run through a fixture that supplies `scanner`, a scratch folder,
 * a home folder and the settings store `defaults()`. The tests check how root folders are saved
 * under both settings keys and read back, including from damaged stored values. They check which
 * default roots are picked under home, and how one folder is analysed into a candidate with
 * markers, tools and stacks. They then cover the walk over roots under depth, folder and candidate
 * limits, with progress texts and stop tokens, and the order of the returned projects.
 */
#include "ProjectFixtures.h"

#include <QJsonArray>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace fs = std::filesystem;
namespace test = brimvale::test;
using Scanner = brimvale::VibeProjectScanner;
using brimvale::AIHealthSeverity;
using brimvale::AIToolKind;
using brimvale::VibeProjectArtifactKind;
using brimvale::VibeProjectDetection;
using brimvale::VibeProjectStack;

namespace {

// Returns the stored root list, or a one-element list when no array is stored, so comparing with
// an empty array proves an empty list was written rather than nothing.
QJsonArray storedPaths()
{
    return brimvale::UserDefaults::standard()
        .arrayValue(Scanner::rootPathsKey)
        .value_or(QJsonArray{{"missing"}});
}

// Keeps only each candidate's path, in order, so results can be compared as plain path lists.
std::vector<fs::path> urls(const std::vector<Scanner::ProjectCandidate>& candidates)
{
    std::vector<fs::path> paths;
    for (const auto& candidate : candidates)
        paths.push_back(candidate.url);
    return paths;
}

} // namespace

TEST_F(VibeProjectScanner, AddingRootsRefusesHomeRootFilesAndRepeatsAndWritesBothKeys)
{
    test::writeFile(scratch() / "file.txt", "x");
    // Home, "/", a regular file and a missing path are all refused, so nothing is added, yet both
    // keys are still written as empty arrays.
    EXPECT_EQ(scanner.addRootFolders({home(), "/", scratch() / "file.txt", scratch() / "missing"}), 0);
    EXPECT_EQ(storedPaths(), QJsonArray());
    EXPECT_EQ(defaults().arrayValue(Scanner::rootBookmarksKey), QJsonArray());

    const auto work = scratch() / "work";
    const auto apps = scratch() / "Apps";
    fs::create_directories(work);
    fs::create_directories(apps);
    // The second path normalises to the first and the last repeats it, so only work and Apps
    // count: 2.
    EXPECT_EQ(scanner.addRootFolders({work, scratch() / "work/../work/", apps, work}), 2);
    // Stored paths come back sorted, so Apps precedes work whatever order they were added in.
    const QJsonArray sorted{QString::fromStdString(apps.native()), QString::fromStdString(work.native())};
    EXPECT_EQ(storedPaths(), sorted);
    // A root already stored adds nothing and leaves the list as it was.
    EXPECT_EQ(scanner.addRootFolders({work}), 0);
    EXPECT_EQ(storedPaths(), sorted);

    // A stored value of the wrong kind counts as none; the next add replaces it.
    defaults().setString(Scanner::rootPathsKey, "not a list");
    EXPECT_TRUE(scanner.loadRootFolders().empty());
    // Loading gave no roots, so this add starts a fresh list holding work alone.
    EXPECT_EQ(scanner.addRootFolders({work}), 1);

    // The list now holds work and apps/x; with work deleted, loading must drop it instead of
    // failing.
    fs::remove_all(work);
    fs::create_directories(apps / "x");
    scanner.addRootFolders({apps / "x"});
    const auto loaded = scanner.loadRootFolders();
    ASSERT_EQ(loaded.size(), 1u); // the vanished folder is left out
    EXPECT_EQ(loaded[0].url, apps / "x");
    EXPECT_FALSE(loaded[0].didStartSecurityScope);
}

// A stored list with bad entries still yields its usable roots, and the bad value is set aside
// only when the next add rewrites the key.
TEST_F(VibeProjectScanner, ADamagedStoredRootListKeepsItsGoodPathsAndIsKeptAsideBeforeTheNextAdd)
{
    const auto work = scratch() / "work";
    const auto apps = scratch() / "apps";
    const auto more = scratch() / "more";
    for (const auto& folder : {work, apps, more})
        fs::create_directories(folder);
    test::writeFile(scratch() / "file.txt", "x");
    const QString workText = QString::fromStdString(work.native());
    const QString appsText = QString::fromStdString(apps.native());
    // One element of another kind, and roots no one could have chosen: "/", the kernel's file systems, a
    // relative path, a file.
    const QJsonArray damaged{workText,
                             42,
                             "/",
                             "/proc",
                             "/sys/kernel",
                             "relative/work",
                             QString::fromStdString((scratch() / "file.txt").native()),
                             appsText};
    defaults().setArray(Scanner::rootPathsKey, damaged);

    const auto loaded = scanner.loadRootFolders();
    std::vector<fs::path> paths;
    for (const auto& root : loaded)
        paths.push_back(root.url);
    // Only work and apps survive the filter, returned in sorted order.
    EXPECT_EQ(paths, (std::vector<fs::path>{apps, work}));
    // Loading alone writes nothing, so no set-aside copy exists yet.
    EXPECT_FALSE(defaults().contains(brimvale::UserDefaults::unreadableKey(Scanner::rootPathsKey)));

    // The next add keeps the good paths and the damaged value aside, unchanged.
    EXPECT_EQ(scanner.addRootFolders({more, "/proc"}), 1);
    const auto stored = storedPaths();
    EXPECT_TRUE(stored.contains(workText));
    EXPECT_TRUE(stored.contains(appsText));
    EXPECT_TRUE(stored.contains(QString::fromStdString(more.native())));
    // Non-string elements are not carried over into the rewritten list.
    EXPECT_FALSE(stored.contains(42));
    const auto aside = brimvale::UserDefaults::unreadableKey(Scanner::rootPathsKey);
    EXPECT_EQ(defaults().arrayValue(aside), damaged);

    // A later damaged value does not replace the one kept first.
    defaults().setString(Scanner::rootPathsKey, "not a list");
    EXPECT_TRUE(scanner.loadRootFolders().empty());
    EXPECT_EQ(scanner.addRootFolders({work}), 1);
    EXPECT_EQ(defaults().arrayValue(aside), damaged);
    // The unreadable string gives no roots to keep, so the new list is just work.
    EXPECT_EQ(storedPaths(), QJsonArray{workText});
}

// Default roots come from known folder names under home; the downloads folder joins only when the
// flag is true.
TEST_F(VibeProjectScanner, DefaultRootsAreTheFoldersOnDiskWithTheDownloadsOnlyWhenAsked)
{
    fs::create_directories(home() / "Projects");
    fs::create_directories(home() / "projects");
    // Two folders on a case-sensitive file system: both are searched.
    EXPECT_EQ(scanner.defaultRootFolders(home(), false),
              (std::vector<fs::path>{home() / "Projects", home() / "projects"}));

    fs::create_directories(home() / "Downloads/Projects");
    fs::create_symlink(home() / "Projects", home() / "Code"); // the same folder again, under a later name
    // A link to a missing target is not a usable root, so Sites never appears.
    fs::create_symlink(home() / "gone", home() / "Sites");
    test::writeFile(home() / "Developer", "a file counts too");

    const auto without = scanner.defaultRootFolders(home(), false);
    // Projects drops out because Code resolves to the same folder; the dangling Sites is absent
    // and the file Developer is kept.
    EXPECT_EQ(without, (std::vector<fs::path>{home() / "Code", home() / "Developer", home() / "projects"}));
    const auto with = scanner.defaultRootFolders(home(), true);
    EXPECT_EQ(with, (std::vector<fs::path>{home() / "Code", home() / "Developer",
                                           home() / "Downloads/Projects", home() / "projects"}));

    // The second path normalises to the first, so only one of them is kept, while the differently
    // cased Projects stays as a separate root.
    EXPECT_EQ(
        Scanner::uniqueSortedRoots({home() / "projects", home() / "x/../projects/", home() / "Projects"}),
        (std::vector<fs::path>{home() / "projects", home() / "Projects"}));
}

TEST_F(VibeProjectScanner, DefaultRootsMatchTheirNamesInAnyCaseEachFolderOnce)
{
    // A Linux developer's spellings, two of them distinct folders on a case-sensitive file system.
    for (const char* folder :
         {"code", "WORKSPACES", "Documents/projects", "documents/PROJECTS", "Desktop/code"})
        fs::create_directories(home() / folder);
    fs::create_symlink(home() / "code", home() / "developer"); // the same folder, also under a later name
    // Names match in any case, and the linked developer adds no second entry for code. The order
    // ignores case, so WORKSPACES sorts after documents.
    EXPECT_EQ(scanner.defaultRootFolders(home(), false),
              (std::vector<fs::path>{home() / "code", home() / "Documents/projects",
                                     home() / "documents/PROJECTS", home() / "WORKSPACES"}));
}

// A folder becomes a candidate only with a project indicator. Markers name AI tools; stacks come
// from project files, matched here regardless of case, as with Package.json.
TEST_F(VibeProjectScanner, CandidatesNeedAnIndicatorAndNameTheirMarkersAndStacks)
{
    const auto folder = scratch() / "app";
    test::writeFile(folder / ".cursorrules", "");
    test::writeFile(folder / "AGENTS.md", "");
    // AI markers alone, with no indicator, give no candidate.
    EXPECT_FALSE(scanner.analyzeCandidate(folder).has_value());
    fs::create_directories(folder / ".git");
    test::writeFile(folder / "Package.json", "{}");
    test::writeFile(folder / "hardhat.config.ts", "");
    fs::create_directories(folder / ".continue/rules");
    fs::create_symlink(folder / "nowhere", folder / "CLAUDE.md"); // dangling: no marker
    const auto candidate = scanner.analyzeCandidate(folder);
    ASSERT_TRUE(candidate);
    // The confirmedAI detection comes from the AI markers found alongside the indicators.
    EXPECT_EQ(candidate->detection, VibeProjectDetection::confirmedAI);
    // A dangling CLAUDE.md is not a marker, so no tool comes from it.
    EXPECT_EQ(candidate->tools,
              (std::set<AIToolKind>{AIToolKind::cursor, AIToolKind::codex, AIToolKind::continueDev}));
    EXPECT_EQ(candidate->markers,
              (std::vector<QString>{".continue", ".continue/rules", ".cursorrules", "AGENTS.md"}));
    EXPECT_EQ(candidate->stacks,
              (std::set<VibeProjectStack>{VibeProjectStack::node, VibeProjectStack::solidity}));

    const auto xcode = scratch() / "ios";
    fs::create_directories(xcode / "App.XcodeProj");
    const auto apple = scanner.analyzeCandidate(xcode);
    ASSERT_TRUE(apple);
    // An Xcode project folder counts as an indicator but, with no AI markers, stays a plain
    // projectCandidate.
    EXPECT_EQ(apple->detection, VibeProjectDetection::projectCandidate);
    EXPECT_EQ(apple->stacks, std::set<VibeProjectStack>{VibeProjectStack::swift});
    test::writeFile(scratch() / "chain/hardhat.config.js", "");
    // A hardhat config adds the solidity stack above but is not an indicator by itself.
    EXPECT_FALSE(scanner.analyzeCandidate(scratch() / "chain").has_value());
}

TEST_F(VibeProjectScanner, DiscoveryWalkStopsAtDepthSkipNamesAndFoundProjects)
{
    const auto root = scratch() / "root";
    fs::path deep = root;
    for (int level = 1; level <= 8; ++level) {
        deep /= "d" + std::to_string(level);
        // Each go.mod sits one level below its dN folder, so the projects lie 2 to 9 levels below
        // the root.
        test::writeFile(deep / "side" / "go.mod", ""); // a project at level + 1 below the root
    }
    test::writeFile(root / "node_modules/pkg/package.json", "{}");
    test::writeFile(root / "Build/pkg/package.json", "{}");
    test::writeFile(root / ".hidden/pkg/package.json", "{}");
    test::writeFile(root / "outer/package.json", "{}");
    test::writeFile(root / "outer/inner/package.json", "{}");
    fs::create_directories(scratch() / "elsewhere/pkg");
    test::writeFile(scratch() / "elsewhere/pkg/Cargo.toml", "");
    // A folder link into a tree holding a Rust project; the walk must not follow it.
    fs::create_directory_symlink(scratch() / "elsewhere", root / "linked");

    auto found = urls(scanner.discoverCandidates(root, {}));
    std::sort(found.begin(), found.end());
    std::vector<fs::path> expected = {root / "outer"};
    fs::path level = root;
    // Only the sides at depths 2 to 7 are found, which fits the default maximumDepth of 7.
    // Node_modules, Build, hidden folders, outer/inner below a found project and the linked tree
    // add nothing.
    for (int depth = 1; depth <= 6; ++depth) {
        level /= "d" + std::to_string(depth);
        expected.push_back(level / "side"); // "side" lies depth + 1 below the root: 2 ... 7
    }
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(found, expected);

    // A root that is a project itself is the only candidate.
    EXPECT_EQ(urls(scanner.discoverCandidates(root / "outer", {})), std::vector<fs::path>{root / "outer"});
}

TEST_F(VibeProjectScanner, DiscoveryReportsItsProgressAndEndsBeforeTheFolderPastItsLimit)
{
    // Default limits, pinned so that the numbers in the traces below hold.
    const Scanner::Limits standard;
    EXPECT_EQ(standard.maximumDepth, 7);
    EXPECT_EQ(standard.maximumFoldersPerRoot, 50'000);
    EXPECT_EQ(standard.maximumCandidates, 150u);
    EXPECT_EQ(standard.progressInterval, 500);
    EXPECT_EQ(standard.maximumSourceItems, 50'000);

    // Seven nested folders, then folders eight levels down: counted as examined, never opened.
    const auto root = scratch() / "many";
    const auto seventh = root / "1/2/3/4/5/6/7";
    fs::create_directories(seventh);
    for (int i = 0; i < 1'100; ++i)
        ASSERT_EQ(::mkdir((seventh / std::to_string(i)).c_str(), 0700), 0);
    test::writeFile(seventh / "not-a-folder", "");
    // A link back to the root; following it would loop forever, yet the counts below stay finite.
    fs::create_directory_symlink(root, seventh / "link");

    std::vector<QString> texts;
    const auto collect = [&texts](const QString& text) { texts.push_back(text); };
    scanner.discoverCandidates(root, collect);
    // Reports come every 500 folders, with thousands separated by commas; about 1,100 folders give
    // two reports.
    EXPECT_EQ(texts, (std::vector<QString>{"Searching many: 500 folders \u00b7 0 projects",
                                           "Searching many: 1,000 folders \u00b7 0 projects"}));

    // With a report for every folder, the last one is the limit: the next folder ends the walk.
    Scanner::Limits narrow;
    narrow.maximumFoldersPerRoot = 1'000;
    narrow.progressInterval = 1;
    texts.clear();
    Scanner(defaults(), narrow).discoverCandidates(root, collect);
    // With a limit of 1,000 and a report per folder, exactly 1,000 reports come; reaching folder
    // 1,001 ends the walk without a report.
    ASSERT_EQ(texts.size(), 1'000u);
    EXPECT_EQ(texts.back(), "Searching many: 1,000 folders \u00b7 0 projects");
}

// The candidate limit applies to all roots together, filled in root order.
TEST_F(VibeProjectScanner, DiscoveryTakesAtMostItsCandidateLimitOverAllRootsInRootOrder)
{
    Scanner::Limits narrow;
    narrow.maximumCandidates = 15;
    Scanner scanner(defaults(), narrow);
    for (int i = 0; i < 10; ++i) {
        test::writeFile(home() / "Code" / ("c" + std::to_string(i)) / "go.mod", "");
        test::writeFile(home() / "Projects" / ("p" + std::to_string(i)) / "go.mod", "");
    }
    // An added root inside a default one finds its project once.
    scanner.addRootFolders({home() / "Code"});
    const auto projects = scanner.discoverProjects(false, {});
    // Code and Projects have 10 projects each, capped at 15 in total.
    ASSERT_EQ(projects.size(), 15u);
    std::size_t fromCode = 0;
    for (const auto& project : projects)
        fromCode += project.url.parent_path() == home() / "Code";
    // All 10 from Code, and 5 from Projects, show that Code is walked first and that its duplicate
    // added root adds nothing. Duplicates would have filled all 15 slots from Code.
    EXPECT_EQ(fromCode, 10u);
}

TEST_F(VibeProjectScanner, CancellationReturnsWhatWasAnalysedUnsortedAndNothingDuringTheWalks)
{
    for (int i = 0; i < 12; ++i)
        test::writeFile(home() / "Code" / ("p" + std::to_string(i)) / "package.json", "{}");
    // One project at a time, so that p0 is whole before the stop and nothing after p1 starts: with several
    // threads, how far the others got when the stop came is down to the machine's timing.
    Scanner::Limits oneAtATime;
    // One analysis thread makes the stop point the same on every run.
    oneAtATime.analysisThreads = 1;
    Scanner scanner(defaults(), oneAtATime);
    std::stop_source stop;
    const auto projects = scanner.discoverProjects(
        false,
        [&](const QString& text) {
            // Stopping as p1's analysis starts still leaves p0 finished and included.
            if (text == "Analyzing vibe project: p1")
                stop.request_stop();
        },
        stop.get_token());
    EXPECT_GE(projects.size(), 1u);
    // Stopped results keep the path order, not the severity order, and are a prefix of the sorted
    // path list.
    EXPECT_LT(projects.size(), 12u);
    // A prefix of the path order: p0, p1, p10, p11, p2, ...
    const std::vector<std::string> pathOrder = {"p0", "p1", "p10", "p11", "p2", "p3", "p4", "p5"};
    for (std::size_t i = 0; i < projects.size() && i < pathOrder.size(); ++i)
        EXPECT_EQ(projects[i].url.filename(), pathOrder[i]);

    std::stop_source early;
    const auto none = scanner.discoverProjects(
        false,
        [&](const QString& text) {
            // A stop during discovery returns no projects at all, not a partial list.
            if (text.startsWith("Discovering"))
                early.request_stop();
        },
        early.get_token());
    EXPECT_TRUE(none.empty());
}

TEST_F(VibeProjectScanner, ProjectsComeOutConfirmedFirstThenBySeverityAndSize)
{
    test::writeFile(home() / "Code/beta/package.json", "{}");
    test::writeFile(home() / "Code/Alpha/package.json", "{}");
    test::writeFile(home() / "Code/gamma/package.json", "{}");
    test::writeFile(home() / "Code/gamma/CLAUDE.md", "");
    test::makeRepository(home() / "Code/delta", {"AGENTS.md", "package.json"});
    const auto projects = scanner.discoverProjects(false, {});
    // Four folders, each with package.json as an indicator; gamma and delta also carry AI markers.
    ASSERT_EQ(projects.size(), 4u);
    // gamma: confirmed, no Git (warning); delta: confirmed, Git (info); then the candidates by name.
    EXPECT_EQ(projects[0].url.filename(), "gamma");
    EXPECT_EQ(projects[1].url.filename(), "delta");
    // The unconfirmed candidates follow, ordered by name: Alpha before beta.
    EXPECT_EQ(projects[2].url.filename(), "Alpha");
    EXPECT_EQ(projects[3].url.filename(), "beta");
}
