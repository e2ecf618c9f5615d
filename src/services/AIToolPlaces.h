#pragma once

#include "services/AIArtifactKind.h"
#include "services/AIToolKind.h"

#include <filesystem>
#include <string>
#include <vector>

namespace brimvale {

// The places of the twelve AI coding tools under the user's home folder, as the AI health monitor knows
// them: what it measures, and what the clean-up and the deletion service treat as a running tool's own
// while that tool runs. Every path is relative to the real home folder, fixed (never taken from the
// environment), without "." or ".." components. Plain constants; any thread.

/// One place whose size the inventory reports.
struct LocationDefinition
{
    AIToolKind tool;
    std::string relativePath;
    AIArtifactKind kind;
};

/// The inventory, in the order it is measured. Every place of a tool that Safe Clean may empty or Full
/// Clean may move lies at or inside one of its rows here.
const std::vector<LocationDefinition>& aiToolLocations();

/// The inventory places of `tool` below `home`, lexically normal, in table order.
std::vector<std::filesystem::path> aiToolPlaces(AIToolKind tool, const std::filesystem::path& home);

} // namespace brimvale
