#pragma once

#include "ai/model/AIArtifactKind.h"
#include "ai/model/AIToolKind.h"

#include <QString>
#include <string>
#include <vector>

namespace brimvale {

// The places of the twelve AI coding tools under the user's home folder: what the health monitor measures,
// what Safe Clean may empty and what Full Clean may move. Every path is relative to the real home folder,
// fixed (never taken from the environment), without "." or ".." components. These are the only AI-tool
// paths of the system. Plain constants; any thread.

/// One place whose size the inventory reports.
struct LocationDefinition
{
    AIToolKind tool;
    std::string relativePath;
    AIArtifactKind kind;
};

/// One place Safe Clean may empty: always a cache or logs.
struct SafeLocationDefinition
{
    AIToolKind tool;
    std::string relativePath;
    AIArtifactKind kind;
    QString reason; ///< shown to the user with the candidate
};

/// One data root Full Clean may move to the Trash.
struct FullLocationDefinition
{
    AIToolKind tool;
    std::string relativePath;
};

/// An editor extension folder belongs to `tool` when its lower-cased name begins with one of the prefixes.
struct ExtensionMatcher
{
    AIToolKind tool;
    std::vector<std::string> directoryPrefixes; ///< lower case, each ending in "-"
};

/// The inventory, in the order it is measured.
const std::vector<LocationDefinition>& aiToolLocations();
/// The Safe Clean allowlist, in the order candidates are listed.
const std::vector<SafeLocationDefinition>& aiSafeCleanLocations();
/// The Full Clean data roots of the editors, in table order.
const std::vector<FullLocationDefinition>& aiFullCleanLocations();
/// The editors' extension folders.
const std::vector<std::string>& aiExtensionRoots();
/// The extension tools' folder-name prefixes, tried in order.
const std::vector<ExtensionMatcher>& aiExtensionMatchers();

} // namespace brimvale
