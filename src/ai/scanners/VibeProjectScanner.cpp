/*
 * Holds the scanner's fixed tables: the marker paths that reveal each AI tool, and the folder
 * names that classify generated folders as dependencies, build output or cache. It also builds the
 * union of those names with ".git", which discovery skips. Each name set is a function-local
 * static, built once on first use, so C++ makes its initialisation safe from any thread. Names are
 * lower case because callers compare them with ASCII-lower-cased folder names.
 */
#include "ai/scanners/VibeProjectScanner.h"

namespace brimvale {

VibeProjectScanner::VibeProjectScanner(UserDefaults& defaults) : VibeProjectScanner(defaults, Limits()) {}

// The marker paths are relative to a project folder, and the table order is kept as written. Some
// entries reach into a subfolder, such as ".kiro/steering".
VibeProjectScanner::VibeProjectScanner(UserDefaults& defaults, Limits limits)
    : m_defaults(defaults),
      m_limits(limits), m_markerDefinitions{
                            {AIToolKind::cursor, {".cursor", ".cursorrules"}},
                            {AIToolKind::windsurf, {".windsurf", ".windsurfrules"}},
                            {AIToolKind::zed, {".zed"}},
                            {AIToolKind::claudeCode, {".claude", "CLAUDE.md", "CLAUDE.local.md"}},
                            {AIToolKind::codex, {".codex", "AGENTS.md", "AGENTS.override.md"}},
                            {AIToolKind::cline, {".cline", ".clinerules"}},
                            {AIToolKind::rooCode, {".roo", ".roomodes"}},
                            {AIToolKind::continueDev, {".continue/rules", ".continue"}},
                            {AIToolKind::githubCopilot,
                             {".github/copilot-instructions.md", ".github/instructions"}},
                            {AIToolKind::aider, {".aider.conf.yml", ".aider.chat.history.md"}},
                            {AIToolKind::openCode, {".opencode", "opencode.json"}},
                            {AIToolKind::kiro, {".kiro/steering", ".kiro/specs"}},
                        }
{}

const std::set<std::string>& VibeProjectScanner::dependencyDirectoryNames()
{
    // Lower-case entries such as "pods" match a "Pods" folder, because lookups lower-case the name
    // first.
    static const std::set<std::string> names = {"node_modules", ".venv", "venv", "pods", "vendor"};
    return names;
}

const std::set<std::string>& VibeProjectScanner::buildDirectoryNames()
{
    static const std::set<std::string> names = {".next",  "dist",        "build", ".build",
                                                "target", "deriveddata", "out",   "coverage"};
    return names;
}

const std::set<std::string>& VibeProjectScanner::cacheDirectoryNames()
{
    static const std::set<std::string> names = {".turbo", ".cache",  ".parcel-cache",
                                                ".vite",  ".gradle", ".dart_tool"};
    return names;
}

const std::set<std::string>& VibeProjectScanner::discoverySkipNames()
{
    // The union is built once from the other three accessors, whose own statics are initialised by
    // these calls. A name that appears in several sets is stored only once.
    static const std::set<std::string> names = [] {
        std::set<std::string> all = {".git"};
        for (const auto* set : {&dependencyDirectoryNames(), &buildDirectoryNames(), &cacheDirectoryNames()})
            all.insert(set->begin(), set->end());
        return all;
    }();
    return names;
}

} // namespace brimvale
