/*
 * Tests LiveDiskWatchStore's JSON forms for the watched-folder list and the growth history. It
 * checks exact encoding, lenient decoding, and per-record damage reporting through the *Records
 * decoders, next to the all-or-nothing decoders. Through UserDefaults it also checks loading and
 * saving. An unreadable stored value is copied aside under `key + ".unreadable"`, or a numbered
 * key if that one is taken, and normal saving goes on. Saves may be pending, so reads of the
 * preferences go through `stored`, which waits for them first.
 */
#include "livewatch/LiveDiskWatchStore.h"

#include "platform/UserDefaults.h"
#include "support/TempHome.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <gtest/gtest.h>

namespace bv = brimvale;
namespace fs = std::filesystem;
namespace test = brimvale::test;

namespace {

// 2001-01-01 00:00:00 UTC plus `seconds`.
QDateTime at(double seconds)
{
    // Scaled to milliseconds and truncated, so fractions such as .25 or -3.125 come through
    // exactly.
    return QDateTime(QDate(2001, 1, 1), QTime(0, 0), Qt::UTC).addMSecs(static_cast<qint64>(seconds * 1000));
}

// Fixed ids let the encoded text be compared literally; the encoder writes them upper-case and
// without braces.
const QUuid folderId("{e621e1f8-c36c-495a-93fc-0c247a3e6e5f}");
const QUuid otherId("{0f8fad5b-d9cb-469f-a165-70867728950e}");

// The first folder fills every optional field. The second leaves them empty, so its JSON must have
// no bookmarkData, lastMeasuredAt or mountPoint key.
std::vector<bv::LiveDiskWatchFolder> sampleFolders()
{
    return {
        {folderId, "/srv/data/Downloads", "Downloads", QByteArray("\x00\x01\xfe\xff", 4), 5'368'709'120,
         at(725'000'000.25), "/srv/data"},
        {otherId, "/b", "b", std::nullopt, 0, std::nullopt},
    };
}

// The two records swap folderId and otherId between `id` and `folderID`, so mixing up the fields
// would show. One has a changed path and liveChange; the other has none, periodicCheck and a
// negative time.
std::vector<bv::LiveDiskGrowthEvent> sampleEvents()
{
    return {
        {otherId, folderId, "Downloads", QStringLiteral("/srv/data/Downloads/big.iso"), at(725'000'100.5),
         1'048'576, 3'145'728, bv::LiveDiskGrowthEvent::MeasuredBy::liveChange},
        {folderId, otherId, "b", std::nullopt, at(-3.125), 9'000'000, 7'000'000,
         bv::LiveDiskGrowthEvent::MeasuredBy::periodicCheck},
    };
}

} // namespace

class LiveDiskWatchStore : public test::TempHomeTest
{
protected:
    // The preferences file lives under the temporary config home, so every test starts with none.
    bv::UserDefaults defaults{tempHome.configHome() / "Brimvale/defaults.json"};
    bv::LiveDiskWatchStore store{defaults};

    /// What the preferences hold under `key` once the store's saves are written.
    std::optional<QByteArray> stored(const QString& key) const
    {
        // Waits for the store's pending saves, so the read sees what was saved and not an older
        // value.
        store.waitForWrites();
        return defaults.dataValue(key);
    }
};

