#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace brimvale {

/// The file of one of the deletion service's stores (the cleanup history, the removal journal) and what
/// every such store does around it: its place, "$XDG_DATA_HOME/Brimvale/<name>" unless another file is
/// given (looked up anew on every call, so a change of XDG_DATA_HOME, as in tests, is followed); the lock
/// file beside it; the numbered copies a damaged file is set aside as, never replacing an earlier one; and
/// the temporary files of its writes that were cut short.
///
/// A plain value; any thread. The store that owns it holds its own mutex and file lock around every call
/// that changes the folder (`setAside`, `removeInterruptedWrites`).
class StoreFile
{
public:
    /// Past this many kept copies, a damaged file stays where it is.
    static constexpr int keptCopiesLimit = 100;

    StoreFile(std::string defaultName, std::optional<std::filesystem::path> file);

    std::filesystem::path url() const;
    /// The lock file every read-and-write of the file holds: its name + ".lock", beside it.
    std::filesystem::path lockFile() const;
    /// Where the `number`th damaged file is kept: the file's name + ".unreadable", then + ".unreadable.2",
    /// ".3"...
    std::filesystem::path unreadableCopyFile(int number = 1) const;
    /// Renames the file, whole, to the first free kept-copy name; that name, or nothing when it could not be
    /// moved (then it stays where it is).
    std::optional<std::filesystem::path> setAside() const;
    /// The kept copies that exist, in their numbered order.
    std::vector<std::filesystem::path> keptCopies() const;
    /// Removes what writes of the file that were cut short (the program killed, the power lost) left beside
    /// it: the temporary files `writeFileAtomically` names after it, and nothing else.
    void removeInterruptedWrites() const;

private:
    std::string m_defaultName;
    std::optional<std::filesystem::path> m_file;
};

/// The process-wide instance of a store at its default location, made on first use.
template <typename Store> Store& sharedStore()
{
    static Store store;
    return store;
}

} // namespace brimvale
