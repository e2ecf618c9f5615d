#pragma once

// Helpers the parts of the disk model share: where the index lives and the scan options of each scope.

#include "scan/DiskScanner.h"
#include "scan/StartupDisk.h"

#include <filesystem>

namespace brimvale::diskmodel {

/// The live index file, read on the main thread when an operation starts.
std::filesystem::path indexFile();

/// Options of a folder scan: links skipped, hidden files as the preference says, the in-memory budget.
DiskScanOptions folderOptions(bool skipHidden);

/// Options of a startup-disk scan: hidden files included, the disk's excluded prefixes, the budget.
DiskScanOptions startupDiskOptions(const StartupDisk& disk);

} // namespace brimvale::diskmodel
