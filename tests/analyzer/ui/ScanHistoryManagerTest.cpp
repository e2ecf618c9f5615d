/*
 * Tests ScanHistoryManager, which keeps recent scans newest first, at most twenty of them and one
 * per root folder. It stores the list as compact JSON under historyKey in a UserDefaults file
 * inside the temporary home. Each test builds a manager through load(), which constructs it, lets
 * it read the stored value and captures what it prints; a second load() stands for the next
 * launch. Other cases seed the stored value directly with storeEntries or setData. These check how
 * damaged lists are decoded, how an unreadable value is set aside under unreadableHistoryKey, and
 * how bookmarks are resolved and renewed.
 */
#include "analyzer/ui/ScanHistoryManager.h"

#include "platform/Bookmark.h"
#include "platform/UserDefaults.h"
#include "scan/ScanResult.h"
#include "support/TempHome.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <gtest/gtest.h>

namespace bv = brimvale;
namespace fs = std::filesystem;

namespace {

// Builds a minimal scan result for root with a fixed UTC scan date that carries milliseconds and
// fixed counts, so entries differ only in path, id and size.
bv::ScanResult scanOf(const fs::path& root, std::int64_t size = 1000)
{
    bv::ScanResult result;
    result.id = QUuid::createUuid();
    result.rootPath = root;
    result.rootNode = bv::FileNode::makeDirectory(root.native());
    result.rootNode->setSize(size);
    result.scanDate = QDateTime(QDate(2024, 5, 6), QTime(7, 8, 9, 250), Qt::UTC);
    result.totalSize = size;
    result.totalFiles = 3;
    result.totalDirectories = 2;
    result.scanDuration = 1.5;
    return result;
}

// Returns the root paths in the history's order, for comparing whole lists.
std::vector<fs::path> pathsOf(const bv::ScanHistoryManager& manager)
{
    std::vector<fs::path> paths;
    for (const auto& entry : manager.history())
        paths.push_back(entry.rootPath);
    return paths;
}

} // namespace

// The fixture is named like the class under test; its defaults file lives under the temporary
// home's config folder.
class ScanHistoryManager : public bv::test::TempHomeTest
{
protected:
    bv::UserDefaults defaults{tempHome.configHome() / "Brimvale" / "defaults.json"};

    // Returns the raw stored bytes, or an empty array when the key is absent.
    QByteArray stored() const { return defaults.dataValue(bv::ScanHistoryManager::historyKey).value_or(""); }

    /// A manager created now, with what it printed while loading.
    std::unique_ptr<bv::ScanHistoryManager> load(std::string* printed = nullptr)
    {
        // The manager reads, and may report on, the stored history in its constructor, so stdout
        // is captured around construction only.
        testing::internal::CaptureStdout();
        auto manager = std::make_unique<bv::ScanHistoryManager>(defaults);
        const auto output = testing::internal::GetCapturedStdout();
        if (printed)
            *printed = output;
        return manager;
    }

    // Writes entries for the given paths in the given order straight into the defaults, bypassing
    // the manager and its limits; none has a bookmark.
    void storeEntries(const std::vector<fs::path>& paths)
    {
        QJsonArray array;
        for (const auto& path : paths)
            array.append(bv::ScanHistoryEntry::from(scanOf(path), std::nullopt).toJson());
        defaults.setData(bv::ScanHistoryManager::historyKey, QJsonDocument(array).toJson());
    }
};

