#pragma once

#include "ai/scanners/AISessionScanner.h"
#include "support/TempHome.h"

#include <QString>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace brimvale::test {

/// The first line of a Codex transcript: a "session_meta" object whose payload holds `payload` (the
/// inside of a JSON object, without braces).
std::string codexMeta(const std::string& payload, const std::string& outer = {});

/// Writes a Codex transcript below "~/.codex/<folder>" whose first line is `firstLine`, followed by a few
/// lines of conversation.
std::filesystem::path writeCodexTranscript(const std::filesystem::path& home, const std::string& relativePath,
                                           const std::string& firstLine,
                                           const std::string& folder = "sessions");

/// Writes a Claude Code transcript "~/.claude/projects/<relativePath>" of the given lines.
std::filesystem::path writeClaudeTranscript(const std::filesystem::path& home,
                                            const std::string& relativePath, const std::string& lines);

/// A Claude Code head line with a working folder and identifier.
std::string claudeLine(const std::string& cwd, const std::string& sessionId, const std::string& extra = {});

/// Sets a file's modification time to `secondsSinceEpoch`.
void setModified(const std::filesystem::path& file, std::int64_t secondsSinceEpoch);

/// The path as the JSON text of a string (quoted, with quotes and backslashes escaped).
std::string jsonText(const std::string& text);

} // namespace brimvale::test

/// The fixture of every session scanner test: a temporary home and a few ways to fill its stores.
class AISessionScanner : public brimvale::test::TempHomeTest
{
protected:
    std::filesystem::path home() const { return tempHome.home(); }
    std::filesystem::path scratch() const { return tempHome.scratch(); }

    /// The Codex records of the home folder.
    std::vector<brimvale::AISessionRecord> scanCodex()
    {
        return brimvale::AISessionScanner().scanCodexSessions(home());
    }

    /// The one Codex record of a store holding only a transcript whose first line is `firstLine`.
    std::optional<brimvale::AISessionRecord> codexRecordOf(const std::string& firstLine);
};
