#pragma once

#include <QString>

namespace brimvale {

/// Compares two texts as the user's locale orders them (English in the C locale), ignoring case: negative when `a` goes first, 0 when
/// the locale finds them equal, positive otherwise. The sorts of the AI feature (project names, insight and
/// finding titles, root paths) use it. Any thread: each thread keeps its own collator.
int localizedCaseInsensitiveCompare(const QString& a, const QString& b);

} // namespace brimvale
