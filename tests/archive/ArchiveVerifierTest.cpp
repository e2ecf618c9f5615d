/*
 * Tests the archive verifier against a small archive folder built in a temporary home. SetUp
 * writes three files and a relative link, and records matching manifest entries whose sizes and
 * SHA-256 checksums are taken from the files themselves. Each test then changes the folder or the
 * manifest, writes the manifest with writeManifest and runs verify. That call collects progress
 * counts and returns a report of checked files and failure lines. Problems with single entries
 * become failure lines in manifest order, while a manifest that is unreadable, damaged, too large
 * or not a manifest throws and ends the run without a report.
 */
#include "archive/ArchiveVerifier.h"

#include "../scan/SmallStack.h"
#include "archive/ArchiveFileError.h"
#include "archive/ArchiveManifest.h"
#include "base/BrimvaleError.h"
#include "base/FileHash.h"
#include "support/RunAsNobody.h"
#include "support/TempHome.h"

#include <QCryptographicHash>
#include <QStringList>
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
        // A relative link, recorded below as a link entry whose size of 3 is the byte length of
        // its target "src".
        fs::create_symlink("src", archive / "current");
        manifest.projectName = "Project";
        manifest.sourcePath = "/home/user/Project";
        manifest.createdAt = QDateTime::fromSecsSinceEpoch(1'765'000'000, Qt::UTC);
        manifest.excludedFolderNames = {"node_modules"};
        for (const char* name : {"README.md", "src/index.js", "empty.txt"})
            manifest.entries.push_back(fileEntry(name));
        manifest.entries.push_back({"current", 3, std::nullopt, "src"});
        // Matches the four entries; a count that differs is refused, as the hostile cases show.
        manifest.copiedFileCount = static_cast<std::int64_t>(manifest.entries.size());
    }

    // Takes the file's current size and checksum, so the entry matches until the test changes the
    // file.
    ArchiveEntry fileEntry(const std::string& path)
    {
        return {path, static_cast<std::int64_t>(fs::file_size(archive / path)),
                sha256HexOfFile(archive / path), std::nullopt};
    }

    // Writes under the manifest's own file name inside the archive unless another name is given,
    // and returns the path to hand to verify.
    fs::path writeManifest(const QByteArray& bytes, const std::string& name = ArchiveManifest::fileName)
    {
        const auto path = archive / name;
        writeFile(path, bytes.toStdString());
        return path;
    }

    fs::path writeManifest() { return writeManifest(manifest.encode()); }

    // Runs a fresh verifier and appends each reported checked count when reports is given,
    // ignoring the total passed with it. The default-constructed stop token never signals a stop.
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
    // Four checked: three files and the link.
    EXPECT_EQ(report.checkedFiles, 4);
    EXPECT_TRUE(report.failures.empty()) << report.failures.front().toStdString();
    EXPECT_EQ(report.excludedFolders, std::vector<QString>{QStringLiteral("node_modules")});
    // Four entries report 1 and then 4, that is, the first entry and the last.
    EXPECT_EQ(reports, (std::vector<std::int64_t>{1, 4}));
}

// The entries are read side by side, yet failures and progress come in manifest order.
TEST_F(ArchiveVerifier, ProgressAndFailuresInManifestOrder)
{
    manifest.entries.clear();
    for (int i = 0; i < 60; ++i) {
        // File i holds i × 997 bytes, so f0 is empty and every size differs.
        writeFile(archive / ("f" + std::to_string(i)), std::string(static_cast<std::size_t>(i) * 997, 'x'));
        manifest.entries.push_back(fileEntry("f" + std::to_string(i)));
    }
    manifest.copiedFileCount = 60;
    const auto manifestFile = writeManifest();
    QStringList expected;
    // Every seventh file from f3 is removed after the manifest is written: f3, f10 and so on up to
    // f59, nine files in all.
    for (int i = 3; i < 60; i += 7) {
        fs::remove(archive / ("f" + std::to_string(i)));
        expected << QStringLiteral("f%1: missing").arg(i);
    }
    std::vector<std::int64_t> reports;
    const auto report = verify(manifestFile, &reports);
    // With 60 entries, progress arrives at 1, 26, 51 and 60: the first entry, every 25 after it,
    // and the last.
    EXPECT_EQ(reports, (std::vector<std::int64_t>{1, 26, 51, 60}));
    EXPECT_EQ(QStringList(report.failures.begin(), report.failures.end()), expected);

    manifest.entries.clear();
    manifest.copiedFileCount = 0;
    reports.clear();
    // An empty manifest checks nothing and reports no progress at all.
    const auto empty = verify(writeManifest(), &reports);
    EXPECT_EQ(empty.checkedFiles, 0);
    EXPECT_TRUE(reports.empty());
}

