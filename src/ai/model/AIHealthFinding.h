#pragma once

#include "ai/model/AIHealthFindingCategory.h"
#include "ai/model/AIHealthSeverity.h"

#include <QString>
#include <QUuid>
#include <filesystem>
#include <optional>

namespace brimvale {

/// One remark of the health report.
struct AIHealthFinding
{
    QUuid id = QUuid::createUuid(); ///< new for every finding
    AIHealthSeverity severity = AIHealthSeverity::info;
    AIHealthFindingCategory category = AIHealthFindingCategory::storage;
    QString title;
    QString evidence; ///< the measured facts behind it
    QString recommendation;
    std::optional<std::filesystem::path> relatedURL; ///< the file or folder the finding is about
};

} // namespace brimvale
