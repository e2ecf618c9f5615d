#pragma once

#include <atomic>
#include <cstddef>
#include <memory_resource>
#include <vector>

namespace brimvale {

/// Memory for what one build of a tree allocates by the ten thousand: the nodes themselves, or a builder's
/// working data. Hands out memory from large blocks and returns nothing before the arena goes; a block of
/// 512 KiB or more is made of whole 2 MiB pages and offered to the kernel for huge pages, so that filling it
/// costs a few page faults instead of one per 4 KiB (faults are the dearest part of touching fresh memory,
/// dearer than zeroing the unused end of the last huge page a vector reaches into).
///
/// Lifetime: counted. `create` gives one use to its caller; each holder of memory that must outlive the
/// caller takes a use (`retain`) and gives it back (`release`); the last release frees every block.
///
/// Threading: `allocate` is called by one thread at a time (the builder's), never concurrently; `retain` and
/// `release` from any thread. Nothing blocks, so there is nothing to cancel.
///
/// Memory returns only with the whole arena: a node kept after its tree went away keeps its tree's blocks.
class TreeArena final : public std::pmr::memory_resource
{
public:
    /// A new, empty arena with one use, the caller's.
    static TreeArena* create();

    void retain() noexcept { m_uses.fetch_add(1, std::memory_order_relaxed); }
    void release() noexcept;

    /// Holds one use of an arena for a scope.
    class Use
    {
    public:
        explicit Use(TreeArena* arena) noexcept : m_arena(arena) {}
        ~Use() { m_arena->release(); }
        Use(const Use&) = delete;
        Use& operator=(const Use&) = delete;
        TreeArena& operator*() const noexcept { return *m_arena; }
        TreeArena* operator->() const noexcept { return m_arena; }
        TreeArena* get() const noexcept { return m_arena; }

    private:
        TreeArena* m_arena;
    };

private:
    TreeArena() = default;
    ~TreeArena() override;

    void* do_allocate(std::size_t bytes, std::size_t alignment) override;
    // Memory comes back only with the whole arena.
    void do_deallocate(void*, std::size_t, std::size_t) override {}
    bool do_is_equal(const std::pmr::memory_resource& other) const noexcept override
    {
        return this == &other;
    }

    struct Block
    {
        void* base;
        std::size_t size;
    };
    std::vector<Block> m_blocks;
    char* m_next = nullptr;
    std::size_t m_left = 0;
    std::size_t m_total = 0;
    std::atomic<std::size_t> m_uses{1};
};

/// An allocator of `T` from a TreeArena for std::allocate_shared: every allocation holds a use of the arena
/// until it is deallocated, so the arena lives as long as the last object built in it.
template <typename T> class TreeArenaAllocator
{
public:
    using value_type = T;

    explicit TreeArenaAllocator(TreeArena& arena) noexcept : m_arena(&arena) {}
    template <typename U>
    TreeArenaAllocator(const TreeArenaAllocator<U>& other) noexcept : m_arena(other.arena())
    {}

    T* allocate(std::size_t count)
    {
        T* memory = static_cast<T*>(m_arena->allocate(count * sizeof(T), alignof(T)));
        m_arena->retain();
        return memory;
    }
    void deallocate(T*, std::size_t) noexcept { m_arena->release(); }

    TreeArena* arena() const noexcept { return m_arena; }
    friend bool operator==(const TreeArenaAllocator& a, const TreeArenaAllocator& b) noexcept
    {
        return a.m_arena == b.m_arena;
    }

private:
    TreeArena* m_arena;
};

} // namespace brimvale
