#pragma once

// What the AI feature's benchmark sub-commands share besides BenchCommand.h: option parsing, a clock and a
// temporary environment, so that nothing they run can write to the real settings or Trash.

#include "BenchCommand.h"

#include <QTemporaryDir>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace brimvale::bench {

inline double secondsSince(std::chrono::steady_clock::time_point started)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
}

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

/// Points the XDG folders (and HOME, unless `keepHome`) at a new temporary folder for its lifetime.
class TemporaryEnvironment
{
public:
    explicit TemporaryEnvironment(bool keepHome = false)
    {
        if (!m_folder.isValid())
            throw std::runtime_error("cannot create a temporary folder");
        const std::filesystem::path root = m_folder.path().toStdString();
        const auto set = [&root](const char* name, const char* folder) {
            std::filesystem::create_directories(root / folder);
            ::setenv(name, (root / folder).c_str(), 1);
        };
        if (!keepHome)
            set("HOME", "home");
        set("XDG_DATA_HOME", "data");
        set("XDG_CONFIG_HOME", "config");
        set("XDG_CACHE_HOME", "cache");
        set("XDG_STATE_HOME", "state");
        set("XDG_RUNTIME_DIR", "runtime");
        std::filesystem::permissions(root / "runtime", std::filesystem::perms::owner_all);
    }

    std::filesystem::path root() const { return m_folder.path().toStdString(); }

private:
    QTemporaryDir m_folder;
};

} // namespace brimvale::bench
