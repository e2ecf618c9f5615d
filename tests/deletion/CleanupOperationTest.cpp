/*
 * Tests the CleanupOperation record: the summaries derived from its items and volumes, its JSON
 * form, and the checks made when that form is read back. It also tests the static helpers that
 * measure size on disk, group paths by volume and read free space. The summaries are checked
 * against a table of cases, one record per row. The JSON tests send one record through compact
 * text and back and change a valid object one key at a time. The measuring tests build trees in
 * the temporary home and compare the results with lstat block counts and with du.
 */
#include "deletion/CleanupOperation.h"

#include "base/BrimvaleError.h"
#include "support/DiskUsageTool.h"
#include "support/TempHome.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace fs = std::filesystem;
namespace test = brimvale::test;
using Operation = brimvale::CleanupOperation;

namespace {

// An item with no error text counts as succeeded; the size stays optional so a case can leave it
// unmeasured.
Operation::Item succeeded(std::optional<std::int64_t> bytes)
{
    return {"/x", std::nullopt, bytes, std::nullopt};
}
// Any error text marks the item as failed.
Operation::Item failed(std::optional<std::int64_t> bytes)
{
    return {"/y", std::nullopt, bytes, QStringLiteral("no")};
}

} // namespace

TEST(CleanupOperation, SummariesCountOnlySucceededItemsAndNeedEveryVolume)
{
    struct Case
    {
        const char* name;
        std::vector<Operation::Item> items;
        std::vector<Operation::VolumeChange> volumes;
        int succeededCount;
        std::int64_t processedBytes;
        bool partial;
        std::optional<std::int64_t> freeSpaceChange;
    };
    // Worked rows. In the second, only 100 and 20 count, giving 120, and free space went from 1000
    // to 1120, a change of 120. In the third, the unsized success makes the record partial, bytes
    // are 7, and the change sums both volumes: (5-10)+(200-100)=95. A volume lacking either value
    // makes the change unknown, even beside a complete one.
    const Case cases[] = {
        {"empty", {}, {}, 0, 0, false, std::nullopt},
        {"failed items never count, measured or not",
         {succeeded(100), failed(5000), succeeded(20)},
         {{"/", 1000, 1120}},
         2,
         120,
         false,
         120},
        {"a succeeded item without a size is partial",
         {succeeded(std::nullopt), succeeded(7)},
         {{"/", 10, 5}, {"/home", 100, 200}},
         2,
         7,
         true,
         95},
        {"a failed item without a size is not partial",
         {failed(std::nullopt)},
         {{"/", 5, 5}},
         0,
         0,
         false,
         0},
        {"a volume without its value before",
         {succeeded(1)},
         {{"/", std::nullopt, 5}, {"/b", 1, 2}},
         1,
         1,
         false,
         std::nullopt},
        {"a volume without its value after",
         {succeeded(1)},
         {{"/", 5, std::nullopt}},
         1,
         1,
         false,
         std::nullopt},
    };
    for (const auto& test : cases) {
        Operation operation;
        operation.items = test.items;
        operation.volumes = test.volumes;
        EXPECT_EQ(operation.succeededCount(), test.succeededCount) << test.name;
        EXPECT_EQ(operation.processedBytes(), test.processedBytes) << test.name;
        EXPECT_EQ(operation.hasPartialMeasurement(), test.partial) << test.name;
        EXPECT_EQ(operation.freeSpaceChange(), test.freeSpaceChange) << test.name;
    }
}

