/*
 * Turns one session record into the display values of a session row: role symbol, size colour,
 * title, tool name, badges, detail fragments, size and date texts, and the file URL. The archived
 * badge comes before the role badge, and the role badge appears only for sessions that are not
 * primary. Details are appended in the order ID, parent, messages, source, each only when present.
 */
#include "ai/ui/AISessionRow.h"

#include "ai/ui/AIHealthFormat.h"
#include "ai/ui/AIHealthLook.h"
#include "base/AbbreviatedDateTime.h"
#include "base/ByteCountFormatter.h"
#include "widgets/TextStyle.h"

namespace brimvale {
namespace {

constexpr int shownIdentifierLength = 8;

QString roleSymbol(const AISessionRecord& session)
{
    switch (session.role) {
    case AISessionRole::primary:
        return iconName(session.tool);
    case AISessionRole::subagent:
        return QStringLiteral("person.2.fill");
    case AISessionRole::sidechain:
        return QStringLiteral("arrow.triangle.branch");
    case AISessionRole::workflow:
        return QStringLiteral("point.3.connected.trianglepath.dotted");
    }
    // Reached only if role holds a value outside the listed enumerators. It falls back to the
    // tool's icon, as a primary session does.
    return iconName(session.tool);
}

} // namespace

QColor sessionSizeColor(std::int64_t size)
{
    // 1 GiB and up is red, from 256 MiB (268,435,456 bytes) it is orange, and anything smaller,
    // including 0, is blue.
    if (size >= std::int64_t{1} << 30)
        return systemRed();
    if (size >= std::int64_t{256} << 20)
        return systemOrange();
    return systemBlue();
}

AISessionRow AISessionRow::make(const AISessionRecord& session, const QLocale& locale)
{
    AISessionRow row;
    row.symbol = roleSymbol(session);
    row.sizeColor = sessionSizeColor(session.size);
    row.title = session.displayTitle();
    row.toolName = displayName(session.tool);
    if (session.isArchived)
        row.badges.push_back({QStringLiteral("Archived"), systemIndigo()});
    if (session.role != AISessionRole::primary)
        row.badges.push_back({label(session.role), systemPurple()});

    // IDs are cut to their first 8 characters, and parent IDs below are cut the same way.
    row.details.append(QStringLiteral("ID ") + firstCharacters(session.sessionID, shownIdentifierLength));
    if (session.parentSessionID)
        row.details.append(QStringLiteral("parent ") +
                           firstCharacters(*session.parentSessionID, shownIdentifierLength));
    if (session.messageCount)
        row.details.append(aihealthformat::groupedCount(*session.messageCount, locale) +
                           QStringLiteral(" messages"));
    if (session.sourceLabel)
        row.details.append(*session.sourceLabel);

    row.sizeText = formatByteCount(session.size);
    // A missing modification time leaves dateText at its default.
    if (session.modifiedAt)
        row.dateText = abbreviatedDateTime(*session.modifiedAt, locale);
    row.fileURL = session.fileURL;
    return row;
}

} // namespace brimvale
