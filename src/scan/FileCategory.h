#pragma once

#include <QStringView>

namespace brimvale {

/// The kind of a file by its extension; the file list shows one icon per value. The order is fixed.
enum class FileCategory
{
    image,
    video,
    audio,
    document,
    archive,
    code,
    application,
    system,
    other,
};

/// The category of a file-name extension (without the dot), compared case-insensitively; an unknown or
/// empty extension is `other`. Pure and thread-safe.
FileCategory fileCategory(QStringView extension);

} // namespace brimvale
