#pragma once

#include <QDateTime>
#include <QLocale>
#include <QString>
#include <filesystem>

/// The texts of the Live Disk Watch screen that are built from values. Pure; main thread (the locale).
namespace brimvale::livewatchformat {

/// `path` with the home folder written "~" ("/home/a/Downloads" → "~/Downloads"); other paths as they are.
QString tildeAbbreviated(const QString& path, const std::filesystem::path& home);

/// "3:07 PM": the short time of `moment` in local time, without the date.
QString shortTime(const QDateTime& moment, const QLocale& locale);

/// A count with the locale's digit grouping ("1,204").
QString count(qint64 value, const QLocale& locale);

} // namespace brimvale::livewatchformat
