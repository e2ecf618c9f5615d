#pragma once

#include "ai/model/VibeProject.h"
#include "ai/ui/AIMetricCardContent.h"

#include <array>
#include <vector>

namespace brimvale {

/// The four summary tiles of the projects layer, computed from every project (never the filtered list):
/// "Projects Found" (with the confirmed and candidate counts), "Project Footprint", "Generated Data"
/// (green, orange from 2 GiB) and "Needs Review" (projects whose highest insight is a warning or worse;
/// green at 0, orange otherwise). Counts are plain digits. Pure; main thread.
std::array<AIMetricCardContent, 4> projectSummaryCards(const std::vector<VibeProject>& projects);

} // namespace brimvale
