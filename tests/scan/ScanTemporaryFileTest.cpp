/*
 * Tests the temporary index files a scan makes beside its index. The fixture puts the data home
 * under a temporary home. The tests cover where create puts a file and with what name, mode and
 * size, and which entries of the folder removeStale removes or keeps. They also cover which names
 * isTemporaryName counts as a scan's own. A created file counts as held while its object lives.
 * The sweep spares held files, their companion files and a held file moved to a refresh name.
 */
#include "scan/ScanTemporaryFile.h"

#include "support/TempHome.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

namespace fs = std::filesystem;
namespace test = brimvale::test;

class ScanTemporaryFile : public test::TempHomeTest
{
protected:
    fs::path folder() const { return tempHome.dataHome() / "Brimvale"; }
    fs::path indexFile() const { return folder() / "latest-scan.sqlite"; }
};

TEST_F(ScanTemporaryFile, IsMadeBesideTheIndexPrivateAndEmpty)
{
    const auto file = brimvale::ScanTemporaryFile::create(indexFile(), "scan-");
    EXPECT_EQ(file.path().parent_path(), folder());
    const auto name = file.path().filename().string();
    EXPECT_TRUE(name.starts_with("scan-") && name.ends_with(".sqlite")) << name;
    // The name is the prefix, then 36 characters of UUID text (32 hex digits and four hyphens),
    // then ".sqlite".
    EXPECT_EQ(name.size(), std::string("scan-").size() + 36 + std::string(".sqlite").size());
    struct stat info
    {};
    ASSERT_EQ(::lstat(file.path().c_str(), &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode));
    // Only the owner may read and write the file, and the folder create made for it is private to
    // the owner.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(info.st_size, 0);
    ASSERT_EQ(::stat(folder().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
}

TEST_F(ScanTemporaryFile, TheSweepRemovesOnlyWhatNoScanHolds)
{
    // Held in an optional so it can be given back midway through the test by reset.
    auto held = std::make_optional(brimvale::ScanTemporaryFile::create(indexFile(), "scan-"));
    // A refresh file keeps the lock of the scan that made it, through the move to its name.
    auto merged = brimvale::ScanTemporaryFile::create(indexFile(), "scan-");
    // merged stays alive while its file goes by this name, so the sweep must still treat the file
    // as held.
    const auto refreshFile = folder() / "refresh-6F1C6F1C-0000-4000-8000-00000000ABCD.sqlite";
    fs::rename(merged.path(), refreshFile);
    const auto heldJournal = held->path().string() + "-journal";
    test::writeFile(heldJournal, "j");
    // Names in the scan's own form that no live object holds, with and without companion suffixes.
    // gone has only companions and no main file, and those still go.
    const std::string dead = "scan-DEADDEAD-DEAD-4EAD-8EAD-DEADDEADDEAD.sqlite";
    const std::string gone = "scan-00000000-1111-4222-8333-444444444444.sqlite";
    const std::vector<std::string> stale = {dead,
                                            dead + "-journal",
                                            dead + "-shm",
                                            "refresh-DEADDEAD-DEAD-4EAD-8EAD-DEADDEADDEAD.sqlite",
                                            gone + "-journal",
                                            gone + "-wal"};
    for (const auto& name : stale)
        test::writeFile(folder() / name, "stale");
    // Names a user could have chosen, however close to the scan's own, stay.
    const std::vector<std::string> others = {
        "latest-scan.sqlite",
        "latest-scan.sqlite-journal",
        "notes.txt",
        "scanner.log",
        "scan-notes.txt",
        "refresh-plan.md",
        "scan-DEAD.sqlite",
        "scan-deaddead-dead-4ead-8ead-deaddeaddead.sqlite",
        "scan-DEADDEAD-DEAD-4EAD-8EAD-DEADDEADDEAD.sqlite.bak",
        "scan-notes.txt-journal",
        "refresh-DEADDEAD-DEAD-4EAD-8EAD-DEADDEADDEAD.sqlite-journal.old"};
    // Each name differs from the scan's form: another stem, lowercase hex, a short identifier, or
    // an extra suffix after ".sqlite" or after a companion suffix.
    for (const auto& name : others)
        test::writeFile(folder() / name, "keep");
    const std::string folderName = "scan-11111111-2222-4333-8444-555555555555.sqlite";
    // A folder and a symbolic link with well-formed names. The sweep must leave both, and the
    // link's target must keep its contents.
    fs::create_directories(folder() / folderName / "inside");
    test::writeFile(tempHome.scratch() / "target", "target");
    const std::string linkName = "scan-66666666-2222-4333-8444-555555555555.sqlite";
    fs::create_symlink(tempHome.scratch() / "target", folder() / linkName);

    brimvale::ScanTemporaryFile::removeStale(folder());
    for (const auto& name : stale)
        EXPECT_FALSE(fs::exists(folder() / name)) << name;
    for (const auto& name : others)
        EXPECT_TRUE(fs::exists(folder() / name)) << name;
    EXPECT_TRUE(fs::exists(held->path()));
    EXPECT_TRUE(fs::exists(heldJournal)) << "a held file keeps its journal";
    EXPECT_TRUE(fs::exists(refreshFile));
    EXPECT_TRUE(fs::exists(folder() / folderName / "inside"));
    EXPECT_TRUE(fs::is_symlink(folder() / linkName));
    EXPECT_EQ(test::readFile(tempHome.scratch() / "target"), "target");

    // Once given back, a file is as stale as any.
    const auto heldPath = held->path();
    // Destroying the object gives the file back, so the next sweep removes it and its journal. The
    // refresh file stays because merged is still alive.
    held.reset();
    brimvale::ScanTemporaryFile::removeStale(folder());
    EXPECT_FALSE(fs::exists(heldPath));
    EXPECT_FALSE(fs::exists(heldJournal));
    EXPECT_TRUE(fs::exists(refreshFile));

    // A missing folder is nothing to sweep.
    brimvale::ScanTemporaryFile::removeStale(tempHome.scratch() / "missing");
}

TEST_F(ScanTemporaryFile, OnlyTheNamesAScanMakesAreItsOwn)
{
    // A "refresh-" prefix gives a name the check accepts too, and so does each of the three
    // companion suffixes added to it.
    const auto made = brimvale::ScanTemporaryFile::create(indexFile(), "refresh-");
    const auto name = made.path().filename().native();
    EXPECT_TRUE(brimvale::ScanTemporaryFile::isTemporaryName(name)) << name;
    for (const auto* suffix : {"-journal", "-wal", "-shm"})
        EXPECT_TRUE(brimvale::ScanTemporaryFile::isTemporaryName(name + suffix)) << suffix;
    // Rejected: other extensions, an empty or one-character identifier, a short identifier with a
    // companion suffix, and the index's own name.
    for (const auto* other : {"scan-notes.txt", "refresh-plan.md", "scan-", "scan-.sqlite", "scan-1.sqlite",
                              "refresh-6F1C.sqlite-journal", "latest-scan.sqlite"})
        EXPECT_FALSE(brimvale::ScanTemporaryFile::isTemporaryName(other)) << other;
}
