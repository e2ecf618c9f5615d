#include "ai/model/AISessionRecord.h"

#include "ai/model/PathText.h"

#include <QTextBoundaryFinder>

namespace brimvale {

// Grapheme boundaries: an accented letter or an emoji made of several code points is never cut in half.
QString firstCharacters(const QString& text, int count)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype end = 0;
    for (int taken = 0; taken < count; ++taken) {
        const qsizetype next = finder.toNextBoundary();
        if (next < 0)
            break;
        end = next;
    }
    return text.left(end);
}

QString AISessionRecord::id() const
{
    return QStringLiteral("ai-session:") + toRaw(tool) + QLatin1Char(':') + pathText(fileURL);
}

QString AISessionRecord::displayTitle() const
{
    if (title && !title->trimmed().isEmpty())
        return *title;
    return label(role) + QLatin1Char(' ') + firstCharacters(sessionID, 8);
}

} // namespace brimvale
