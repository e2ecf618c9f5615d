#pragma once

#include "ai/model/AIArtifact.h"
#include "ai/model/AICleanupCandidate.h"
#include "ai/model/AIFullCleanupCandidate.h"
#include "ai/model/AIHealthFinding.h"
#include "ai/model/AIProcessSample.h"
#include "ai/model/AISessionAnalysis.h"
#include "ai/model/SystemHealthSnapshot.h"
#include "ai/model/VibeProject.h"

#include <QDateTime>
#include <cstdint>
#include <set>
#include <vector>

namespace brimvale {

/// The result of one health scan; every list in the order the monitor gives it.
struct AIHealthReport
{
    QDateTime scannedAt;
    double scanDuration = 0; ///< seconds
    std::vector<AIArtifact> artifacts;
    std::vector<AIProcessSample> processes;
    std::vector<AICleanupCandidate> cleanupCandidates; ///< blocked ones included
    std::vector<AIFullCleanupCandidate> fullCleanupCandidates;
    /// The same for the editors that were not installed but ran at the scan: never offered, only counted
    /// among what the Full Clean review holds back.
    std::vector<AIFullCleanupCandidate> heldBackFullCleanupCandidates;
    AISessionAnalysis sessionAnalysis;
    std::vector<VibeProject> vibeProjects;
    std::vector<AIHealthFinding> findings;
    SystemHealthSnapshot system;

    /// The bytes of all artifacts, a location inside another measured one counted once: artifacts are
    /// taken fewest path components first (report order among equals), and one whose standardised path
    /// equals or lies under ("/" following) an already counted path is skipped. "/u/ab" is not under "/u/a".
    std::int64_t totalArtifactSize() const;
    /// Every tool of an artifact, a process, a session or a project's tool set.
    std::set<AIToolKind> detectedTools() const;
    /// The cleanup candidates no running tool blocks, in report order.
    std::vector<AICleanupCandidate> safeCleanupCandidates() const;
    /// What Safe Clean of those candidates frees: their files counted as one set, a file with several names
    /// only when all of them lie among the candidates (`DiskUsageCount`).
    std::int64_t safeCleanupSize() const;
    /// What Full Clean of every location of every candidate frees, counted the same way.
    std::int64_t fullCleanupSize() const;
    std::int64_t criticalCount() const;
    std::int64_t warningCount() const;
    /// The greatest severity among the findings; info without any.
    AIHealthSeverity highestSeverity() const;
};

} // namespace brimvale
