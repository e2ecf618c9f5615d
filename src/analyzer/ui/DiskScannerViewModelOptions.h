#pragma once

// Helpers the parts of the disk model share: where the index lives and the scan options of each scope.

#include "scan/DiskScanner.h"
#include "scan/StartupDisk.h"

#include <filesystem>
#include <vector>

namespace brimvale::diskmodel {

/// The live index file, read on the main thread when an operation starts.
std::filesystem::path indexFile();

/// Options of a folder scan: links skipped, hidden files as the preference says, the in-memory budget.
DiskScanOptions folderOptions(bool skipHidden);

/// Options of a startup-disk scan: hidden files included, the disk's excluded prefixes, the budget.
DiskScanOptions startupDiskOptions(const StartupDisk& disk);

/// `folders` without those a scan with `options` leaves out (inside one of its excluded prefixes): a
/// refresh must not bring into the index what its scan never had.
std::vector<std::filesystem::path> foldersTheScanCovers(std::vector<std::filesystem::path> folders,
                                                        const DiskScanOptions& options);

} // namespace brimvale::diskmodel
