#include "archive/ArchiveVerifier.h"

#include "archive/ArchiveFileError.h"
#include "archive/ArchiveManifest.h"
#include "base/BrimvaleError.h"
#include "base/FileHash.h"
#include "support/TempHome.h"

#include <cstdio>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;
namespace test = brimvale::test;
using brimvale::ArchiveEntry;
using brimvale::ArchiveFileError;
using brimvale::ArchiveManifest;
using brimvale::ArchiveVerificationReport;
using brimvale::BrimvaleError;
using brimvale::CancellationError;
using brimvale::sha256HexOfFile;
using brimvale::SystemError;
using test::writeFile;
using Verifier = brimvale::ArchiveVerifier;

/// A small archive folder written by hand, with a manifest that matches it.
class ArchiveVerifier : public test::TempHomeTest
{
protected:
    void SetUp() override
    {
        archive = tempHome.scratch() / "Project-Brimvale-2026-12-14";
        writeFile(archive / "README.md", "hello\n");
        writeFile(archive / "src/index.js", "console.log(1)\n");
        writeFile(archive / "empty.txt", "");
        fs::create_symlink("src", archive / "current");
        manifest.projectName = "Project";
        manifest.sourcePath = "/home/user/Project";
        manifest.createdAt = QDateTime::fromSecsSinceEpoch(1'765'000'000, Qt::UTC);
        manifest.excludedFolderNames = {"node_modules"};
        for (const char* name : {"README.md", "src/index.js", "empty.txt"})
            manifest.entries.push_back(fileEntry(name));
        manifest.entries.push_back({"current", 3, std::nullopt, "src"});
        manifest.copiedFileCount = static_cast<std::int64_t>(manifest.entries.size());
    }

    ArchiveEntry fileEntry(const std::string& path)
    {
        return {path, static_cast<std::int64_t>(fs::file_size(archive / path)),
                sha256HexOfFile(archive / path), std::nullopt};
    }

    fs::path writeManifest(const QByteArray& bytes, const std::string& name = ArchiveManifest::fileName)
    {
        const auto path = archive / name;
        writeFile(path, bytes.toStdString());
        return path;
    }

    fs::path writeManifest() { return writeManifest(manifest.encode()); }

    ArchiveVerificationReport verify(const fs::path& file, std::vector<std::int64_t>* reports = nullptr,
                                     std::stop_token stop = {})
    {
        return Verifier().verify(
            file,
            [&](std::int64_t checked, std::int64_t) {
                if (reports)
                    reports->push_back(checked);
            },
            stop);
    }

    fs::path archive;
    ArchiveManifest manifest;
};

TEST_F(ArchiveVerifier, AMatchingArchivePassesWithItsExcludedFolders)
{
    std::vector<std::int64_t> reports;
    const auto report = verify(writeManifest(), &reports);
    EXPECT_EQ(report.checkedFiles, 4);
    EXPECT_TRUE(report.failures.empty()) << report.failures.front().toStdString();
    EXPECT_EQ(report.excludedFolders, std::vector<QString>{QStringLiteral("node_modules")});
    EXPECT_EQ(reports, (std::vector<std::int64_t>{1, 4}));
}

TEST_F(ArchiveVerifier, ProgressAfterTheFirstEveryTwentyFifthAndTheLast)
{
    manifest.entries.clear();
    for (int i = 0; i < 60; ++i) {
        writeFile(archive / ("f" + std::to_string(i)), std::to_string(i));
        manifest.entries.push_back(fileEntry("f" + std::to_string(i)));
    }
    manifest.copiedFileCount = 60;
    std::vector<std::int64_t> reports;
    verify(writeManifest(), &reports);
    EXPECT_EQ(reports, (std::vector<std::int64_t>{1, 26, 51, 60}));

    manifest.entries.clear();
    manifest.copiedFileCount = 0;
    reports.clear();
    const auto empty = verify(writeManifest(), &reports);
    EXPECT_EQ(empty.checkedFiles, 0);
    EXPECT_TRUE(reports.empty());
}

// Changes on disk are failure lines, each "path: description", and the run goes on to the next entry.
TEST_F(ArchiveVerifier, EntriesThatNoLongerMatchAreFailureLinesInManifestOrder)
{
    const auto manifestFile = writeManifest();
    writeFile(archive / "README.md", "HELLO\n"); // same size, new content
    fs::remove(archive / "src/index.js");        // gone
    fs::remove(archive / "current");             // link now elsewhere
    fs::create_symlink("elsewhere", archive / "current");
    fs::remove(archive / "empty.txt"); // a file swapped for a link to an equal file
    writeFile(tempHome.scratch() / "outside-empty", "");
    fs::create_symlink(tempHome.scratch() / "outside-empty", archive / "empty.txt");
    writeFile(archive / "extra.txt", "not listed"); // never looked at

    const auto report = verify(manifestFile);
    const QString corrupt = ArchiveFileError(ArchiveFileError::Code::fileReadCorruptFile).message();
    ASSERT_EQ(report.failures.size(), 4u);
    EXPECT_EQ(report.failures[0], QStringLiteral("README.md: ") + corrupt);
    EXPECT_EQ(report.failures[1], QStringLiteral("src/index.js: ") + SystemError::describe(ENOENT));
    EXPECT_EQ(report.failures[2], QStringLiteral("empty.txt: ") + corrupt);
    EXPECT_EQ(report.failures[3], QStringLiteral("current: ") + corrupt);
}

TEST_F(ArchiveVerifier, AFileEntryWithoutHashOrWithUpperCaseHexFails)
{
    manifest.entries[0].sha256.reset();
    std::string upper = *manifest.entries[1].sha256;
    for (auto& c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    manifest.entries[1].sha256 = upper;
    const auto report = verify(writeManifest());
    ASSERT_EQ(report.failures.size(), 2u);
    EXPECT_TRUE(report.failures[0].startsWith(QStringLiteral("README.md: ")));
    EXPECT_TRUE(report.failures[1].startsWith(QStringLiteral("src/index.js: ")));
}

// A folder of the archive that leads out of it is never followed: the entry fails as not permitted, while
// a link that stays inside the archive is fine.
TEST_F(ArchiveVerifier, AFolderLinkLeadingOutsideTheArchiveFailsThatEntryOnly)
{
    writeFile(tempHome.scratch() / "secret/key.txt", "s3cret");
    fs::create_symlink(tempHome.scratch() / "secret", archive / "escape");
    fs::create_symlink("src", archive / "inside");
    manifest.entries.push_back(
        {"escape/key.txt", 6, sha256HexOfFile(tempHome.scratch() / "secret/key.txt"), std::nullopt});
    manifest.entries.push_back(
        {"inside/index.js", manifest.entries[1].bytes, manifest.entries[1].sha256, std::nullopt});
    manifest.copiedFileCount = static_cast<std::int64_t>(manifest.entries.size());
    const auto report = verify(writeManifest());
    ASSERT_EQ(report.failures.size(), 1u);
    EXPECT_EQ(report.failures[0],
              QStringLiteral("escape/key.txt: ") +
                  ArchiveFileError(ArchiveFileError::Code::fileReadNoPermission).message());
}

// A manifest that cannot be trusted as a whole ends the run without a report.
TEST_F(ArchiveVerifier, HostileManifestsEndTheWholeRun)
{
    struct Case
    {
        const char* name;
        std::function<void(ArchiveManifest&)> change;
    };
    const std::vector<Case> cases = {
        {"absolute path", [](ArchiveManifest& m) { m.entries[0].path = "/etc/passwd"; }},
        {"two slashes", [](ArchiveManifest& m) { m.entries[0].path = "src//index.js"; }},
        {"trailing slash", [](ArchiveManifest& m) { m.entries[0].path = "src/"; }},
        {"dot component", [](ArchiveManifest& m) { m.entries[0].path = "./README.md"; }},
        {"dot-dot component", [](ArchiveManifest& m) { m.entries[0].path = "src/../README.md"; }},
        {"NUL", [](ArchiveManifest& m) { m.entries[0].path = std::string("READ\0ME.md", 10); }},
        {"repeated path", [](ArchiveManifest& m) { m.entries[2].path = m.entries[0].path; }},
        {"version 1", [](ArchiveManifest& m) { m.formatVersion = 1; }},
        {"version 3", [](ArchiveManifest& m) { m.formatVersion = 3; }},
        {"count one more", [](ArchiveManifest& m) { m.copiedFileCount += 1; }},
        {"count one less", [](ArchiveManifest& m) { m.copiedFileCount -= 1; }},
    };
    for (const auto& c : cases) {
        auto changed = manifest;
        c.change(changed);
        std::vector<std::int64_t> reports;
        try {
            verify(writeManifest(changed.encode()), &reports);
            ADD_FAILURE() << c.name << ": accepted";
        } catch (const ArchiveFileError& error) {
            EXPECT_EQ(error.code(), ArchiveFileError::Code::fileReadCorruptFile) << c.name;
        }
        if (std::string(c.name) == "repeated path") {
            EXPECT_EQ(reports, std::vector<std::int64_t>{1}) << "the first of the two is checked first";
        }
    }
}

TEST_F(ArchiveVerifier, PathsThatOnlyBeginWithDotsAreCheckedNormally)
{
    writeFile(archive / ".env", "A=1");
    writeFile(archive / "..hidden", "x");
    manifest.entries.push_back(fileEntry(".env"));
    manifest.entries.push_back(fileEntry("..hidden"));
    manifest.copiedFileCount = static_cast<std::int64_t>(manifest.entries.size());
    EXPECT_TRUE(verify(writeManifest()).failures.empty());
}

TEST_F(ArchiveVerifier, UndecodableManifestsFailWithTheDecoderDescription)
{
    const std::vector<std::pair<const char*, QByteArray>> cases = {
        {"not JSON", "not json"},
        {"an array", "[]"},
        {"no excludedFolderNames", R"({"formatVersion":2,"copiedFileCount":0,"entries":[]})"},
        {"version as text",
         R"({"formatVersion":"2","copiedFileCount":0,"entries":[],"excludedFolderNames":[]})"},
        {"fractional count",
         R"({"formatVersion":2,"copiedFileCount":0.5,"entries":[],"excludedFolderNames":[]})"},
        {"entry without bytes",
         R"({"formatVersion":2,"copiedFileCount":1,"entries":[{"path":"a"}],"excludedFolderNames":[]})"},
        {"hash as number",
         R"({"formatVersion":2,"copiedFileCount":1,"entries":[{"path":"a","bytes":1,"sha256":5}],"excludedFolderNames":[]})"},
    };
    for (const auto& [name, bytes] : cases) {
        try {
            verify(writeManifest(bytes));
            ADD_FAILURE() << name << ": accepted";
        } catch (const ArchiveFileError&) {
            ADD_FAILURE() << name << ": not a decoding error";
        } catch (const BrimvaleError& error) {
            EXPECT_FALSE(error.message().isEmpty()) << name;
        }
    }
    // Null optional values and unknown keys are fine; a null required value is missing.
    const auto decoded = Verifier::decode(
        R"({"formatVersion":2,"copiedFileCount":1,"x":{"y":[1]},"excludedFolderNames":[],
            "entries":[{"path":"a","bytes":9007199254740993,"sha256":null,"symbolicLinkTarget":null}]})");
    EXPECT_EQ(decoded.entries.at(0).bytes, 9007199254740993);
    EXPECT_FALSE(decoded.entries[0].sha256 || decoded.entries[0].symbolicLinkTarget);
    EXPECT_THROW(Verifier::decode(
                     R"({"formatVersion":null,"copiedFileCount":0,"entries":[],"excludedFolderNames":[]})"),
                 BrimvaleError);
}

TEST_F(ArchiveVerifier, TheEntryLimitAndTheSizeLimitOfTheManifest)
{
    Verifier::Manifest large;
    large.formatVersion = 2;
    large.entries.resize(250'000);
    large.copiedFileCount = 250'000;
    EXPECT_NO_THROW(Verifier::checkConsistency(large));
    large.entries.resize(250'001);
    large.copiedFileCount = 250'001;
    EXPECT_THROW(Verifier::checkConsistency(large), ArchiveFileError);

    // A sparse file one byte over 128 MiB is refused as too large; at exactly 128 MiB it is read (and then
    // fails to decode, which is a different error).
    const auto big = archive / "big.json";
    for (const auto& [size, tooLarge] : {std::pair{Verifier::maximumManifestBytes + 1, true},
                                         std::pair{Verifier::maximumManifestBytes, false}}) {
        writeFile(big, "");
        fs::resize_file(big, static_cast<std::uintmax_t>(size));
        try {
            verify(big);
            ADD_FAILURE() << "accepted";
        } catch (const ArchiveFileError& error) {
            EXPECT_TRUE(tooLarge);
            EXPECT_EQ(error.code(), ArchiveFileError::Code::fileReadTooLarge);
        } catch (const BrimvaleError&) {
            EXPECT_FALSE(tooLarge);
        }
    }
}

// A FIFO, a device or a kernel file chosen as the manifest is refused at once instead of hanging the run.
TEST_F(ArchiveVerifier, AManifestThatIsNotARegularFileIsRefusedAtOnce)
{
    const auto fifo = archive / "manifest.fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    for (const fs::path& file : {fifo, fs::path("/dev/zero"), fs::path("/proc/self/status")}) {
        try {
            verify(file);
            ADD_FAILURE() << file << " accepted";
        } catch (const ArchiveFileError& error) {
            EXPECT_EQ(error.code(), ArchiveFileError::Code::fileReadCorruptFile) << file;
        }
    }
}

TEST_F(ArchiveVerifier, CancellationEndsTheRunInsteadOfFailingAnEntry)
{
    std::stop_source source;
    source.request_stop();
    EXPECT_THROW(verify(writeManifest(), nullptr, source.get_token()), CancellationError);

    // Stopped while the second entry is checked: no failure line, the run itself ends.
    std::stop_source later;
    EXPECT_THROW(
        Verifier().verify(
            writeManifest(), [&](std::int64_t, std::int64_t) { later.request_stop(); }, later.get_token()),
        CancellationError);
}
