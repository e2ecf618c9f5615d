#include "ai/ui/AIHealthReveal.h"

#include "widgets/RevealInFileManager.h"

#include <sys/stat.h>

namespace brimvale {
namespace {

/// What `lstat` says of `path`: nothing when it names nothing.
std::optional<mode_t> linkMode(const std::filesystem::path& path)
{
    struct stat status
    {};
    if (::lstat(path.c_str(), &status) != 0)
        return std::nullopt;
    return status.st_mode;
}

} // namespace

AIHealthReveal::AIHealthReveal()
    : AIHealthReveal(Openers{
          [](const std::filesystem::path& item) { RevealInFileManager::reveal(item); },
          [](const std::filesystem::path& folder) { RevealInFileManager::openFolder(folder); },
      })
{}

AIHealthReveal::AIHealthReveal(Openers openers) : m_openers(std::move(openers)) {}

std::optional<AIHealthReveal::Step> AIHealthReveal::stepFor(const std::filesystem::path& item)
{
    if (item.empty() || !item.is_absolute())
        return std::nullopt;
    // Anything there, a link included, is only ever selected, never opened.
    if (linkMode(item))
        return Step{Step::Kind::selectItem, item};
    const std::filesystem::path parent = item.parent_path();
    const auto parentMode = linkMode(parent);
    if (parent.empty() || !parentMode || !S_ISDIR(*parentMode))
        return std::nullopt;
    return Step{Step::Kind::openFolder, parent};
}

void AIHealthReveal::reveal(const std::filesystem::path& item) const
{
    const auto step = stepFor(item);
    if (!step)
        return;
    if (step->kind == Step::Kind::selectItem)
        m_openers.selectItem(step->target);
    else
        m_openers.openFolder(step->target);
}

} // namespace brimvale
