#pragma once

#include <array>
#include <cstdint>

// What both the page writer and the page reader take from SQLite 3's documented file format. These numbers
// are the format's, not ours: the library reads and writes every file by them.
namespace brimvale::dbpage {

/// The first byte of a b-tree page: which kind of page it is.
namespace pageKind {
constexpr std::uint8_t indexInterior = 0x02;
constexpr std::uint8_t tableInterior = 0x05;
constexpr std::uint8_t indexLeaf = 0x0A;
constexpr std::uint8_t tableLeaf = 0x0D;
} // namespace pageKind

/// The page that holds the byte range the library locks (at one gigabyte), for pages of `pageSize` bytes: it
/// never holds data, and the library refuses it as part of a b-tree.
constexpr std::uint32_t lockPageFor(std::uint32_t pageSize)
{
    return 0x40000000u / pageSize + 1;
}

/// The bytes a value of serial type 0 to 9 takes in a record: NULL, integers of 1, 2, 3, 4, 6 and 8 bytes, a
/// real of 8, and the constants 0 and 1 (none).
constexpr std::array<std::uint8_t, 10> fixedValueBytes{0, 1, 2, 3, 4, 6, 8, 8, 0, 0};

/// How much of a payload of `size` bytes a cell keeps on its page, in pages of `usable` bytes (the page size
/// less the bytes reserved at its end); the rest goes to a chain of overflow pages.
constexpr std::uint64_t localPayloadSize(std::uint64_t size, std::uint64_t usable, bool tableLeaf)
{
    const std::uint64_t maxLocal = tableLeaf ? usable - 35 : (usable - 12) * 64 / 255 - 23;
    const std::uint64_t minLocal = (usable - 12) * 32 / 255 - 23;
    if (size <= maxLocal)
        return size;
    const std::uint64_t surplus = minLocal + (size - minLocal) % (usable - 4);
    return surplus <= maxLocal ? surplus : minLocal;
}

} // namespace brimvale::dbpage
