#pragma once

#include <QImage>
#include <QSize>
#include <QString>
#include <filesystem>

namespace brimvale {

/// What the file preview shows of one item: a picture, the beginning of a text, or nothing beyond the
/// item's icon, name, size and date.
struct FilePreviewContent
{
    enum class Kind
    {
        image,
        text,
        other,
    };

    /// Text files are shown up to this many bytes.
    static constexpr qint64 maximumTextBytes = 256 * 1024;

    Kind kind = Kind::other;
    /// The picture, scaled down to fit the bounds it was loaded for (never scaled up).
    QImage image;
    /// The text, decoded as UTF-8 (bytes that are not UTF-8 become replacement characters).
    QString text;
    /// Whether the text stops before the file's end.
    bool truncated = false;

    /// Reads `path` for the preview. Only a regular file is opened (a link is followed, as the file manager
    /// would); a folder, a device, a pipe or a socket, a file that cannot be opened, and any file that is
    /// neither a picture Qt can read nor text, give `other`. The file is opened without blocking, so a pipe
    /// never stalls the caller, and its type is judged from its name and first bytes.
    ///
    /// Any thread: it blocks on the file system, so the preview calls it on a worker thread. It touches no
    /// shared state.
    static FilePreviewContent load(const std::filesystem::path& path, QSize imageBounds);
};

} // namespace brimvale