// Each failure line says what differs, and the run goes on to the next entry.
TEST_F(ArchiveVerifier, FailureLinesSayWhatDiffers)
{
    writeFile(archive / "grown.txt", "short");
    writeFile(archive / "was-link-target", "x");
    fs::create_symlink("was-link-target", archive / "now-file");
    writeFile(archive / "no-hash.txt", "abc");
    writeFile(archive / "upper.txt", "abc");
    for (const char* name : {"grown.txt", "no-hash.txt", "upper.txt"})
        manifest.entries.push_back(fileEntry(name));
    // Recorded as a link of 15 bytes, the length of "was-link-target".
    manifest.entries.push_back({"now-file", 15, std::nullopt, "was-link-target"});
    // src is a folder, recorded here as a file.
    manifest.entries.push_back({"src", 0, std::string(64, '0'), std::nullopt});
    // entries[5] is no-hash.txt, whose checksum is dropped. entries[6] is upper.txt, whose
    // checksum is upper-cased and is then reported as differing, so the hex comparison is
    // case-sensitive.
    manifest.entries[5].sha256.reset();
    for (auto& c : *manifest.entries[6].sha256)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    manifest.copiedFileCount = static_cast<std::int64_t>(manifest.entries.size());
    const auto manifestFile = writeManifest();

    writeFile(archive / "README.md", "HELLO\n"); // same size, new content
    fs::remove(archive / "src/index.js");        // gone
    fs::remove(archive / "current");             // link now elsewhere
    fs::create_symlink("elsewhere", archive / "current");
    fs::remove(archive / "empty.txt"); // a file swapped for a link to an equal file
    writeFile(tempHome.scratch() / "outside-empty", "");
    fs::create_symlink(tempHome.scratch() / "outside-empty", archive / "empty.txt");
    // Five recorded bytes against ten found gives the size line rather than a checksum line.
    writeFile(archive / "grown.txt", "longer now");
    fs::remove(archive / "now-file");
    writeFile(archive / "now-file", "a plain file");
    writeFile(archive / "extra.txt", "not listed"); // never looked at

    // The nine lines come in manifest order, one per changed entry. The empty.txt case shows that
    // a link is not followed for a file entry, even when its target's content would match.
    const auto report = verify(manifestFile);
    EXPECT_EQ(QStringList(report.failures.begin(), report.failures.end()),
              (QStringList{
                  QStringLiteral("README.md: content differs from the recorded checksum"),
                  QStringLiteral("src/index.js: missing"),
                  QStringLiteral("empty.txt: is a link where a file was recorded"),
                  QStringLiteral("current: link target differs: recorded “src”, found “elsewhere”"),
                  QStringLiteral("grown.txt: size differs: recorded 5 bytes, found 10 bytes"),
                  QStringLiteral("no-hash.txt: has no recorded checksum"),
                  QStringLiteral("upper.txt: content differs from the recorded checksum"),
                  QStringLiteral("now-file: is a file where a link was recorded"),
                  QStringLiteral("src: is a folder where a file was recorded"),
              }));
}

// A file the user cannot read is reported with the system's reason, not as missing or changed.
TEST_F(ArchiveVerifier, AnUnreadableFileCouldNotBeRead)
{
    const auto manifestFile = writeManifest();
    // Run as an unprivileged user, because a privileged one could read the file whatever its mode.
    test::runAsNobody({tempHome.root()}, [&] {
        ASSERT_EQ(::chmod((archive / "README.md").c_str(), 0), 0);
        const auto report = verify(manifestFile);
        // The reason text is the system's own description of EACCES.
        EXPECT_EQ(
            QStringList(report.failures.begin(), report.failures.end()),
            QStringList{QStringLiteral("README.md: could not be read: ") + SystemError::describe(EACCES)});
    });
}