TEST_F(ScanHistoryManager, KeepsTheNewestTwentyOnePerFolderAndStoresThem)
{
    auto manager = load();
    QSignalSpy changed(manager.get(), &bv::ScanHistoryManager::historyChanged);
    // Twenty distinct folders fill the list exactly, and each addEntry emits historyChanged once.
    for (int i = 0; i < 20; ++i)
        manager->addEntry(scanOf("/data/folder" + std::to_string(i)), std::nullopt);
    ASSERT_EQ(manager->history().size(), 20u);
    EXPECT_EQ(manager->history().front().rootPath, "/data/folder19");
    EXPECT_EQ(changed.count(), 20);

    // A rescanned folder moves to the front with its new figures and bookmark; the length stays.
    manager->addEntry(scanOf("/data/folder5", 777), QByteArray("bookmark"));
    ASSERT_EQ(manager->history().size(), 20u);
    EXPECT_EQ(manager->history().front().rootPath, "/data/folder5");
    EXPECT_EQ(manager->history().front().totalSize, 777);
    EXPECT_EQ(manager->history().front().bookmarkData, QByteArray("bookmark"));
    const auto paths = pathsOf(*manager);
    EXPECT_EQ(std::count(paths.begin(), paths.end(), fs::path("/data/folder5")), 1);
    // ... and a later scan without a bookmark does not inherit the old one.
    manager->addEntry(scanOf("/data/folder5/", 778), std::nullopt);
    EXPECT_EQ(manager->history().front().rootPath, "/data/folder5");
    EXPECT_FALSE(manager->history().front().bookmarkData);

    // A 21st folder drops the oldest; a path differing only in case is another folder.
    manager->addEntry(scanOf("/data/FOLDER6"), std::nullopt);
    ASSERT_EQ(manager->history().size(), 20u);
    EXPECT_EQ(manager->history().back().rootPath, "/data/folder1");
    EXPECT_EQ(manager->history()[1].rootPath, "/data/folder5");

    // The next launch reads the same list back.
    EXPECT_EQ(load()->history(), manager->history());
}

TEST_F(ScanHistoryManager, WritesTheStoredFormAndReadsItBack)
{
    auto manager = load();
    // The path holds a byte that is not valid UTF-8 and double quotes that JSON must escape, to
    // prove it survives the round trip byte for byte.
    const fs::path odd(std::string("/data/caf\xe9 \"x\"", 15));
    manager->addEntry(scanOf("/"), std::nullopt);
    manager->addEntry(scanOf(odd), QByteArray("\xfb\xff", 2));
    const QByteArray json = stored();
    // In the stored form '/' appears escaped as \/ and bookmarks are base64. For example, the
    // bytes FB FF split into 6-bit groups 62, 63 and 60, which gives "+/8=".
    EXPECT_TRUE(json.contains(R"("rootPath":"\/")")) << json.constData();
    EXPECT_TRUE(json.contains(R"("bookmarkData":"+\/8=")")) << json.constData();
    // The history is written compact, with no newline anywhere.
    EXPECT_FALSE(json.contains('\n'));

    const auto array = QJsonDocument::fromJson(json).array();
    ASSERT_EQ(array.size(), 2);
    const auto newest = array[0].toObject();
    // The id is stored in upper case without braces.
    EXPECT_EQ(newest["id"].toString(), manager->history()[0].id.toString(QUuid::WithoutBraces).toUpper());
    // scanDate is fractional seconds from a reference point other than the Unix epoch; the 250 ms
    // survive as .25.
    EXPECT_DOUBLE_EQ(newest["scanDate"].toDouble(), 736672089.25);
    EXPECT_EQ(newest["totalSize"].toInteger(), 1000);
    // An entry without a bookmark leaves the key out instead of writing null.
    EXPECT_FALSE(array[1].toObject().contains("bookmarkData"));

    const auto reloaded = load()->history();
    ASSERT_EQ(reloaded.size(), 2u);
    EXPECT_EQ(reloaded[0].rootPath, odd); // byte for byte, though not UTF-8
    EXPECT_EQ(reloaded, manager->history());
}

TEST_F(ScanHistoryManager, ReadsBookmarksThatAreMissingOrNullAsNone)
{
    QJsonArray array;
    for (const char* path : {"/a", "/b"}) {
        auto object = bv::ScanHistoryEntry::from(scanOf(path), std::nullopt).toJson();
        // Only the second entry gets an explicit null bookmark while the first has none. Both
        // carry an unknown key, which must be ignored.
        if (path[1] == 'b')
            object.insert("bookmarkData", QJsonValue::Null);
        object.insert("somethingNew", 1);
        array.append(object);
    }
    defaults.setData(bv::ScanHistoryManager::historyKey, QJsonDocument(array).toJson());
    const auto manager = load();
    ASSERT_EQ(manager->history().size(), 2u);
    EXPECT_FALSE(manager->history()[0].bookmarkData);
    EXPECT_FALSE(manager->history()[1].bookmarkData);
}

