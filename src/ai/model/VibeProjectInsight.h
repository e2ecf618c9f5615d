#pragma once

#include "ai/model/AIHealthSeverity.h"

#include <QString>

namespace brimvale {

/// One remark about a project.
struct VibeProjectInsight
{
    AIHealthSeverity severity = AIHealthSeverity::info;
    QString title;
    QString detail;

    /// The severity's raw value in decimal + ":" + title + ":" + detail.
    QString id() const
    {
        return QString::number(toRaw(severity)) + QLatin1Char(':') + title + QLatin1Char(':') + detail;
    }

    friend bool operator==(const VibeProjectInsight&, const VibeProjectInsight&) = default;
};

} // namespace brimvale
