#pragma once

#include "deletion/FileDeleter.h"
#include "support/TempHome.h"

#include <filesystem>
#include <gtest/gtest.h>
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