TEST(CleanupOperation, StoredFormWritesOnlyPresentKeysAndReadsBackByteExact)
{
    Operation operation;
    // Given in braced lower case; the stored id is expected in upper case without braces.
    operation.id = QUuid::fromString(QStringLiteral("{0f8fad5b-d9cb-469f-a165-70867728950e}"));
    // Half a second past the first minute of the day this time is counted from, so startedAt is
    // expected as 60.5 seconds with milliseconds as the fraction.
    operation.startedAt = QDateTime(QDate(2001, 1, 1), QTime(0, 1, 0, 500), Qt::UTC);
    operation.finishedAt = QDateTime(QDate(2024, 5, 6), QTime(7, 8, 9, 250), Qt::UTC);
    operation.source = QStringLiteral("Disk analysis");
    // A path with odd bytes, expected under originalPathBytes rather than as a plain string; the
    // trash path reuses its name after the eight-character "/home/u/" prefix.
    const std::string oddName("/home/u/bad\xff\xfe name");
    operation.items = {
        {"/home/u/trashed", fs::path("/home/u/.local/share/Trash/files/trashed"), 4096, std::nullopt},
        {"/home/u/removed unmeasured", std::nullopt, std::nullopt, std::nullopt},
        {fs::path(oddName), fs::path("/t/" + oddName.substr(8)), 3'000'000'000'000LL, std::nullopt},
        {"/home/u/caf\xc3\xa9", std::nullopt, 12, QStringLiteral("Close Slack before cleaning its files.")},
    };
    operation.items[3].purgedFromTrash = true;
    operation.items[3].insideTrashedItem = true;
    // 2^53 + 1, the first integer a double cannot hold, so reading it back exactly shows the value
    // never passes through floating point; the first volume also has no value before.
    operation.volumes = {{"/", std::nullopt, 9'007'199'254'740'993LL}, {"/home", 10, 20}};

    const auto object = operation.toJson();
    EXPECT_EQ(object.value("id").toString(), QStringLiteral("0F8FAD5B-D9CB-469F-A165-70867728950E"));
    EXPECT_DOUBLE_EQ(object.value("startedAt").toDouble(), 60.5);
    EXPECT_FALSE(object.value("permanent").toBool());
    const auto items = object.value("items").toArray();
    // An item with only a path writes only originalPath: no trash path, size or error keys.
    EXPECT_EQ(items[1].toObject().keys(), QStringList{"originalPath"}) << "absent values are not written";
    EXPECT_EQ(items[3].toObject().value("originalPath").toString(), QStringLiteral("/home/u/café"))
        << "valid UTF-8 stays a plain string";
    EXPECT_FALSE(items[3].toObject().contains("originalPathBytes"));
    EXPECT_TRUE(items[2].toObject().contains("originalPathBytes"));
    EXPECT_TRUE(items[3].toObject().value("purgedFromTrash").toBool());
    EXPECT_FALSE(items[2].toObject().contains("purgedFromTrash")) << "written only when true";
    EXPECT_TRUE(items[3].toObject().value("insideTrashedItem").toBool());
    EXPECT_FALSE(items[2].toObject().contains("insideTrashedItem"));
    EXPECT_FALSE(object.value("volumes").toArray()[0].toObject().contains("before"));

    // Through the text of the file and back: every value, the odd bytes and integers beyond 2^53 exact.
    const auto text = QJsonDocument(QJsonArray{object}).toJson(QJsonDocument::Compact);
    const auto read = Operation::fromJson(QJsonDocument::fromJson(text).array().at(0));
    EXPECT_EQ(read, operation);
    // Compared as raw bytes, so no byte was replaced on the way through the text.
    EXPECT_EQ(read.items[2].originalPath.native(), oddName);
}

TEST(CleanupOperation, AMissingOrMistypedFieldMakesTheRecordUnreadable)
{
    // Carries extra keys at both levels, and a volume with only a path, to show these are
    // accepted.
    const auto valid = QJsonDocument::fromJson(R"({"id":"0F8FAD5B-D9CB-469F-A165-70867728950E","startedAt":1,
        "finishedAt":2,"source":"System cleanup","permanent":true,"unknown":[1],
        "items":[{"originalPath":"/a","logicalBytes":5,"future":"ignored"}],"volumes":[{"path":"/"}]})")
                           .object();
    EXPECT_NO_THROW(Operation::fromJson(valid)) << "unknown keys are ignored";

    struct Case
    {
        const char* name;
        const char* key;
        QJsonValue value; // undefined: the key is removed
    };
    // Each row changes one key of the valid record. A missing key, a wrong type, a size with a
    // fraction or an entry without its path must each make the whole record fail.
    const Case cases[] = {
        {"no volumes", "volumes", QJsonValue::Undefined},
        {"no id", "id", QJsonValue::Undefined},
        {"id not a UUID", "id", QStringLiteral("12")},
        {"date as text", "startedAt", QStringLiteral("2024-01-01")},
        {"permanent as text", "permanent", QStringLiteral("true")},
        {"items not a list", "items", QJsonObject{}},
        {"item without a path", "items", QJsonArray{QJsonObject{{"error", "x"}}}},
        {"size as text", "items", QJsonArray{QJsonObject{{"originalPath", "/a"}, {"logicalBytes", "5"}}}},
        {"size with a fraction", "items",
         QJsonArray{QJsonObject{{"originalPath", "/a"}, {"logicalBytes", 1.5}}}},
        {"volume without a path", "volumes", QJsonArray{QJsonObject{{"before", 1}}}},
    };
    for (const auto& test : cases) {
        // A fresh copy for each row, so only one key differs at a time.
        auto object = valid;
        if (test.value.isUndefined())
            object.remove(test.key);
        else
            object.insert(test.key, test.value);
        EXPECT_THROW(Operation::fromJson(object), brimvale::BrimvaleError) << test.name;
    }
}

class CleanupOperationMeasure : public test::TempHomeTest
{};

TEST_F(CleanupOperationMeasure, SizeOnDiskSumsWhatLiesBelowOnceWithoutFollowingLinks)
{
    // The size on disk, as "du -sB1" prints it: allocated bytes of everything, folders too, hidden entries
    // included, a file with two names once, a link as itself.
    const auto root = tempHome.scratch();
    test::writeFile(root / "tree" / "a", std::string(1000, 'a'));
    test::writeFile(root / "tree" / "sub" / ".hidden", std::string(24, 'h'));
    test::writeFile(root / "big", std::string(100000, 'b'));
    fs::create_symlink(root / "big", root / "tree" / "link-to-big");
    fs::create_hard_link(root / "tree" / "a", root / "tree" / "sub" / "a-again");
    // st_blocks counts 512-byte units whatever the file system's block size, and lstat measures a
    // link itself rather than its target.
    const auto allocated = [](const fs::path& path) {
        struct stat info
        {};
        EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
        return static_cast<std::int64_t>(info.st_blocks) * 512;
    };
    // Counts the two folders, a, .hidden and the link. The hard link a-again is left out because
    // its blocks are already counted under a, and big is outside the tree and reached only through
    // the link.
    const auto tree = allocated(root / "tree") + allocated(root / "tree" / "sub") +
                      allocated(root / "tree" / "a") + allocated(root / "tree" / "sub" / ".hidden") +
                      allocated(root / "tree" / "link-to-big");
    EXPECT_EQ(tree, test::duBytes(root / "tree"));
    // Even 1000 bytes occupy at least one whole block, so the size is larger than the bytes
    // written.
    EXPECT_GT(allocated(root / "tree" / "a"), 1000) << "whole blocks, not the bytes written";

    EXPECT_EQ(Operation::sizeOnDisk(root / "tree"), tree);
    EXPECT_EQ(Operation::measure(AT_FDCWD, (root / "tree").native()).files, 4);
    EXPECT_EQ(Operation::measure(AT_FDCWD, (root / "tree").native()).entries, 5);
    EXPECT_EQ(Operation::sizeOnDisk(root / "big"), allocated(root / "big"));
    EXPECT_EQ(Operation::measure(AT_FDCWD, (root / "big").native()).files, 1);
    EXPECT_EQ(Operation::sizeOnDisk(root / "tree" / "link-to-big"), allocated(root / "tree" / "link-to-big"));
    // A path that does not exist has no size rather than zero.
    EXPECT_EQ(Operation::sizeOnDisk(root / "missing"), std::nullopt);
    std::stop_source stop;
    // With a stop already requested, the walk of a folder gives up and returns nothing. A single
    // file is still measured, because it needs no walk.
    stop.request_stop();
    EXPECT_EQ(Operation::sizeOnDisk(root / "tree", stop.get_token()), std::nullopt);
    EXPECT_EQ(Operation::sizeOnDisk(root / "big", stop.get_token()), allocated(root / "big"))
        << "a file needs no walk";
}

TEST_F(CleanupOperationMeasure, VolumesAreDistinctSortedAndSkipWhatCannotBeRead)
{
    test::writeFile(tempHome.scratch() / "a", "a");
    test::writeFile(tempHome.scratch() / "b", "b");
    // Two files of one scratch folder share a volume and collapse to one entry; the missing path
    // is skipped rather than failing the call.
    const auto volumes = Operation::volumeURLs(
        {tempHome.scratch() / "b", tempHome.scratch() / "a", tempHome.scratch() / "gone"});
    ASSERT_EQ(volumes.size(), 1u);
    EXPECT_TRUE(Operation::freeSpace(volumes[0]).has_value());
    EXPECT_EQ(Operation::freeSpace(tempHome.scratch() / "gone"), std::nullopt);
    EXPECT_TRUE(Operation::volumeURLs({tempHome.scratch() / "gone"}).empty());
}
