/*
 * Checks how matchesFilter applies the extension, minimum size, location and age criteria to
 * scanned nodes. It also checks pathExtension and the case-insensitive fileCategory lookup. Every
 * node comes from the fileAt helper and is judged against the fixed instant now, so the age checks
 * never depend on the real clock.
 */
#include "scan/FileFilterCriteria.h"

#include "scan/FileCategory.h"

#include <gtest/gtest.h>

using namespace brimvale;

namespace {

// A fixed UTC instant, so each cut-off below is plain arithmetic: olderThanDays 2 puts the cut-off
// exactly 172,800 seconds before it.
const QDateTime now = QDateTime::fromMSecsSinceEpoch(1'700'000'000'000, Qt::UTC);

// Uses the same number for the size and the logical size, and leaves the modification time unset
// unless one is given.
FileNodePtr fileAt(const std::string& path, std::int64_t size = 10, std::optional<QDateTime> modified = {})
{
    return FileNode::makeFile(path, size, size,
                              modified ? std::optional(modified->toMSecsSinceEpoch()) : std::nullopt);
}

} // namespace

TEST(FileFilterCriteria, ExtensionFilterIsTrimmedLowerCasedAndFilesOnly)
{
    FileFilterCriteria criteria;
    struct Case
    {
        FileNodePtr node;
        bool passes;
    };
    // Only the text after the last dot counts, so "archive.tar.gz" has extension "gz" and fails.
    // Directories and aggregates never pass an extension test, even when their names end in
    // ".jpg".
    const Case cases[] = {
        {fileAt("/p/photo.jpg"), true},
        {fileAt("/p/SHOT.PNG"), true},
        {fileAt("/p/archive.tar.gz"), false},
        {fileAt("/p/.jpg"), false}, // a dotfile has no extension
        {fileAt("/p/noextension"), false},
        {fileAt("/p/trailing."), false},
        {FileNode::makeDirectory("/p/album.jpg"), false},
        {FileNode::makeAggregate("/p", "Other scanned files (2)", 10, 2), false},
    };
    // These are three spellings of the same list, with spaces, tabs, a leading or trailing dot,
    // empty entries and mixed case. Each is expected to reduce to the set {jpg, png}.
    for (const char* filter : {" .JPG,png ,,", " .JPG, png ,,", "\t.jpg.\n,PNG"}) {
        criteria.extensionFilter = QString::fromUtf8(filter);
        for (const auto& [node, passes] : cases)
            EXPECT_EQ(matchesFilter(*node, criteria, now), passes) << filter << " " << node->path();
    }

    criteria.extensionFilter = "tar.gz";
    EXPECT_FALSE(matchesFilter(*fileAt("/p/archive.tar.gz"), criteria, now)) << "an extension has no dot";
    // Entries made only of blanks, commas and dots yield no extension at all, so the test is
    // switched off and even a directory passes.
    criteria.extensionFilter = " , ,. ";
    EXPECT_TRUE(matchesFilter(*FileNode::makeDirectory("/p"), criteria, now)) << "no extension: no test";
}

TEST(FileFilterCriteria, SizeLocationAndAgeTests)
{
    FileFilterCriteria criteria;
    criteria.minimumSize = 10;
    EXPECT_TRUE(matchesFilter(*fileAt("/a", 10), criteria, now)) << "equal to the minimum passes";
    EXPECT_FALSE(matchesFilter(*fileAt("/a", 9), criteria, now));

    criteria = {};
    // The location is matched against the whole path without regard to case, so "photos/2023"
    // finds "/home/x/Photos/2023".
    criteria.locationFilter = "photos/2023";
    EXPECT_TRUE(matchesFilter(*fileAt("/home/x/Photos/2023/a.jpg"), criteria, now));
    EXPECT_FALSE(matchesFilter(*fileAt("/home/x/Photos/2022/a.jpg"), criteria, now));
    criteria.locationFilter = "photos ";
    EXPECT_FALSE(matchesFilter(*fileAt("/home/x/Photos/a.jpg"), criteria, now)) << "used as typed";

    criteria = {};
    // The cut-off is two days before now. A days value of 0 or below turns the age test off, so an
    // undated file passes.
    const auto cutOff = now.addSecs(-2 * 86'400);
    const auto undated = fileAt("/a");
    const auto atCutOff = fileAt("/b", 10, cutOff);
    const auto justBefore = fileAt("/c", 10, cutOff.addMSecs(-1));
    for (int days : {0, -3}) {
        criteria.olderThanDays = days;
        EXPECT_TRUE(matchesFilter(*undated, criteria, now)) << "no age test for " << days;
        EXPECT_TRUE(matchesFilter(*atCutOff, criteria, now));
    }
    criteria.olderThanDays = 2;
    // Once the age test is on, a file with no modification time fails it.
    EXPECT_FALSE(matchesFilter(*undated, criteria, now));
    EXPECT_FALSE(matchesFilter(*atCutOff, criteria, now)) << "the cut-off instant itself is not older";
    EXPECT_TRUE(matchesFilter(*justBefore, criteria, now));
}

TEST(FileFilterCriteria, PathExtension)
{
    EXPECT_EQ(pathExtension("a.b.C"), "C");
    EXPECT_EQ(pathExtension(".bashrc"), "");
    EXPECT_EQ(pathExtension("plain"), "");
    // The extension is what follows the last dot. A name whose only dot is the first character has
    // none, so ".bashrc" gives "" while "..x" gives "x".
    EXPECT_EQ(pathExtension("..x"), "x");
}

TEST(FileCategory, LooksUpTheTablesCaseInsensitively)
{
    // The lookup ignores case. The empty extension, unknown ones and the two-part "tar.gz" all
    // fall back to other.
    const std::pair<const char*, FileCategory> cases[] = {
        {"JPG", FileCategory::image},     {"", FileCategory::other},       {"sqlite", FileCategory::system},
        {"mkv", FileCategory::video},     {"FLAC", FileCategory::audio},   {"csv", FileCategory::document},
        {"7z", FileCategory::archive},    {"h", FileCategory::code},       {"deb", FileCategory::application},
        {"unknown", FileCategory::other}, {"tar.gz", FileCategory::other},
    };
    for (const auto& [extension, category] : cases)
        EXPECT_EQ(fileCategory(QString::fromUtf8(extension)), category) << extension;
}
