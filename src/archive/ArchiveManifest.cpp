#include "archive/ArchiveManifest.h"

#include "archive/ArchivePathText.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUuid>

namespace brimvale {

namespace {

// Text that only describes the archive (the source path, the project name, the excluded folder names) is
// shown, never looked up: a byte that is not UTF-8 is written as U+FFFD. Entry paths and link targets are
// looked up by the verifier and go through `archivepathtext` instead.
QString text(const std::string& bytes)
{
    return QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

} // namespace

std::string ArchiveManifest::numberedFileName()
{
    return "Brimvale-Archive-Manifest-" +
           QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toStdString() + ".json";
}

QByteArray ArchiveManifest::encode() const
{
    // QJsonObject keeps its members sorted by key and writes 64-bit integers exactly.
    QJsonArray entryArray;
    for (const auto& entry : entries) {
        // Percent-encoded only when a name needs it, so that every other entry reads as it always has.
        const bool encoded =
            !archivepathtext::isValidUtf8(entry.path) ||
            (entry.symbolicLinkTarget && !archivepathtext::isValidUtf8(*entry.symbolicLinkTarget));
        const auto stored = [encoded](const std::string& bytes) {
            return encoded ? QString::fromStdString(archivepathtext::percentEncoded(bytes)) : text(bytes);
        };
        QJsonObject object{{QStringLiteral("path"), stored(entry.path)},
                           {QStringLiteral("bytes"), static_cast<qint64>(entry.bytes)}};
        if (encoded)
            object.insert(QStringLiteral("pathEncoding"), QLatin1String(archivepathtext::percentEncoding));
        if (entry.sha256)
            object.insert(QStringLiteral("sha256"), text(*entry.sha256));
        if (entry.symbolicLinkTarget)
            object.insert(QStringLiteral("symbolicLinkTarget"), stored(*entry.symbolicLinkTarget));
        entryArray.append(object);
    }
    QJsonArray excluded;
    for (const auto& name : excludedFolderNames)
        excluded.append(text(name));
    const QJsonObject manifest{
        {QStringLiteral("formatVersion"), static_cast<qint64>(formatVersion)},
        {QStringLiteral("sourcePath"), text(sourcePath)},
        {QStringLiteral("projectName"), text(projectName)},
        {QStringLiteral("createdAt"),
         createdAt.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")) + QLatin1Char('Z')},
        {QStringLiteral("copiedFileCount"), static_cast<qint64>(copiedFileCount)},
        {QStringLiteral("copiedLogicalBytes"), static_cast<qint64>(copiedLogicalBytes)},
        {QStringLiteral("excludedFolderNames"), excluded},
        {QStringLiteral("sourceWasPreserved"), sourceWasPreserved},
        {QStringLiteral("entries"), entryArray},
    };
    return QJsonDocument(manifest).toJson(QJsonDocument::Indented);
}

} // namespace brimvale
