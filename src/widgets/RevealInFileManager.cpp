#include "widgets/RevealInFileManager.h"

#include "base/NormalizedSelection.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusPendingCallWatcher>
#include <QDesktopServices>
#include <QStringList>
#include <system_error>

namespace brimvale {
namespace {

constexpr int showItemsTimeoutMilliseconds = 5000;

} // namespace

QUrl RevealInFileManager::fileUrl(const std::filesystem::path& path)
{
    // QUrl::fromLocalFile would go through a QString and replace bytes that are not UTF-8.
    return QUrl::fromEncoded(QByteArray("file://") +
                                 QByteArray::fromStdString(path.native()).toPercentEncoding("/"),
                             QUrl::StrictMode);
}

QDBusMessage RevealInFileManager::showItemsMessage(const std::filesystem::path& item)
{
    QDBusMessage message = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
    // The second argument is the startup-notification id; we have none to pass on.
    message << QStringList{fileUrl(item).toString(QUrl::FullyEncoded)} << QString();
    return message;
}

std::optional<std::filesystem::path> RevealInFileManager::fallbackFolder(const std::filesystem::path& item)
{
    const auto parent = standardizedPath(item).parent_path();
    std::error_code error;
    if (parent.empty() || !std::filesystem::is_directory(parent, error))
        return std::nullopt;
    return parent;
}

void RevealInFileManager::openParentFolder(const std::filesystem::path& item)
{
    if (const auto folder = fallbackFolder(item))
        QDesktopServices::openUrl(fileUrl(*folder));
}

void RevealInFileManager::reveal(const std::filesystem::path& item)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        openParentFolder(item);
        return;
    }
    auto* watcher = new QDBusPendingCallWatcher(
        bus.asyncCall(showItemsMessage(item), showItemsTimeoutMilliseconds), QCoreApplication::instance());
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
                     [item](QDBusPendingCallWatcher* finished) {
                         if (finished->isError())
                             openParentFolder(item);
                         finished->deleteLater();
                     });
}

} // namespace brimvale
