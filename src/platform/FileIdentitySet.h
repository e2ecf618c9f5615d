#pragma once

#include "platform/FileStat.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace brimvale {

/// A hash of `identity` of which every bit depends on every bit of it, for tables of a power of two of slots.
std::uint64_t mixedHash(const FileIdentity& identity);

/// A set of file identities for walks that meet hundreds of thousands of folders: one flat table probed in
/// place, where a set of nodes costs an allocation and a cache miss or two for every identity added.
///
/// Threading: none of its own; guard it as any container.
class FileIdentitySet
{
public:
    /// Adds `identity`; false when it was there already.
    bool insert(const FileIdentity& identity);
    bool contains(const FileIdentity& identity) const;
    std::size_t size() const { return m_size; }
    /// Makes room for `count` identities, so that the first `count` never move the table.
    void reserve(std::size_t count);
    /// Empties the set and keeps its room.
    void clear();

private:
    std::size_t slotOf(const FileIdentity& identity) const;
    void rehash(std::size_t slotCount);

    // A slot holding the zero identity is empty; the zero identity itself, where a file system reports
    // one, is kept aside in `m_hasZero`.
    std::vector<FileIdentity> m_slots; // a power of two of them, at most three quarters in use
    std::size_t m_size = 0;
    bool m_hasZero = false;
};

} // namespace brimvale
