/*
 * Exercises the project archiver end to end: preparePlan measures a project, picks a dated
 * destination name and a hidden staging name, and refuses unsound sources, destinations, sizes and
 * item counts. archive then copies into the staging folder, writes the manifest and renames the
 * folder into place, and ArchiveVerifier re-checks the result through that manifest. The fixture
 * pins the date and the free-space reading, so names and plans do not depend on the machine. Tests
 * steer a run through injected seams (stage hook, rename step, file limit, free-space reader) that
 * act at named stages between the plan and the finished archive.
 */
#include "archive/ProjectArchiver.h"

#include "../deletion/MountNamespace.h"
#include "../scan/SmallStack.h"
#include "archive/ArchiveManifest.h"
#include "archive/ArchiveVerifier.h"
#include "archive/ProjectArchiveError.h"
#include "base/FileHash.h"
#include "support/DiskUsageTool.h"
#include "support/ForkedChild.h"
#include "support/TempHome.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;
namespace test = brimvale::test;
using brimvale::ArchiveManifest;
using brimvale::ProjectArchiveError;
using brimvale::ProjectArchivePlan;
using brimvale::VibeProject;
using Archiver = brimvale::ProjectArchiver;
using Code = brimvale::ProjectArchiveError::Code;
using Stage = brimvale::ProjectArchiver::Stage;

