#pragma once

#include "services/AIArtifactKind.h"
#include "services/AIToolKind.h"
#include "services/AIToolPlaces.h"

#include <QString>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brimvale {

// What the health monitor does with the places of the twelve AI coding tools under the user's home folder
// (the inventory, `aiToolLocations`, lies a floor below, where the clean-up and the deletion service see
// it too): what Safe Clean may empty and what Full Clean may move. Every path is relative to the real home
// folder, fixed (never taken from the environment), without "." or ".." components. Plain constants; any
// thread.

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

/// An editor extension belongs to `tool` when its name, after the publisher's dot, is one of `names`.
struct ExtensionMatcher
{
    AIToolKind tool;
    std::vector<std::string> names; ///< lower case, without a publisher ("claude-dev", not "x.claude-dev")
};

/// Where an extension's folder lies, and so how it is named.
enum class ExtensionFolder
{
    installed, ///< in an editor's extensions folder: "<publisher>.<name>-<version>"
    storage,   ///< in an editor's globalStorage: "<publisher>.<name>"
};

/// The Safe Clean allowlist, in the order candidates are listed.
const std::vector<SafeLocationDefinition>& aiSafeCleanLocations();
/// The Full Clean data roots of the editors, in table order.
const std::vector<FullLocationDefinition>& aiFullCleanLocations();
/// The editors' extension folders.
const std::vector<std::string>& aiExtensionRoots();
/// The editors' folders of the extensions' own data (globalStorage).
const std::vector<std::string>& aiExtensionStorageRoots();
/// The extension tools' names, tried in order.
const std::vector<ExtensionMatcher>& aiExtensionMatchers();
/// The tool whose extension a folder named `folderName` holds, whatever its publisher and its letter case
/// ("saoudrizwan.claude-dev-3.1.0", "GitHub.Copilot-Chat-0.9.0" in an extensions folder; "x.claude-dev" in
/// a globalStorage); nothing for another extension or a name of another form.
std::optional<AIToolKind> extensionTool(std::string_view folderName, ExtensionFolder folder);

} // namespace brimvale