TEST_F(LiveDiskWatchStore, EncodesTheStoredJsonAndReadsItBack)
{
    // Keys come out sorted; what matters is each value's form: upper-case UUIDs, seconds since 2001,
    // Base64, integers, and no key at all for an empty optional.
    const QByteArray folders = bv::LiveDiskWatchStore::encodeFolders(sampleFolders());
    // Compared as exact text, so any change in key names, number form or Base64 breaks this
    // expectation.
    EXPECT_EQ(
        folders.toStdString(),
        R"([{"bookmarkData":"AAH+/w==","currentSize":5368709120,"displayName":"Downloads",)"
        R"("id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","lastMeasuredAt":725000000.25,)"
        R"("mountPoint":"/srv/data","path":"/srv/data/Downloads"},)"
        R"({"currentSize":0,"displayName":"b","id":"0F8FAD5B-D9CB-469F-A165-70867728950E","path":"/b"}])");
    // Decoding the encoded text must give back the same folders, optionals included.
    EXPECT_EQ(bv::LiveDiskWatchStore::decodeFolders(folders), sampleFolders());

    const QByteArray events = bv::LiveDiskWatchStore::encodeEvents(sampleEvents());
    EXPECT_EQ(
        events.toStdString(),
        R"([{"changedPath":"/srv/data/Downloads/big.iso","currentSize":3145728,)"
        R"("folderID":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","folderName":"Downloads",)"
        R"("id":"0F8FAD5B-D9CB-469F-A165-70867728950E","measuredBy":"liveChange","previousSize":1048576,)"
        R"("recordedAt":725000100.5},)"
        R"({"currentSize":7000000,"folderID":"0F8FAD5B-D9CB-469F-A165-70867728950E","folderName":"b",)"
        R"("id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","measuredBy":"periodicCheck","previousSize":9000000,)"
        R"("recordedAt":-3.125}])");
    // Events round-trip too, including the negative fractional time.
    EXPECT_EQ(bv::LiveDiskWatchStore::decodeEvents(events), sampleEvents());
}

TEST_F(LiveDiskWatchStore, ReadsLenientlyWhereTheFormAllows)
{
    // Another writer's key order, lower-case UUIDs, unknown keys, null optionals and 12.0 for 12.
    const auto folders = bv::LiveDiskWatchStore::decodeFolders(
        R"([{"path":"/a","unknown":[1],"id":"e621e1f8-c36c-495a-93fc-0c247a3e6e5f","currentSize":12.0,)"
        R"("displayName":"a","bookmarkData":null}])");
    ASSERT_TRUE(folders);
    ASSERT_EQ(folders->size(), 1u);
    EXPECT_EQ((*folders)[0].id, folderId);
    // 12.0 is taken as the integer 12, because it has no fractional part.
    EXPECT_EQ((*folders)[0].currentSize, 12);
    // A null bookmarkData reads the same as an absent key.
    EXPECT_FALSE((*folders)[0].bookmarkData);
    EXPECT_FALSE((*folders)[0].lastMeasuredAt);

    const auto events = bv::LiveDiskWatchStore::decodeEvents(
        R"([{"id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","folderID":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F",)"
        R"("folderName":"a","recordedAt":0,"previousSize":1,"currentSize":2,"measuredBy":"laterKind"}])");
    ASSERT_TRUE(events);
    EXPECT_FALSE((*events)[0].changedPath);
    EXPECT_FALSE((*events)[0].measuredBy) << "a kind of a later version reads as unknown";
    // An integer 0 reads as the base time itself.
    EXPECT_EQ((*events)[0].recordedAt, at(0));
}

