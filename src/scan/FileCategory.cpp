/*
 * Maps a file-name extension to a fixed category through a hash table built on the first lookup
 * from one list of extensions per category. Each lookup lower-cases the extension and falls back
 * to `other` when it finds no entry.
 */
#include "scan/FileCategory.h"

#include <QHash>
#include <QString>
#include <utility>
#include <vector>

namespace brimvale {
namespace {

// Extension to category, built once. The tables are entered in their fixed order and an extension keeps the
// first category it was given, so the first table holding it decides.
QHash<QString, FileCategory> makeCategoryTable()
{
    const std::vector<std::pair<FileCategory, std::vector<const char*>>> tables = {
        {FileCategory::image,
         {"jpg", "jpeg", "png", "gif", "bmp", "tiff", "heic", "webp", "svg", "ico", "raw"}},
        {FileCategory::video, {"mp4", "mov", "avi", "mkv", "wmv", "flv", "webm", "m4v", "mpeg", "mpg"}},
        {FileCategory::audio, {"mp3", "wav", "aac", "flac", "m4a", "wma", "ogg", "aiff", "alac"}},
        {FileCategory::document,
         {"pdf", "doc", "docx", "xls", "xlsx", "ppt", "pptx", "txt", "rtf", "pages", "numbers", "keynote",
          "csv"}},
        {FileCategory::archive, {"zip", "rar", "7z", "tar", "gz", "bz2", "xz", "dmg", "iso"}},
        {FileCategory::code,
         {"swift", "py", "js", "ts", "html", "css", "json", "xml", "java", "c", "cpp", "h", "m", "go", "rs",
          "rb", "php"}},
        {FileCategory::application, {"app", "exe", "pkg", "deb", "rpm"}},
        {FileCategory::system, {"plist", "log", "cache", "db", "sqlite"}},
    };
    QHash<QString, FileCategory> table;
    for (const auto& [category, extensions] : tables) {
        for (const char* extension : extensions) {
            const auto key = QString::fromLatin1(extension);
            if (!table.contains(key))
                table.insert(key, category);
        }
    }
    return table;
}

} // namespace

FileCategory fileCategory(QStringView extension)
{
    // A function-local static is initialised once, and that first initialisation is thread-safe.
    // After that it is only read, so lookups from any thread share it.
    static const QHash<QString, FileCategory> table = makeCategoryTable();
    // The table keys are lower-case and have no dot, so "JPG" becomes "jpg" and reads as image. A
    // value with its dot, such as ".jpg", finds no key and reads as `other`.
    return table.value(extension.toString().toLower(), FileCategory::other);
}

} // namespace brimvale
