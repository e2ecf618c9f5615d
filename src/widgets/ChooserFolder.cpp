#include "widgets/ChooserFolder.h"

#include "base/HomeDirectory.h"
#include "platform/UserDefaults.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileDialog>
#include <QFileIconProvider>
#include <QFileInfo>
#include <optional>
#include <system_error>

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

std::optional<std::filesystem::path> rememberedFolder(const QString& purpose)
{
    if (const auto stored = UserDefaults::standard().dataValue(preferenceKey(purpose))) {
        const auto folder = fromBytes(*stored);
        std::error_code error;
        if (folder.is_absolute() && std::filesystem::is_directory(folder, error))
            return folder;
    }
    return std::nullopt;
}

} // namespace

std::filesystem::path startFolder(const QString& purpose)
{
    return rememberedFolder(purpose).value_or(realHomeDirectory());
}

void remember(const QString& purpose, const std::filesystem::path& chosen)
{
    if (chosen.empty() || !chosen.is_absolute())
        return;
    std::error_code error;
    const auto folder = std::filesystem::is_directory(chosen, error) ? chosen : chosen.parent_path();
    UserDefaults::standard().setData(preferenceKey(purpose), QByteArray::fromStdString(folder.native()));
}

Start startFor(const QString& purpose, bool forFolders)
{
    const auto remembered = rememberedFolder(purpose);
    Start start{remembered.value_or(realHomeDirectory()).lexically_normal(), {}};
    if (!start.folder.empty() && start.folder.native().back() == '/' && start.folder != "/")
        start.folder = start.folder.parent_path(); // "/a/b/" names "/a/b"
    const auto goUp = [&start] {
        start.selected = start.folder;
        start.folder = start.folder.parent_path();
    };
    // Nothing chosen yet: inside the home folder, among the folders a user scans or picks first.
    if (forFolders && remembered && start.folder.has_relative_path())
        goUp();
    while (start.folder.has_relative_path() && holdsMoreThan(start.folder, largestStartFolder))
        goUp();
    return start;
}

void open(QFileDialog& dialog, const QString& purpose)
{
    dialog.setIconProvider(&nameOnlyIconProvider());
    const Start start = startFor(purpose, dialog.fileMode() == QFileDialog::Directory);
    dialog.setDirectory(toText(start.folder));
    if (!start.selected.empty())
        dialog.selectFile(toText(start.selected));
}

void attach(QFileDialog& dialog, const QString& purpose)
{
    open(dialog, purpose);
    QObject::connect(&dialog, &QFileDialog::accepted, &dialog, [&dialog, purpose] {
        const QStringList chosen = dialog.selectedFiles();
        if (!chosen.isEmpty())
            remember(purpose, std::filesystem::path(QFile::encodeName(chosen.first()).toStdString()));
    });
}

bool typesByName(const QFileDialog& dialog)
{
    return dialog.iconProvider() == &nameOnlyIconProvider();
}

} // namespace brimvale::chooserfolder
