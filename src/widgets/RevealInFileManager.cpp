#include "widgets/RevealInFileManager.h"

#include "base/NormalizedSelection.h"
#include "widgets/TextStyle.h"

#include <QApplication>
#include <QClipboard>
#include <QDBusConnection>
#include <QDBusPendingCallWatcher>
#include <QDesktopServices>
#include <QFile>
#include <QMessageBox>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QStringList>
#include <cerrno>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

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
        openFolder(*folder, item);
    else
        reportFailure(item);
}

void RevealInFileManager::openFolder(const std::filesystem::path& folder)
{
    openFolder(folder, folder);
}

void RevealInFileManager::openFolder(const std::filesystem::path& folder, const std::filesystem::path& item)
{
    // When nothing opens, the message names what the user asked to see: the item, not the folder tried.
    if (const auto& opener = folderOpener()) {
        if (!opener(fileUrl(folder)))
            reportFailure(item);
        return;
    }
    // The desktop's opener is run here rather than started detached, so that its verdict is heard: it
    // starts, finds no handler for folders and ends with a failure status, which a detached start never
    // reports. The URL is its only argument and begins with "file://", so it is never read as an option.
    // The opener gets a session of its own: what it starts does not go when this process ends.
    auto* process = new QProcess(QCoreApplication::instance());
    process->setProgram(QStringLiteral("xdg-open"));
    process->setArguments({fileUrl(folder).toString(QUrl::FullyEncoded)});
    process->setStandardInputFile(QProcess::nullDevice());
    process->setStandardOutputFile(QProcess::nullDevice());
    process->setStandardErrorFile(QProcess::nullDevice());
    process->setChildProcessModifier([] { ::setsid(); });
    QObject::connect(process, &QProcess::finished, process,
                     [process, item](int exitCode, QProcess::ExitStatus status) {
                         if (status != QProcess::NormalExit || exitCode != 0)
                             reportFailure(item);
                         process->deleteLater();
                     });
    QObject::connect(process, &QProcess::errorOccurred, process,
                     [process, item](QProcess::ProcessError error) {
                         if (error != QProcess::FailedToStart)
                             return;
                         reportFailure(item);
                         process->deleteLater();
                     });
    process->start();
}

void RevealInFileManager::reportMissing(const std::filesystem::path& item)
{
    reportFailure(item, Failure::missing);
}

QMessageBox* RevealInFileManager::makeFailureMessage(const std::filesystem::path& item, QWidget* parent,
                                                     Failure failure)
{
    const QString path = QFile::decodeName(QByteArray::fromStdString(item.native()));
    auto* message = new QMessageBox(parent);
    message->setAttribute(Qt::WA_DeleteOnClose);
    message->setIcon(QMessageBox::Information);
    const bool missing = failure == Failure::missing;
    message->setWindowTitle(missing ? QCoreApplication::translate("RevealInFileManager", "Item Not Found")
                                    : QCoreApplication::translate("RevealInFileManager", "No File Manager"));
    message->setTextFormat(Qt::PlainText);
    message->setText(
        missing
            ? QCoreApplication::translate("RevealInFileManager", "This item no longer exists.")
            : QCoreApplication::translate("RevealInFileManager", "No file manager could show this item."));
    message->setInformativeText(path);
    auto* copy = message->addButton(QCoreApplication::translate("RevealInFileManager", "Copy Path"),
                                    QMessageBox::ActionRole);
    copy->setObjectName(QStringLiteral("copyPathButton"));
    message->addButton(QMessageBox::Ok);
    message->setDefaultButton(QMessageBox::Ok);
    message->setEscapeButton(QMessageBox::Ok);
    fitAlertToTitle(*message);
    QObject::connect(copy, &QPushButton::clicked, message,
                     [path] { QGuiApplication::clipboard()->setText(path); });
    return message;
}

QMessageBox* RevealInFileManager::failureMessage()
{
    return shownFailure();
}

void RevealInFileManager::reportFailure(const std::filesystem::path& item, Failure failure)
{
    // One message at a time: a second failure replaces the first.
    if (QMessageBox* previous = shownFailure())
        previous->close();
    QMessageBox* message = makeFailureMessage(item, QApplication::activeWindow(), failure);
    shownFailure() = message;
    message->open();
}

void RevealInFileManager::reveal(const std::filesystem::path& item)
{
    // A file manager asked to select what is gone shows its parent or nothing at all, without a word.
    struct stat status
    {};
    if (::lstat(item.c_str(), &status) != 0 && (errno == ENOENT || errno == ENOTDIR)) {
        reportMissing(item);
        return;
    }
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
