#pragma once

#include "services/AIToolKind.h"

#include <QString>
#include <cstdint>

namespace brimvale {

/// One running process of an AI tool.
struct AIProcessSample
{
    std::int32_t pid = 0;
    AIToolKind tool = AIToolKind::claudeCode;
    QString displayName;
    double cpuPercentage = 0;        ///< percent of one core; may exceed 100
    std::int64_t residentMemory = 0; ///< bytes
    QString elapsedTime;             ///< "[[dd-]hh:]mm:ss"

    std::int32_t id() const { return pid; }
};

} // namespace brimvale
