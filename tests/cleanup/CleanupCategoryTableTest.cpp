/*
 * Checks the static table of cleanup categories and rows, and how resolveCleanupRows turns it into
 * concrete paths under a temporary home. The tests cover category count and order, that resolved
 * rows stay strictly inside the home and never nest, that broad listings exclude names other rows
 * cover, that per-application log rows expand only through real folders, and that environment
 * overrides nesting one row inside an earlier one drop the later row. Each test gets a fresh home
 * from TempHomeTest, so the folders created before resolving decide which rows expand.
 */
#include "cleanup/CleanupCategoryTable.h"

#include "CleanupFixture.h"
#include "base/NormalizedSelection.h"

#include <algorithm>
#include <gtest/gtest.h>

namespace fs = std::filesystem;
namespace test = brimvale::test;
using brimvale::CleanupCategoryKind;
using brimvale::CleanupCollector;
using brimvale::CleanupLocations;
using brimvale::CleanupRow;

namespace {

// Failure-message label for a row: its resolved path, nothing else.
std::string describe(const CleanupRow& row)
{
    return row.path.string();
}

// Linear search by exact path equality; nullptr when no row has that path, so callers can assert
// presence or absence. The pointer aims into `rows` and is valid only while that vector lives.
const CleanupRow* findRow(const std::vector<CleanupRow>& rows, const fs::path& path)
{
    const auto found =
        std::find_if(rows.begin(), rows.end(), [&](const auto& row) { return row.path == path; });
    return found == rows.end() ? nullptr : &*found;
}

} // namespace

class CleanupCategoryTable : public test::TempHomeTest
{
protected:
    fs::path home() const { return tempHome.home(); }
};

TEST_F(CleanupCategoryTable, FifteenCategoriesInScanOrder)
{
    const auto& categories = brimvale::cleanupCategoryDefinitions();
    ASSERT_EQ(categories.size(), 15u) << "no category for another system's developer tools";
    for (std::size_t i = 0; i < categories.size(); ++i) {
        // A kind's enum value must equal its position in the table, so position and kind are
        // interchangeable.
        EXPECT_EQ(static_cast<std::size_t>(categories[i].kind), i);
        const std::string text = categories[i].progressText;
        // The length test rejects a text that is only "..." as well as one without the trailing
        // ellipsis.
        EXPECT_TRUE(text.size() > 3 && text.substr(text.size() - 3) == "...") << text;
    }
    EXPECT_STREQ(brimvale::cleanupCategoryDefinition(CleanupCategoryKind::diskImages).name,
                 "Installer Packages");
    // The rows run in category order, so the first claim of a path follows the scan order.
    const auto& rows = brimvale::cleanupRowDefinitions();
    // A strict less-than lets neighbours share a category but never lets a later row go back to an
    // earlier category.
    EXPECT_TRUE(std::is_sorted(rows.begin(), rows.end(),
                               [](const auto& a, const auto& b) { return a.category < b.category; }));
}

TEST_F(CleanupCategoryTable, NoRowLiesInsideAnother)
{
    // Every per-application log folder present, so the rows that expand on disk are part of the check.
    for (const char* app : {"Slack", "discord", "Code", "teams-for-linux"})
        fs::create_directories(tempHome.configHome() / app / "logs");
    const auto rows = brimvale::resolveCleanupRows(CleanupLocations::defaults(home()));

    // Each eachSubfolder definition is expected to yield one row per application folder created
    // above (four), every other definition exactly one row; a missing row shows up as a short
    // count.
    std::size_t expected = 0;
    for (const auto& definition : brimvale::cleanupRowDefinitions())
        expected += definition.eachSubfolder ? 4 : 1;
    EXPECT_EQ(rows.size(), expected) << "the default table drops no row";

    for (std::size_t i = 0; i < rows.size(); ++i) {
        // The home itself is refused as a row, so no row can cover the whole home.
        EXPECT_TRUE(rows[i].path != home() && brimvale::isSameOrInside(rows[i].path, home()))
            << describe(rows[i]);
        // Starting j at i + 1 checks each unordered pair once: n rows give n(n-1)/2 checks.
        for (std::size_t j = i + 1; j < rows.size(); ++j)
            EXPECT_FALSE(brimvale::rowsOverlap(rows[i], rows[j]))
                << describe(rows[i]) << " / " << describe(rows[j]);
    }
}

