#include "livewatch/LiveDiskWatchStore.h"

#include "platform/UserDefaults.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

namespace bv = brimvale;
namespace test = brimvale::test;

namespace {

// 2001-01-01 00:00:00 UTC plus `seconds`.
QDateTime at(double seconds)
{
    return QDateTime(QDate(2001, 1, 1), QTime(0, 0), Qt::UTC).addMSecs(static_cast<qint64>(seconds * 1000));
}

const QUuid folderId("{e621e1f8-c36c-495a-93fc-0c247a3e6e5f}");
const QUuid otherId("{0f8fad5b-d9cb-469f-a165-70867728950e}");

std::vector<bv::LiveDiskWatchFolder> sampleFolders()
{
    return {
        {folderId, "/srv/data/Downloads", "Downloads", QByteArray("\x00\x01\xfe\xff", 4), 5'368'709'120,
         at(725'000'000.25)},
        {otherId, "/b", "b", std::nullopt, 0, std::nullopt},
    };
}

std::vector<bv::LiveDiskGrowthEvent> sampleEvents()
{
    return {
        {otherId, folderId, "Downloads", QStringLiteral("/srv/data/Downloads/big.iso"), at(725'000'100.5),
         1'048'576, 3'145'728},
        {folderId, otherId, "b", std::nullopt, at(-3.125), 9'000'000, 7'000'000},
    };
}

} // namespace

class LiveDiskWatchStore : public test::TempHomeTest
{
protected:
    bv::UserDefaults defaults{tempHome.configHome() / "Brimvale/defaults.json"};
    bv::LiveDiskWatchStore store{defaults};

    /// What the preferences hold under `key` once the store's saves are written.
    std::optional<QByteArray> stored(const QString& key) const
    {
        store.waitForWrites();
        return defaults.dataValue(key);
    }
};

TEST_F(LiveDiskWatchStore, EncodesTheStoredJsonAndReadsItBack)
{
    // Keys come out sorted; what matters is each value's form: upper-case UUIDs, seconds since 2001,
    // Base64, integers, and no key at all for an empty optional.
    const QByteArray folders = bv::LiveDiskWatchStore::encodeFolders(sampleFolders());
    EXPECT_EQ(
        folders.toStdString(),
        R"([{"bookmarkData":"AAH+/w==","currentSize":5368709120,"displayName":"Downloads",)"
        R"("id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","lastMeasuredAt":725000000.25,)"
        R"("path":"/srv/data/Downloads"},)"
        R"({"currentSize":0,"displayName":"b","id":"0F8FAD5B-D9CB-469F-A165-70867728950E","path":"/b"}])");
    EXPECT_EQ(bv::LiveDiskWatchStore::decodeFolders(folders), sampleFolders());

    const QByteArray events = bv::LiveDiskWatchStore::encodeEvents(sampleEvents());
    EXPECT_EQ(
        events.toStdString(),
        R"([{"changedPath":"/srv/data/Downloads/big.iso","currentSize":3145728,)"
        R"("folderID":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","folderName":"Downloads",)"
        R"("id":"0F8FAD5B-D9CB-469F-A165-70867728950E","previousSize":1048576,"recordedAt":725000100.5},)"
        R"({"currentSize":7000000,"folderID":"0F8FAD5B-D9CB-469F-A165-70867728950E","folderName":"b",)"
        R"("id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","previousSize":9000000,"recordedAt":-3.125}])");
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
    EXPECT_EQ((*folders)[0].currentSize, 12);
    EXPECT_FALSE((*folders)[0].bookmarkData);
    EXPECT_FALSE((*folders)[0].lastMeasuredAt);

    const auto events = bv::LiveDiskWatchStore::decodeEvents(
        R"([{"id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","folderID":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F",)"
        R"("folderName":"a","recordedAt":0,"previousSize":1,"currentSize":2}])");
    ASSERT_TRUE(events);
    EXPECT_FALSE((*events)[0].changedPath);
    EXPECT_EQ((*events)[0].recordedAt, at(0));
}

