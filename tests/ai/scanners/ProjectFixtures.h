#pragma once

#include "ai/scanners/VibeProjectScanner.h"
#include "platform/UserDefaults.h"
#include "support/TempHome.h"

#include <QString>
#include <QStringList>
#include <filesystem>
#include <string>

namespace brimvale::test {

/// Runs git with `arguments` in `repository` (author and committer set, no system or user settings) and
/// returns its standard output; the test fails when git does.
QString git(const std::filesystem::path& repository, const QStringList& arguments);

/// A repository at `folder` with one commit of the files named, each holding its own name.
void makeRepository(const std::filesystem::path& folder, const std::vector<std::string>& files);

/// A file of `bytes` bytes (written, so its blocks are allocated).
void writeSized(const std::filesystem::path& file, std::size_t bytes);

/// What "du -sB1" prints for `path`: its size on disk in bytes.
std::int64_t diskUsage(const std::filesystem::path& path);

} // namespace brimvale::test

/// The fixture of every project scanner test: a temporary home and a scanner storing its roots there.
class VibeProjectScanner : public brimvale::test::TempHomeTest
{
protected:
    std::filesystem::path home() const { return tempHome.home(); }
    std::filesystem::path scratch() const { return tempHome.scratch(); }
    brimvale::UserDefaults& defaults() { return brimvale::UserDefaults::standard(); }

    /// The project the scanner makes of `folder`, which must be a candidate.
    brimvale::VibeProject analyze(const std::filesystem::path& folder);

    brimvale::VibeProjectScanner scanner{defaults()};
};
