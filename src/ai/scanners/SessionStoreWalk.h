#pragma once

#include "platform/FileStat.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace brimvale {

/// A read-only walk of a session store folder that yields its regular files, depth first, in the order the
/// file system lists them: a folder's contents come right after it, before its later siblings. Hidden items
/// (names beginning with ".") and everything inside hidden folders are skipped; symbolic links and other
/// kinds of items are passed over and never followed, and so are folders that cannot be opened or listed.
/// The root itself may be a link to a folder (a store kept on another disk); nothing below it is followed.
/// The walk reads the kinds of items from the listings and measures nothing else, so that measuring the
/// files can be shared out.
///
/// Threads: one walk is used by one thread; the folder handles its items share may be read from others.
/// No depth limit: the folders open at once are the folders of the current branch, plus those an item
/// still holds.
class SessionStoreWalk
{
public:
    struct Item
    {
        /// The open folder the item was found in: it is read relative to this, never by its path again.
        std::shared_ptr<const DirectoryHandle> folder;
        std::string path;           ///< the root's standardised path with the names below it appended
        std::size_t nameOffset = 0; ///< where the item's own name begins in `path`

        std::string_view name() const { return std::string_view(path).substr(nameOffset); }
        const char* nameText() const { return path.c_str() + nameOffset; }
    };

    explicit SessionStoreWalk(const std::filesystem::path& root);

    /// False when the root could not be opened as a folder: the walk then yields nothing.
    bool isOpen() const { return !m_stack.empty(); }

    /// The next item, or nothing at the end of the walk or once `stop` has been requested (checked before
    /// every item).
    std::optional<Item> next(const std::stop_token& stop);

private:
    struct Folder
    {
        std::shared_ptr<const DirectoryHandle> handle;
        std::string path;
        std::vector<DirectoryEntryName> entries;
        std::size_t nextEntry = 0;
    };

    void enter(DirectoryHandle handle, std::string path);

    std::vector<Folder> m_stack;
};

/// The extension of a file name as the session stores mean it: the text after the last "." when that dot
/// is neither the first nor the last character; "" otherwise.
std::string_view fileNameExtension(std::string_view name);

/// True when the extension of `name` is "jsonl" in any letter case.
bool hasJSONLinesExtension(std::string_view name);

} // namespace brimvale
