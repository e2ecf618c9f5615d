#pragma once

#include "deletion/CleanupOperation.h"

#include <QString>
#include <QStringList>
#include <optional>

namespace brimvale {

/// How many failed items a screen's failure text names before it counts the rest: enough to tell one
/// failure from another, few enough that an alert stays short whatever the run.
inline constexpr qsizetype namedFailureCount = 10;

/// The failed items of one deletion as a screen's failure text lists them, `entries` holding one text for
/// each (a name, or a line naming it with its error), in the order the run met them. Up to
/// `namedFailureCount` entries are joined with `separator` as they stand; beyond that the first
/// `namedFailureCount` are, followed by `separator` and "… and 9,989 more" (the count of the rest, digits
/// grouped), and by "; Cleanup History lists them" when `inHistory` (the run's record, which holds every
/// item, was saved). Pure; any thread.
QString failureListText(const QStringList& entries, const QString& separator, bool inHistory);

/// Whether the history holds `operation`, the record of a run that ended with `historyError`: it has items
/// and was saved.
bool isInHistory(const CleanupOperation& operation, const std::optional<QString>& historyError);

/// What a screen tells after a deletion run: its failure text (empty when nothing failed) and the error of
/// a history that could not be saved, a paragraph each, so that neither hides the other; nothing when there
/// is neither.
std::optional<QString> deletionMessage(const QString& failureText,
                                       const std::optional<QString>& historyError);

} // namespace brimvale
