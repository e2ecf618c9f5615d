#pragma once

#include <QStringView>
#include <optional>

namespace brimvale {

/// The type a stored raw value of `Enum` has; specialised next to each enumeration of the AI feature
/// (`QStringView` for the text raw values, `int` for the severity).
template <typename Enum> struct RawValue;

/// The case whose raw value is `raw`: an exact, case-sensitive match; any other value gives nothing.
/// Specialised next to each enumeration, so the raw type is never deduced from the argument.
template <typename Enum> std::optional<Enum> fromRaw(typename RawValue<Enum>::Type raw);

/// The first of `cases` whose `toRaw` text equals `raw` exactly; what the text `fromRaw`s are made of.
template <typename Cases>
auto caseWithRaw(const Cases& cases, QStringView raw) -> std::optional<typename Cases::value_type>
{
    for (const auto value : cases) {
        if (toRaw(value) == raw)
            return value;
    }
    return std::nullopt;
}

} // namespace brimvale
