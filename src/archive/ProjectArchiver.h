#pragma once

#include "ai/model/ProjectArchivePlan.h"
#include "ai/model/ProjectArchiveResult.h"
#include "ai/model/VibeProject.h"

#include <QDate>
#include <QString>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>

namespace brimvale {

/// Makes a verified, dependency-light copy of a development project in two confirmed steps: `preparePlan`
/// checks the project and the destination, measures what would be copied, names the archive folder and
/// checks the free space, writing nothing; `archive` carries a plan out into a hidden staging folder in
/// the destination (every file hashed before and after its copy), writes the manifest and renames the
/// staging folder into place. A failed or cancelled run leaves its partial copy under an INCOMPLETE name;
/// nothing is ever deleted and the source is only read. Both renames never replace an item: where the file
/// system refuses the no-replace rename (FUSE, older NFS, some USB drive drivers), the name is checked to be
/// free, the folder renamed plainly and the result checked to be the staging folder (dev:ino).
///
/// Threading: both steps block their calling thread (a worker, never the main thread); the AI Tool Health
/// model keeps one archiver and runs one step at a time on it. Cancellation through the stop token throws
/// CancellationError, checked before each walked item and between the 1 MiB chunks of each copy.
class ProjectArchiver
{
public:
    static constexpr std::int64_t defaultMaximumArchiveFiles = 250'000;
    /// Names are written at most this many bytes long, so that every suffix the archiver adds
    /// ("-Brimvale-YYYY-MM-DD-n", "-Brimvale-INCOMPLETE-XXXXXX") still fits in a 255-byte file name.
    static constexpr std::size_t maximumNameBytes = 255 - 27;

    using StatusProgress = std::function<void(const QString& status)>;
    using ArchiveProgress = std::function<void(const QString& status, double fraction)>;
    /// Free bytes of the volume holding a folder, when the system reports a figure.
    using FreeSpaceReader = std::function<std::optional<std::int64_t>(const std::filesystem::path&)>;

    /// Points in a run where tests may change the world: a staging folder made but not yet opened (empty
    /// path for the staging folder itself, else the folder's relative path), a file opened and checked but
    /// not yet read, an item copied (both with the item's relative path), the manifest written (empty
    /// path). `planned` is never reported; it names the time between the two steps.
    enum class Stage
    {
        planned,
        stagingFolderMade,
        copyingFile,
        itemCopied,
        manifestWritten,
    };
    using StageHook = std::function<void(Stage, const std::string& relativePath)>;
    /// One rename of `from` to `to` inside the open destination folder `folderFd`, as renameat2 does it with
    /// `flags`: 0, or the errno value of the failure. Tests replace it to stand for a file system that
    /// refuses RENAME_NOREPLACE.
    using RenameStep = std::function<int(int folderFd, const char* from, const char* to, unsigned flags)>;

    ProjectArchiver();

    void setMaximumArchiveFiles(std::int64_t limit) { m_maximumArchiveFiles = limit; }
    void setFreeSpaceReader(FreeSpaceReader reader) { m_freeSpace = std::move(reader); }
    /// The UTC date the archive folder is named after (today by default).
    void setToday(std::function<QDate()> today) { m_today = std::move(today); }
    void setStageHook(StageHook hook) { m_stageHook = std::move(hook); }
    void setRenameStep(RenameStep step) { m_rename = std::move(step); }

    /// Checks, measures and names; see the class comment. Throws ProjectArchiveError, CancellationError
    /// or the system's error of a failed look at the disk.
    ProjectArchivePlan preparePlan(const VibeProject& project, const std::filesystem::path& destinationRoot,
                                   const StatusProgress& progress, std::stop_token stop = {}) const;

    /// Carries `plan` out; see the class comment. Progress: "Creating verified archive copy" (0.0),
    /// "Copying N of M files" after every 50th item and the last (up to 0.95), "Writing archive manifest"
    /// (0.96), "Finalizing archive" (0.99), "Archive complete" (1.0).
    ProjectArchiveResult archive(const ProjectArchivePlan& plan, const ArchiveProgress& progress,
                                 std::stop_token stop = {}) const;

    /// The name the project's archive folder gets: every character that is not a letter, mark, number,
    /// "-", "_", "." or a space replaced by "-", blanks trimmed, "Project" when nothing is left, cut on a
    /// character boundary to `maximumNameBytes`.
    static QString sanitizedName(const QString& projectName);

    /// The first free folder in `destinationRoot` named after the project and `today` (UTC):
    /// "<name>-Brimvale-YYYY-MM-DD", then with "-2", "-3", ... appended while the name is taken.
    static std::filesystem::path destinationName(const QString& projectName,
                                                 const std::filesystem::path& destinationRoot, QDate today);

    /// Whether `a` is `b` or lies inside it, both with their links resolved; also true when walking up
    /// from `a` through its parents meets the folder `b` is (so a case-folding spelling cannot hide it).
    static bool isSameOrInside(const std::filesystem::path& a, const std::filesystem::path& b);

private:
    /// Whether any item (a dangling link too) has this name.
    static bool itemExists(const std::filesystem::path& path);
    void validateSource(const std::filesystem::path& source) const;
    void validateDestination(const std::filesystem::path& root, const std::filesystem::path& source) const;

    std::int64_t m_maximumArchiveFiles = defaultMaximumArchiveFiles;
    FreeSpaceReader m_freeSpace;
    std::function<QDate()> m_today;
    StageHook m_stageHook;
    RenameStep m_rename;
};

} // namespace brimvale
