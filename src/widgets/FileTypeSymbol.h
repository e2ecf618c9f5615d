#pragma once

#include <QString>

namespace brimvale {

/// The system symbol that stands for a file of this name, by its extension: "photo", "film", "music.note",
/// "doc", "archivebox", code, application and system symbols, else "doc.text". Reads nothing from disk.
QString fileTypeSymbol(const QString& fileName);

} // namespace brimvale
