#pragma once

#include "ai/model/AISessionRole.h"
#include "services/AIToolKind.h"

#include <QDateTime>
#include <QString>
#include <cstdint>
#include <filesystem>
#include <optional>

namespace brimvale {

/// One session transcript file of Codex or Claude Code. The texts come from the tools' own files: they are
/// data to show as plain text, never markup, never logged.
struct AISessionRecord
{
    AIToolKind tool = AIToolKind::codex;
    QString sessionID;
    std::filesystem::path fileURL;                   ///< the transcript, standardised
    std::optional<std::filesystem::path> projectURL; ///< the project folder; absent when none was found
    std::int64_t size = 0;                           ///< allocated bytes
    std::optional<QDateTime> createdAt;
    std::optional<QDateTime> modifiedAt;
    std::optional<QString> title;
    std::optional<QString> sourceLabel; ///< short text naming where the session came from
    AISessionRole role = AISessionRole::primary;
    std::optional<QString> parentSessionID;
    std::optional<std::int64_t> messageCount;
    bool isArchived = false; ///< the transcript lies in the tool's archive

    /// "ai-session:" + tool raw value + ":" + path of the file.
    QString id() const;

    /// The title as stored when it holds anything besides white space and line breaks; otherwise the
    /// role's label, a space and the first 8 characters (user-perceived characters) of the identifier,
    /// all of it when shorter: "Sub-agent 0a1b2c3d".
    QString displayTitle() const;
};

/// The first `count` user-perceived characters of `text`, all of it when shorter: how session identifiers
/// are shortened on screen.
QString firstCharacters(const QString& text, int count);

} // namespace brimvale
