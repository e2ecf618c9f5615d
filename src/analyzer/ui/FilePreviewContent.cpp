#include "analyzer/ui/FilePreviewContent.h"

#include <QFile>
#include <QImageReader>
#include <QMimeDatabase>
#include <QMimeType>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace brimvale {
namespace {

/// Closes the descriptor unless a QFile took it over.
struct Descriptor
{
    ~Descriptor()
    {
        if (fd >= 0)
            ::close(fd);
    }
    int fd = -1;
};

} // namespace

FilePreviewContent FilePreviewContent::load(const std::filesystem::path& path, QSize imageBounds)
{
    FilePreviewContent content;
    // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer. The type is checked on the
    // open descriptor, so what is read is what was checked.
    Descriptor descriptor{::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK)};
    if (descriptor.fd < 0)
        return content;
    struct stat status
    {};
    if (::fstat(descriptor.fd, &status) != 0 || !S_ISREG(status.st_mode))
        return content;

    QFile file;
    if (!file.open(descriptor.fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle))
        return content;
    descriptor.fd = -1; // the QFile closes it now

    // The first bytes decide before the name does: a picture named ".txt" is a picture, and binary data
    // named ".txt" is not shown as text.
    const QByteArray head = file.peek(4096);
    const QMimeDatabase types;
    const QMimeType byContent = types.mimeTypeForData(head);

    if (byContent.name().startsWith(QLatin1String("image/"))) {
        QImageReader reader(&file);
        reader.setAutoTransform(true);
        if (reader.canRead()) {
            // Decode at the size shown, not at the picture's own size: a huge photo must not take the
            // memory of its full resolution.
            const QSize full = reader.size();
            if (full.isValid() && imageBounds.isValid() &&
                (full.width() > imageBounds.width() || full.height() > imageBounds.height()))
                reader.setScaledSize(full.scaled(imageBounds, Qt::KeepAspectRatio));
            QImage image = reader.read();
            if (!image.isNull()) {
                content.kind = Kind::image;
                content.image = std::move(image);
                return content;
            }
        }
        return content;
    }

    const QString name = QFile::decodeName(QByteArray::fromStdString(path.filename().native()));
    const QMimeType byNameAndContent = types.mimeTypeForFileNameAndData(name, head);
    if (byContent.inherits(QStringLiteral("text/plain")) &&
        byNameAndContent.inherits(QStringLiteral("text/plain"))) {
        const QByteArray bytes = file.read(maximumTextBytes);
        content.kind = Kind::text;
        content.text = QString::fromUtf8(bytes);
        content.truncated = !file.atEnd() || status.st_size > maximumTextBytes;
    }
    return content;
}

} // namespace brimvale
