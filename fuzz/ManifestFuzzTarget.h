#pragma once

// One input of the manifest fuzz target, shared by the libFuzzer program and the test that replays the
// kept corpus, so that a crash found once stays fixed.

#include "archive/ArchiveVerifier.h"
#include "base/BrimvaleError.h"

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>

namespace brimvale::fuzz {

/// Lays out a small archive under `scratch`: files, an empty file, a nested file, a file whose name is not
/// UTF-8, a link that stays inside, a folder link that leads outside, a FIFO. Returns the archive folder.
inline std::filesystem::path prepareArchive(const std::filesystem::path& scratch)
{
    namespace fs = std::filesystem;
    const auto archive = scratch / "archive";
    const auto write = [](const fs::path& path, const std::string& contents) {
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary | std::ios::trunc) << contents;
    };
    write(archive / "README.md", "hello\n");
    write(archive / "src/index.js", "console.log(1)\n");
    write(archive / "empty.txt", "");
    write(archive / "caf\xE9.txt", "hello\n"); // a name that is not UTF-8 (percent-encoded in a manifest)
    write(scratch / "outside/secret.txt", "secret\n");
    std::error_code ignored;
    fs::create_symlink("src", archive / "current", ignored);
    fs::create_symlink(scratch / "outside", archive / "escape", ignored);
    ::mkfifo((archive / "pipe").c_str(), 0600);
    return archive;
}

/// Writes `data` as the archive's manifest and verifies the archive with it. Every failure must be one of
/// ours (a BrimvaleError); anything else, a crash or a sanitizer report is a finding.
inline void verifyManifestInput(const std::filesystem::path& archive, const std::uint8_t* data,
                                std::size_t size)
{
    const auto manifest = archive / "Brimvale-Archive-Manifest.json";
    {
        std::ofstream out(manifest, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    try {
        const auto report = ArchiveVerifier().verify(manifest, [](std::int64_t, std::int64_t) {});
        if (report.checkedFiles < 0 || report.failures.size() > static_cast<std::size_t>(report.checkedFiles))
            std::abort();
    } catch (const BrimvaleError&) {
    }
}

} // namespace brimvale::fuzz