// A folder of the archive that leads out of it is never followed: the entry fails as lying outside, while
// a link that stays inside the archive is fine.
TEST_F(ArchiveVerifier, AFolderLinkLeadingOutsideTheArchiveFailsThatEntryOnly)
{
    // The file outside the archive carries its true checksum, so the entry can only fail on where
    // it lies.
    writeFile(tempHome.scratch() / "secret/key.txt", "s3cret");
    fs::create_symlink(tempHome.scratch() / "secret", archive / "escape");
    fs::create_symlink("src", archive / "inside");
    manifest.entries.push_back(
        {"escape/key.txt", 6, sha256HexOfFile(tempHome.scratch() / "secret/key.txt"), std::nullopt});
    manifest.entries.push_back(
        {"inside/index.js", manifest.entries[1].bytes, manifest.entries[1].sha256, std::nullopt});
    manifest.copiedFileCount = static_cast<std::int64_t>(manifest.entries.size());
    // inside/index.js reuses the size and checksum of src/index.js and passes through the link
    // that stays inside the archive.
    const auto report = verify(writeManifest());
    EXPECT_EQ(QStringList(report.failures.begin(), report.failures.end()),
              QStringList{QStringLiteral("escape/key.txt: lies outside the archive folder")});
}

// A manifest chosen through links (one to the file, one to a folder on the way, a chain) is the real file,
// and its real folder is the archive that is checked.
TEST_F(ArchiveVerifier, AManifestChosenThroughLinksVerifiesItsRealArchive)
{
    const auto real = writeManifest();
    const auto elsewhere = tempHome.scratch() / "links";
    fs::create_directories(elsewhere);
    // Three routes to the manifest: a link to it, a link to that link, and a path through a linked
    // archive folder.
    fs::create_symlink(real, elsewhere / "manifest.json");
    fs::create_symlink(elsewhere / "manifest.json", elsewhere / "chain.json");
    fs::create_symlink(archive, elsewhere / "archive");
    for (const auto& chosen : {elsewhere / "manifest.json", elsewhere / "chain.json",
                               elsewhere / "archive" / ArchiveManifest::fileName}) {
        // Each route must find all four entries intact, which only holds if the real archive
        // folder is checked rather than the links folder.
        const auto report = verify(chosen);
        EXPECT_EQ(report.checkedFiles, 4) << chosen;
        EXPECT_TRUE(report.failures.empty()) << chosen << ": " << report.failures.front().toStdString();
    }
}