TEST_F(ScanHistoryManager, KeepsEveryEntryThatDecodesAndTheStoredValueUntilTheUserChangesIt)
{
    // Each variant below breaks one field of a valid entry, and the cases pair a stored value with
    // how many entries must survive decoding.
    const auto entry = bv::ScanHistoryEntry::from(scanOf("/a"), std::nullopt).toJson();
    const auto other = bv::ScanHistoryEntry::from(scanOf("/b"), std::nullopt).toJson();
    auto noDate = entry;
    noDate.remove("scanDate");
    auto textSize = entry;
    textSize.insert("totalSize", "12");
    auto fraction = entry;
    fraction.insert("totalFiles", 1.5);
    auto tooLarge = entry;
    tooLarge.insert("totalDirectories", 1e30);
    auto farDate = entry;
    farDate.insert("scanDate", 1e300);
    auto badBookmark = entry;
    badBookmark.insert("bookmarkData", "not base64!");
    // A bad entry is dropped on its own while the others are kept. A missing date, a string size,
    // a fractional count, a count beyond the 64-bit range, a far date and bad base64 each reject
    // their entry; non-JSON and a non-array keep nothing.
    const struct
    {
        QByteArray value;
        std::size_t kept;
    } cases[] = {
        {"not json", 0},
        {"{}", 0},
        {QJsonDocument(QJsonArray{entry, noDate, other}).toJson(), 2},
        {QJsonDocument(QJsonArray{textSize, entry}).toJson(), 1},
        {QJsonDocument(QJsonArray{fraction}).toJson(), 0},
        {QJsonDocument(QJsonArray{tooLarge, other}).toJson(), 1},
        {QJsonDocument(QJsonArray{farDate}).toJson(), 0},
        {QJsonDocument(QJsonArray{badBookmark, entry}).toJson(), 1},
    };
    for (const auto& [value, kept] : cases) {
        // Each case starts without a set-aside copy, so the checks below see only what this case
        // wrote.
        defaults.remove(bv::ScanHistoryManager::unreadableHistoryKey);
        defaults.setData(bv::ScanHistoryManager::historyKey, value);
        std::string printed;
        const auto manager = load(&printed);
        EXPECT_EQ(manager->history().size(), kept) << value.constData();
        // Every case, including those that lose the whole list, prints exactly one line starting
        // with this message; rfind at position 0 tests the prefix.
        EXPECT_EQ(printed.rfind("Failed to load scan history: The data couldn’t be read", 0), 0u) << printed;
        EXPECT_EQ(std::count(printed.begin(), printed.end(), '\n'), 1);

        // What the program records on its own (the saved scan shown at start) leaves the value alone ...
        testing::internal::CaptureStdout();
        // An automatic change updates the list in memory but is not written, so the damaged stored
        // value stays as it was.
        manager->addEntry(scanOf("/restored"), std::nullopt, bv::ScanHistoryManager::ChangeOrigin::automatic);
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(manager->history().size(), kept + 1);
        EXPECT_EQ(stored(), value);
        EXPECT_FALSE(defaults.contains(bv::ScanHistoryManager::unreadableHistoryKey));
        // ... the user's own change writes the list, keeping the old value aside first.
        manager->addEntry(scanOf("/fresh"), std::nullopt);
        // The user's change stores the kept entries plus the two added ones.
        EXPECT_EQ(static_cast<std::size_t>(QJsonDocument::fromJson(stored()).array().size()), kept + 2);
        EXPECT_EQ(defaults.dataValue(bv::ScanHistoryManager::unreadableHistoryKey), value);
    }

    // A kept value is never replaced by a later one, which is kept beside it; a list that decodes whole is
    // written as before.
    defaults.setData(bv::ScanHistoryManager::historyKey, "still not json");
    // Saving over another undecodable value keeps the earlier copy, which is the last case's
    // value, and puts the new one under the key with ".2" appended.
    load()->saveHistory();
    EXPECT_EQ(defaults.dataValue(bv::ScanHistoryManager::unreadableHistoryKey),
              QJsonDocument(QJsonArray{badBookmark, entry}).toJson());
    EXPECT_EQ(defaults.dataValue(bv::ScanHistoryManager::unreadableHistoryKey + ".2"), "still not json");
    storeEntries({"/x"});
    // When the stored list decodes whole, even an automatic change is written: one stored entry
    // plus one added gives 2.
    load()->addEntry(scanOf("/y"), std::nullopt, bv::ScanHistoryManager::ChangeOrigin::automatic);
    EXPECT_EQ(QJsonDocument::fromJson(stored()).array().size(), 2);

    // A value of another kind is no history at all: nothing to report.
    defaults.setString(bv::ScanHistoryManager::historyKey, "text");
    std::string printed;
    EXPECT_TRUE(load(&printed)->history().empty());
    EXPECT_EQ(printed, "");
}