// A damaged record costs itself alone: a folder is named by its path (or its place when it has none), a
// history record is counted. A list written by the store always reads whole.
TEST_F(LiveDiskWatchStore, OneBadRecordCostsThatRecordAlone)
{
    // A complete record that must survive beside each damaged one.
    const QByteArray good = R"({"id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","path":"/a","displayName":"a",)"
                            R"("currentSize":1})";
    const struct
    {
        const char* name;
        QByteArray second;
        const char* named;
    } folderCases[] = {
        {"currentSize missing",
         R"({"id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","path":"/b","displayName":"b"})", "/b"},
        {"currentSize as text",
         R"({"id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","path":"/b","displayName":"b","currentSize":"1"})",
         "/b"},
        {"currentSize with a fraction",
         R"({"id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","path":"/b","displayName":"b","currentSize":1.5})",
         "/b"},
        {"currentSize beyond 64 bits",
         R"({"id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","path":"/b","displayName":"b",)"
         R"("currentSize":9223372036854775808})",
         "/b"},
        {"braced id",
         R"({"id":"{E621E1F8-C36C-495A-93FC-0C247A3E6E5F}","path":"/b","displayName":"b","currentSize":1})",
         "/b"},
        {"path null",
         R"({"id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","path":null,"displayName":"b","currentSize":1})",
         "entry 2"},
        {"bookmark not Base64",
         R"({"id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","path":"/b","displayName":"b",)"
         R"("currentSize":1,"bookmarkData":"@@"})",
         "/b"},
        {"time as text",
         R"({"id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","path":"/b","displayName":"b",)"
         R"("currentSize":1,"lastMeasuredAt":"yesterday"})",
         "/b"},
        {"not an object", "5", "entry 2"},
    };
    for (const auto& c : folderCases) {
        SCOPED_TRACE(c.name);
        // The damaged record comes second. decodeFolders drops the whole list, while
        // decodeFolderRecords keeps "/a" and names the bad one by its path. When no path string
        // can be read, it names it "entry 2", its 1-based place.
        const QByteArray list = "[" + good + "," + c.second + "]";
        EXPECT_FALSE(bv::LiveDiskWatchStore::decodeFolders(list));
        const auto records = bv::LiveDiskWatchStore::decodeFolderRecords(list);
        ASSERT_TRUE(records);
        ASSERT_EQ(records->folders.size(), 1u);
        EXPECT_EQ(records->folders[0].path, "/a");
        EXPECT_EQ(records->damaged, std::vector<QString>{QString::fromLatin1(c.named)});
    }
    // Damage inside a record is one thing; a top level that is not an array, or text that does not
    // parse, gives no value from either decoder.
    EXPECT_TRUE(bv::LiveDiskWatchStore::decodeFolders("[" + good + "]"));
    EXPECT_FALSE(bv::LiveDiskWatchStore::decodeFolders(good));
    EXPECT_FALSE(bv::LiveDiskWatchStore::decodeFolders("[{"));
    EXPECT_FALSE(bv::LiveDiskWatchStore::decodeFolderRecords(good));
    EXPECT_FALSE(bv::LiveDiskWatchStore::decodeFolderRecords("[{"));

    const QByteArray eventFields = R"("id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F",)"
                                   R"("folderID":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","folderName":"a",)"
                                   R"("previousSize":1,"currentSize":2)";
    const QByteArray goodEvent = "{" + eventFields + R"(,"recordedAt":1})";
    EXPECT_TRUE(bv::LiveDiskWatchStore::decodeEvents("[" + goodEvent + "]"));
    const struct
    {
        const char* name;
        QByteArray damaged;
    } eventCases[] = {
        {"recordedAt missing", "{" + eventFields + "}"},
        {"changedPath a number", "{" + eventFields + R"(,"recordedAt":1,"changedPath":5})"},
        {"currentSize as text", R"({"id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F",)"
                                R"("folderID":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","folderName":"a",)"
                                R"("previousSize":1,"currentSize":"2","recordedAt":1})"},
        {"not an object", "[]"},
    };
    for (const auto& c : eventCases) {
        SCOPED_TRACE(c.name);
        // The damaged event sits between two good ones. Both good ones must be kept, which shows
        // that a bad record does not cut the list short.
        const QByteArray list = "[" + goodEvent + "," + c.damaged + "," + goodEvent + "]";
        EXPECT_FALSE(bv::LiveDiskWatchStore::decodeEvents(list));
        const auto records = bv::LiveDiskWatchStore::decodeEventRecords(list);
        ASSERT_TRUE(records);
        EXPECT_EQ(records->events.size(), 2u);
        EXPECT_EQ(records->damaged, 1u);
    }
    // A lone object, not an array, gives no event records at all.
    EXPECT_FALSE(bv::LiveDiskWatchStore::decodeEventRecords(goodEvent));
}

