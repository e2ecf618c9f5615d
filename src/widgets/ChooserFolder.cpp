#include "widgets/ChooserFolder.h"

#include "base/HomeDirectory.h"
#include "platform/UserDefaults.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileDialog>
#include <QFileIconProvider>
#include <QFileInfo>
#include <atomic>
#include <future>
#include <optional>
#include <system_error>
#include <thread>

namespace brimvale::chooserfolder {
namespace {

std::filesystem::path fromBytes(const QByteArray& bytes)
{
    return std::filesystem::path(bytes.toStdString());
}

QString toText(const std::filesystem::path& path)
{
    return QFile::decodeName(QByteArray::fromStdString(path.native()));
}

/// Whether the folder at `path` holds more than `limit` entries. Only names are read, and no more of them
/// than the limit: a folder of a million entries answers as fast as one of a few thousand. A folder that
/// cannot be listed holds nothing the dialog could show.
bool holdsMoreThan(const std::filesystem::path& path, int limit)
{
    std::error_code error;
    std::filesystem::directory_iterator entries(path, error);
    int count = 0;
    for (const std::filesystem::directory_iterator end; !error && entries != end; entries.increment(error)) {
        if (++count > limit)
            return true;
    }
    return false;
}

/// Icons and types from an entry's kind and name, never from its contents. The platform's provider asks
/// the MIME database, which opens and reads each file whose name does not settle its type: in a folder of
/// hundreds of thousands of files that held the main thread for many seconds.
class NameOnlyIconProvider final : public QFileIconProvider
{
public:
    using QFileIconProvider::icon;

    QIcon icon(const QFileInfo& info) const override
    {
        return QFileIconProvider::icon(info.isDir() ? Folder : File);
    }

    QString type(const QFileInfo& info) const override
    {
        if (info.isDir())
            return QCoreApplication::translate("brimvale::chooserfolder", "Folder");
        const QString suffix = info.suffix();
        return suffix.isEmpty()
                   ? QCoreApplication::translate("brimvale::chooserfolder", "File")
                   : QCoreApplication::translate("brimvale::chooserfolder", "%1 File").arg(suffix.toUpper());
    }
};

NameOnlyIconProvider& nameOnlyIconProvider()
{
    // Dialogs keep a pointer to their provider and never own it: one lives as long as the program.
    static NameOnlyIconProvider provider;
    return provider;
}

} // namespace

QString preferenceKey(const QString& purpose)
{
    return QStringLiteral("ChooserFolder.") + purpose;
}

namespace {

std::atomic<std::chrono::milliseconds::rep> startCheckDelay{0};

/// The folder kept for `purpose`, as stored: nothing here looks at the file system.
std::optional<std::filesystem::path> storedFolder(const QString& purpose)
{
    if (const auto stored = UserDefaults::standard().dataValue(preferenceKey(purpose))) {
        const auto folder = fromBytes(*stored);
        if (folder.is_absolute())
            return folder;
    }
    return std::nullopt;
}

/// `startFor`'s answer for the folder `stored` (none: nothing chosen yet), looking at the file system.
Start startAt(std::optional<std::filesystem::path> stored, const std::filesystem::path& home, bool forFolders)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(startCheckDelay.load()));
    std::error_code error;
    if (stored && !std::filesystem::is_directory(*stored, error))
        stored.reset(); // a folder that is gone is no place to open at
    Start start{stored.value_or(home).lexically_normal(), {}};
    if (!start.folder.empty() && start.folder.native().back() == '/' && start.folder != "/")
        start.folder = start.folder.parent_path(); // "/a/b/" names "/a/b"
    const auto goUp = [&start] {
        start.selected = start.folder;
        start.folder = start.folder.parent_path();
    };
    // Nothing chosen yet: inside the home folder, among the folders a user scans or picks first.
    if (forFolders && stored && start.folder.has_relative_path())
        goUp();
    while (!forFolders && start.folder.has_relative_path() && holdsMoreThan(start.folder, largestStartFolder))
        goUp();
    return start;
}

} // namespace

void remember(const QString& purpose, const std::filesystem::path& folder)
{
    if (folder.empty() || !folder.is_absolute())
        return;
    UserDefaults::standard().setData(preferenceKey(purpose), QByteArray::fromStdString(folder.native()));
}

Start startFor(const QString& purpose, bool forFolders)
{
    const auto home = realHomeDirectory();
    const auto stored = storedFolder(purpose);
    // The answer comes through a shared state that the thread keeps as long as it runs: a thread held by a
    // folder that does not answer ends whenever the system lets it, long after this call gave up.
    auto answer = std::make_shared<std::promise<Start>>();
    auto future = answer->get_future();
    try {
        std::thread([answer, stored, home, forFolders] {
            try {
                answer->set_value(startAt(stored, home, forFolders));
            } catch (...) {
                answer->set_exception(std::current_exception());
            }
        }).detach();
    } catch (const std::system_error&) {
        return {home, {}};
    }
    if (future.wait_for(startCheckLimit) != std::future_status::ready)
        return {home, {}};
    try {
        return future.get();
    } catch (const std::exception&) {
        return {home, {}};
    }
}

void setStartCheckDelayForTesting(std::chrono::milliseconds delay)
{
    startCheckDelay = delay.count();
}

void open(QFileDialog& dialog, const QString& purpose)
{
    dialog.setIconProvider(&nameOnlyIconProvider());
    const Start start = startFor(purpose, false);
    dialog.setDirectory(toText(start.folder));
    if (!start.selected.empty())
        dialog.selectFile(toText(start.selected));
}

bool typesByName(const QFileDialog& dialog)
{
    return dialog.iconProvider() == &nameOnlyIconProvider();
}

} // namespace brimvale::chooserfolder
