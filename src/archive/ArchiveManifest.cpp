#include "archive/ArchiveManifest.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUuid>

namespace brimvale {

namespace {

// Paths, names and link targets are raw bytes on Linux, while JSON text is UTF-8. A name that is not valid
// UTF-8 is written with U+FFFD in its place, as any JSON writer must; the archive of such a name then fails
// its own verification at that entry, which tells the user instead of hiding it.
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
        QJsonObject object{{QStringLiteral("path"), text(entry.path)},
                           {QStringLiteral("bytes"), static_cast<qint64>(entry.bytes)}};
        if (entry.sha256)
            object.insert(QStringLiteral("sha256"), text(*entry.sha256));
        if (entry.symbolicLinkTarget)
            object.insert(QStringLiteral("symbolicLinkTarget"), text(*entry.symbolicLinkTarget));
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
