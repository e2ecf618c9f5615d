/*
 * Decides whether a tree node passes the file list's filter. `matchesFilter` tests size, then
 * extension, then location, then age, and turns the typed extension list into a set. That set is
 * kept per thread, keyed by the filter text.
 */
#include "scan/FileFilterCriteria.h"

#include <QFile>
#include <QSet>

namespace brimvale {

QString pathExtension(const QString& fileName)
{
    const auto dot = fileName.lastIndexOf(u'.');
    // A name ending in a dot, such as "draft.", yields an empty extension. Here `mid` starts past
    // the last character.
    if (dot <= 0)
        return {};
    return fileName.mid(dot + 1);
}

namespace {

QSet<QString> extensionSet(const QString& filter)
{
    QSet<QString> extensions;
    const auto pieces = filter.toLower().split(u',');
    for (const auto& piece : pieces) {
        QString extension = piece.trimmed();
        qsizetype first = 0;
        qsizetype last = extension.size();
        // Stray dots at either end are removed after trimming, so "..TIFF." becomes "tiff". A
        // piece left empty is skipped below.
        while (first < last && extension[first] == u'.')
            ++first;
        while (last > first && extension[last - 1] == u'.')
            --last;
        extension = extension.mid(first, last - first);
        if (!extension.isEmpty())
            extensions.insert(extension);
    }
    return extensions;
}

} // namespace

bool matchesFilter(const FileNode& node, const FileFilterCriteria& criteria, const QDateTime& now)
{
    if (node.size() < criteria.minimumSize)
        return false;

    // Parsed from the text as typed. The file list tests every node of a subtree against the same
    // criteria, so the set of the last text seen on this thread is kept rather than parsed for each node.
    thread_local QString parsedFilter;
    thread_local QSet<QString> parsedExtensions;
    // The set is parsed again only when the text differs from the text last seen on this thread.
    // Keeping it thread_local lets worker threads filter at once without sharing the cache.
    if (criteria.extensionFilter != parsedFilter) {
        parsedExtensions = extensionSet(criteria.extensionFilter);
        parsedFilter = criteria.extensionFilter;
    }
    const QSet<QString>& extensions = parsedExtensions;
    if (!extensions.isEmpty()) {
        if (node.isDirectory() || node.isAggregate())
            return false;
        const auto& path = node.path();
        // The path holds raw bytes. Only its last component is cut out and decoded:
        // "/a/b/Photo.JPG" gives "Photo.JPG", whose extension lowers to "jpg".
        const auto slash = path.rfind('/');
        const QString name = QFile::decodeName(
            QByteArray::fromStdString(slash == std::string::npos ? path : path.substr(slash + 1)));
        if (!extensions.contains(pathExtension(name).toLower()))
            return false;
    }

    if (!criteria.locationFilter.isEmpty()) {
        const QString path = QFile::decodeName(QByteArray::fromStdString(node.path()));
        if (!path.contains(criteria.locationFilter, Qt::CaseInsensitive))
            return false;
    }

    // A value of 0 or less turns the age test off.
    if (criteria.olderThanDays >= 1) {
        const auto modified = node.modifiedAtMSecs();
        if (!modified)
            return false;
        // For 2 days, the cut-off is now minus 172,800,000 ms. A node modified exactly at the
        // cut-off fails.
        const std::int64_t cutOff =
            now.toMSecsSinceEpoch() - std::int64_t{criteria.olderThanDays} * 86'400'000;
        if (*modified >= cutOff)
            return false;
    }
    return true;
}

} // namespace brimvale
