#pragma once

// What the AI feature's benchmark sub-commands share besides BenchCommand.h and BenchTiming.h: option
// parsing; with TemporaryEnvironment.h, so that nothing they run can write to the real settings or Trash.

#include "BenchCommand.h"
#include "BenchTiming.h"
#include "TemporaryEnvironment.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace brimvale::bench {

/// The value after the option at `i` (which moves past it); throws when there is none.
inline std::string optionValue(const std::vector<std::string>& args, std::size_t& i)
{
    if (i + 1 >= args.size())
        throw std::invalid_argument(args[i] + " needs a value");
    return args[++i];
}

inline std::int64_t optionNumber(const std::vector<std::string>& args, std::size_t& i)
{
    const std::string value = optionValue(args, i);
    try {
        return std::stoll(value);
    } catch (const std::exception&) {
        throw std::invalid_argument(args[i - 1] + " is not a number: " + value);
    }
}

/// Writes `length` bytes to `file` (replacing it), so that its blocks are allocated.
inline void writeBytes(const std::filesystem::path& file, std::size_t length)
{
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        throw std::system_error(errno, std::generic_category(), file.native());
    const std::string contents(length, 'x');
    const bool written =
        ::write(fd, contents.data(), contents.size()) == static_cast<ssize_t>(contents.size());
    ::close(fd);
    if (!written)
        throw std::system_error(errno, std::generic_category(), file.native());
}

} // namespace brimvale::bench
