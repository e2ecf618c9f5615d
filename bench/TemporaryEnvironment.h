#pragma once

// A benchmark's own home: what a sub-command runs reads and writes no settings, caches or Trash of the
// user's.

#include <QDir>
#include <QTemporaryDir>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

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
} // namespace brimvale::bench
