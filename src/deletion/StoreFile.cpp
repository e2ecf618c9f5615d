/*
 * Works out where a store's file lives, names the lock file and the numbered copies beside it,
 * moves a damaged file aside under the first free copy name, and clears out temporary files left
 * by interrupted writes. The path is computed again on every call, so each method sees the current
 * location. Renames resolve both names against one opened folder, so the file and its copy always
 * stay in the same folder.
 */
#include "deletion/StoreFile.h"

#include "base/FileDescriptor.h"
#include "platform/AtomicFile.h"
#include "platform/ItemRemoval.h"
#include "platform/XdgFolders.h"

#include <cerrno>
#include <fcntl.h>

namespace brimvale {

StoreFile::StoreFile(std::string defaultName, std::optional<std::filesystem::path> file)
    : m_defaultName(std::move(defaultName)), m_file(std::move(file))
{}

std::filesystem::path StoreFile::url() const
{
    if (m_file)
        return *m_file;
    return xdgDataHome() / "Brimvale" / m_defaultName;
}

std::filesystem::path StoreFile::lockFile() const
{
    return url().native() + ".lock";
}

std::filesystem::path StoreFile::unreadableCopyFile(int number) const
{
    std::string name = url().native() + ".unreadable";
    if (number > 1)
        name += "." + std::to_string(number);
    return name;
}

std::optional<std::filesystem::path> StoreFile::setAside() const
{
    const auto file = url();
    // An O_PATH handle on the folder is only used as the base for both names in the rename. If the
    // folder cannot be opened, nothing is moved.
    const FileDescriptor folder(::open(file.parent_path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!folder.isOpen())
        return std::nullopt;
    for (int number = 1; number <= keptCopiesLimit; ++number) {
        const auto copy = unreadableCopyFile(number);
        const int error =
            renameIfNameFree(folder.get(), file.filename().native(), folder.get(), copy.filename().native());
        if (error == 0)
            return copy;
        // Only EEXIST means "that name is taken, try the next number". Any other error stops the
        // search and leaves the file where it is. Once every name up to keptCopiesLimit is taken,
        // the result is also nullopt.
        if (error != EEXIST)
            return std::nullopt;
    }
    return std::nullopt;
}

std::vector<std::filesystem::path> StoreFile::keptCopies() const
{
    std::vector<std::filesystem::path> copies;
    for (int number = 1; number <= keptCopiesLimit; ++number) {
        const auto copy = unreadableCopyFile(number);
        std::error_code error;
        // symlink_status counts a link as a kept copy even if its target is gone. The error_code
        // overload makes a failed check count as absent instead of throwing.
        if (std::filesystem::exists(std::filesystem::symlink_status(copy, error)))
            copies.push_back(copy);
    }
    return copies;
}

void StoreFile::removeInterruptedWrites() const
{
    const auto file = url();
    // The predicate matches only this store's own file name, so temporary files of other stores in
    // the same folder are kept.
    brimvale::removeInterruptedWrites(
        file.parent_path(), [&](std::string_view name) { return name == file.filename().native(); });
}

} // namespace brimvale
