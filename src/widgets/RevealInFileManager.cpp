#include "widgets/RevealInFileManager.h"

#include "base/NormalizedSelection.h"

#include <QApplication>
#include <QClipboard>
#include <QDBusConnection>
#include <QDBusPendingCallWatcher>
#include <QDesktopServices>
#include <QFile>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QStringList>
#include <system_error>

namespace brimvale {
namespace {

constexpr int showItemsTimeoutMilliseconds = 5000;

RevealInFileManager::FolderOpener& folderOpener()
{
    static RevealInFileManager::FolderOpener opener;
    return opener;
}

QPointer<QMessageBox>& shownFailure()
{
    static QPointer<QMessageBox> message;
    return message;
}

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

void RevealInFileManager::setFolderOpener(FolderOpener opener)
{
    folderOpener() = std::move(opener);
}

void RevealInFileManager::openParentFolder(const std::filesystem::path& item)
{
    if (const auto folder = fallbackFolder(item))
        openFolder(*folder);
    else
        reportFailure(item);
}

void RevealInFileManager::openFolder(const std::filesystem::path& folder)
{
    const auto& opener = folderOpener();
    if (!(opener ? opener(fileUrl(folder)) : QDesktopServices::openUrl(fileUrl(folder))))
        reportFailure(folder);
}

QMessageBox* RevealInFileManager::makeFailureMessage(const std::filesystem::path& item, QWidget* parent)
{
    const QString path = QFile::decodeName(QByteArray::fromStdString(item.native()));
    auto* message = new QMessageBox(parent);
    message->setAttribute(Qt::WA_DeleteOnClose);
    message->setIcon(QMessageBox::Information);
    message->setWindowTitle(QCoreApplication::translate("RevealInFileManager", "No File Manager"));
    message->setTextFormat(Qt::PlainText);
    message->setText(
        QCoreApplication::translate("RevealInFileManager", "No file manager could show this item."));
    message->setInformativeText(path);
    auto* copy = message->addButton(QCoreApplication::translate("RevealInFileManager", "Copy Path"),
                                    QMessageBox::ActionRole);
    copy->setObjectName(QStringLiteral("copyPathButton"));
    message->addButton(QMessageBox::Ok);
    message->setDefaultButton(QMessageBox::Ok);
    message->setEscapeButton(QMessageBox::Ok);
    QObject::connect(copy, &QPushButton::clicked, message,
                     [path] { QGuiApplication::clipboard()->setText(path); });
    return message;
}

QMessageBox* RevealInFileManager::failureMessage()
{
    return shownFailure();
}

void RevealInFileManager::reportFailure(const std::filesystem::path& item)
{
    // One message at a time: a second failure replaces the first.
    if (QMessageBox* previous = shownFailure())
        previous->close();
    QMessageBox* message = makeFailureMessage(item, QApplication::activeWindow());
    shownFailure() = message;
    message->open();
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
                         // No file manager on the bus, or it refused: the parent folder, else the message.
                         if (finished->isError())
                             openParentFolder(item);
                         finished->deleteLater();
                     });
}

} // namespace brimvale
