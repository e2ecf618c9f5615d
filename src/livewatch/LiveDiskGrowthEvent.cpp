/*
 * Converts one growth event to and from its stored JSON object, and computes its size change
 * without overflow. toJson always writes the required fields and adds the optional ones only when
 * they are set. fromJson reads the fields back strictly through the livewatchcoding readers: a
 * missing or mistyped required field, or a mistyped changedPath, rejects the whole event. An
 * unknown measuredBy text only leaves measuredBy empty. textOf and measuredByOf map the enum to
 * its stored texts and back.
 */
#include "livewatch/LiveDiskGrowthEvent.h"

#include "livewatch/LiveDiskWatchCoding.h"

#include <limits>

namespace brimvale {

using namespace livewatchcoding;

namespace {

// The stored texts of MeasuredBy; they must not change.
const QString liveChangeText = QStringLiteral("liveChange");
const QString periodicCheckText = QStringLiteral("periodicCheck");
const QString manualRefreshText = QStringLiteral("manualRefresh");

// Every enumerator gets its text. The return after the switch serves manualRefresh and also any
// value outside the enum.
QString textOf(LiveDiskGrowthEvent::MeasuredBy measuredBy)
{
    switch (measuredBy) {
    case LiveDiskGrowthEvent::MeasuredBy::liveChange:
        return liveChangeText;
    case LiveDiskGrowthEvent::MeasuredBy::periodicCheck:
        return periodicCheckText;
    case LiveDiskGrowthEvent::MeasuredBy::manualRefresh:
        break;
    }
    return manualRefreshText;
}

// An exact, case-sensitive match against the three stored texts; any other text gives nothing.
std::optional<LiveDiskGrowthEvent::MeasuredBy> measuredByOf(const QString& text)
{
    if (text == liveChangeText)
        return LiveDiskGrowthEvent::MeasuredBy::liveChange;
    if (text == periodicCheckText)
        return LiveDiskGrowthEvent::MeasuredBy::periodicCheck;
    if (text == manualRefreshText)
        return LiveDiskGrowthEvent::MeasuredBy::manualRefresh;
    return std::nullopt;
}

} // namespace

std::int64_t LiveDiskGrowthEvent::change() const
{
    std::int64_t difference = 0;
    // __builtin_sub_overflow reports whether the true difference fits. If it does not, the result
    // saturates by the sign of the comparison. For example, currentSize = max and previousSize =
    // -1 gives max rather than wrapping to min.
    if (!__builtin_sub_overflow(currentSize, previousSize, &difference))
        return difference;
    return currentSize > previousSize ? std::numeric_limits<std::int64_t>::max()
                                      : std::numeric_limits<std::int64_t>::min();
}

QJsonObject LiveDiskGrowthEvent::toJson() const
{
    QJsonObject object{
        {QStringLiteral("id"), uuidText(id)},
        {QStringLiteral("folderID"), uuidText(folderID)},
        {QStringLiteral("folderName"), folderName},
        {QStringLiteral("recordedAt"), dateNumber(recordedAt)},
        {QStringLiteral("previousSize"), static_cast<qint64>(previousSize)},
        {QStringLiteral("currentSize"), static_cast<qint64>(currentSize)},
    };
    // A key is written only when its value is set, so a missing changedPath or measuredBy leaves
    // no key at all.
    if (changedPath)
        object.insert(QStringLiteral("changedPath"), *changedPath);
    if (measuredBy)
        object.insert(QStringLiteral("measuredBy"), textOf(*measuredBy));
    return object;
}

std::optional<LiveDiskGrowthEvent> LiveDiskGrowthEvent::fromJson(const QJsonValue& value)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject object = value.toObject();
    const auto id = uuid(object.value(QStringLiteral("id")));
    const auto folderID = uuid(object.value(QStringLiteral("folderID")));
    const auto folderName = text(object.value(QStringLiteral("folderName")));
    const auto recordedAt = date(object.value(QStringLiteral("recordedAt")));
    const auto previousSize = integer(object.value(QStringLiteral("previousSize")));
    const auto currentSize = integer(object.value(QStringLiteral("currentSize")));
    if (!id || !folderID || !folderName || !recordedAt || !previousSize || !currentSize)
        return std::nullopt;

    // changedPath and measuredBy start empty here and are filled in below only when present.
    LiveDiskGrowthEvent event{*id, *folderID, *folderName, {}, *recordedAt, *previousSize, *currentSize};
    const QJsonValue changedPath = object.value(QStringLiteral("changedPath"));
    // A missing or null changedPath reads as none, but a value of any other non-string type
    // rejects the whole event.
    if (!isAbsent(changedPath)) {
        event.changedPath = text(changedPath);
        if (!event.changedPath)
            return std::nullopt;
    }
    // A kind a later version added reads as unknown rather than costing the history.
    if (const auto measuredBy = text(object.value(QStringLiteral("measuredBy"))))
        event.measuredBy = measuredByOf(*measuredBy);
    return event;
}

} // namespace brimvale
