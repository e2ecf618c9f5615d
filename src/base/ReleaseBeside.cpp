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
    // Every arena of the C library, those of the worker threads that built the trees included, gives back
    // its free pages whole.
    ::malloc_trim(0);
}

} // namespace brimvale
