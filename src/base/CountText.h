#pragma once

#include <QString>
#include <cstdint>

namespace brimvale {

/// A count as every screen shows it: digits grouped by the user's locale ("1,566,268" in English).
QString groupedCount(std::int64_t count);

/// A count with its noun: "0 items", "1 item", "2 items", "1,000 items". `singular` is used for exactly one
/// (and minus one), `plural` for every other count; both are plain text ("item", "items"). The digits are
/// grouped as in `groupedCount`. Thread-safe.
QString countText(std::int64_t count, const QString& singular, const QString& plural);

/// The noun alone, for a sentence that writes the number elsewhere ("Permanently delete 1 item?").
const QString& countNoun(std::int64_t count, const QString& singular, const QString& plural);

} // namespace brimvale
