#include "support/TempHome.h"

#include <QThreadPool>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace brimvale::test {
namespace {

constexpr const char* variables[] = {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME",
                                     "XDG_RUNTIME_DIR", "XDG_STATE_HOME"};

} // namespace

TempHome::TempHome()
{
    if (!m_directory.isValid())
        throw std::runtime_error("cannot create a temporary home folder");
    // Resolve links (e.g. a /tmp that is a symbolic link) so paths compare equal to what the code sees.
    m_root = std::filesystem::canonical(m_directory.path().toStdString());
    for (const char* name : variables) {
        const char* value = std::getenv(name);
        m_saved[name] = value ? std::optional<std::string>(value) : std::nullopt;
    }
    for (const auto& folder : {home(), dataHome(), configHome(), cacheHome(), runtimeDir(), scratch(),
                               home() / ".local/state"}) {
        std::filesystem::create_directories(folder);
        std::filesystem::permissions(folder, std::filesystem::perms::owner_all);
    }
    ::setenv("HOME", home().c_str(), 1);
    ::setenv("XDG_DATA_HOME", dataHome().c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", configHome().c_str(), 1);
    ::setenv("XDG_CACHE_HOME", cacheHome().c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", runtimeDir().c_str(), 1);
    ::setenv("XDG_STATE_HOME", (home() / ".local/state").c_str(), 1);
}

TempHome::~TempHome()
{
    // A task whose screen went with the test may still run on the pool, and it reads these variables (every
    // store asks where its folder is): changing the environment under a reader is a use after free. The test
    // is over; its workers finish first (within a bound, so that one held for good holds up only this test).
    // (A home that outlives the pool, one made for a whole test program, has none to wait for.)
    if (auto* pool = QThreadPool::globalInstance())
        pool->waitForDone(120'000);
    for (const auto& [name, value] : m_saved) {
        if (value)
            ::setenv(name.c_str(), value->c_str(), 1);
        else
            ::unsetenv(name.c_str());
    }
    // Make everything removable again, in case a test took the write permission away.
    std::error_code ignored;
    for (auto it = std::filesystem::recursive_directory_iterator(
             m_root, std::filesystem::directory_options::skip_permission_denied, ignored);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
        if (it->is_directory(ignored) && !it->is_symlink(ignored))
            std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                         std::filesystem::perm_options::add, ignored);
    }
    // Remove by bytes: QDir cannot name files whose names are not valid UTF-8.
    std::filesystem::remove_all(m_root, ignored);
}

void writeFile(const std::filesystem::path& path, const std::string& contents)
{
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << contents;
}

std::string readFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream contents;
    contents << in.rdbuf();
    return contents.str();
}

std::map<std::string, std::string> contentsOf(const std::filesystem::path& folder)
{
    std::map<std::string, std::string> contents;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        contents[entry.path().filename().string()] =
            entry.is_directory() ? std::string("<folder>") : readFile(entry.path());
    return contents;
}

} // namespace brimvale::test
