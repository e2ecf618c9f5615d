#include "base/ReleaseBeside.h"

#include <system_error>
#include <thread>

namespace brimvale {

void releaseBeside(std::shared_ptr<const void> object) noexcept
{
    if (!object)
        return;
    try {
        std::thread([object = std::move(object)]() mutable { object.reset(); }).detach();
    } catch (const std::system_error&) {
        // No thread to be had: the reference goes here, with the lambda that held it.
    }
}

} // namespace brimvale
