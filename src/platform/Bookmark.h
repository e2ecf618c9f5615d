#pragma once

#include <QByteArray>

#include <filesystem>
#include <optional>

namespace brimvale {

/// A remembered reference to a file or folder that the user chose: its absolute path and its identity
/// (device and inode), kept as opaque data in the preferences. Resolving it tells whether the path still
/// names the same item. Folders need no access grant here, so starting and stopping access to a resolved
/// item do nothing and succeed. Any thread.
///
/// Stored form (must not change): a CBOR map {"path": bytes, "dev": integer, "ino": integer}.
struct Bookmark
{
    /// The bookmark of `path` (made absolute and standardised). Throws SystemError when the item cannot be
    /// examined.
    static QByteArray create(const std::filesystem::path& path);

    struct Resolved
    {
        std::filesystem::path url;
        /// The path no longer names the bookmarked item (it is gone, or another item stands there now).
        bool isStale = false;
    };

    /// The item a bookmark names; nothing when the data is not a bookmark.
    static std::optional<Resolved> resolve(const QByteArray& data);
};

} // namespace brimvale
