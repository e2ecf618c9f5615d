#include "platform/FileIdentitySet.h"

#include <algorithm>

namespace brimvale {
namespace {

constexpr std::size_t minimumSlots = 16;

bool isZero(const FileIdentity& identity)
{
    return identity.device == 0 && identity.inode == 0;
}

} // namespace

// Inode numbers run in long sequences and the table's size is a power of two: every bit of the slot must
// depend on every bit of the identity (the final mix of MurmurHash3).
std::uint64_t mixedHash(const FileIdentity& identity)
{
    std::uint64_t value = identity.inode ^ (identity.device * 0x9E3779B97F4A7C15ull);
    value ^= value >> 33;
    value *= 0xFF51AFD7ED558CCDull;
    value ^= value >> 33;
    value *= 0xC4CEB9FE1A85EC53ull;
    value ^= value >> 33;
    return value;
}

// The slot holding `identity`, or the empty slot where it belongs.
std::size_t FileIdentitySet::slotOf(const FileIdentity& identity) const
{
    const std::size_t mask = m_slots.size() - 1;
    for (std::size_t slot = mixedHash(identity) & mask;; slot = (slot + 1) & mask) {
        const FileIdentity& held = m_slots[slot];
        if (held == identity || isZero(held))
            return slot;
    }
}

bool FileIdentitySet::insert(const FileIdentity& identity)
{
    if (isZero(identity)) {
        if (m_hasZero)
            return false;
        m_hasZero = true;
        ++m_size;
        return true;
    }
    if ((m_size + 1) * 4 > m_slots.size() * 3)
        rehash(std::max(m_slots.size() * 2, minimumSlots));
    FileIdentity& slot = m_slots[slotOf(identity)];
    if (slot == identity)
        return false;
    slot = identity;
    ++m_size;
    return true;
}

bool FileIdentitySet::contains(const FileIdentity& identity) const
{
    if (isZero(identity))
        return m_hasZero;
    return !m_slots.empty() && m_slots[slotOf(identity)] == identity;
}

void FileIdentitySet::reserve(std::size_t count)
{
    std::size_t slots = minimumSlots;
    while (slots * 3 < count * 4)
        slots *= 2;
    if (slots > m_slots.size())
        rehash(slots);
}

void FileIdentitySet::clear()
{
    std::fill(m_slots.begin(), m_slots.end(), FileIdentity{});
    m_size = 0;
    m_hasZero = false;
}

void FileIdentitySet::rehash(std::size_t slotCount)
{
    std::vector<FileIdentity> old(slotCount);
    old.swap(m_slots);
    for (const auto& identity : old) {
        if (!isZero(identity))
            m_slots[slotOf(identity)] = identity;
    }
}

} // namespace brimvale
