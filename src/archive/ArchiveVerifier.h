#pragma once

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace brimvale {

/// What checking an archive folder against its manifest found.
struct ArchiveVerificationReport
{
    std::int64_t checkedFiles = 0;        ///< entries in the manifest; every one was checked
    std::vector<QString> failures;        ///< "path: description", one per failed entry, in manifest order
    std::vector<QString> excludedFolders; ///< the manifest's excluded folder names, as stored
};

/// Checks a project archive against the manifest the user chose: every recorded file's kind, size and
/// SHA-256, every recorded link's target. Reads only the manifest and the items it lists; changes nothing.
/// Threading: `verify` blocks its calling thread (a worker, never the main thread) until the run ends, and
/// reads the entries on a small pool of its own (one reader per core, at most 8), joined before it returns;
/// failures and progress still come in manifest order, progress on the calling thread. One verifier serves
/// one run at a time, and the Verify Archive model makes a new one per run. Cancellation through the stop
/// token ends the run with CancellationError, checked before each entry and between the 1 MiB chunks of
/// each hash.
class ArchiveVerifier
{
public:
    static constexpr std::int64_t maximumManifestBytes = 134'217'728; ///< 128 MiB
    static constexpr std::int64_t maximumEntries = 250'000;
    static constexpr std::int64_t acceptedFormatVersion = 2;
    static constexpr unsigned maximumReaders = 8;

    /// Entries checked so far and entries in all; called on the thread that called `verify` after the first
    /// entry, every 25th and the last, in manifest order.
    using Progress = std::function<void(std::int64_t checked, std::int64_t total)>;

    /// The manifest as the verifier reads it: only the keys it needs, every other key ignored.
    struct Manifest
    {
        struct Entry
        {
            std::string path;  ///< the bytes of the name on disk (percent-decoded where the entry says so)
            QString shownPath; ///< the path as the manifest writes it, for failure lines
            std::int64_t bytes = 0;
            std::optional<std::string> sha256;
            std::optional<std::string> symbolicLinkTarget; ///< present: a link entry; bytes as on disk

            friend bool operator==(const Entry&, const Entry&) = default;
        };
        std::int64_t formatVersion = 0;
        std::int64_t copiedFileCount = 0;
        std::vector<Entry> entries;
        std::vector<QString> excludedFolderNames;
    };

    /// Decodes manifest bytes. Throws BrimvaleError ("This file is not a Brimvale archive manifest.") when
    /// the bytes are not JSON, a required key is missing, a value has the wrong JSON type, or an entry's
    /// encoding is unknown or its percent-encoding broken; null optional values count as absent. Applies no
    /// limits of its own.
    static Manifest decode(const QByteArray& bytes);

    /// The checks on the manifest as a whole: version 2, as many entries as `copiedFileCount`, at most
    /// 250,000. Throws ArchiveFileError (corrupt file) saying which does not hold.
    static void checkConsistency(const Manifest& manifest);

    /// Whether an entry path has an allowed shape: not empty, relative, no NUL, and no empty, "." or ".."
    /// component when split at every "/".
    static bool hasAllowedShape(const std::string& path);

    /// Verifies the archive folder that holds `manifestFile`. A manifest chosen through symbolic links is
    /// resolved once to the real file, and its real folder is the archive. Whole-run failures (too large,
    /// unreadable, undecodable or inconsistent manifest, a forbidden or repeated entry path, cancellation)
    /// throw; an entry that does not match the disk becomes one failure line, "path: what differs"
    /// ("missing", "content differs from the recorded checksum", "size differs: recorded N bytes, found M
    /// bytes", "is a link where a file was recorded", "could not be read: <reason>", ...), and the run goes
    /// on.
    ArchiveVerificationReport verify(const std::filesystem::path& manifestFile, const Progress& progress,
                                     std::stop_token stop = {}) const;
};

} // namespace brimvale
