/*
 * Maps a file name to a symbol name through the category of its extension. The extension is
 * lowercased first, so "PHOTO.JPG" and "photo.jpg" get the same symbol.
 */
#include "widgets/FileTypeSymbol.h"

#include "scan/FileCategory.h"
#include "scan/FileFilterCriteria.h"

namespace brimvale {

QString fileTypeSymbol(const QString& fileName)
{
    switch (fileCategory(pathExtension(fileName).toLower())) {
    case FileCategory::image:
        return QStringLiteral("photo");
    case FileCategory::video:
        return QStringLiteral("film");
    case FileCategory::audio:
        return QStringLiteral("music.note");
    case FileCategory::document:
        return QStringLiteral("doc");
    case FileCategory::archive:
        return QStringLiteral("archivebox");
    case FileCategory::code:
        return QStringLiteral("chevron.left.forwardslash.chevron.right");
    case FileCategory::application:
        return QStringLiteral("app");
    case FileCategory::system:
        return QStringLiteral("gearshape");
    // Other leaves the switch without returning, as would any category not listed, and so gets the
    // generic "doc.text" symbol.
    case FileCategory::other:
        break;
    }
    return QStringLiteral("doc.text");
}

} // namespace brimvale
