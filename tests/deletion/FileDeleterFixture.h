#pragma once

#include "deletion/FileDeleter.h"
#include "platform/ItemRemoval.h"
#include "support/TempHome.h"

#include <QFile>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <string>
#include <sys/ioctl.h>
#include <unistd.h>
#include <vector>

namespace brimvale::test {

inline const QString unsafeText =
    QStringLiteral("This path is protected or outside the selected folder. Scan again before deleting.");
inline const QString changedText = QStringLiteral(
    "The duplicate or its retained copy changed or is unavailable. Scan for duplicates again.");

inline bool isPresent(const std::filesystem::path& path)
{
    return std::filesystem::exists(std::filesystem::symlink_status(path));
}

/// A path as the texts of the service show it.
inline QString shownPath(const std::filesystem::path& path)
{
    return QFile::decodeName(path.c_str());
}

/// The names in `folder` that begin with the private removal prefix.
inline std::vector<std::string> privateNamesIn(const std::filesystem::path& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        if (entry.path().filename().native().starts_with(privateRemovalPrefix))
            names.push_back(entry.path().filename().native());
    return names;
}

/// `count` one-byte files "f0", "f1"... in `folder`.
inline void writeFiles(const std::filesystem::path& folder, int count)
{
    for (int i = 0; i < count; ++i)
        writeFile(folder / ("f" + std::to_string(i)), "x");
}

/// Sets or clears an inode flag (FS_IMMUTABLE_FL, FS_APPEND_FL); false where the file system keeps none.
inline bool setInodeFlag(const std::filesystem::path& path, int flag, bool on)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return false;
    int flags = 0;
    bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (done) {
        flags = on ? (flags | flag) : (flags & ~flag);
        done = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    ::close(fd);
    return done;
}

/// A temporary home with a history store of its own and a deleter whose running applications the test
/// sets.
class FileDeleterFixture : public TempHomeTest
{
protected:
    using Deleter = brimvale::FileDeleter;
    using Paths = std::vector<std::filesystem::path>;

    std::filesystem::path home() const { return tempHome.home(); }
    std::filesystem::path documents() const { return home() / "Documents"; }
    std::filesystem::path trashFiles() const { return tempHome.dataHome() / "Trash" / "files"; }

    /// A run with the usual arguments: allowed inside the home folder, no verifications, no protection.
    Deleter::DeletionResult run(const Paths& items, bool permanent = false,
                                const Deleter::DuplicateVerifications& verifications = {},
                                const Deleter::Progress& progress = {}, std::stop_token stop = {})
    {
        return deleter.deleteItems(items, permanent, {home()}, verifications, QStringLiteral("Disk analysis"),
                                   false, progress, stop);
    }

    CleanupHistoryStore store;
    std::vector<RunningApplication> runningApplications;
    int applicationListsTaken = 0;
    Deleter deleter{&store, [this] {
                        ++applicationListsTaken;
                        return runningApplications;
                    }};
};

} // namespace brimvale::test

/// The suite of every FileDeleter test file, so that all of them run as FileDeleter.*.
class FileDeleter : public brimvale::test::FileDeleterFixture
{};
