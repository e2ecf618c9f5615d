#pragma once

#include "ai/model/AISessionRecord.h"

#include <QColor>
#include <QLocale>
#include <QString>
#include <QStringList>
#include <filesystem>
#include <vector>

namespace brimvale {

/// What one session row of an expanded project card shows, made from its record: the symbol and colour,
/// the title line (title, tool, badges), the detail line, the size and the last change. Every text is plain
/// text from another tool's files. A value; main thread.
struct AISessionRow
{
    struct Badge
    {
        QString text;
        QColor color;
    };

    /// By role: a main session the tool's symbol, a sub-agent "person.2.fill", a sidechain
    /// "arrow.triangle.branch", a workflow "point.3.connected.trianglepath.dotted".
    QString symbol;
    /// Red from 1 GiB, orange from 256 MiB, blue below.
    QColor sizeColor;
    /// `AISessionRecord::displayTitle`.
    QString title;
    QString toolName;
    /// "Archived" (indigo) when archived, then the role's badge (purple) for any role but the main one.
    std::vector<Badge> badges;
    /// "ID " and 8 characters; "parent " and 8 characters; the message count and " messages"; the source
    /// label: each only when the record has it.
    QStringList details;
    QString sizeText;
    /// The last change in the abbreviated date and short time style; empty without one.
    QString dateText;
    std::filesystem::path fileURL;

    static AISessionRow make(const AISessionRecord& session, const QLocale& locale = QLocale());
};

/// The colour of a session's size: red from 1 GiB, orange from 256 MiB, blue below.
QColor sessionSizeColor(std::int64_t size);

} // namespace brimvale