TEST_F(CleanupCategoryTable, ListingsLeaveOutWhatOtherRowsCover)
{
    const auto rows = brimvale::resolveCleanupRows(CleanupLocations::defaults(home()));
    const CleanupRow* caches = findRow(rows, tempHome.cacheHome());
    ASSERT_TRUE(caches);
    EXPECT_EQ(caches->category, CleanupCategoryKind::otherCaches);
    // Compared as an exact set, so a new row for another folder under the cache home also needs
    // its name in coveredCacheNames.
    EXPECT_EQ(caches->excludedNames, test::coveredCacheNames());
    EXPECT_EQ(caches->cautionNames,
              (std::set<std::string>{"huggingface", "torch", "ms-playwright", "bazel", "JetBrains"}));

    // The Pictures folder and its Screenshots folder are both looked at; the first leaves the second out.
    const CleanupRow* pictures = findRow(rows, home() / "Pictures");
    ASSERT_TRUE(pictures);
    EXPECT_EQ(pictures->excludedNames, std::set<std::string>{"Screenshots"});
}

TEST_F(CleanupCategoryTable, LogFoldersExpandOnlyThroughRealFolders)
{
    // Only Slack's logs is a real folder reached through real folders; the others go through a
    // linked application folder, a "logs" that is itself a link, or a "logs" that is a plain file.
    fs::create_directories(tempHome.configHome() / "Slack/logs");
    fs::create_directories(tempHome.scratch() / "elsewhere/logs");
    fs::create_symlink(tempHome.scratch() / "elsewhere", tempHome.configHome() / "linked");
    fs::create_directories(tempHome.configHome() / "loglink");
    fs::create_symlink(tempHome.scratch() / "elsewhere/logs", tempHome.configHome() / "loglink/logs");
    test::writeFile(tempHome.configHome() / "plain/logs", "not a folder");

    const auto rows = brimvale::resolveCleanupRows(CleanupLocations::defaults(home()));
    std::vector<QString> logRows;
    for (const auto& row : rows) {
        // Filtering on the final "logs" component keeps just the expanded rows, not other rows in
        // the logs category.
        if (row.category == CleanupCategoryKind::logs && row.path.filename() == "logs")
            logRows.push_back(row.itemName);
    }
    EXPECT_EQ(logRows, std::vector<QString>{QStringLiteral("Slack logs")});
}

TEST_F(CleanupCategoryTable, AnEnvironmentThatNestsRowsLosesTheLaterRow)
{
    // Only the two variables below are set; every other lookup reads as unset and keeps its
    // default.
    const auto locations =
        CleanupLocations::resolve(home(), [&](const char* name) -> std::optional<std::string> {
            if (std::string_view(name) == "GOMODCACHE")
                return (home() / ".npm/gomod").string(); // inside the npm cache, an earlier row's item
            if (std::string_view(name) == "CARGO_HOME")
                return (tempHome.cacheHome() / "cargo").string(); // inside the caches folder
            return std::nullopt;
        });
    const auto rows = brimvale::resolveCleanupRows(locations);
    EXPECT_TRUE(findRow(rows, home() / ".npm"));
    // An item nested inside an earlier row's item is dropped, while the enclosing npm row is kept.
    EXPECT_FALSE(findRow(rows, home() / ".npm/gomod"));
    // Nesting inside a listing folder is handled differently: the cargo row survives and the
    // caches listing leaves its first component out instead.
    EXPECT_TRUE(findRow(rows, tempHome.cacheHome() / "cargo/registry"));
    EXPECT_TRUE(findRow(rows, tempHome.cacheHome())->excludedNames.count("cargo"));
}
