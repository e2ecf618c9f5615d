#include "deletion/ui/FailureListText.h"

#include "base/CountText.h"

namespace brimvale {

QString failureListText(const QStringList& entries, const QString& separator, bool inHistory)
{
    if (entries.size() <= namedFailureCount)
        return entries.join(separator);
    // Thousands of names in one alert would make it taller than any screen; the rest is counted, and the
    // history, which keeps every item of the run, is where they can be read.
    QString text = entries.first(namedFailureCount).join(separator) + separator + QStringLiteral("… and ") +
                   groupedCount(entries.size() - namedFailureCount) + QStringLiteral(" more");
    if (inHistory)
        text += QStringLiteral("; Cleanup History lists them");
    return text;
}

bool isInHistory(const CleanupOperation& operation, const std::optional<QString>& historyError)
{
    return !operation.items.empty() && !historyError;
}

std::optional<QString> deletionMessage(const QString& failureText, const std::optional<QString>& historyError)
{
    QStringList paragraphs;
    if (!failureText.isEmpty())
        paragraphs << failureText;
    if (historyError)
        paragraphs << *historyError;
    if (paragraphs.isEmpty())
        return std::nullopt;
    return paragraphs.join(QStringLiteral("\n\n"));
}

} // namespace brimvale
