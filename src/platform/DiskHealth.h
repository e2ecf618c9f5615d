#pragma once

#include <QString>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace brimvale {

/// The self-test verdict of the drive that holds "/", as udisks2 reports it over the system bus: "Failing"
/// when the drive says its SMART data predicts a failure, "Verified" when it supports SMART and does not.
/// Nothing in every other case (no system bus or udisks2, a drive without SMART, a root on a network or
/// virtual file system). Waits at most a few seconds for the bus; any thread.
std::optional<QString> rootDriveHealth();

/// The whole disk ("sda", "nvme0n1") that the block device `major`:`minor` lies on, read from
/// `sysRoot`/dev/block: a partition's disk, and for a device-mapper or RAID device the disk of its first
/// underlying device. Nothing when the device is not a block device there.
std::optional<std::string> diskOfBlockDevice(unsigned major, unsigned minor,
                                             const std::filesystem::path& sysRoot = "/sys");

} // namespace brimvale
