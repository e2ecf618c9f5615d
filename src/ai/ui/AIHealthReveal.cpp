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
          [](const std::filesystem::path& item) { RevealInFileManager::reportMissing(item); },
      })
{}

AIHealthReveal::AIHealthReveal(Openers openers) : m_openers(std::move(openers)) {}

std::optional<AIHealthReveal::Step> AIHealthReveal::stepFor(const std::filesystem::path& item)
{
    if (item.empty() || !item.is_absolute())
        return std::nullopt;
    // Anything there, a link included, is only ever selected, never opened. A missing item's parent is not
    // opened instead: a window of some other folder would look like an answer, and the user would not
    // learn that the item is gone.
    if (linkMode(item))
        return Step{Step::Kind::selectItem, item};
    return Step{Step::Kind::missing, item};
}

void AIHealthReveal::reveal(const std::filesystem::path& item) const
{
    const auto step = stepFor(item);
    if (!step)
        return;
    if (step->kind == Step::Kind::selectItem)
        m_openers.selectItem(step->target);
    else
        m_openers.reportMissing(step->target);
}

} // namespace brimvale
