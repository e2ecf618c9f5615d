#pragma once

#include <QDateTime>
#include <QJsonObject>
#include <QString>
#include <QUuid>
#include <cstdint>
#include <optional>

namespace brimvale {

/// One recorded size change of a watched folder: a plain value, equal to another when every field is.
/// Any thread.
///
/// Stored form (one object of the "LiveDiskGrowthEventsV1" array; the keys must not change): "id",
/// "folderID" (upper-case UUIDs), "folderName", "changedPath" (left out when empty), "recordedAt" (seconds
/// since 2001-01-01 UTC), "previousSize", "currentSize" (integers), "measuredBy" (one of the texts of
/// `MeasuredBy`, left out when unknown).
struct LiveDiskGrowthEvent
{
    /// What measured the change. Stored as "liveChange", "periodicCheck" and "manualRefresh": the texts
    /// must not change. Events stored before it was kept have none.
    enum class MeasuredBy
    {
        liveChange,    ///< changes the event source reported below the folder
        periodicCheck, ///< the polling
        manualRefresh, ///< a refresh the user asked for
    };

    QUuid id;
    QUuid folderID;
    QString folderName;
    /// The first changed path of the file-system events that started the measurement; empty for periodic,
    /// manual and first measurements. Shown only, never used as a path.
    std::optional<QString> changedPath;
    QDateTime recordedAt;
    std::int64_t previousSize = 0;
    std::int64_t currentSize = 0;
    std::optional<MeasuredBy> measuredBy = std::nullopt;

    /// `currentSize - previousSize`: positive for growth, negative for shrinkage. Kept within the 64-bit
    /// range when stored values are extreme.
    std::int64_t change() const;

    QJsonObject toJson() const;
    /// Nothing when a required field is missing or any field has the wrong type; unknown keys are ignored,
    /// and so is a "measuredBy" text this version does not know (the event then has none).
    static std::optional<LiveDiskGrowthEvent> fromJson(const QJsonValue& value);

    friend bool operator==(const LiveDiskGrowthEvent&, const LiveDiskGrowthEvent&) = default;
};

} // namespace brimvale
