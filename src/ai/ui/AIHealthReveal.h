#pragma once

#include <filesystem>
#include <functional>
#include <optional>

namespace brimvale {

/// The reveal behind the AI Tool Health screens' magnifier buttons. The paths come from other tools'
/// files, so nothing they name is ever handed to a generic opener: an item that exists (`lstat`) is shown
/// selected in the file manager (which never runs it); a missing one is reported as gone, with its path
/// and "Copy Path", rather than left without a word. Main thread only.
class AIHealthReveal
{
public:
    /// What a reveal does.
    struct Step
    {
        enum class Kind
        {
            selectItem, ///< show the item selected in the file manager
            missing,    ///< say that the item no longer exists
        };
        Kind kind;
        std::filesystem::path target;
        bool operator==(const Step&) const = default;
    };
    /// The two ways out to the desktop; tests record them instead.
    struct Openers
    {
        std::function<void(const std::filesystem::path&)> selectItem;
        std::function<void(const std::filesystem::path&)> reportMissing;
    };

    /// The desktop's file manager and the shared message (RevealInFileManager).
    AIHealthReveal();
    explicit AIHealthReveal(Openers openers);

    /// The step for `item`, from the file system as it is now; nothing for a path that is not absolute.
    static std::optional<Step> stepFor(const std::filesystem::path& item);
    /// Carries the step for `item` out; does nothing when there is none. The desktop's file manager says so
    /// when it cannot show the item (RevealInFileManager).
    void reveal(const std::filesystem::path& item) const;

private:
    Openers m_openers;
};

} // namespace brimvale