TEST_F(LiveDiskWatchStore, ALongHistoryLoadsWhole)
{
    std::vector<bv::LiveDiskGrowthEvent> events;
    // 600 events, each with its own time and size, must all come back after a round trip.
    for (int i = 0; i < 600; ++i)
        events.push_back({QUuid::createUuid(), folderId, "a", std::nullopt, at(i), 0, i});
    const auto decoded = bv::LiveDiskWatchStore::decodeEvents(bv::LiveDiskWatchStore::encodeEvents(events));
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->size(), 600u);
}

TEST_F(LiveDiskWatchStore, AnAbsentListReadsAsNothingAndIsWrittenByEverySave)
{
    // Nothing stored reads as no value, not an empty list, and nothing is kept aside.
    EXPECT_FALSE(store.loadFolders());
    EXPECT_FALSE(store.foldersKeptAside());
    store.saveFolders({});
    EXPECT_EQ(stored(bv::LiveDiskWatchStore::foldersKey), QByteArray("[]"));
    // Saving after an absent value leaves no ".unreadable" key, because nothing was damaged.
    EXPECT_FALSE(defaults.contains(bv::LiveDiskWatchStore::foldersKey + ".unreadable"));
}

namespace {

/// The preferences file's entries, as stored.
QJsonObject fileEntries(const fs::path& file)
{
    // Reads the raw file, so tests see exactly what UserDefaults wrote.
    return QJsonDocument::fromJson(QByteArray::fromStdString(test::readFile(file))).object();
}

/// Writes the preferences file with `entries` as they stand, bypassing the store's own writing.
void writeEntries(const fs::path& file, const QJsonObject& entries)
{
    // Writes the raw file directly, so the test can plant values the store would never write.
    test::writeFile(file, QJsonDocument(entries).toJson().toStdString());
}

QJsonObject dataEntry(const QByteArray& bytes)
{
    // The form a data value takes in the file: an object whose "data" member holds Base64, as the
    // later checks against saved lists confirm.
    return {{"data", QString::fromLatin1(bytes.toBase64())}};
}

} // namespace

