#include "widgets/ChooserFolder.h"

#include "base/HomeDirectory.h"
#include "platform/UserDefaults.h"

#include <QFile>
#include <QFileDialog>
#include <system_error>

namespace brimvale::chooserfolder {
namespace {

std::filesystem::path fromBytes(const QByteArray& bytes)
{
    return std::filesystem::path(bytes.toStdString());
}

} // namespace

QString preferenceKey(const QString& purpose)
{
    return QStringLiteral("ChooserFolder.") + purpose;
}

std::filesystem::path startFolder(const QString& purpose)
{
    if (const auto stored = UserDefaults::standard().dataValue(preferenceKey(purpose))) {
        const auto folder = fromBytes(*stored);
        std::error_code error;
        if (folder.is_absolute() && std::filesystem::is_directory(folder, error))
            return folder;
    }
    return realHomeDirectory();
}

void remember(const QString& purpose, const std::filesystem::path& chosen)
{
    if (chosen.empty() || !chosen.is_absolute())
        return;
    std::error_code error;
    const auto folder = std::filesystem::is_directory(chosen, error) ? chosen : chosen.parent_path();
    UserDefaults::standard().setData(preferenceKey(purpose), QByteArray::fromStdString(folder.native()));
}

void attach(QFileDialog& dialog, const QString& purpose)
{
    dialog.setDirectory(QFile::decodeName(QByteArray::fromStdString(startFolder(purpose).native())));
    QObject::connect(&dialog, &QFileDialog::accepted, &dialog, [&dialog, purpose] {
        const QStringList chosen = dialog.selectedFiles();
        if (!chosen.isEmpty())
            remember(purpose, std::filesystem::path(QFile::encodeName(chosen.first()).toStdString()));
    });
}

} // namespace brimvale::chooserfolder