// A manifest that cannot be trusted as a whole ends the run without a report.
TEST_F(ArchiveVerifier, HostileManifestsEndTheWholeRun)
{
    struct Case
    {
        const char* name;
        std::function<void(ArchiveManifest&)> change;
        QString says;
    };
    // Most cases check only this common tail of the message.
    const QString notAllowed = QStringLiteral("is not allowed.");
    const std::vector<Case> cases = {
        {"absolute path", [](ArchiveManifest& m) { m.entries[0].path = "/etc/passwd"; },
         QStringLiteral("This archive manifest is damaged: the path “/etc/passwd” is not allowed.")},
        {"two slashes", [](ArchiveManifest& m) { m.entries[0].path = "src//index.js"; }, notAllowed},
        {"trailing slash", [](ArchiveManifest& m) { m.entries[0].path = "src/"; }, notAllowed},
        {"dot component", [](ArchiveManifest& m) { m.entries[0].path = "./README.md"; }, notAllowed},
        {"dot-dot component", [](ArchiveManifest& m) { m.entries[0].path = "src/../README.md"; }, notAllowed},
        {"NUL", [](ArchiveManifest& m) { m.entries[0].path = std::string("READ\0ME.md", 10); }, notAllowed},
        {"repeated path", [](ArchiveManifest& m) { m.entries[2].path = m.entries[0].path; },
         QStringLiteral("the path “README.md” is listed twice.")},
        {"version 1", [](ArchiveManifest& m) { m.formatVersion = 1; },
         QStringLiteral("This archive manifest has format version 1; this version of Brimvale reads format "
                        "version 2.")},
        {"version 3", [](ArchiveManifest& m) { m.formatVersion = 3; }, QStringLiteral("format version 3;")},
        {"count one more", [](ArchiveManifest& m) { m.copiedFileCount += 1; },
         QStringLiteral("This archive manifest is damaged: it records 5 files but lists 4.")},
        {"count one less", [](ArchiveManifest& m) { m.copiedFileCount -= 1; },
         QStringLiteral("it records 3 files but lists 4.")},
    };
    for (const auto& c : cases) {
        // Each case changes its own copy, so the fixture's manifest stays valid for the next case.
        auto changed = manifest;
        c.change(changed);
        std::vector<std::int64_t> reports;
        try {
            verify(writeManifest(changed.encode()), &reports);
            ADD_FAILURE() << c.name << ": accepted";
        } catch (const ArchiveFileError& error) {
            // Damaged manifests carry the corrupt-file code and a message that names the problem.
            EXPECT_EQ(error.code(), ArchiveFileError::Code::fileReadCorruptFile) << c.name;
            EXPECT_TRUE(error.message().contains(c.says)) << c.name << ": " << error.message().toStdString();
        }
        // Progress for the first entry is already reported before the repeated path ends the run.
        if (std::string(c.name) == "repeated path") {
            EXPECT_EQ(reports, std::vector<std::int64_t>{1}) << "the first of the two is checked first";
        }
    }
}

TEST_F(ArchiveVerifier, PathsThatOnlyBeginWithDotsAreCheckedNormally)
{
    // Leading dots alone are not the . or .. components refused above.
    writeFile(archive / ".env", "A=1");
    writeFile(archive / "..hidden", "x");
    manifest.entries.push_back(fileEntry(".env"));
    manifest.entries.push_back(fileEntry("..hidden"));
    manifest.copiedFileCount = static_cast<std::int64_t>(manifest.entries.size());
    EXPECT_TRUE(verify(writeManifest()).failures.empty());
}

TEST_F(ArchiveVerifier, AFileThatIsNotAManifestSaysSo)
{
    // Each of these is refused as not being a manifest at all, with a plain error rather than the
    // damaged-manifest one.
    const std::vector<std::pair<const char*, QByteArray>> cases = {
        {"not JSON", "not json"},
        {"an array", "[]"},
        {"another program's JSON", R"({"name":"my-app","version":"1.0.0"})"},
        {"no excludedFolderNames", R"({"formatVersion":2,"copiedFileCount":0,"entries":[]})"},
        {"version as text",
         R"({"formatVersion":"2","copiedFileCount":0,"entries":[],"excludedFolderNames":[]})"},
        {"fractional count",
         R"({"formatVersion":2,"copiedFileCount":0.5,"entries":[],"excludedFolderNames":[]})"},
        {"entry without bytes",
         R"({"formatVersion":2,"copiedFileCount":1,"entries":[{"path":"a"}],"excludedFolderNames":[]})"},
        {"hash as number",
         R"({"formatVersion":2,"copiedFileCount":1,"entries":[{"path":"a","bytes":1,"sha256":5}],"excludedFolderNames":[]})"},
        {"unknown path encoding",
         R"({"formatVersion":2,"copiedFileCount":1,"entries":[{"path":"a","bytes":1,"pathEncoding":"rot13"}],"excludedFolderNames":[]})"},
        {"broken percent escape",
         R"({"formatVersion":2,"copiedFileCount":1,"entries":[{"path":"a%E","bytes":1,"pathEncoding":"percent"}],"excludedFolderNames":[]})"},
    };
    for (const auto& [name, bytes] : cases) {
        // The ArchiveFileError handler sits before the BrimvaleError one, so a damaged-manifest
        // error is not taken for the expected plain error.
        try {
            verify(writeManifest(bytes));
            ADD_FAILURE() << name << ": accepted";
        } catch (const ArchiveFileError&) {
            ADD_FAILURE() << name << ": not a decoding error";
        } catch (const BrimvaleError& error) {
            EXPECT_EQ(error.message(), QStringLiteral("This file is not a Brimvale archive manifest."))
                << name;
        }
    }
    // Null optional values and unknown keys are fine; a null required value is missing.
    const auto decoded = Verifier::decode(
        R"({"formatVersion":2,"copiedFileCount":1,"x":{"y":[1]},"excludedFolderNames":[],
            "entries":[{"path":"a","bytes":9007199254740993,"sha256":null,"symbolicLinkTarget":null}]})");
    // 9007199254740993 is 2^53 + 1, which a double cannot hold, so this shows the size is read as
    // an exact integer.
    EXPECT_EQ(decoded.entries.at(0).bytes, 9007199254740993);
    EXPECT_FALSE(decoded.entries[0].sha256 || decoded.entries[0].symbolicLinkTarget);
    // A required key that is present but null counts as missing.
    EXPECT_THROW(Verifier::decode(
                     R"({"formatVersion":null,"copiedFileCount":0,"entries":[],"excludedFolderNames":[]})"),
                 BrimvaleError);
}

