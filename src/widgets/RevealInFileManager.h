#pragma once

#include <QDBusMessage>
#include <QUrl>
#include <filesystem>
#include <functional>
#include <optional>

class QMessageBox;
class QWidget;

namespace brimvale {

/// Shows one item selected in the user's file manager, the way "Locate in Trash" and "Show in file
/// manager" do: the freedesktop `org.freedesktop.FileManager1.ShowItems` call on the session bus. When
/// there is no session bus, no such service or the call fails, the item's parent folder is opened with
/// the desktop's default handler instead, and only when that parent is a folder: a file is never handed to
/// a generic opener, which would run or open it rather than show it.
///
/// The path goes over D-Bus as a file URL built from its bytes, so a name that is not valid UTF-8 arrives
/// exactly; it is never a command-line word.
///
/// When neither way shows anything (no file manager answers, and the parent folder cannot be opened: the
/// opener cannot start, or it ends in failure because the desktop has no handler for folders), a short
/// message over the active window says so and gives the path, with "Copy Path" to put it on the clipboard:
/// the user is never left with a button that seems to do nothing. An item that no longer exists gets the
/// same message, saying that it is gone, and nothing is opened.
///
/// Main thread only. `reveal` returns at once: the D-Bus call is asynchronous and its failure leads to the
/// fallback later, on the main thread.
class RevealInFileManager
{
public:
    /// Opens a folder with the desktop's default handler; false when nothing could be started.
    using FolderOpener = std::function<bool(const QUrl&)>;

    /// Why nothing could be shown.
    enum class Failure
    {
        noFileManager, ///< "No file manager could show this item."
        missing,       ///< "This item no longer exists."
    };

    /// Asks the file manager to show `item` selected.
    static void reveal(const std::filesystem::path& item);

    /// Opens `folder` (a folder the caller checked) with the desktop's default handler (`xdg-open`); when
    /// it cannot start or ends in failure, the message says so, with the folder's path.
    static void openFolder(const std::filesystem::path& folder);
    /// Says that `item` cannot be shown because it no longer exists, with its path and "Copy Path".
    static void reportMissing(const std::filesystem::path& item);

    /// The file URL of `path`, its bytes percent-encoded.
    static QUrl fileUrl(const std::filesystem::path& path);
    /// The ShowItems method call for `item`, as `reveal` sends it.
    static QDBusMessage showItemsMessage(const std::filesystem::path& item);
    /// The folder the fallback opens: the parent of `item` when it is a folder (a link to one counts),
    /// otherwise nothing. Reads the file system.
    static std::optional<std::filesystem::path> fallbackFolder(const std::filesystem::path& item);

    /// The message shown when nothing answered, over `parent`; window-modal, deleted when closed.
    /// "Copy Path" puts the path on the clipboard.
    static QMessageBox* makeFailureMessage(const std::filesystem::path& item, QWidget* parent,
                                           Failure failure = Failure::noFileManager);
    /// The message shown by the last reveal that failed, while it is open; for tests.
    static QMessageBox* failureMessage();
    /// Replaces the desktop's opener of the fallback (tests); an empty function puts it back.
    static void setFolderOpener(FolderOpener opener);

private:
    static void openParentFolder(const std::filesystem::path& item);
    /// Opens `folder`; when that fails, the message names `item`.
    static void openFolder(const std::filesystem::path& folder, const std::filesystem::path& item);
    static void reportFailure(const std::filesystem::path& item, Failure failure = Failure::noFileManager);
};

} // namespace brimvale
