#pragma once

#include <QString>
#include <cstdint>

namespace brimvale {

/// Turns byte counts into the text every size on screen uses: decimal units (1 KB = 1,000 bytes),
/// "0 bytes" for 0, "1 byte", "N bytes", then KB, MB, GB, TB, PB with adaptive precision (no decimals for
/// bytes and KB, one for MB, two for GB and above, trailing zeros dropped). Negative counts keep their
/// sign. Digit grouping and the decimal mark follow the user's locale at the time of the call.
/// Immutable and thread-safe.
class ByteCountFormatter
{
public:
    QString string(std::int64_t byteCount) const;
};

/// The one process-wide formatter, created on first use.
const ByteCountFormatter& sharedByteCountFormatter();

/// Shorthand for `sharedByteCountFormatter().string(byteCount)`.
QString formatByteCount(std::int64_t byteCount);

} // namespace brimvale
