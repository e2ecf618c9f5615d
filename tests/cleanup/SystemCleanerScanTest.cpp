/*
 * Runs whole scans over a temporary home and checks the result category by category: the progress
 * texts, which categories appear and in what order, their texts and levels, and each item's name,
 * level, size and dates. A scan reports one text per step in a fixed order and leaves out
 * categories that find nothing. A path listed by one category is not listed again by a later one,
 * so the earliest step to reach an entry decides where it appears. Other tests compare a threaded
 * scan with categories scanned one at a time, cancel through a stop token, read trash metadata,
 * and check that a running program's items come out locked.
 */
#include "CleanupFixture.h"
#include "base/BrimvaleError.h"
#include "cleanup/SystemCleaner.h"
#include "support/StartedAs.h"

#include <gtest/gtest.h>
#include <map>

namespace fs = std::filesystem;
namespace test = brimvale::test;
using brimvale::CleanupCategory;
using brimvale::CleanupLocations;
using brimvale::CleanupResult;
using brimvale::RunningApplication;
using brimvale::SafetyLevel;
using Cleaner = brimvale::SystemCleaner;

namespace {

// One text per scan step, in order; a complete scan reports every one even when its step finds
// nothing.
const std::vector<QString> progressTexts{
    "Scanning Trash...",
    "Scanning logs...",
    "Scanning browser caches...",
    "Scanning package manager caches...",
    "Scanning messaging app caches...",
    "Scanning media app caches...",
    "Scanning Adobe caches...",
    "Scanning other caches...",
    "Scanning Downloads folder...",
    "Scanning iOS device backups...",
    "Scanning iOS Simulators...",
    "Scanning Docker data...",
    "Scanning old screenshots...",
    "Scanning installer packages...",
    "Scanning Mail downloads...",
};

/// A category as the tests compare it: its texts and level, and each item's name, level and size.
struct Summary
{
    QString name;
    QString description;
    QString iconName;
    SafetyLevel level;
    // Identities and paths are left out, so two scans of the same home produce equal summaries.
    std::vector<std::tuple<QString, SafetyLevel, std::int64_t>> items;
    friend bool operator==(const Summary&, const Summary&) = default;
};

// Flattens the categories in order so whole results can be compared at once.
std::vector<Summary> summarise(const std::vector<CleanupCategory>& categories)
{
    std::vector<Summary> summaries;
    for (const auto& category : categories) {
        Summary summary{category.name, category.description, category.iconName, category.safetyLevel, {}};
        for (const auto& item : category.items)
            summary.items.emplace_back(item.name, item.safetyLevel, item.size);
        summaries.push_back(std::move(summary));
    }
    return summaries;
}

std::vector<QString> itemNames(const CleanupCategory& category)
{
    std::vector<QString> names;
    for (const auto& item : category.items)
        names.push_back(item.name);
    return names;
}

// Returns null when the scan produced no category of that name; tests dereference it directly only
// for categories populate fills.
const CleanupCategory* categoryNamed(const CleanupResult& result, const QString& name)
{
    for (const auto& category : result.categories) {
        if (category.name == name)
            return &category;
    }
    return nullptr;
}

// GoogleTest prints a Summary this way when a comparison fails; only the name and each item's name
// and size appear.
void PrintTo(const Summary& summary, std::ostream* out)
{
    *out << summary.name.toStdString() << " [";
    for (const auto& [name, level, size] : summary.items)
        *out << name.toStdString() << ":" << size << " ";
    *out << "]";
}

} // namespace

class SystemCleanerScan : public test::TempHomeTest
{
protected:
    fs::path home() const { return tempHome.home(); }
    fs::path cache() const { return tempHome.cacheHome(); }
    QDateTime daysAgo(int days) const { return test::fixedNow().addDays(-days); }
    /// A cleaner that sees no running application, so that what runs on the machine changes nothing.
    Cleaner makeCleaner(int threads = 4) const
    {
        return Cleaner(
            CleanupLocations::defaults(home()), [] { return test::fixedNow().toUTC(); }, threads,
            [] { return std::vector<RunningApplication>(); });
    }
    // The callback records texts only when a vector is given; the default token never asks to
    // stop.
    CleanupResult scan(Cleaner& cleaner, std::vector<QString>* texts = nullptr, std::stop_token stop = {})
    {
        return cleaner.scan(
            [texts](const QString& text) {
                if (texts)
                    texts->push_back(text);
            },
            stop);
    }
    // Returns the path so it can wrap a writer call; the default of 60 days makes an entry old in
    // these tests.
    fs::path old(const fs::path& path, int days = 60)
    {
        test::setModified(path, daysAgo(days));
        return path;
    }

