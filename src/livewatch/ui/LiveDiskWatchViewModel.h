#pragma once

#include "platform/UserDefaults.h"

#include <QObject>
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>

namespace brimvale {

/// The Live Disk Watch screen's model as far as the main window makes it: the store it keeps its folders
/// in, whether monitoring is on, the folder measurer and the polling interval. Minimal on purpose: the live
/// watch's own model replaces this file, keeps these members and starts watching when created. The menu's
/// Cancel Scan never touches it. Main thread only.
class LiveDiskWatchViewModel : public QObject
{
    Q_OBJECT

public:
    /// Measures one folder; empty means the model's own measurer.
    using Measure = std::function<std::optional<std::int64_t>(const std::filesystem::path&)>;

    /// The interval is raised to at least 0.25 s.
    explicit LiveDiskWatchViewModel(UserDefaults& defaults, bool monitoringEnabled = true,
                                    Measure measure = {},
                                    std::chrono::nanoseconds pollingInterval = std::chrono::seconds(60),
                                    QObject* parent = nullptr)
        : QObject(parent), defaults(defaults), monitoringEnabled(monitoringEnabled),
          measure(std::move(measure)),
          pollingIntervalNanoseconds(
              std::max<std::int64_t>(pollingInterval.count(), std::chrono::nanoseconds(250'000'000).count()))
    {}

    UserDefaults& defaults;
    const bool monitoringEnabled;
    const Measure measure;
    const std::int64_t pollingIntervalNanoseconds;
};

} // namespace brimvale
