#include "scan/TreeArena.h"

#include <algorithm>
#include <cstdint>
#include <new>
#include <sys/mman.h>

namespace brimvale {
namespace {

constexpr std::size_t hugePage = std::size_t{2} << 20;
constexpr std::size_t firstBlock = std::size_t{64} << 10;
constexpr std::size_t largestBlock = std::size_t{16} << 20;

#if defined(__SANITIZE_ADDRESS__)
// Under the address sanitiser the blocks come from the heap: its leak check follows only pointers kept in
// heap memory, and nodes keep their path texts and their arena's address in the blocks.
constexpr bool blocksFromHeap = true;
#else
constexpr bool blocksFromHeap = false;
#endif

std::size_t roundUp(std::size_t size, std::size_t unit)
{
    return (size + unit - 1) / unit * unit;
}

void freeBlock(void* base, std::size_t size)
{
    if (blocksFromHeap)
        ::operator delete(base);
    else
        ::munmap(base, size);
}

} // namespace

TreeArena* TreeArena::create()
{
    return new TreeArena();
}

TreeArena::~TreeArena()
{
    for (const Block& block : m_blocks)
        freeBlock(block.base, block.size);
}

void TreeArena::release() noexcept
{
    if (m_uses.fetch_sub(1, std::memory_order_acq_rel) == 1)
        delete this;
}

void* TreeArena::do_allocate(std::size_t bytes, std::size_t alignment)
{
    const auto misalignment = reinterpret_cast<std::uintptr_t>(m_next) & (alignment - 1);
    const std::size_t padding = misalignment ? alignment - misalignment : 0;
    if (padding + bytes > m_left) {
        // Blocks grow with what the arena holds, so that a small tree stays small and a large one takes few
        // blocks; from 512 KiB on they are whole huge pages, aligned to them.
        std::size_t size = std::max(std::clamp(m_total, firstBlock, largestBlock), bytes + alignment);
        const bool huge = size >= hugePage / 4;
        size = roundUp(size, huge ? hugePage : 4096);
        const std::size_t mapped = huge ? size + hugePage : size;
        void* base = blocksFromHeap ? ::operator new(size)
                                    : ::mmap(nullptr, mapped, PROT_READ | PROT_WRITE,
                                             MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (base == MAP_FAILED)
            throw std::bad_alloc();
        char* start = static_cast<char*>(base);
        if (huge && !blocksFromHeap) {
            // Keep the aligned part only: the kernel backs a huge page only where one fits whole.
            char* aligned =
                reinterpret_cast<char*>(roundUp(reinterpret_cast<std::uintptr_t>(start), hugePage));
            if (aligned != start)
                ::munmap(start, static_cast<std::size_t>(aligned - start));
            if (const std::size_t tail = static_cast<std::size_t>(start + mapped - (aligned + size)))
                ::munmap(aligned + size, tail);
            start = aligned;
            ::madvise(start, size, MADV_HUGEPAGE); // a hint: without huge pages the block works the same
        }
        try {
            m_blocks.push_back({start, size});
        } catch (...) {
            freeBlock(start, size);
            throw;
        }
        m_next = start;
        m_left = size;
        m_total += size;
        return do_allocate(bytes, alignment);
    }
    char* memory = m_next + padding;
    m_next = memory + bytes;
    m_left -= padding + bytes;
    return memory;
}

} // namespace brimvale
