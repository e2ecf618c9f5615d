#pragma once

#include "platform/FileStat.h"

#include <functional>
#include <stop_token>
#include <string>

namespace brimvale {

/// One item the archive walk met in the project, with the open descriptor of the folder that holds it, so
/// that whoever acts on it acts on exactly what was looked at.
struct ArchiveWalkItem
{
    int folderFd;                    ///< the source folder holding the item, open while the call lasts
    const std::string& name;         ///< the item's name in that folder
    const std::string& relativePath; ///< components joined by "/" below the project folder
    const FileStat& status;          ///< lstat of the item, taken once
};

/// The walk both archive steps share: everything below the project folder, depth first with a folder's
/// content right after the folder, in the order the kernel lists names; hidden items included; symbolic
/// links never followed; folders with one of the nine dependency, build and cache folder names (in any
/// case) left out without entering them. It goes through a `FolderWalk`, so a project of any depth is
/// walked with a few folders open and no recursion. Called on the archiver's worker thread.
class ArchiveWalk
{
public:
    struct Visitor
    {
        /// A counted item: a regular file or a symbolic link.
        std::function<void(const ArchiveWalkItem&)> item;
        /// A folder the walk is about to enter.
        std::function<void(const ArchiveWalkItem&)> enterFolder;
        /// The walk has listed everything inside that folder.
        std::function<void(const ArchiveWalkItem&)> leaveFolder;
        /// A folder left out by name.
        std::function<void(const ArchiveWalkItem&)> excludedFolder;
    };

    /// True for a folder name the archive leaves out, compared in lower case ("Node_Modules" too).
    static bool isExcludedFolderName(const std::string& name);

    /// Walks below the open project folder `projectFd` (not taken over). Throws CancellationError when `stop`
    /// is requested (checked before each item) and SystemError when an item cannot be looked at, a folder
    /// cannot be opened or listed, or a folder entered or taken up again is no longer the one looked at
    /// (ESTALE); sockets, FIFOs and devices are passed over. What a visitor throws ends the walk. A
    /// visitor's `folderFd` is open while the call lasts: the folder holding the item, or for `leaveFolder`
    /// the folder holding the folder left.
    static void walk(int projectFd, const Visitor& visitor, std::stop_token stop);
};

} // namespace brimvale
