#include "base/ReleaseBeside.h"

#include <malloc.h>
#include <system_error>
#include <thread>

namespace brimvale {

void releaseBeside(std::shared_ptr<const void> object, AfterRelease after) noexcept
{
    if (!object)
        return;
    try {
        std::thread([object = std::move(object), after]() mutable {
            object.reset();
            if (after == AfterRelease::returnFreedMemory)
                returnFreedMemory();
        }).detach();
    } catch (const std::system_error&) {
        // No thread to be had: the reference goes here, with the lambda that held it.
    }
}

void returnFreedMemory() noexcept
{
#if defined(__SANITIZE_ADDRESS__)
    // The address sanitiser's own allocator holds the memory: the C library's arenas are never set up, and
    // two trims at once would race to set them up.
#else
    // Every arena of the C library, those of the worker threads that built the trees included, gives back
    // its free pages whole.
    ::malloc_trim(0);
#endif
}

void returnFreedMemoryBeside() noexcept
{
    try {
        std::thread(returnFreedMemory).detach();
    } catch (const std::system_error&) {
        // No thread to be had: the memory goes back with the next tree let go.
    }
}

void keepFreedMemoryReturnable() noexcept
{
    // Setting either size stops the library from moving both. Blocks up to 32 MiB (the most the library
    // would raise its own size to) come from the arenas, where a scan's growing buffers reuse what the last
    // ones freed: mapping each on its own made a scan of a million files some 6 % slower, its pages taken
    // in anew and unmapped beside running threads. An arena's free end goes back from 128 KiB on (the
    // library's own first size), so that memory leaves with the scan that used it.
    constexpr int largestFromArena = 32 * 1024 * 1024;
    constexpr int freeEndKept = 128 * 1024;
    ::mallopt(M_MMAP_THRESHOLD, largestFromArena);
    ::mallopt(M_TRIM_THRESHOLD, freeEndKept);
}

} // namespace brimvale
