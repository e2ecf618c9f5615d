#pragma once

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace brimvale::test {

/// Points HOME and the XDG folders (data, config, cache, runtime) at a fresh temporary folder for the life
/// of the object, and puts the previous values back afterwards. The folders exist, 0700.
class TempHome
{
public:
    TempHome();
    ~TempHome();
    TempHome(const TempHome&) = delete;
    TempHome& operator=(const TempHome&) = delete;

    std::filesystem::path root() const { return m_root; }
    std::filesystem::path home() const { return m_root / "home"; }
    std::filesystem::path dataHome() const { return home() / ".local/share"; }
    std::filesystem::path configHome() const { return home() / ".config"; }
    std::filesystem::path cacheHome() const { return home() / ".cache"; }
    std::filesystem::path runtimeDir() const { return m_root / "runtime"; }
    /// A scratch folder outside the home folder for test trees.
    std::filesystem::path scratch() const { return m_root / "scratch"; }

private:
    QTemporaryDir m_directory;
    std::filesystem::path m_root;
    std::map<std::string, std::optional<std::string>> m_saved;
};

/// A test fixture with its own temporary home; derive from it or use it as is.
class TempHomeTest : public ::testing::Test
{
protected:
    TempHome tempHome;
};

/// Writes `contents` into `path`, creating missing parent folders.
void writeFile(const std::filesystem::path& path, const std::string& contents);

/// Reads a whole file; empty when it cannot be read.
std::string readFile(const std::filesystem::path& path);

/// Every entry of `folder` by name with its content (a folder's content is "<folder>").
std::map<std::string, std::string> contentsOf(const std::filesystem::path& folder);

} // namespace brimvale::test
