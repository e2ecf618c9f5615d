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
    EXPECT_EQ(name.size(), std::string("scan-").size() + 36 + std::string(".sqlite").size());
    struct stat info
    {};
    ASSERT_EQ(::lstat(file.path().c_str(), &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode));
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(info.st_size, 0);
    ASSERT_EQ(::stat(folder().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
}

TEST_F(ScanTemporaryFile, TheSweepRemovesOnlyWhatNoScanHolds)
{
    auto held = std::make_optional(brimvale::ScanTemporaryFile::create(indexFile(), "scan-"));
    // A refresh file keeps the lock of the scan that made it, through the move to its name.
    auto merged = brimvale::ScanTemporaryFile::create(indexFile(), "scan-");
    const auto refreshFile = folder() / "refresh-6F1C.sqlite";
    fs::rename(merged.path(), refreshFile);
    const auto heldJournal = held->path().string() + "-journal";
    test::writeFile(heldJournal, "j");
    const std::vector<std::string> stale = {"scan-DEAD.sqlite", "scan-DEAD.sqlite-journal",
                                            "refresh-DEAD.sqlite", "scan-GONE.sqlite-journal",
                                            "scan-GONE.sqlite-wal"};
    for (const auto& name : stale)
        test::writeFile(folder() / name, "stale");
    const std::vector<std::string> others = {"latest-scan.sqlite", "latest-scan.sqlite-journal", "notes.txt",
                                             "scanner.log"};
    for (const auto& name : others)
        test::writeFile(folder() / name, "keep");
    fs::create_directories(folder() / "scan-folder" / "inside");
    test::writeFile(tempHome.scratch() / "target", "target");
    fs::create_symlink(tempHome.scratch() / "target", folder() / "scan-link");

    brimvale::ScanTemporaryFile::removeStale(folder());
    for (const auto& name : stale)
        EXPECT_FALSE(fs::exists(folder() / name)) << name;
    for (const auto& name : others)
        EXPECT_TRUE(fs::exists(folder() / name)) << name;
    EXPECT_TRUE(fs::exists(held->path()));
    EXPECT_TRUE(fs::exists(heldJournal)) << "a held file keeps its journal";
    EXPECT_TRUE(fs::exists(refreshFile));
    EXPECT_TRUE(fs::exists(folder() / "scan-folder" / "inside"));
    EXPECT_TRUE(fs::is_symlink(folder() / "scan-link"));
    EXPECT_EQ(test::readFile(tempHome.scratch() / "target"), "target");

    // Once given back, a file is as stale as any.
    const auto heldPath = held->path();
    held.reset();
    brimvale::ScanTemporaryFile::removeStale(folder());
    EXPECT_FALSE(fs::exists(heldPath));
    EXPECT_FALSE(fs::exists(heldJournal));
    EXPECT_TRUE(fs::exists(refreshFile));

    // A missing folder is nothing to sweep.
    brimvale::ScanTemporaryFile::removeStale(tempHome.scratch() / "missing");
}