// Names that are not UTF-8 travel percent-encoded in entries marked so, and only there: a "%" of an
// ordinary name is read as it stands.
TEST_F(ArchiveVerifier, PercentEncodedEntriesFindTheirBytes)
{
    const std::string latin1("caf\xE9.txt");
    writeFile(archive / latin1, "coffee");
    // The link's target is not UTF-8 either, so it is encoded the same way.
    fs::create_symlink(std::string("dir\xFF"), archive / "odd-link");
    writeFile(archive / "100%.txt", "full");
    // odd-link records 4 bytes, the length of its target.
    manifest.entries = {
        fileEntry(latin1), {"odd-link", 4, std::nullopt, std::string("dir\xFF")}, fileEntry("100%.txt")};
    manifest.copiedFileCount = 3;
    const auto bytes = manifest.encode();
    // The expected text has a space after the colon, matching how encode lays out its keys.
    EXPECT_TRUE(bytes.contains(R"("path": "caf%E9.txt")")) << bytes.toStdString();
    EXPECT_TRUE(bytes.contains(R"("symbolicLinkTarget": "dir%FF")"));
    EXPECT_TRUE(bytes.contains(R"("path": "100%.txt")"));
    // Two markers, one for the file name and one for the link target; 100%.txt is valid UTF-8 and
    // gets none.
    EXPECT_EQ(bytes.count("\"pathEncoding\": \"percent\""), 2);

    // Decoding restores the raw bytes of the marked entries and leaves the unmarked "%" untouched.
    const auto decoded = Verifier::decode(bytes);
    EXPECT_EQ(decoded.entries[0].path, latin1);
    EXPECT_EQ(decoded.entries[1].symbolicLinkTarget, std::string("dir\xFF"));
    EXPECT_EQ(decoded.entries[2].path, "100%.txt");
    const auto manifestFile = writeManifest(bytes);
    EXPECT_TRUE(verify(manifestFile).failures.empty());

    // A failure line names the entry as the manifest writes it.
    fs::remove(archive / latin1);
    EXPECT_EQ(verify(manifestFile).failures, std::vector<QString>{QStringLiteral("caf%E9.txt: missing")});
}

TEST_F(ArchiveVerifier, TheEntryLimitAndTheSizeLimitOfTheManifest)
{
    // checkConsistency accepts 250,000 entries with a matching count and refuses 250,001 with an
    // ArchiveFileError.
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
        // Recreated empty on each round, so the resize sets the size exactly.
        writeFile(big, "");
        fs::resize_file(big, static_cast<std::uintmax_t>(size));
        try {
            verify(big);
            ADD_FAILURE() << "accepted";
        } catch (const ArchiveFileError& error) {
            EXPECT_TRUE(tooLarge);
            EXPECT_EQ(error.code(), ArchiveFileError::Code::fileReadTooLarge);
        } catch (const BrimvaleError&) {
            // At the limit the file is read and only decoding fails, so a plain error comes
            // instead of the too-large one.
            EXPECT_FALSE(tooLarge);
        }
    }
}

