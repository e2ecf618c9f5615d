#pragma once

#include "ai/model/VibeProject.h"

#include <filesystem>
#include <functional>

namespace brimvale {

/// What the AI Tool Health screen offers its layers: opening the project folder chooser, opening the
/// archive destination chooser for a project, and the directory-only reveal in the file manager. Called on
/// the main thread.
struct AIHealthScreenActions
{
    std::function<void()> addProjectFolders;
    std::function<void(const VibeProject& project)> archiveProject;
    std::function<void(const std::filesystem::path& item)> reveal;
};

} // namespace brimvale