namespace {

// Bytes in one gibibyte, used to size a sparse file so that the free-space boundary below can be
// hit to the byte.
constexpr std::int64_t GiB = 1024LL * 1024 * 1024;

// Runs the action and returns the code of the ProjectArchiveError it throws; any other exception
// escapes to the test. If nothing is thrown, the failure is recorded and invalidSource is returned
// only so that the caller's comparison has a value.
Code codeOf(const std::function<void()>& run)
{
    try {
        run();
    } catch (const ProjectArchiveError& error) {
        return error.code();
    }
    ADD_FAILURE() << "no archive error";
    return Code::invalidSource;
}

// Returns the bare names directly inside a folder, sorted, so comparisons do not depend on
// iteration order. Hidden names are listed too, which is how tests see that no staging folder was
// left behind.
std::vector<fs::path> childrenOf(const fs::path& folder)
{
    std::vector<fs::path> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace

// Fixture named after the class under test, which is why that class is used through the Archiver
// alias. Each test gets a fresh temporary home and a fresh archiver.
class ProjectArchiver : public test::TempHomeTest
{
protected:
    ProjectArchiver()
    {
        // With the date pinned, every first destination name is "<name>-Brimvale-2026-12-14".
        archiver.setToday([] { return QDate(2026, 12, 14); });
        // Every plan gets an empty free-space reading. Only the margin test swaps in its own
        // reader, so it is the only test that depends on a free-space number.
        archiver.setFreeSpaceReader([](const fs::path&) { return std::optional<std::int64_t>(); });
    }

    /// The small project of the manifest's own example: a file, a nested file, a link to a folder, a
    /// hidden file, an empty folder and a dependency folder left out.
    fs::path makeProject(const std::string& name = "my app")
    {
        const auto project = tempHome.scratch() / name;
        test::writeFile(project / "README.md", "# my app\n");
        test::writeFile(project / "src/index.js", "console.log('hello')\n");
        test::writeFile(project / ".env", "TOKEN=abc\n");
        // The hidden file is made owner-only (0600) so that the archive test can check that
        // permission bits travel with the copy.
        fs::permissions(project / ".env", fs::perms::owner_read | fs::perms::owner_write);
        // A dependency folder holding one file: planning must leave it out, and the source must
        // keep it afterwards.
        test::writeFile(project / "node_modules/left/out.js", "x");
        fs::create_directories(project / "empty");
        // A relative link to the src folder; the copy must keep it as a link with target "src"
        // rather than follow it.
        fs::create_symlink("src", project / "current");
        return project;
    }

    // Builds the project record the planner takes. git and changes drive the warnings, and the
    // size 12345 comes back unchanged as estimatedSourceSize, so that figure is read from the
    // record rather than measured.
    VibeProject projectAt(const fs::path& folder, bool git = true, std::optional<std::int64_t> changes = {})
    {
        VibeProject project;
        project.url = folder;
        project.size = 12345;
        project.isGitRepository = git;
        project.trackedChangeCount = changes;
        return project;
    }

    fs::path destination() const
    {
        // Creates the Archives folder when it is missing. Calling this after removing the folder
        // makes it again, which the looped tests rely on.
        const auto folder = tempHome.scratch() / "Archives";
        fs::create_directories(folder);
        return folder;
    }

    ProjectArchivePlan plan(const fs::path& project)
    {
        // Plans with the default record (a Git repository, no change count) and no status
        // callback.
        return archiver.preparePlan(projectAt(project), destination(), {});
    }

    Archiver archiver;
};

TEST_F(ProjectArchiver, SanitisesTheFolderNameAndCountsUpWhileTaken)
{
    // Parentheses, slashes and colons become hyphens, and outer spaces are trimmed. A name that is
    // empty after trimming becomes "Project". "###" shows that symbols are replaced one for one
    // rather than dropped. Letters outside ASCII, underscores and dots are kept.
    const std::vector<std::pair<QString, QString>> table = {
        {QStringLiteral("My App (beta)"), QStringLiteral("My App -beta-")},
        {QStringLiteral("   "), QStringLiteral("Project")},
        {QStringLiteral("###"), QStringLiteral("---")},
        {QStringLiteral("  Ünïcödé_名前.v2  "), QStringLiteral("Ünïcödé_名前.v2")},
        {QStringLiteral("a/b:c"), QStringLiteral("a-b-c")},
    };
    for (const auto& [name, sanitized] : table)
        EXPECT_EQ(Archiver::sanitizedName(name), sanitized) << name.toStdString();

    // A 300-byte name of three-byte characters is cut on a character boundary so every suffix still fits.
    const QString longName = QString(100, QChar(0x540D));
    const auto cut = Archiver::sanitizedName(longName).toUtf8();
    EXPECT_LE(static_cast<std::size_t>(cut.size()), Archiver::maximumNameBytes);
    EXPECT_EQ(cut.size() % 3, 0);
    // Decoding and re-encoding returns the same bytes only if no character was split by the cut.
    EXPECT_EQ(QString::fromUtf8(cut).toUtf8(), cut);
    const auto longFolder = Archiver::destinationName(longName, destination(), QDate(2026, 12, 14));
    // The dated folder name for this long project still leaves 6 bytes of room under the common
    // 255-byte name limit.
    EXPECT_LE(longFolder.filename().string().size() + 6, 255u);

    const auto root = destination();
    const auto first = Archiver::destinationName(QStringLiteral("My App"), root, QDate(2026, 12, 14));
    EXPECT_EQ(first, root / "My App-Brimvale-2026-12-14");
    // destinationName only proposes a name and creates nothing, so the test makes the folder
    // itself to take the first name; the next call then counts up to "-2".
    fs::create_directories(first);
    EXPECT_EQ(Archiver::destinationName(QStringLiteral("My App"), root, QDate(2026, 12, 14)),
              root / "My App-Brimvale-2026-12-14-2");
    fs::create_symlink("/nowhere",
                       root / "My App-Brimvale-2026-12-14-2"); // a dangling link takes the name too
    // A check that followed the link would find nothing at "/nowhere" and would propose the "-2"
    // name again.
    EXPECT_EQ(Archiver::destinationName(QStringLiteral("My App"), root, QDate(2026, 12, 14)),
              root / "My App-Brimvale-2026-12-14-3");
}

TEST_F(ProjectArchiver, APlanMeasuresWhatWouldBeCopiedAndWarnsInOrder)
{
    const auto project = makeProject();
    test::writeFile(project / "api/node_modules/x.js", "x"); // a second folder of the same name
    test::writeFile(project / ".Next/cache.bin", "built");   // names compare in lower case
    test::writeFile(project / "web/Node_Modules/y.js", "y");
    // A link whose name looks like a dependency folder is an item, not a folder: it is counted and
    // copied, not excluded.
    fs::create_symlink("src", project / "node_modules.link");
    std::vector<QString> statuses;
    const auto plan = archiver.preparePlan(projectAt(project, false, 3), destination(),
                                           [&](const QString& status) { statuses.push_back(status); });
    // Planning reports exactly one status, before it measures.
    EXPECT_EQ(statuses, std::vector<QString>{QStringLiteral("Calculating dependency-light archive size")});
    EXPECT_EQ(plan.fileCount, 5); // README.md, src/index.js, .env, current, node_modules.link
    // Worked sizes: 9 + 21 + 10 bytes of file contents, plus 3 for each of the two links whose
    // target is "src". A link counts as the length of its target, 46 bytes in all.
    EXPECT_EQ(plan.estimatedCopySize, 9 + 21 + 10 + 3 + 3);
    EXPECT_EQ(plan.estimatedSourceSize, 12345);
    // The four excluded folders are node_modules, api/node_modules, .Next and web/Node_Modules;
    // the link and the empty folder do not count.
    EXPECT_EQ(plan.excludedFolderCount, 4);
    // The saving is what is left out, each folder's size on disk as "du -sB1" prints it.
    std::int64_t leftOut = 0;
    for (const char* folder : {"node_modules", "api/node_modules", ".Next", "web/Node_Modules"})
        leftOut += *test::duBytes(project / folder);
    EXPECT_EQ(plan.estimatedReduction, leftOut);
    // Each exact spelling is listed once, sorted by bytes: "." sorts before "N", and "N" before
    // "n". The second plain "node_modules" adds no entry.
    EXPECT_EQ(plan.excludedFolderNames,
              (std::vector<QString>{QStringLiteral(".Next"), QStringLiteral("Node_Modules"),
                                    QStringLiteral("node_modules")}));
    EXPECT_EQ(plan.projectName, QStringLiteral("my app"));
    EXPECT_EQ(plan.destinationURL, destination() / "my app-Brimvale-2026-12-14");
    // The staging folder is a hidden sibling of the final folder, so the final rename stays within
    // one folder. Planning only names it; it does not create it.
    EXPECT_EQ(plan.stagingURL.parent_path(), destination());
    EXPECT_TRUE(plan.stagingURL.filename().string().starts_with(".brimvale-archive-"));
    EXPECT_FALSE(fs::exists(plan.stagingURL));
    // Warnings come in a set order: missing Git metadata first, then the tracked-change count.
    ASSERT_EQ(plan.warnings.size(), 2u);
    EXPECT_TRUE(plan.warnings[0].startsWith(QStringLiteral("No Git repository metadata was detected.")));
    EXPECT_EQ(plan.warnings[1], QStringLiteral("The project has 3 tracked changes. The archive will preserve "
                                               "the current working copy, including those changes."));

    for (const char* folder : {"node_modules", "api", ".Next", "web"})
        fs::remove_all(project / folder);
    // With every dependency folder gone, nothing is excluded; the reduction is 0 rather than any
    // share of the recorded size of 12345.
    const auto noExclusions = archiver.preparePlan(projectAt(project, true, 0), destination(), {});
    EXPECT_EQ(noExclusions.estimatedReduction, 0)
        << "nothing left out saves nothing, whatever the project's size";
    ASSERT_EQ(noExclusions.warnings.size(), 1u);
    // With Git present and 0 changes, the only warning left is that no dependency folder was
    // recognized.
    EXPECT_TRUE(noExclusions.warnings[0].startsWith(QStringLiteral("No recognized dependency")));
}

TEST_F(ProjectArchiver, RefusesUnsoundSourcesAndDestinations)
{
    const auto project = makeProject();
    fs::create_symlink(project, tempHome.scratch() / "link-to-project");
    fs::create_symlink(destination(), tempHome.scratch() / "link-to-archives");
    test::writeFile(tempHome.scratch() / "only-deps/node_modules/a.js", "a");
    fs::create_directories(tempHome.scratch() / "only-deps/.venv");

    // The filesystem root is refused as a source.
    EXPECT_EQ(codeOf([&] { archiver.preparePlan(projectAt("/"), destination(), {}); }), Code::invalidSource);
    EXPECT_EQ(codeOf([&] { archiver.preparePlan(projectAt(project / "missing"), destination(), {}); }),
              Code::invalidSource);
    // A source reached through a symlink is refused, even though the link leads to a valid
    // project.
    EXPECT_EQ(codeOf([&] {
                  archiver.preparePlan(projectAt(tempHome.scratch() / "link-to-project"), destination(), {});
              }),
              Code::invalidSource);
    // A destination that is a symlink is refused in the same way, and so is a destination that
    // does not exist.
    EXPECT_EQ(codeOf([&] {
                  archiver.preparePlan(projectAt(project), tempHome.scratch() / "link-to-archives", {});
              }),
              Code::invalidDestination);
    EXPECT_EQ(codeOf([&] { archiver.preparePlan(projectAt(project), tempHome.scratch() / "nowhere", {}); }),
              Code::invalidDestination);
    // The project itself, a folder inside it, and that folder reached through the linked path all
    // count as inside the source.
    for (const auto& inside : {project, project / "src", tempHome.scratch() / "link-to-project" / "src"})
        EXPECT_EQ(codeOf([&] { archiver.preparePlan(projectAt(project), inside, {}); }),
                  Code::destinationInsideSource)
            << inside;
    // A folder whose only contents are dependency folders would copy nothing, so it is refused as
    // empty.
    EXPECT_EQ(
        codeOf([&] { archiver.preparePlan(projectAt(tempHome.scratch() / "only-deps"), destination(), {}); }),
        Code::emptyProject);
    // The project's parent folder is a fine destination.
    EXPECT_NO_THROW(archiver.preparePlan(projectAt(project), tempHome.scratch(), {}));
}

// A bind mount shows a folder of the project at a path outside it: text cannot tell, identities can.
TEST_F(ProjectArchiver, ADestinationBindMountedFromInsideTheProjectIsRefused)
{
    const auto project = makeProject();
    const auto mountPoint = tempHome.scratch() / "elsewhere";
    fs::create_directories(mountPoint);
    // The lambda cannot use gtest assertions directly, so it collects failures as text (expectIn
    // appends when a check is false) and returns them for the caller to compare with "".
    const auto outcome = test::inPrivateMountNamespace({}, [&] {
        std::string failures;
        // A failed bind mount is itself reported as the failure, not as a skip.
        if (::mount((project / "src").c_str(), mountPoint.c_str(), nullptr, MS_BIND, nullptr) != 0)
            return std::string("bind mount failed");
        try {
            archiver.preparePlan(projectAt(project), mountPoint, {});
            // Reaching this line means the mounted path was accepted, although it shows a folder
            // of the project.
            failures += "planned into the project\n";
        } catch (const ProjectArchiveError& error) {
            test::expectIn(failures, error.code() == Code::destinationInsideSource, "wrong error");
        }
        return failures;
    });
    // The test skips only when the helper reports that mounting is not allowed here.
    if (outcome.skipped)
        GTEST_SKIP() << "mounting is not allowed here";
    EXPECT_EQ(outcome.failures, "");
}

TEST_F(ProjectArchiver, TheItemLimitAndTheFreeSpaceMargin)
{
    const auto project = makeProject();
    // makeProject holds four items (README.md, src/index.js, .env and the link current). A limit
    // of 4 passes, so the limit is inclusive, and a fifth file fails.
    archiver.setMaximumArchiveFiles(4);
    EXPECT_NO_THROW(plan(project));
    test::writeFile(project / "one-more", "");
    EXPECT_EQ(codeOf([&] { plan(project); }), Code::tooManyFiles);
    EXPECT_EQ(
        ProjectArchiveError::tooManyFiles(250'000).message(),
        QStringLiteral("The dependency-light archive still contains more than 250,000 files. Reduce the "
                       "project scope before archiving."));
    // The default limit is restored before the space checks, so the large file is judged only on
    // space.
    archiver.setMaximumArchiveFiles(Archiver::defaultMaximumArchiveFiles);

    // A sparse 1 GiB file: 1.5 GiB free passes (equality included), a byte less fails and names the copy
    // size.
    const auto big = tempHome.scratch() / "big";
    test::writeFile(big / "data.bin", "");
    // Resizing an empty file makes a sparse 1 GiB file without writing a gigabyte; the planner
    // still counts its full logical size.
    fs::resize_file(big / "data.bin", GiB);
    // Worked numbers: for a 1 GiB copy, exactly 1.5 GiB (1,610,612,736 bytes) free passes and one
    // byte less throws. The message gives the copy size in decimal units: 1,073,741,824 bytes is
    // about 1.07 GB.
    for (const auto& [free, passes] : {std::pair{GiB + GiB / 2, true}, std::pair{GiB + GiB / 2 - 1, false}}) {
        // free is captured by copy, so each reader keeps the value of its own round.
        archiver.setFreeSpaceReader(
            [free = free](const fs::path&) { return std::optional<std::int64_t>(free); });
        if (passes) {
            EXPECT_EQ(plan(big).destinationAvailableSize, free);
        } else {
            try {
                plan(big);
                ADD_FAILURE() << "planned without room";
            } catch (const ProjectArchiveError& error) {
                EXPECT_EQ(error.code(), Code::insufficientSpace);
                EXPECT_TRUE(error.message().contains(QStringLiteral("approximately 1.07 GB; ")))
                    << error.message().toStdString();
            }
        }
    }
    // A reading of 0 lets the plan through, and the plan's available size then tests false, unlike
    // the 1.5 GiB reading above.
    archiver.setFreeSpaceReader([](const fs::path&) { return std::optional<std::int64_t>(0); });
    EXPECT_FALSE(plan(big).destinationAvailableSize);
}

TEST_F(ProjectArchiver, ArchivesASmallProjectThatThenVerifies)
{
    const auto project = makeProject();
    const auto thePlan = plan(project);
    fs::perms stagingWhileFilled{};
    // The hook records the staging folder's permission bits right after the manifest is written,
    // while the folder is still filled under its staging name.
    archiver.setStageHook([&](Stage stage, const std::string&) {
        if (stage == Stage::manifestWritten)
            stagingWhileFilled = fs::status(thePlan.stagingURL).permissions() & fs::perms::all;
    });
    std::vector<std::pair<QString, double>> reports;
    const auto result = archiver.archive(
        thePlan, [&](const QString& status, double fraction) { reports.emplace_back(status, fraction); });

    const auto archive = thePlan.destinationURL;
    EXPECT_EQ(result.destinationURL, archive);
    // Four items are copied. The empty folder is recreated but not counted, and node_modules is
    // the one excluded folder.
    EXPECT_EQ(result.copiedFileCount, 4);
    EXPECT_EQ(result.excludedFolderCount, 1);
    EXPECT_EQ(childrenOf(destination()), std::vector<fs::path>{archive.filename()}); // no staging folder left
    EXPECT_EQ(childrenOf(archive), (std::vector<fs::path>{".env", "Brimvale-Archive-Manifest.json",
                                                          "README.md", "current", "empty", "src"}));
    EXPECT_EQ(fs::read_symlink(archive / "current"), "src");
    EXPECT_EQ(test::readFile(archive / "src/index.js"), "console.log('hello')\n");
    EXPECT_EQ(fs::status(archive / ".env").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    // The manifest is owner-only (0600) whatever the project's files are.
    EXPECT_EQ(fs::status(archive / "Brimvale-Archive-Manifest.json").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_TRUE(fs::exists(project / "node_modules/left/out.js")) << "the source is only read";
    // Private while it was filled, then with the project folder's own permissions.
    EXPECT_EQ(stagingWhileFilled, fs::perms::owner_all);
    EXPECT_EQ(fs::status(archive).permissions() & fs::perms::all,
              fs::status(project).permissions() & fs::perms::all);

    // Progress runs 0 at the start, copying up to 0.95, the manifest at 0.96, finalizing at 0.99
    // and completion at 1.0. With only 4 items, the single copying report is the last one, 4 of 4.
    ASSERT_GE(reports.size(), 5u);
    EXPECT_EQ(reports.front(), std::pair(QStringLiteral("Creating verified archive copy"), 0.0));
    EXPECT_EQ(reports[1], std::pair(QStringLiteral("Copying 4 of 4 files"), 0.95));
    EXPECT_EQ(reports[2], std::pair(QStringLiteral("Writing archive manifest"), 0.96));
    EXPECT_EQ(reports[3], std::pair(QStringLiteral("Finalizing archive"), 0.99));
    EXPECT_EQ(reports[4], std::pair(QStringLiteral("Archive complete"), 1.0));

    const auto manifest =
        QJsonDocument::fromJson(
            QByteArray::fromStdString(test::readFile(archive / "Brimvale-Archive-Manifest.json")))
            .object();
    EXPECT_EQ(manifest.value("projectName").toString(), QStringLiteral("my app"));
    EXPECT_EQ(manifest.value("copiedFileCount").toInteger(), 4);
    EXPECT_EQ(manifest.value("sourceWasPreserved").toBool(), true);

    // The verifier reads only the manifest path and rechecks the four copied items against it.
    const auto report = brimvale::ArchiveVerifier().verify(archive / "Brimvale-Archive-Manifest.json", {});
    EXPECT_EQ(report.checkedFiles, 4);
    EXPECT_TRUE(report.failures.empty());
}

TEST_F(ProjectArchiver, ProgressAfterEveryFiftiethItemAndTheLast)
{
    const auto project = tempHome.scratch() / "many";
    // 120 one-byte files, all at the top level.
    for (int i = 0; i < 120; ++i)
        test::writeFile(project / ("f" + std::to_string(i)), "x");
    std::vector<std::pair<QString, double>> copying;
    archiver.archive(plan(project), [&](const QString& status, double fraction) {
        if (status.startsWith(QStringLiteral("Copying")))
            copying.emplace_back(status, fraction);
    });
    // Reports come after items 50 and 100 and after the last, 120. Each fraction is copied / total
    // × 0.95; for example, 50 / 120 × 0.95 ≈ 0.396.
    ASSERT_EQ(copying.size(), 3u);
    EXPECT_EQ(copying[0], std::pair(QStringLiteral("Copying 50 of 120 files"), 50.0 / 120 * 0.95));
    EXPECT_EQ(copying[1], std::pair(QStringLiteral("Copying 100 of 120 files"), 100.0 / 120 * 0.95));
    EXPECT_EQ(copying[2], std::pair(QStringLiteral("Copying 120 of 120 files"), 0.95));
}

// From the staging folder's creation on, a failure leaves the copy under an INCOMPLETE name, with the
// manifest when it was already written, and never anything hidden or deleted.
TEST_F(ProjectArchiver, FailuresLeaveAnIncompleteCopy)
{
    const auto project = makeProject();
    // Each case names the stage at which its action runs, the code the archive must throw, and
    // whether the manifest must be found in the copy that is left.
    struct Case
    {
        const char* name;
        Stage stage;
        std::function<void()> act;
        Code code;
        bool withManifest;
    };
    const std::vector<Case> cases = {
        {"a file that grows while it is copied", Stage::copyingFile,
         [&] { test::writeFile(project / "README.md", "# my app, now longer\n"); },
         Code::sourceChangedDuringArchive, false},
        {"a file added after planning", Stage::planned, [&] { test::writeFile(project / "zz-new", "n"); },
         Code::verificationFailed, false},
        {"the project removed after the manifest", Stage::manifestWritten,
         [&] { fs::rename(project, tempHome.scratch() / "moved away"); }, Code::sourceChangedDuringArchive,
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from nothing: no archives, no moved-away project, a freshly made
        // project and a new plan.
        fs::remove_all(destination());
        fs::remove_all(tempHome.scratch() / "moved away");
        fs::remove_all(project);
        makeProject();
        const auto thePlan = plan(project);
        // The planned case acts here, between planning and archiving, so the source no longer
        // matches its plan.
        if (c.stage == Stage::planned)
            c.act();
        bool acted = false;
        // The copying stage fires once per file; only README.md's event passes, so the file that
        // grows is the one being copied. acted limits the action to one run.
        archiver.setStageHook([&](Stage stage, const std::string& path) {
            if (stage == Stage::copyingFile && path != "README.md")
                return;
            if (stage == c.stage && !acted) {
                acted = true;
                c.act();
            }
        });
        EXPECT_EQ(codeOf([&] { archiver.archive(thePlan, {}); }), c.code);
        const auto left = childrenOf(destination());
        ASSERT_EQ(left.size(), 1u);
        EXPECT_TRUE(left[0].string().starts_with("my app-Brimvale-INCOMPLETE-")) << left[0];
        // The INCOMPLETE name is its prefix followed by exactly 6 more characters.
        EXPECT_EQ(left[0].string().size(), std::string("my app-Brimvale-INCOMPLETE-").size() + 6);
        EXPECT_EQ(fs::exists(destination() / left[0] / "Brimvale-Archive-Manifest.json"), c.withManifest);
        // The hook is cleared so it cannot act during the next case's planning.
        archiver.setStageHook({});
    }
}

// Something planted in the staging folder while the copy runs is never written through: the item fails as
// changed and nothing outside the staging folder is touched.
TEST_F(ProjectArchiver, APlantedLinkInTheStagingFolderWritesNothingOutside)
{
    const auto project = tempHome.scratch() / "planted";
    test::writeFile(project / "a.txt", "first");
    test::writeFile(project / "b.txt", "second");
    const auto outside = tempHome.scratch() / "outside";
    fs::create_directories(outside);
    const auto thePlan = plan(project);
    // After each item is copied, the hook plants a link in the staging folder, named after the
    // other file and pointing into outside. Whichever file is copied second finds its name already
    // taken by a link.
    archiver.setStageHook([&](Stage stage, const std::string& path) {
        if (stage != Stage::itemCopied)
            return;
        const auto other = path == "a.txt" ? "b.txt" : "a.txt";
        fs::create_symlink(outside / other, thePlan.stagingURL / other);
    });
    EXPECT_EQ(codeOf([&] { archiver.archive(thePlan, {}); }), Code::sourceChangedDuringArchive);
    // outside stays empty, so nothing was written through the planted link.
    EXPECT_TRUE(fs::is_empty(outside));
}

// A staging folder swapped for another between its making and its opening (by someone else who may write
// to the destination) takes nothing: the copy stops before writing into either, and what has the staging
// folder's name is left as it is.
TEST_F(ProjectArchiver, AStagingFolderSwappedAfterItWasMadeTakesNothing)
{
    const auto project = makeProject();
    const auto made = tempHome.scratch() / "made";
    // Two rounds: "" swaps the staging folder itself, "src" a folder made inside it; the hook's
    // path says which folder was just made.
    for (const std::string folder : {"", "src"}) {
        SCOPED_TRACE(folder.empty() ? "the staging folder" : "a folder inside it");
        fs::remove_all(destination());
        fs::remove_all(made);
        const auto thePlan = plan(project);
        const auto swapped = folder.empty() ? thePlan.stagingURL : thePlan.stagingURL / folder;
        archiver.setStageHook([&](Stage stage, const std::string& path) {
            if (stage == Stage::stagingFolderMade && path == folder) {
                // The folder just made is moved aside to made, and an empty folder of the same
                // name takes its place.
                fs::rename(swapped, made);
                fs::create_directory(swapped);
            }
        });
        EXPECT_EQ(codeOf([&] { archiver.archive(thePlan, {}); }), Code::invalidDestination);
        archiver.setStageHook({});
        // made stays empty, so the copy wrote into neither folder.
        EXPECT_TRUE(fs::is_empty(made));
        if (folder.empty()) {
            // When the staging folder itself was swapped, nothing is renamed: its name still holds
            // the replacement folder, still empty.
            EXPECT_EQ(childrenOf(destination()), std::vector<fs::path>{thePlan.stagingURL.filename()});
            EXPECT_TRUE(fs::is_empty(swapped));
        } else {
            // When only src was swapped, the copy is renamed to its INCOMPLETE name, and its src
            // stays empty.
            const auto left = childrenOf(destination());
            ASSERT_EQ(left.size(), 1u);
            EXPECT_TRUE(left[0].string().starts_with("my app-Brimvale-INCOMPLETE-")) << left[0];
            EXPECT_TRUE(fs::is_empty(destination() / left[0] / folder));
        }
    }
}

TEST_F(ProjectArchiver, NeverReplacesAFolderThatTookTheNameOrAStartingStagingFolder)
{
    const auto project = makeProject();
    auto thePlan = plan(project);
    fs::create_directories(thePlan.destinationURL);
    // A folder already at the final name stops archive before anything is copied.
    EXPECT_EQ(codeOf([&] { archiver.archive(thePlan, {}); }), Code::destinationAlreadyExists);
    fs::remove(thePlan.destinationURL);

    // Appearing after the start checks: the final rename refuses to replace it.
    test::writeFile(tempHome.scratch() / "keep/mine.txt", "precious");
    // After the manifest is written, a folder with content appears at the final name, so the last
    // rename must fail rather than replace it.
    archiver.setStageHook([&](Stage stage, const std::string&) {
        if (stage == Stage::manifestWritten)
            fs::create_directories(thePlan.destinationURL / "mine");
    });
    EXPECT_THROW(archiver.archive(thePlan, {}), brimvale::SystemError);
    EXPECT_TRUE(fs::exists(thePlan.destinationURL / "mine"));
    // Only mine is inside, so no archived item was merged into the taker's folder.
    EXPECT_EQ(childrenOf(thePlan.destinationURL), std::vector<fs::path>{"mine"});
}

// FUSE, older NFS and some USB drive drivers refuse the no-replace rename: the archive still finishes, its
// failures still end under an INCOMPLETE name, and a name taken meanwhile is still never replaced.
TEST_F(ProjectArchiver, FinishesWhereTheFileSystemRefusesTheNoReplaceRename)
{
    int refused = EINVAL;
    std::vector<unsigned> calls;
    // Replaces the real rename. A call with RENAME_NOREPLACE fails with the current refusal code,
    // a call with flags 0 goes to plain renameat, and every call's flags are recorded.
    archiver.setRenameStep([&](int folder, const char* from, const char* to, unsigned flags) {
        calls.push_back(flags);
        if (flags & RENAME_NOREPLACE)
            return refused;
        return ::renameat(folder, from, folder, to) == 0 ? 0 : errno;
    });
    const auto project = makeProject();
    // Both EINVAL and ENOSYS are taken as a refusal, and archiving goes on with the flags-0 call.
    for (const int refusal : {EINVAL, ENOSYS}) {
        SCOPED_TRACE(refusal);
        refused = refusal;
        calls.clear();
        fs::remove_all(destination());
        const auto thePlan = plan(project);
        archiver.archive(thePlan, {});
        // The manifest into the staging folder, then the staging folder into place.
        EXPECT_EQ(calls, (std::vector<unsigned>{RENAME_NOREPLACE, 0, RENAME_NOREPLACE, 0}));
        EXPECT_EQ(childrenOf(destination()), std::vector<fs::path>{thePlan.destinationURL.filename()});
        EXPECT_TRUE(brimvale::ArchiveVerifier()
                        .verify(thePlan.destinationURL / ArchiveManifest::fileName, {})
                        .failures.empty());
    }

    // A failure: the copy is renamed to its INCOMPLETE name, nothing stays hidden.
    fs::remove_all(destination());
    auto thePlan = plan(project);
    // A file added after planning makes the archive fail verification even on the fallback path.
    test::writeFile(project / "zz-new", "n");
    EXPECT_EQ(codeOf([&] { archiver.archive(thePlan, {}); }), Code::verificationFailed);
    auto left = childrenOf(destination());
    ASSERT_EQ(left.size(), 1u);
    EXPECT_TRUE(left[0].string().starts_with("my app-Brimvale-INCOMPLETE-")) << left[0];

    // The archive's name taken after the start checks: the taker's folder is kept as it was.
    fs::remove_all(destination());
    thePlan = plan(project);
    archiver.setStageHook([&](Stage stage, const std::string&) {
        if (stage == Stage::manifestWritten)
            test::writeFile(thePlan.destinationURL / "mine.txt", "precious");
    });
    try {
        archiver.archive(thePlan, {});
        ADD_FAILURE() << "replaced the folder that took the name";
    } catch (const brimvale::SystemError& error) {
        // The fallback still reports EEXIST when the final name was taken after the start checks.
        EXPECT_EQ(error.errorNumber(), EEXIST);
    }
    EXPECT_EQ(childrenOf(thePlan.destinationURL), std::vector<fs::path>{"mine.txt"});
    left = childrenOf(destination());
    // In sorted order the character "2" (0x32) comes before "I" (0x49), so the dated name is
    // listed before the INCOMPLETE one.
    ASSERT_EQ(left.size(), 2u);
    EXPECT_EQ(left[0], thePlan.destinationURL.filename());
    EXPECT_TRUE(left[1].string().starts_with("my app-Brimvale-INCOMPLETE-")) << left[1];
}

// Names are bytes: one that is not UTF-8 is archived and then found again by the verifier. A dependency
// folder spelled in capitals is left out and listed as it is spelled.
TEST_F(ProjectArchiver, ANameThatIsNotUtf8IsArchivedAndVerifies)
{
    const auto project = tempHome.scratch() / "bytes";
    // The lone byte 0xE9 is not valid UTF-8, so this name can only be handled as raw bytes.
    const std::string latin1("caf\xE9.txt");
    test::writeFile(project / latin1, "espresso");
    // A literal percent sign in a name, next to the non-UTF-8 name and a link to it.
    test::writeFile(project / "50%.txt", "half");
    fs::create_symlink(latin1, project / "to-caf\xE9");
    test::writeFile(project / "Node_Modules/pkg/index.js", "module.exports = 1;");
    const auto thePlan = plan(project);
    archiver.archive(thePlan, {});
    EXPECT_EQ(test::readFile(thePlan.destinationURL / latin1), "espresso");
    EXPECT_FALSE(fs::exists(thePlan.destinationURL / "Node_Modules"));
    const auto report =
        brimvale::ArchiveVerifier().verify(thePlan.destinationURL / ArchiveManifest::fileName, {});
    // Three items are checked: the two files and the link. The dependency folder is neither copied
    // nor checked.
    EXPECT_EQ(report.checkedFiles, 3);
    EXPECT_TRUE(report.failures.empty()) << report.failures.front().toStdString();
    EXPECT_EQ(report.excludedFolders, std::vector<QString>{QStringLiteral("Node_Modules")});
}

TEST_F(ProjectArchiver, AProjectDeeperThanTheOpenFileLimitArchivesAndVerifies)
{
    // 3,000 levels under a limit of 256 open files: both walks and the copy hold a few folders each.
    constexpr int depth = 3000;
    const auto project = tempHome.scratch() / "deep";
    int files = 0;
    // makeFolderChain calls back once per level with that level's open folder. A file f is written
    // at every 500th level and at the deepest level, 3000, which makes 6 files.
    makeFolderChain(project, depth, [&](int fd, int level) {
        if (level % 500 == 0 || level == depth) {
            const std::string text = "level " + std::to_string(level) + "\n";
            const int file = ::openat(fd, "f", O_WRONLY | O_CREAT | O_CLOEXEC, 0640);
            ASSERT_EQ(::write(file, text.data(), text.size()), static_cast<ssize_t>(text.size()));
            ::close(file);
            ++files;
        }
        // At level 1234 a link to f raises the item count to 7, and a node_modules folder gives
        // the one excluded folder.
        if (level == 1234) {
            ASSERT_EQ(::symlinkat("f", fd, "link"), 0);
            ++files;
            ASSERT_EQ(::mkdirat(fd, "node_modules", 0700), 0);
        }
        // Level 2999 gets 0750 so that the copy's permissions can be checked deep in the chain.
        if (level == 2999)
            ::fchmod(fd, 0750);
    });

    // The work runs in a forked child, so the lowered open-file limit never reaches the test
    // process. The child writes its counts as one line and exits without returning.
    const auto child = test::runForkedChild([&](int output) {
        rlimit limit{};
        ::getrlimit(RLIMIT_NOFILE, &limit);
        // Only the soft limit is lowered, to 256 or less.
        limit.rlim_cur = std::min<rlim_t>(256, limit.rlim_cur);
        if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) {
            test::writeAll(output, "setrlimit failed");
            ::_exit(1);
        }
        try {
            const auto thePlan = plan(project);
            const auto result = archiver.archive(thePlan, {});
            const auto report =
                brimvale::ArchiveVerifier().verify(result.destinationURL / ArchiveManifest::fileName, {});
            test::writeAll(output, std::to_string(thePlan.fileCount) + " " +
                                       std::to_string(result.copiedFileCount) + " " +
                                       std::to_string(report.checkedFiles) + " " +
                                       std::to_string(report.failures.size()) + " " +
                                       std::to_string(thePlan.excludedFolderCount));
        } catch (const brimvale::BrimvaleError& error) {
            test::writeAll(output, "failed: " + error.message().toStdString());
        }
        ::_exit(0);
    });
    ASSERT_TRUE(child.forked);
    const auto expected = std::to_string(files);
    // Expected "7 7 7 0 1": planned, copied and checked counts agree, with no failures and one
    // excluded folder.
    EXPECT_EQ(child.output, expected + " " + expected + " " + expected + " 0 1") << "status " << child.status;

    // The copy holds the deepest file and the folders' own permissions, level by level.
    const auto archive = destination() / "deep-Brimvale-2026-12-14";
    int fd = ::open(archive.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // Each step opens the next "d" and closes its parent, so the walk holds at most two
    // descriptors at once.
    for (int level = 1; level <= depth && fd >= 0; ++level) {
        const int next = ::openat(fd, "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ::close(fd);
        fd = next;
        // At this point fd is the copy of level 2999, the folder given 0750.
        if (level == 2999) {
            struct stat status
            {};
            EXPECT_EQ(::fstat(fd, &status), 0);
            EXPECT_EQ(status.st_mode & 07777, 0750u);
        }
    }
    ASSERT_GE(fd, 0);
    // The buffer starts zeroed, and at most 31 bytes are read, so EXPECT_STREQ always sees a
    // terminated string.
    char text[32] = {};
    const int deepest = ::openat(fd, "f", O_RDONLY | O_CLOEXEC);
    EXPECT_GT(::read(deepest, text, sizeof text - 1), 0);
    EXPECT_STREQ(text, "level 3000\n");
    ::close(deepest);
    ::close(fd);
    for (const auto& top : {project, archive}) {
        // The chain's extras, so that it can be taken down.
        int folder = ::open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        for (int level = 1; level <= 1234 && folder >= 0; ++level) {
            const int next = ::openat(folder, "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            ::close(folder);
            folder = next;
        }
        ::unlinkat(folder, "node_modules", AT_REMOVEDIR);
        ::close(folder);
        // removeFolderChain is called only after the node_modules folder at level 1234 is removed.
        removeFolderChain(top, depth);
    }
}

TEST_F(ProjectArchiver, CancellationLeavesTheCopiedItemsWithoutManifest)
{
    const auto project = makeProject();
    const auto thePlan = plan(project);
    std::stop_source stop;
    // Every stage callback requests a stop, so cancellation takes effect at the first stage the
    // archiver reports.
    archiver.setStageHook([&](Stage, const std::string&) { stop.request_stop(); });
    EXPECT_THROW(archiver.archive(thePlan, {}, stop.get_token()), brimvale::CancellationError);
    const auto left = childrenOf(destination());
    ASSERT_EQ(left.size(), 1u);
    EXPECT_TRUE(left[0].string().starts_with("my app-Brimvale-INCOMPLETE-"));
    // Stopping before the manifest leaves the copied items without a manifest.
    EXPECT_FALSE(fs::exists(destination() / left[0] / "Brimvale-Archive-Manifest.json"));
}

TEST_F(ProjectArchiver, AProjectHoldingAManifestNameGetsTheNumberedManifest)
{
    const auto project = makeProject();
    // The project's own file with the manifest's name is copied as it is, so the archiver's
    // manifest must take another name.
    test::writeFile(project / "Brimvale-Archive-Manifest.json", "{\"mine\": true}");
    const auto thePlan = plan(project);
    archiver.archive(thePlan, {});
    EXPECT_EQ(test::readFile(thePlan.destinationURL / "Brimvale-Archive-Manifest.json"), "{\"mine\": true}");
    int numbered = 0;
    for (const auto& entry : fs::directory_iterator(thePlan.destinationURL)) {
        const auto name = entry.path().filename().string();
        // A numbered name of 67 characters leaves 36 between the 26-character prefix and ".json".
        if (name.starts_with("Brimvale-Archive-Manifest-") && name.ends_with(".json") && name.size() == 67)
            ++numbered;
    }
    EXPECT_EQ(numbered, 1);
}

// The manifest's layout: keys sorted in every object, absent values left out (never null), exact integers.
TEST(ArchiveManifest, MatchesTheGoldenFile)
{
    ArchiveManifest manifest;
    manifest.sourcePath = "/home/user/my app";
    manifest.projectName = "my app";
    manifest.createdAt = QDateTime(QDate(2026, 12, 14), QTime(21, 5, 9), Qt::UTC);
    manifest.copiedFileCount = 3;
    // 9007199254740993 is 2^53 + 1, the first integer a double cannot hold. The golden file
    // therefore shows that the count is written without passing through floating point.
    manifest.copiedLogicalBytes = 9007199254740993;
    manifest.excludedFolderNames = {"node_modules"};
    // The first two entries carry a 64-character text field and no target. The third has no such
    // text and the target "src", like makeProject's link.
    manifest.entries = {
        {"README.md", 9, std::string(64, 'a'), std::nullopt},
        {"src/index.js", 21, std::string(64, 'b'), std::nullopt},
        {"current", 3, std::nullopt, "src"},
    };
    const auto golden = test::readFile(fs::path(BRIMVALE_TEST_DATA_DIR) / "archive/manifest-golden.json");
    // The encoding must match the golden file byte for byte, including key order and the fields
    // left out.
    EXPECT_EQ(manifest.encode().toStdString(), golden);
}
