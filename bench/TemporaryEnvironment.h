#pragma once

// A benchmark's own home: what a sub-command runs reads and writes no settings, caches or Trash of the
// user's; and the file writer the generated trees are made with.

#include <QDir>
#include <QTemporaryDir>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>
#include <unistd.h>

namespace brimvale::bench {

/// Points the XDG folders (and HOME, unless `keepHome`) at a new temporary folder for its lifetime, made in
/// `parent` (the system's temporary folder when empty).
class TemporaryEnvironment
{
public:
    explicit TemporaryEnvironment(bool keepHome = false, const QString& parent = {})
        : m_folder(parent.isEmpty() ? QDir::tempPath() + QStringLiteral("/brimvale-bench-XXXXXX")
                                    : parent + QStringLiteral("/brimvale-bench-XXXXXX"))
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

/// Writes `contents` into the file `path` (0644), made or emptied; throws std::system_error when it cannot.
inline void writeFile(const std::filesystem::path& path, const std::string& contents)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        throw std::system_error(errno, std::generic_category(), path.native());
    const bool written =
        ::write(fd, contents.data(), contents.size()) == static_cast<ssize_t>(contents.size());
    ::close(fd);
    if (!written)
        throw std::system_error(errno, std::generic_category(), path.native());
}
} // namespace brimvale::bench
