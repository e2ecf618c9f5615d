#include "ai/ui/AIHealthFormat.h"

#include "ai/model/PathText.h"
#include "base/ByteCountFormatter.h"

#include <cmath>

namespace brimvale::aihealthformat {

QString tildePath(const std::filesystem::path& path, const std::filesystem::path& home)
{
    const QString text = pathText(path);
    QString homeText = pathText(home);
    while (homeText.size() > 1 && homeText.endsWith(QLatin1Char('/')))
        homeText.chop(1);
    if (homeText.isEmpty() || homeText == QLatin1String("/"))
        return text;
    if (text == homeText)
        return QStringLiteral("~");
    if (text.startsWith(homeText + QLatin1Char('/')))
        return QLatin1Char('~') + text.mid(homeText.size());
    return text;
}

QString percentText(double value)
{
    // asprintf formats as the C locale does: one decimal and a point, whatever the user's locale.
    return QString::asprintf("%.1f%%", value);
}

QString cpuText(double value)
{
    return QString::asprintf("%.1f%% CPU", value);
}

QString wholePercentText(double fraction)
{
    // Cut toward zero, but never below the whole number the fraction stands for: 0.57 times 100 comes out
    // a hair under 57 in binary floating point.
    return QString::number(static_cast<std::int64_t>(std::trunc(fraction * 100.0 + 1e-9))) + QLatin1Char('%');
}

QString groupedCount(std::int64_t value, const QLocale& locale)
{
    return locale.toString(static_cast<qlonglong>(value));
}

std::optional<SizeChange> sizeChangeText(std::int64_t size, std::optional<std::int64_t> previousSize)
{
    if (!previousSize)
        return std::nullopt;
    const std::int64_t difference = size - *previousSize;
    if (difference == 0)
        return std::nullopt;
    const bool grew = difference > 0;
    const QString sign = grew ? QStringLiteral("+") : QStringLiteral("\u2212");
    return SizeChange{
        sign + formatByteCount(grew ? difference : -difference) + QStringLiteral(" since last scan"), grew};
}

QString sizeAndFreedText(std::int64_t bytes, std::int64_t freedBytes)
{
    if (bytes == freedBytes)
        return formatByteCount(bytes);
    return formatByteCount(bytes) + QStringLiteral(" \u00b7 frees ") + formatByteCount(freedBytes);
}

} // namespace brimvale::aihealthformat