// Whatever shape the damage has, the value under the key is kept aside exactly as stored, before anything
// is saved, and the lists are saved under their keys as usual from then on.
TEST_F(LiveDiskWatchStore, AnUnreadableValueIsKeptAsStoredAndSavingGoesOn)
{
    // Used as both lists. A folder without currentSize is damaged, and as an event it lacks the
    // required fields, so each list holds exactly one bad record.
    const QByteArray missingSize =
        R"([{"id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","path":"/a","displayName":"a"}])";
    const struct
    {
        const char* name;
        QJsonValue entry;

        bool recordDamaged = false; ///< a list whose one record is damaged: no records, that one named
    } cases[] = {
        {"another JSON shape", dataEntry(R"({"folders":[{"path":"/a"}]})")},
        {"a record without its size", dataEntry(missingSize), true},
        {"not Base64", QJsonObject{{"data", "@@ not base64 ~~"}}},
        {"text, not data", QJsonObject{{"string", "not data"}}},
        {"a JSON array, not data", QJsonObject{{"array", QJsonArray{QJsonObject{{"path", "/a"}}}}}},
        {"a value of no known kind", QJsonValue(17)},
    };
    const fs::path file = tempHome.configHome() / "Brimvale/damaged.json";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Both keys get the same damaged entry, so folders and events are checked against one
        // shape at a time.
        writeEntries(file, {{bv::LiveDiskWatchStore::foldersKey, c.entry},
                            {bv::LiveDiskWatchStore::eventsKey, c.entry}});
        bv::UserDefaults damaged(file);
        {
            // The store is scoped to the braces, and the file is read back only after it ends.
            bv::LiveDiskWatchStore damagedStore(damaged);
            const auto folders = damagedStore.loadFolders();
            // This list parses, but its only record is bad. Loading gives an empty list and names
            // "/a" for folders, or counts one bad event.
            if (c.recordDamaged) {
                EXPECT_TRUE(folders && folders->empty());
                EXPECT_EQ(damagedStore.damagedFolders(), std::vector<QString>{QStringLiteral("/a")});
            } else {
                EXPECT_FALSE(folders);
                EXPECT_TRUE(damagedStore.damagedFolders().empty());
            }
            const auto events = damagedStore.loadEvents();
            if (c.recordDamaged) {
                EXPECT_TRUE(events && events->empty());
                EXPECT_EQ(damagedStore.damagedEventCount(), 1u);
            } else {
                EXPECT_FALSE(events);
                EXPECT_EQ(damagedStore.damagedEventCount(), 0u);
            }
            // In every case, a damaged record included, the whole value is copied aside under the
            // ".unreadable" key.
            EXPECT_EQ(damagedStore.foldersKeptAside(), bv::LiveDiskWatchStore::foldersKey + ".unreadable");
            EXPECT_EQ(damagedStore.eventsKeptAside(), bv::LiveDiskWatchStore::eventsKey + ".unreadable");
            // Saving after a damaged load must go ahead and overwrite the main keys.
            damagedStore.saveFolders(sampleFolders());
            damagedStore.saveEvents(sampleEvents());
        }
        const QJsonObject entries = fileEntries(file);
        // The kept copy must equal the planted entry exactly, whatever its JSON kind.
        EXPECT_EQ(entries.value(bv::LiveDiskWatchStore::foldersKey + ".unreadable"), c.entry);
        EXPECT_EQ(entries.value(bv::LiveDiskWatchStore::eventsKey + ".unreadable"), c.entry);
        // The main keys now hold the new lists in the usual data form.
        EXPECT_EQ(entries.value(bv::LiveDiskWatchStore::foldersKey),
                  dataEntry(bv::LiveDiskWatchStore::encodeFolders(sampleFolders())));
        EXPECT_EQ(entries.value(bv::LiveDiskWatchStore::eventsKey),
                  dataEntry(bv::LiveDiskWatchStore::encodeEvents(sampleEvents())));
    }
}

TEST_F(LiveDiskWatchStore, ALaterDamagedValueGoesToANumberedCopy)
{
    const QString key = bv::LiveDiskWatchStore::eventsKey;
    // Neither value reads. The first holds a record with no fields, and the second is an object,
    // not a list.
    const QJsonObject first = dataEntry("[{}]");
    const QJsonObject second = dataEntry("{}");
    const fs::path file = tempHome.configHome() / "Brimvale/damaged.json";
    // Each call opens the file afresh with a new UserDefaults and store, as a new launch would.
    const auto load = [&] {
        bv::UserDefaults damaged(file);
        bv::LiveDiskWatchStore damagedStore(damaged);
        damagedStore.loadEvents();
        return damagedStore.eventsKeptAside();
    };

    writeEntries(file, {{key, first}});
    EXPECT_EQ(load(), key + ".unreadable");
    // Another damaged value later: the first copy stays, the new one is numbered.
    QJsonObject entries = fileEntries(file);
    entries.insert(key, second);
    writeEntries(file, entries);
    // ".unreadable" already holds the first value and this one differs, so it is kept under
    // ".unreadable.2".
    EXPECT_EQ(load(), key + ".unreadable.2");
    // The same damaged value found again (the list was never saved meanwhile) is not kept twice.
    EXPECT_EQ(load(), key + ".unreadable.2");

    entries = fileEntries(file);
    EXPECT_EQ(entries.value(key + ".unreadable"), first);
    EXPECT_EQ(entries.value(key + ".unreadable.2"), second);
    // Loading the same value twice added no third copy.
    EXPECT_FALSE(entries.contains(key + ".unreadable.3"));
    // Loading only copies aside; the damaged value stays under the main key until the next save.
    EXPECT_EQ(entries.value(key), second) << "loading alone replaces nothing";
}
