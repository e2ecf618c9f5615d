/*
 * Checks the file helpers: splitting text on space, tab and line feed only, removing files and
 * folders without raising errors, reading a bounded prefix of a regular file named relative to a
 * folder handle, closing handles quietly, and the count of size resource keys. The tests that
 * touch the disk build their files under the scratch folder of a temporary home from test support.
 */
#include "base/FileHelpers.h"

#include "support/TempHome.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace brimvale;

TEST(SplitOnWhitespace, SplitsOnWholeSpaceTabAndLineFeedCharactersOnly)
{
    using Pieces = std::vector<std::string_view>;
    // Each case pairs a text with the pieces expected from it; an empty text or one made only of
    // separators yields no pieces, so a run of separators never produces an empty piece.
    const struct
    {
        std::string_view text;
        Pieces pieces;
    } cases[] = {
        {"4096\t/Users/x\n", {"4096", "/Users/x"}},
        {"", {}},
        {"  a  b ", {"a", "b"}},
        {"\n\t \n", {}},
        // A carriage return is no separator, and CR LF is one character, not a line feed.
        {"a\r\nb", {"a\r\nb"}},
        {"a\rb c", {"a\rb", "c"}},
        {"a\r\n\nb", {"a\r\n", "b"}},
        {"a\n\rb", {"a", "\rb"}},
        {"12\t/x\r\n34\t/y\r\n", {"12", "/x\r\n34", "/y\r\n"}},
        // A space that a combining mark (U+0301) or a joiner (U+200D) attaches to is another character.
        {"a \xCC\x81"
         "b c",
         {"a \xCC\x81"
          "b",
          "c"}},
        {"a\t\xE2\x80\x8D"
         " b",
         {"a\t\xE2\x80\x8D", "b"}},
        // Text that is not UTF-8 still splits on its separators.
        {"\xFF \xC3", {"\xFF", "\xC3"}},
    };
    for (const auto& c : cases) {
        // The text is copied into a string for the trace, so a failing expectation names the case
        // that broke.
        SCOPED_TRACE(std::string(c.text));
        // Comparing vectors of string_view compares the characters, not where they sit, so pieces
        // that view into the input match these literals.
        EXPECT_EQ(splitOnWhitespace(c.text), c.pieces);
    }
}

TEST(RemoveFileQuietly, RemovesFilesAndFoldersAndIgnoresMissingItems)
{
    test::TempHome home;
    const auto folder = home.scratch() / "folder";
    // writeFile is relied on to create the missing folders, so folder holds inner, which holds
    // file, before the removal.
    test::writeFile(folder / "inner" / "file", "x");
    // The removal is recursive: a folder that is not empty, two levels deep, goes as a whole.
    removeFileQuietly(folder);
    EXPECT_FALSE(std::filesystem::exists(folder));
    removeFileQuietly(home.scratch() / "does-not-exist"); // must not throw

    // A symbolic link is removed, never what it points to.
    test::writeFile(home.scratch() / "target" / "keep", "x");
    // The link points at a folder holding a file, so a removal that followed the link would delete
    // keep.
    std::filesystem::create_directory_symlink(home.scratch() / "target", home.scratch() / "link");
    removeFileQuietly(home.scratch() / "link");
    EXPECT_TRUE(std::filesystem::exists(home.scratch() / "target" / "keep"));
}

TEST(ReadSmallFileAt, ReadsUpToTheLimitAndOnlyRegularFiles)
{
    test::TempHome home;
    const auto folder = home.scratch();
    test::writeFile(folder / "short", "a=1\n");
    test::writeFile(folder / "long", std::string(10'000, 'x'));
    std::filesystem::create_symlink("short", folder / "link");
    // Opening a FIFO for reading without O_NONBLOCK waits until a writer appears, so this case
    // catches a read that would hang.
    ASSERT_EQ(::mkfifo((folder / "fifo").c_str(), 0600), 0);
    std::filesystem::create_directory(folder / "folder");
    // The handle of the scratch folder, against which the names below are resolved.
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd, 0);

    EXPECT_EQ(readSmallFileAt(fd, "short", 64), "a=1\n");
    // The limit bounds the result, not the file: 4097 of the 10,000 bytes come back.
    EXPECT_EQ(readSmallFileAt(fd, "long", 4097), std::string(4097, 'x')) << "never more than the limit";
    // By default a final symbolic link is followed to its target; FinalLink::refuse turns the same
    // name into an empty result.
    EXPECT_EQ(readSmallFileAt(fd, "link", 64), "a=1\n");
    EXPECT_EQ(readSmallFileAt(fd, "link", 64, FinalLink::refuse), "");
    EXPECT_EQ(readSmallFileAt(fd, "fifo", 64), "") << "a FIFO with no writer must not block";
    // A folder and a missing name both come back as an empty string rather than as a failure.
    EXPECT_EQ(readSmallFileAt(fd, "folder", 64), "");
    EXPECT_EQ(readSmallFileAt(fd, "missing", 64), "");
    // With AT_FDCWD an absolute path is read as well, since an absolute name does not depend on
    // the folder handle.
    EXPECT_EQ(readSmallFileAt(AT_FDCWD, (folder / "short").c_str(), 64), "a=1\n");
    ::close(fd);
}

TEST(CloseFileHandleQuietly, ClosesAndNeverFails)
{
    // dup gives a fresh handle that is valid to close.
    int fd = ::dup(0);
    closeFileHandleQuietly(fd);
    // The handle is taken by reference and set to -1 after closing, so a second close cannot reach
    // a reused number.
    EXPECT_EQ(fd, -1);
    // A number taken to be no open handle; closing it fails with EBADF.
    int bad = 12345;
    closeFileHandleQuietly(bad); // EBADF is discarded
    EXPECT_EQ(bad, -1);
}

TEST(SizeResourceKeys, HoldsTheSixSizeKeys)
{
    EXPECT_EQ(sizeResourceKeys().size(), 6u);
}
