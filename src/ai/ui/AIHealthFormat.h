#pragma once

#include <QLocale>
#include <QString>
#include <cstdint>
#include <filesystem>
#include <optional>

/// Small text formats shared by the AI Tool Health screens. Pure functions of their arguments; the main
/// thread calls them.
namespace brimvale::aihealthformat {

/// The text of `path` with `home` at its start written "~" ("/home/a/dev" → "~/dev", the home itself
/// "~"); any other path, and every path when `home` is "/" or empty, as it is.
QString tildePath(const std::filesystem::path& path, const std::filesystem::path& home);

/// `value` as "%.1f%%" ("12.3%"), always with a decimal point.
QString percentText(double value);
/// `value` as "%.1f%% CPU" ("123.5% CPU" for 123.45).
QString cpuText(double value);
/// `fraction` × 100 cut toward zero, followed by "%" ("0%" for 0.004, "57%" for 0.57, "99%" for 0.999).
QString wholePercentText(double fraction);
/// `value` with `locale`'s digit grouping ("12,345").
QString groupedCount(std::int64_t value, const QLocale& locale);

/// A size on disk and what removing it frees where the two differ ("65.4 MB · frees 12 KB"); the size
/// alone where they are equal.
QString sizeAndFreedText(std::int64_t bytes, std::int64_t freedBytes);

/// The change of a measured size since the previous scan: "+" or "−" (U+2212) before the byte count of
/// the difference, then " since last scan"; nothing without a previous size or when it did not change.
struct SizeChange
{
    QString text;
    bool grew = false;
};
std::optional<SizeChange> sizeChangeText(std::int64_t size, std::optional<std::int64_t> previousSize);

} // namespace brimvale::aihealthformat
