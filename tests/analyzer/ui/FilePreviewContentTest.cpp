/*
 * Checks FilePreviewContent::load, which sorts a path into image, text or other and fills only the
 * matching field. Each test writes its fixtures into the fixture's scratch folder through path()
 * and then loads them with a bounding size. Pictures are fitted inside that size, keeping their
 * aspect ratio and never growing. Text is decoded leniently and capped at maximumTextBytes.
 * Anything that reads as neither comes back as other, with no image and no text.
 */
#include "analyzer/ui/FilePreviewContent.h"

#include "support/TempHome.h"

#include <QImage>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>

using namespace brimvale;
namespace fs = std::filesystem;

class FilePreviewContentTest : public test::TempHomeTest
{
protected:
    // Every fixture lives in the temporary home's scratch folder, so the tests never touch real
    // files.
    fs::path path(const std::string& name) const { return tempHome.scratch() / name; }
};

TEST_F(FilePreviewContentTest, PicturesAreScaledDownToTheBounds)
{
    QImage picture(400, 200, QImage::Format_RGB32);
    picture.fill(Qt::darkCyan);
    // QImage::save writes only into an existing folder, so the scratch folder is created first.
    fs::create_directories(tempHome.scratch());
    ASSERT_TRUE(picture.save(QString::fromStdString(path("wide.png").native())));
    // Named like a text file: the first bytes decide.
    fs::copy_file(path("wide.png"), path("disguised.txt"));

    const auto scaled = FilePreviewContent::load(path("wide.png"), QSize(100, 100));
    EXPECT_EQ(scaled.kind, FilePreviewContent::Kind::image);
    // Fitting 400×200 into 100×100 is limited by the width: the scale is 0.25, which gives 100×50.
    EXPECT_EQ(scaled.image.size(), QSize(100, 50));
    // Bounds larger than the picture leave it at 400×200, and the .txt name does not make it text.
    const auto full = FilePreviewContent::load(path("disguised.txt"), QSize(1000, 1000));
    EXPECT_EQ(full.kind, FilePreviewContent::Kind::image);
    EXPECT_EQ(full.image.size(), QSize(400, 200)) << "never scaled up";
}

TEST_F(FilePreviewContentTest, TextIsReadUpToTheLimit)
{
    test::writeFile(path("notes.txt"), "caf\xC3\xA9 and \xFF bytes\n");
    const auto notes = FilePreviewContent::load(path("notes.txt"), QSize(10, 10));
    EXPECT_EQ(notes.kind, FilePreviewContent::Kind::text);
    // The valid UTF-8 é survives, and the lone 0xFF byte becomes U+FFFD instead of failing the
    // load.
    EXPECT_EQ(notes.text, QStringLiteral("café and \uFFFD bytes\n"));
    EXPECT_FALSE(notes.truncated);

    // All bytes are ASCII, so the byte count equals the character count and the text length can be
    // compared with maximumTextBytes directly.
    test::writeFile(path("long.log"), std::string(FilePreviewContent::maximumTextBytes + 10, 'x'));
    const auto log = FilePreviewContent::load(path("long.log"), QSize(10, 10));
    EXPECT_EQ(log.kind, FilePreviewContent::Kind::text);
    EXPECT_EQ(log.text.size(), FilePreviewContent::maximumTextBytes);
    EXPECT_TRUE(log.truncated);
}

TEST_F(FilePreviewContentTest, AnythingElseShowsOnlyItsIcon)
{
    // The content begins with NUL and control bytes, which are expected to read as neither text
    // nor image.
    test::writeFile(path("data.bin"), std::string("\x00\x01\x02\x03\xFE", 5));
    fs::create_directories(path("folder"));
    ASSERT_EQ(::mkfifo(path("pipe").c_str(), 0600), 0);
    // The cases are binary data, a directory, a FIFO and a path that does not exist, and each must
    // yield other with an empty image and empty text.
    for (const char* name : {"data.bin", "folder", "pipe", "missing"}) {
        // The pipe has no writer: a blocking open would never return.
        const auto content = FilePreviewContent::load(path(name), QSize(10, 10));
        EXPECT_EQ(content.kind, FilePreviewContent::Kind::other) << name;
        EXPECT_TRUE(content.image.isNull()) << name;
        EXPECT_TRUE(content.text.isEmpty()) << name;
    }
}