// A FIFO, a device or a kernel file chosen as the manifest is refused at once instead of hanging the run.
TEST_F(ArchiveVerifier, AManifestThatIsNotARegularFileIsRefusedAtOnce)
{
    const auto fifo = archive / "manifest.fifo";
    // A named pipe in the archive; opening it for reading would wait for a writer.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // /dev/zero never ends and /proc/self/status is a kernel file. All three get the
    // not-a-manifest message with the corrupt-file code.
    for (const fs::path& file : {fifo, fs::path("/dev/zero"), fs::path("/proc/self/status")}) {
        try {
            verify(file);
            ADD_FAILURE() << file << " accepted";
        } catch (const ArchiveFileError& error) {
            EXPECT_EQ(error.code(), ArchiveFileError::Code::fileReadCorruptFile) << file;
            EXPECT_EQ(error.message(), QStringLiteral("This file is not a Brimvale archive manifest."));
        }
    }
}

TEST_F(ArchiveVerifier, CancellationEndsTheRunInsteadOfFailingAnEntry)
{
    std::stop_source source;
    // A stop requested before the run starts still throws rather than returning a report.
    source.request_stop();
    EXPECT_THROW(verify(writeManifest(), nullptr, source.get_token()), CancellationError);

    // Stopped while the second entry is checked: no failure line, the run itself ends.
    std::stop_source later;
    // The first progress report, sent after entry 1, requests the stop, so it takes effect while
    // later entries are checked.
    EXPECT_THROW(
        Verifier().verify(
            writeManifest(), [&](std::int64_t, std::int64_t) { later.request_stop(); }, later.get_token()),
        CancellationError);
}

TEST_F(ArchiveVerifier, EntriesDeeperThanAPathCanNameAreRead)
{
    // A 2,100-level project: its deepest paths pass the 4,096 bytes one call of the kernel takes.
    constexpr int depth = 2100;
    // Builds 2,100 nested d folders under deep and calls back with a descriptor for each level's
    // folder, so the files are made with openat without ever naming the long path.
    makeFolderChain(archive / "deep", depth, [](int fd, int level) {
        if (level == 1000 || level == depth) {
            const std::string text = "level " + std::to_string(level) + "\n";
            const int file = ::openat(fd, "f", O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
            ASSERT_EQ(::write(file, text.data(), text.size()), static_cast<ssize_t>(text.size()));
            ::close(file);
        }
    });
    std::string folder = "deep";
    // The manifest paths mirror the chain: deep, then /d per level, then /f. The deepest comes to
    // 4 + 2 × 2100 + 2 = 4206 bytes.
    for (int level = 1; level <= depth; ++level) {
        folder += "/d";
        if (level == 1000 || level == depth) {
            const std::string text = "level " + std::to_string(level) + "\n";
            const auto hash =
                QCryptographicHash::hash(QByteArray::fromStdString(text), QCryptographicHash::Sha256);
            // The deepest one is recorded with another content: the verifier must really read it.
            manifest.entries.push_back({folder + "/f", static_cast<std::int64_t>(text.size()),
                                        level == depth ? std::string(64, '0') : hash.toHex().toStdString(),
                                        std::nullopt});
        }
    }
    ASSERT_GT(manifest.entries.back().path.size(), 4096u);
    manifest.copiedFileCount = static_cast<std::int64_t>(manifest.entries.size());

    const auto report = verify(writeManifest());

    // 6 = the four fixture entries plus the two deep files.
    EXPECT_EQ(report.checkedFiles, 6);
    ASSERT_EQ(report.failures.size(), 1u) << report.failures.front().toStdString();
    // Only the deepest file fails, which proves it was really read at its full depth.
    EXPECT_TRUE(
        report.failures.front().endsWith(QStringLiteral("/f: content differs from the recorded checksum")))
        << report.failures.front().toStdString();
    removeFolderChain(archive / "deep", depth);
}
