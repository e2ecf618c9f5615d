#pragma once

#include <QFile>
#include <QString>
#include <filesystem>

namespace brimvale {

/// A path as text, for identifiers, texts and display: its bytes decoded as the file system's names are
/// (UTF-8, invalid bytes replaced). Never turn the text back into a path; keep the path beside it.
inline QString pathText(const std::filesystem::path& path)
{
    return QFile::decodeName(QByteArray::fromStdString(path.native()));
}

/// The last component of `path` as text ("" for "/").
inline QString lastComponentText(const std::filesystem::path& path)
{
    return pathText(path.filename());
}

} // namespace brimvale