TEST_F(ScanHistoryManager, TakesTheFirstTwentyOfAStoredListAsTheyAreUntilTheNextScan)
{
    // 23 entries, "/f3" twice among the first twenty.
    std::vector<fs::path> paths;
    for (int i = 0; i < 22; ++i)
        paths.push_back("/f" + std::to_string(i));
    // 22 paths plus a second /f3 at index 10 make 23. The first twenty are f0…f9, f3 and f10…f18.
    paths.insert(paths.begin() + 10, "/f3");
    storeEntries(paths);
    auto manager = load();
    EXPECT_EQ(pathsOf(*manager), std::vector<fs::path>(paths.begin(), paths.begin() + 20))
        << "never more than the bounded list, duplicates as stored";

    // Trace: /f3 moves first and both stored /f3 entries go. This leaves f0…f2 and f4…f18,
    // nineteen in all, because the three stored beyond twenty were already dropped at load.
    manager->addEntry(scanOf("/f3"), std::nullopt);
    std::vector<fs::path> expected{"/f3", "/f0", "/f1", "/f2"};
    for (int i = 4; i < 19; ++i)
        expected.push_back("/f" + std::to_string(i));
    EXPECT_EQ(pathsOf(*manager), expected);
}

TEST_F(ScanHistoryManager, ResolvesPathsAndBookmarksAndRenewsAStaleOne)
{
    // Three real folders are each bookmarked below, and "gone" is deleted later.
    const auto kept = tempHome.scratch() / "kept";
    const auto replaced = tempHome.scratch() / "replaced";
    const auto gone = tempHome.scratch() / "gone";
    for (const auto& folder : {kept, replaced, gone})
        fs::create_directories(folder);
    auto manager = load();
    // This entry is added first, so it ends up last: before holds gone, replaced, kept and then
    // /no/such/folder.
    manager->addEntry(scanOf("/no/such/folder"), std::nullopt);
    for (const auto& folder : {kept, replaced, gone})
        manager->addEntry(scanOf(folder), bv::Bookmark::create(folder));
    const auto before = manager->history();

    // Without a bookmark the path is taken as it is, existing or not.
    auto location = manager->resolveLocation(before[3]);
    ASSERT_TRUE(location);
    EXPECT_EQ(location->url, "/no/such/folder");
    EXPECT_FALSE(location->bookmarkData);

    // The bookmark for kept still fits, so its path and its unchanged bookmark data come back.
    location = manager->resolveLocation(before[2]);
    ASSERT_TRUE(location);
    EXPECT_EQ(location->url, kept);
    EXPECT_EQ(location->bookmarkData, before[2].bookmarkData);

    // Another folder now stands at the path: resolved, renewed for that entry only, order kept.
    const auto replacement = tempHome.scratch() / "replacement";
    fs::create_directory(replacement);
    fs::remove(replaced);
    // The bookmarked folder is deleted and a fresh one is renamed into its place, so the old
    // bookmark needs renewing.
    fs::rename(replacement, replaced);
    location = manager->resolveLocation(before[1]);
    ASSERT_TRUE(location);
    EXPECT_EQ(location->url, replaced);
    ASSERT_TRUE(location->bookmarkData);
    EXPECT_NE(location->bookmarkData, before[1].bookmarkData);
    EXPECT_FALSE(bv::Bookmark::resolve(*location->bookmarkData)->isStale);
    auto expected = before;
    // Only entry 1's bookmark changes, and the renewal is stored, as the reload shows.
    expected[1].bookmarkData = location->bookmarkData;
    EXPECT_EQ(manager->history(), expected);
    EXPECT_EQ(load()->history(), expected);

    // A folder that is gone cannot be resolved; the reason is printed.
    fs::remove(gone);
    testing::internal::CaptureStdout();
    // The failed resolution returns nothing, and the history is left unchanged.
    EXPECT_FALSE(manager->resolveLocation(before[0]));
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Failed to reopen the recent scan folder " + gone.native() + ": No such file or directory\n");
    EXPECT_EQ(manager->history(), expected);

    // Data that is no bookmark at all cannot be resolved either.
    manager->addEntry(scanOf(kept), QByteArray("garbage"));
    testing::internal::CaptureStdout();
    // The front entry is the one just added with the invalid bookmark data.
    EXPECT_FALSE(manager->resolveLocation(manager->history().front()));
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Failed to reopen the recent scan folder " + kept.native() +
                  ": The saved folder record isn’t in the correct format.\n");
}