    /// A home with something in every category that has places here.
    void populate()
    {
        // files holds the trashed entries and info holds a .trashinfo per entry giving where it
        // came from.
        const auto trash = tempHome.dataHome() / "Trash";
        test::writeSizedFile(trash / "files/report.pdf", 30'000);
        // The Path is percent-encoded; the scan decodes its last part into the item name checked
        // below.
        test::writeFile(trash / "info/report.pdf.trashinfo",
                        "[Trash Info]\nPath=/home/u/Documents/R%C3%A9sum%C3%A9%20final.pdf\n"
                        "DeletionDate=2024-05-01T10:00:00\n");
        // Without a .trashinfo, the entry keeps its own name.
        test::writeSizedFile(trash / "files/no-info", 10'000);
        test::writeSizedFile(trash / "files/photos/a.jpg", 50'000);
        // A folder entry, named from its Path's last part and sized by its content.
        test::writeFile(trash / "info/photos.trashinfo", "[Trash Info]\nPath=/home/u/Pictures/Holiday\n");

        test::writeSizedFile(home() / ".xsession-errors", 20'000);
        test::writeSizedFile(tempHome.configHome() / "Code/logs/main.log", 40'000);
        test::writeSizedFile(tempHome.dataHome() / "xorg/Xorg.0.log", 10'000);

        test::writeSizedFile(cache() / "google-chrome/Default/Cache/data_1", 80'000);
        test::writeSizedFile(cache() / "mozilla/firefox/abc.default/cache2/entries/x", 60'000);
        test::writeSizedFile(cache() / "mozilla/other",
                             10'000); // not Firefox's cache; never Other App Caches'

        test::writeSizedFile(home() / ".npm/_cacache/content-v2/sha512/ab/cd", 30'000);
        test::writeSizedFile(cache() / "pip/http/a", 20'000);
        test::writeSizedFile(home() / "go/pkg/mod/cache/download/x.zip", 70'000);

        test::writeSizedFile(tempHome.configHome() / "Slack/Cache/Cache_Data/f_0001", 30'000);
        test::writeSizedFile(tempHome.configHome() / "Slack/storage/keep", 30'000); // never listed
        test::writeSizedFile(cache() / "spotify/Storage/a", 90'000);
        test::writeSizedFile(cache() / "vlc/art", 10'000);

        test::writeSizedFile(cache() / "thumbnails/large/a.png", 20'000);
        test::writeSizedFile(cache() / "huggingface/hub/model.bin", 100'000);
        // Not among the other-cache items the scan lists.
        test::writeSizedFile(cache() / "Brimvale/own", 10'000);

        // Only the two old files qualify for Old Downloads; the fresh package is left for
        // Installer Packages.
        old(test::writeSizedFile(home() / "Downloads/old-archive.zip", 40'000));
        test::writeSizedFile(home() / "Downloads/new-archive.zip", 40'000);
        old(test::writeSizedFile(home() / "Downloads/old-tool.deb", 20'000));
        test::writeSizedFile(home() / "Downloads/new-tool.deb", 30'000);

        // Container storage under the data folder, listed in the Docker category at risky level.
        test::writeSizedFile(tempHome.dataHome() / "containers/storage/overlay/l/x", 60'000);

        // The Pictures screenshot is larger, so it comes first in Old Screenshots.
        old(test::writeSizedFile(home() / "Desktop/Screenshot from 2024-01-01.png", 20'000));
        old(test::writeSizedFile(home() / "Pictures/Screenshots/Screenshot_2024.png", 30'000));
        test::writeSizedFile(home() / "Desktop/tool.rpm", 10'000);
    }
};

TEST_F(SystemCleanerScan, EachCategoryHasItsTextsAndItemsInOrder)
{
    populate();
    auto cleaner = makeCleaner();
    std::vector<QString> texts;
    const auto result = scan(cleaner, &texts);
    EXPECT_EQ(texts, progressTexts);

    std::vector<QString> names;
    for (const auto& category : result.categories)
        names.push_back(category.name);
    // Fifteen steps yield eleven categories here; the steps that find nothing leave no category.
    EXPECT_EQ(names,
              (std::vector<QString>{"Trash", "Log Files", "Browser Caches", "Package Manager Caches",
                                    "Messaging Apps", "Media Apps", "Other App Caches", "Old Downloads",
                                    "Docker", "Old Screenshots", "Installer Packages"}));

    const auto* trash = categoryNamed(result, "Trash");
    ASSERT_TRUE(trash);
    EXPECT_EQ(trash->description, QStringLiteral("Items already in the Trash folder"));
    EXPECT_EQ(trash->iconName, QStringLiteral("trash"));
    EXPECT_EQ(trash->safetyLevel, SafetyLevel::caution);
    EXPECT_EQ(itemNames(*trash), (std::vector<QString>{"Holiday", "Résumé final.pdf", "no-info"}))
        << "names from the .trashinfo, largest first";
    // The item points at the entry inside files, not at where it was deleted from.
    EXPECT_EQ(trash->items[0].url, tempHome.dataHome() / "Trash/files/photos");

    EXPECT_EQ(itemNames(*categoryNamed(result, "Log Files")),
              (std::vector<QString>{"Code logs", "X session log", "Xorg.0.log"}));
    EXPECT_EQ(itemNames(*categoryNamed(result, "Browser Caches")),
              (std::vector<QString>{"Chrome cache", "Firefox cache"}));
    const auto* packages = categoryNamed(result, "Package Manager Caches");
    EXPECT_EQ(itemNames(*packages), (std::vector<QString>{"Go module cache", "npm cache", "pip cache"}));
    // The 70,000-byte Go cache comes first and is at caution level.
    EXPECT_EQ(packages->items[0].safetyLevel, SafetyLevel::caution);
    EXPECT_EQ(itemNames(*categoryNamed(result, "Messaging Apps")), std::vector<QString>{"Slack cache"});
    const auto* media = categoryNamed(result, "Media Apps");
    EXPECT_EQ(itemNames(*media), (std::vector<QString>{"Spotify cache", "VLC cache"}));
    EXPECT_EQ(media->safetyLevel, SafetyLevel::safe);
    // A category's level and its items' levels are set separately.
    EXPECT_EQ(media->items[0].safetyLevel, SafetyLevel::caution);

    const auto* others = categoryNamed(result, "Other App Caches");
    EXPECT_EQ(itemNames(*others), (std::vector<QString>{"huggingface", "thumbnails"}));
    EXPECT_EQ(others->items[0].safetyLevel, SafetyLevel::caution) << "costly to download again";
    EXPECT_EQ(others->items[1].safetyLevel, SafetyLevel::safe);

    EXPECT_EQ(itemNames(*categoryNamed(result, "Old Downloads")),
              (std::vector<QString>{"old-archive.zip", "old-tool.deb"}));
    const auto* docker = categoryNamed(result, "Docker");
    EXPECT_EQ(itemNames(*docker), std::vector<QString>{"Podman storage"});
    EXPECT_EQ(docker->items[0].safetyLevel, SafetyLevel::risky);
    EXPECT_EQ(itemNames(*categoryNamed(result, "Old Screenshots")),
              (std::vector<QString>{"Screenshot_2024.png", "Screenshot from 2024-01-01.png"}));
    // The old package went to Old Downloads first; the young one and the Desktop's are installers.
    EXPECT_EQ(itemNames(*categoryNamed(result, "Installer Packages")),
              (std::vector<QString>{"new-tool.deb", "tool.rpm"}));

    // Every item's size must equal the allocated bytes at its path, and the result's total is
    // their plain sum.
    std::int64_t total = 0;
    for (const auto& category : result.categories) {
        for (const auto& item : category.items) {
            total += item.size;
            EXPECT_EQ(item.size, test::allocatedBytes(item.url)) << item.url;
        }
    }
    EXPECT_EQ(result.totalCleanableSize, total);
    EXPECT_EQ(result.scanDuration, 0) << "the injected clock stood still";
}

TEST_F(SystemCleanerScan, ParallelScanEqualsTheScannersOneAfterAnother)
{
    populate();
    // Four threads here, against a 0-thread cleaner that scans each category in definition order.
    auto parallel = makeCleaner(4);
    const auto scanned = scan(parallel);
    auto serial = makeCleaner(0);
    std::vector<CleanupCategory> oneByOne;
    for (const auto& definition : brimvale::cleanupCategoryDefinitions()) {
        // scanCategory yields nothing for a category with nothing found, just as scan leaves it
        // out.
        if (auto category = serial.scanCategory(definition.kind))
            oneByOne.push_back(std::move(*category));
    }
    EXPECT_EQ(summarise(scanned.categories), summarise(oneByOne));
    // Both record the same claims, so threading does not change which category takes an entry.
    EXPECT_EQ(parallel.scannedURLs(), serial.scannedURLs());

    // A second scan finds the same with new identities.
    const auto again = scan(parallel);
    // The same cleaner scans again, and the first scan's claims do not keep it from listing the
    // same items.
    EXPECT_EQ(summarise(again.categories), summarise(scanned.categories));
    EXPECT_NE(again.categories[0].id, scanned.categories[0].id);
    EXPECT_NE(again.categories[0].items[0].id, scanned.categories[0].items[0].id);
}

TEST_F(SystemCleanerScan, AnEmptyHomeGivesNoCategories)
{
    auto cleaner = makeCleaner();
    std::vector<QString> texts;
    const auto result = scan(cleaner, &texts);
    EXPECT_TRUE(result.categories.empty());
    EXPECT_EQ(result.totalCleanableSize, 0);
    // An empty home still reports every step's text.
    EXPECT_EQ(texts, progressTexts);
}

TEST_F(SystemCleanerScan, TheFirstClaimWins)
{
    // Desktop and Pictures are one folder here, so both screenshot rows and both installer rows reach it.
    test::writeFile(tempHome.configHome() / "user-dirs.dirs",
                    "XDG_DESKTOP_DIR=\"$HOME/Shared\"\nXDG_PICTURES_DIR=\"$HOME/Shared\"\n"
                    "XDG_DOWNLOAD_DIR=\"$HOME/Shared\"\n");
    // Downloads points at this folder too, so Old Downloads, which runs earlier, claims the
    // screenshot before Old Screenshots can.
    old(test::writeSizedFile(home() / "Shared/Screenshot 1.png", 20'000));
    old(test::writeSizedFile(home() / "Shared/old.dmg", 20'000));
    // Too young for Old Downloads, so only Installer Packages lists it.
    test::writeSizedFile(home() / "Shared/new.dmg", 20'000);
    auto cleaner = makeCleaner();
    const auto result = scan(cleaner);
    // Counting each category and item pair exposes both a double listing, a count of 2, and a
    // listing under the wrong category.
    std::map<QString, int> listed;
    for (const auto& category : result.categories) {
        for (const auto& item : category.items)
            ++listed[category.name + " / " + item.name];
    }
    EXPECT_EQ(listed, (std::map<QString, int>{{"Old Downloads / Screenshot 1.png", 1},
                                              {"Old Downloads / old.dmg", 1},
                                              {"Installer Packages / new.dmg", 1}}));
}

TEST_F(SystemCleanerScan, OtherAppCachesLeavesOutEveryCoveredName)
{
    for (const auto& name : test::coveredCacheNames())
        test::writeSizedFile(cache() / name / "elsewhere-in-it", 10'000);
    test::writeSizedFile(cache() / "homebrew/x", 10'000); // differs only in case: not covered
    auto cleaner = makeCleaner();
    const auto result = scan(cleaner);
    const auto* others = categoryNamed(result, "Other App Caches");
    ASSERT_TRUE(others);
    // Only the name that differs by case is left to Other App Caches.
    EXPECT_EQ(itemNames(*others), std::vector<QString>{"homebrew"});
}

TEST_F(SystemCleanerScan, CancellingBeforeOrDuringAStepEndsTheScan)
{
    populate();
    auto cleaner = makeCleaner();
    std::stop_source before;
    // Stop is already requested, so the scan throws before reporting any step.
    before.request_stop();
    std::vector<QString> texts;
    EXPECT_THROW(scan(cleaner, &texts, before.get_token()), brimvale::CancellationError);
    EXPECT_TRUE(texts.empty());

    std::stop_source during;
    texts.clear();
    EXPECT_THROW(cleaner.scan(
                     [&](const QString& text) {
                         texts.push_back(text);
                         // Asking to stop inside the third report ends the scan before the fourth
                         // step reports.
                         if (texts.size() == 3)
                             during.request_stop();
                     },
                     during.get_token()),
                 brimvale::CancellationError);
    EXPECT_EQ(texts, std::vector<QString>(progressTexts.begin(), progressTexts.begin() + 3));
}

TEST_F(SystemCleanerScan, TrashEntriesTakeTheirAgeAndFolderFromTheirTrashInfo)
{
    // Three entries of one name, each file itself three years old: only the .trashinfo tells them apart.
    const auto trash = tempHome.dataHome() / "Trash";
    // Formats a time as a local date and time with no zone, the form a .trashinfo DeletionDate
    // takes.
    const auto stamp = [](const QDateTime& when) {
        return when.toLocalTime().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")).toStdString();
    };
    // The second entry lists DeletionDate before Path, so key order within the file does not
    // matter.
    const struct
    {
        const char* entry;
        std::string info;
    } entries[] = {
        {"PANORAMA_0001.jpg", "[Trash Info]\nPath=/home/u/Pictures/2019/PANORAMA_0001.jpg\nDeletionDate=" +
                                  stamp(test::fixedNow().addSecs(-60)) + "\n"},
        {"PANORAMA_0001.2.jpg",
         "[Trash Info]\nDeletionDate=" + stamp(daysAgo(3)) + "\nPath=/home/u/Desktop/PANORAMA_0001.jpg\n"},
        // A relative path is relative to the folder that holds the Trash; a date that is no date is none.
        {"PANORAMA_0001.3.jpg", "[Trash Info]\nPath=Backups/PANORAMA_0001.jpg\nDeletionDate=yesterday\n"},
    };
    for (const auto& [entry, info] : entries) {
        // Every entry file is about three years old, so only the .trashinfo can give a recent
        // trash date.
        old(test::writeSizedFile(trash / "files" / entry, 40'000), 3 * 365);
        test::writeFile(trash / "info" / (std::string(entry) + ".trashinfo"), info);
    }

    auto cleaner = makeCleaner();
    const auto result = scan(cleaner);
    const auto* category = categoryNamed(result, "Trash");
    ASSERT_TRUE(category);
    ASSERT_EQ(category->items.size(), 3u);
    std::map<std::string, const brimvale::CleanupItem*> byEntry;
    for (const auto& item : category->items) {
        // All three take their name from their Path's last part, so the entry's file name tells
        // them apart.
        EXPECT_EQ(item.name, QStringLiteral("PANORAMA_0001.jpg"));
        byEntry[item.url.filename().string()] = &item;
    }
    const auto now = test::fixedNow();
    const auto& first = *byEntry.at("PANORAMA_0001.jpg");
    EXPECT_EQ(first.originalFolder, fs::path("/home/u/Pictures/2019"));
    ASSERT_TRUE(first.trashedAt);
    // Compared in whole seconds, since the stamp carries no fraction.
    EXPECT_EQ(first.trashedAt->toSecsSinceEpoch(), now.addSecs(-60).toSecsSinceEpoch());
    EXPECT_EQ(first.daysSince(now), 0) << "trashed a minute ago, not three years old";
    const auto& second = *byEntry.at("PANORAMA_0001.2.jpg");
    EXPECT_EQ(second.originalFolder, fs::path("/home/u/Desktop"));
    EXPECT_EQ(second.daysSince(now), 3);
    const auto& third = *byEntry.at("PANORAMA_0001.3.jpg");
    // A relative Path resolves against the data folder that holds Trash.
    EXPECT_EQ(third.originalFolder, tempHome.dataHome() / "Backups");
    EXPECT_FALSE(third.trashedAt);
    // With no readable date, age falls back to the file's own time, allowing a day of slack.
    EXPECT_GE(third.daysSince(now), 3 * 365 - 1) << "without a date, the file's own";
}

TEST_F(SystemCleanerScan, ARunningToolsCacheIsLocked)
{
    // A real process whose argv[0] is "claude", as a launcher or "exec -a" starts Claude Code.
    test::writeSizedFile(cache() / "claude-cli-nodejs/x/mcp.log", 20'000);
    test::writeSizedFile(cache() / "thumbnails/large/a.png", 20'000);
    test::writeSizedFile(tempHome.configHome() / "Claude/logs/main.log", 20'000);
    const test::StartedAs claude("claude");
    ASSERT_TRUE(claude.isRunning());
    // No running-application function is given, unlike makeCleaner, so the cleaner finds processes
    // itself and can see the one just started; two threads.
    Cleaner cleaner(
        CleanupLocations::defaults(home()), [] { return test::fixedNow().toUTC(); }, 2);
    const auto result = scan(cleaner);

    // Maps each item's path to the program that locks it, or to nothing.
    std::map<fs::path, std::optional<QString>> locks;
    for (const auto& category : result.categories) {
        for (const auto& item : category.items)
            locks[item.url] = item.lockedBy;
    }
    ASSERT_TRUE(locks.count(cache() / "claude-cli-nodejs"));
    EXPECT_EQ(locks[cache() / "claude-cli-nodejs"], QStringLiteral("Claude Code"));
    EXPECT_EQ(locks[tempHome.configHome() / "Claude/logs"], QStringLiteral("Claude Code"));
    // A cache that no running program claims stays unlocked.
    EXPECT_EQ(locks[cache() / "thumbnails"], std::nullopt);
}
