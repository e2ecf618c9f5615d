#pragma once

#include "cleanup/CleanupItem.h"

#include <QString>
#include <QUuid>
#include <vector>

namespace brimvale {

/// One category of a clean-up scan's result: its texts, its level and the items it found, never empty.
/// Categories are told apart by `id` only. A plain value; any thread.
struct CleanupCategory
{
    QUuid id;            ///< made fresh each time a scanner builds the category
    QString name;        ///< the title
    QString description; ///< one line that says what the category holds
    QString iconName;    ///< a named system symbol
    SafetyLevel safetyLevel = SafetyLevel::safe;
    std::vector<CleanupItem> items; ///< in the category's own order
};

} // namespace brimvale