TEST_F(LiveDiskWatchStore, OneBadRecordMakesTheWholeListUnreadable)
{
    const QByteArray good = R"({"id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","path":"/a","displayName":"a",)"
                            R"("currentSize":1})";
    const struct
    {
        const char* name;
        QByteArray second;
    } folderCases[] = {
        {"currentSize missing",
         R"({"id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","path":"/b","displayName":"b"})"},
        {"currentSize as text",
         R"({"id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","path":"/b","displayName":"b","currentSize":"1"})"},
        {"currentSize with a fraction",
         R"({"id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","path":"/b","displayName":"b","currentSize":1.5})"},
        {"currentSize beyond 64 bits",
         R"({"id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","path":"/b","displayName":"b",)"
         R"("currentSize":9223372036854775808})"},
        {"braced id",
         R"({"id":"{E621E1F8-C36C-495A-93FC-0C247A3E6E5F}","path":"/b","displayName":"b","currentSize":1})"},
        {"path null",
         R"({"id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","path":null,"displayName":"b","currentSize":1})"},
        {"bookmark not Base64",
         R"({"id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","path":"/b","displayName":"b",)"
         R"("currentSize":1,"bookmarkData":"@@"})"},
        {"time as text", R"({"id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","path":"/b","displayName":"b",)"
                         R"("currentSize":1,"lastMeasuredAt":"yesterday"})"},
        {"not an object", "5"},
    };
    for (const auto& c : folderCases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(bv::LiveDiskWatchStore::decodeFolders("[" + good + "," + c.second + "]"));
    }
    EXPECT_TRUE(bv::LiveDiskWatchStore::decodeFolders("[" + good + "]"));
    EXPECT_FALSE(bv::LiveDiskWatchStore::decodeFolders(good));
    EXPECT_FALSE(bv::LiveDiskWatchStore::decodeFolders("[{"));

    const QByteArray eventFields = R"("id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F",)"
                                   R"("folderID":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","folderName":"a",)"
                                   R"("previousSize":1,"currentSize":2)";
    EXPECT_TRUE(bv::LiveDiskWatchStore::decodeEvents("[{" + eventFields + R"(,"recordedAt":1}])"));
    EXPECT_FALSE(bv::LiveDiskWatchStore::decodeEvents("[{" + eventFields + "}]")) << "recordedAt missing";
    EXPECT_FALSE(
        bv::LiveDiskWatchStore::decodeEvents("[{" + eventFields + R"(,"recordedAt":1,"changedPath":5}])"));
}

TEST_F(LiveDiskWatchStore, ALongHistoryLoadsWhole)
{
    std::vector<bv::LiveDiskGrowthEvent> events;
    for (int i = 0; i < 600; ++i)
        events.push_back({QUuid::createUuid(), folderId, "a", std::nullopt, at(i), 0, i});
    const auto decoded = bv::LiveDiskWatchStore::decodeEvents(bv::LiveDiskWatchStore::encodeEvents(events));
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->size(), 600u);
}

TEST_F(LiveDiskWatchStore, AnAbsentListReadsAsNothingAndIsWrittenByEverySave)
{
    EXPECT_FALSE(store.loadFolders());
    EXPECT_FALSE(store.foldersUnreadable());
    store.saveFolders({}, bv::LiveDiskWatchStore::Cause::program);
    EXPECT_EQ(stored(bv::LiveDiskWatchStore::foldersKey), QByteArray("[]"));
    EXPECT_FALSE(defaults.contains(bv::LiveDiskWatchStore::foldersKey + ".unreadable"));
}

TEST_F(LiveDiskWatchStore, AnUnreadableListIsKeptUntilTheUserChangesIt)
{
    const QByteArray damaged =
        R"([{"id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","path":"/a","displayName":"a"}])";
    defaults.setData(bv::LiveDiskWatchStore::foldersKey, damaged);
    defaults.setString(bv::LiveDiskWatchStore::eventsKey, "not data");

    EXPECT_FALSE(store.loadFolders());
    EXPECT_TRUE(store.foldersUnreadable());
    EXPECT_FALSE(store.loadEvents());
    EXPECT_TRUE(store.eventsUnreadable());

    // What the program saves on its own (after a refresh) leaves both stored values alone.
    store.saveFolders({}, bv::LiveDiskWatchStore::Cause::program);
    store.saveEvents({}, bv::LiveDiskWatchStore::Cause::program);
    EXPECT_EQ(stored(bv::LiveDiskWatchStore::foldersKey), damaged);
    store.waitForWrites();
    EXPECT_EQ(defaults.stringValue(bv::LiveDiskWatchStore::eventsKey), "not data");

    // The user's change is stored, after the unreadable value was put aside.
    store.saveFolders(sampleFolders(), bv::LiveDiskWatchStore::Cause::user);
    EXPECT_EQ(stored(bv::LiveDiskWatchStore::foldersKey + ".unreadable"), damaged);
    EXPECT_EQ(stored(bv::LiveDiskWatchStore::foldersKey),
              bv::LiveDiskWatchStore::encodeFolders(sampleFolders()));
    EXPECT_FALSE(store.foldersUnreadable());
    store.saveEvents({}, bv::LiveDiskWatchStore::Cause::user);
    EXPECT_EQ(stored(bv::LiveDiskWatchStore::eventsKey + ".unreadable"), QByteArray("not data"));
    EXPECT_EQ(stored(bv::LiveDiskWatchStore::eventsKey), QByteArray("[]"));

    // From then on the list is an ordinary one: program saves write it, and the copy is not replaced.
    store.saveFolders({}, bv::LiveDiskWatchStore::Cause::program);
    EXPECT_EQ(stored(bv::LiveDiskWatchStore::foldersKey), QByteArray("[]"));
    EXPECT_EQ(stored(bv::LiveDiskWatchStore::foldersKey + ".unreadable"), damaged);
}
