#pragma once

#include <QString>
#include <cstdint>
#include <optional>

namespace brimvale {

/// The machine's state at scan time.
struct SystemHealthSnapshot
{
    std::int64_t diskTotal = 0;     ///< capacity of the volume of "/"; 0 when unknown
    std::int64_t diskAvailable = 0; ///< available to the user on it
    std::int64_t physicalMemory = 0;
    /// Free memory in percent (0 to 100). Absent when no reading was had: a failed read is no reading,
    /// never 0 %, so it can never raise the memory finding.
    std::optional<double> memoryAvailablePercentage;
    QString thermalState = QStringLiteral("Unknown"); ///< "Nominal", "Fair", "Serious", "Critical", "Unknown"
    /// The startup disk's health as the drive reports it ("Verified", "Failing"); absent when not read.
    std::optional<QString> smartStatus;
};

} // namespace brimvale
