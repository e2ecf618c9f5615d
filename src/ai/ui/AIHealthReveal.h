#pragma once

#include <filesystem>
#include <functional>
#include <optional>

namespace brimvale {

/// The reveal behind the AI Tool Health screens' magnifier buttons. The paths come from other tools'
/// files, so nothing they name is ever handed to a generic opener unless `lstat` says it is a directory:
/// an item that exists is shown selected in the file manager (which never runs it); a missing item's
/// parent folder is opened only when it is a directory itself (not a link, a file or a launcher). Main
/// thread only.
class AIHealthReveal
{
public:
    /// What a reveal does.
    struct Step
    {
        enum class Kind
        {
            selectItem, ///< show the item selected in the file manager
            openFolder, ///< open the folder
        };
        Kind kind;
        std::filesystem::path target;
        bool operator==(const Step&) const = default;
    };
    /// The two ways out to the desktop; tests record them instead.
    struct Openers
    {
        std::function<void(const std::filesystem::path&)> selectItem;
        std::function<void(const std::filesystem::path&)> openFolder;
    };

    /// The desktop's file manager (the shared reveal) and opener.
    AIHealthReveal();
    explicit AIHealthReveal(Openers openers);

    /// The step for `item`, from the file system as it is now; nothing when there is nothing safe to show.
    static std::optional<Step> stepFor(const std::filesystem::path& item);
    /// Carries the step for `item` out; does nothing when there is none. The desktop openers say so when
    /// no file manager or opener answers (RevealInFileManager).
    void reveal(const std::filesystem::path& item) const;

private:
    Openers m_openers;
};

} // namespace brimvale
