#include "ai/scanners/SessionTranscript.h"

#include "ai/scanners/SessionStoreWalk.h"
#include "base/FileHelpers.h"

#include <QFile>
#include <QJsonDocument>
#include <QTimeZone>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace brimvale {
namespace {

// Reads the next chunk the head reader asks for: all of it unless the file ends or fails first.
ssize_t readChunk(int fd, char* buffer, std::size_t length)
{
    std::size_t done = 0;
    while (done < length) {
        const ssize_t count = ::read(fd, buffer + done, length - done);
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            return done > 0 ? static_cast<ssize_t>(done) : count;
        done += static_cast<std::size_t>(count);
    }
    return static_cast<ssize_t>(done);
}

std::optional<QJsonObject> parseObject(const char* data, std::size_t length)
{
    QJsonParseError error;
    const auto document =
        QJsonDocument::fromJson(QByteArray::fromRawData(data, static_cast<qsizetype>(length)), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    return document.object();
}

// Reads `count` decimal digits at `at`; nothing when one of them is not a digit.
std::optional<int> digits(QStringView text, qsizetype at, int count)
{
    if (at + count > text.size())
        return std::nullopt;
    int value = 0;
    for (int i = 0; i < count; ++i) {
        const QChar c = text[at + i];
        if (c < u'0' || c > u'9')
            return std::nullopt;
        value = value * 10 + (c.unicode() - u'0');
    }
    return value;
}

} // namespace

std::optional<SessionFileValues> sessionFileValues(const FileStat& stat)
{
    if (!stat.isRegularFile)
        return std::nullopt;
    SessionFileValues values;
    if (stat.allocatedSize)
        values.size = static_cast<std::int64_t>(*stat.allocatedSize);
    else if (stat.size)
        values.size = static_cast<std::int64_t>(*stat.size);
    if (stat.created)
        values.createdAt = dateOfFileTime(*stat.created);
    if (stat.modified)
        values.modifiedAt = dateOfFileTime(*stat.modified);
    return values;
}

std::optional<SessionFileValues> fileValues(const std::filesystem::path& file)
{
    FileStat stat;
    if (statPath(file, stat))
        return std::nullopt;
    return sessionFileValues(stat);
}

std::string_view TranscriptFile::fileName() const
{
    const std::string_view text(name ? name : "");
    const auto slash = text.rfind('/');
    return slash == std::string_view::npos ? text : text.substr(slash + 1);
}

namespace {

// Reads the head of the open file `fd` as `readTranscript` describes it.
void readHead(int fd, int lineLimit, const std::function<bool(const QJsonObject&)>& visit)
{
    // One buffer per reading thread, kept between files: a scan reads thousands of heads, and fresh memory
    // for each would cost more than the reading itself. Only the pages a head needs are ever touched.
    thread_local const std::unique_ptr<char[]> storage(new char[headReadLimit]);
    char* const buffer = storage.get();
    std::size_t length = 0;
    std::size_t lineFeeds = 0; // in the whole buffer, empty lines included
    std::size_t cut = 0;       // where the next unread line begins
    int pieces = 0;            // non-empty lines handed on so far
    bool stopped = false;
    const auto take = [&](std::size_t begin, std::size_t end) {
        ++pieces;
        if (const auto object = parseObject(buffer + begin, end - begin))
            stopped = !visit(*object);
    };
    const auto wanted = static_cast<std::size_t>(lineLimit);
    const auto countLineFeeds = [&](const char* from) {
        while (lineFeeds < wanted) {
            const auto* feed = static_cast<const char*>(std::memchr(from, '\n', buffer + length - from));
            if (!feed)
                return;
            ++lineFeeds;
            from = feed + 1;
        }
    };
    while (!stopped && pieces < lineLimit && length < headReadLimit) {
        // One step of the reader: 64 KiB, after which it stops once the bytes hold enough line feeds. The
        // step is read in slices so that, once every wanted line is whole (nothing read later could matter),
        // the rest of the step is never read.
        const std::size_t stepEnd = std::min(length + headReadChunk, headReadLimit);
        bool ended = false;
        while (!stopped && pieces < lineLimit && length < stepEnd) {
            const ssize_t count = readChunk(fd, buffer + length, std::min(headReadSlice, stepEnd - length));
            if (count <= 0) {
                ended = true;
                break;
            }
            const char* fresh = buffer + length;
            length += static_cast<std::size_t>(count);
            // Only the new bytes are counted, and only until enough line feeds are known.
            countLineFeeds(fresh);
            // Whole lines are handed on as they arrive, so a caller that has what it needs stops reading.
            while (!stopped && pieces < lineLimit) {
                const auto* feed = static_cast<const char*>(std::memchr(buffer + cut, '\n', length - cut));
                if (!feed)
                    break;
                const auto end = static_cast<std::size_t>(feed - buffer);
                if (end > cut)
                    take(cut, end);
                cut = end + 1;
            }
        }
        if (ended || lineFeeds >= wanted)
            break;
    }
    // Fewer whole lines than wanted: what follows the last line feed is one more piece.
    if (!stopped && pieces < lineLimit && cut < length)
        take(cut, length);
}

} // namespace

std::optional<SessionFileValues> readTranscript(const TranscriptFile& file, int lineLimit,
                                                const std::function<bool(const QJsonObject&)>& visit)
{
    if (!file.name)
        return std::nullopt;
    FileStat stat;
    if (lineLimit < 1)
        return statAt(file.directoryFd, file.name, stat) ? std::nullopt : sessionFileValues(stat);
    // O_NONBLOCK: a transcript swapped for a pipe must not hang the reader. The facts and the head both
    // come from the one opened file.
    int fd = ::openat(file.directoryFd, file.name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        if (errno == ELOOP) // a symbolic link: no transcript
            return std::nullopt;
        return statAt(file.directoryFd, file.name, stat) ? std::nullopt : sessionFileValues(stat);
    }
    std::optional<SessionFileValues> values;
    if (!statOpen(fd, stat))
        values = sessionFileValues(stat);
    if (values)
        readHead(fd, lineLimit, visit);
    closeFileHandleQuietly(fd);
    return values;
}

std::vector<QJsonObject> readJSONLines(const std::filesystem::path& file, int lineLimit)
{
    std::vector<QJsonObject> objects;
    readTranscript({AT_FDCWD, file.c_str()}, lineLimit, [&objects](const QJsonObject& object) {
        objects.push_back(object);
        return true;
    });
    return objects;
}

std::optional<QDateTime> parseSessionDate(QStringView text)
{
    // YYYY-MM-DDTHH:MM:SS
    const auto year = digits(text, 0, 4);
    const auto month = digits(text, 5, 2);
    const auto day = digits(text, 8, 2);
    const auto hour = digits(text, 11, 2);
    const auto minute = digits(text, 14, 2);
    const auto second = digits(text, 17, 2);
    if (!year || !month || !day || !hour || !minute || !second || text[4] != u'-' || text[7] != u'-' ||
        text[10] != u'T' || text[13] != u':' || text[16] != u':')
        return std::nullopt;
    qsizetype at = 19;
    int milliseconds = 0;
    if (at < text.size() && text[at] == u'.') {
        ++at;
        const qsizetype fractionStart = at;
        int scale = 100;
        while (at < text.size() && text[at] >= u'0' && text[at] <= u'9') {
            milliseconds += (text[at].unicode() - u'0') * scale;
            scale /= 10;
            ++at;
        }
        if (at == fractionStart)
            return std::nullopt;
    }
    int offsetSeconds = 0;
    if (at < text.size() && text[at] == u'Z') {
        ++at;
    } else if (at < text.size() && (text[at] == u'+' || text[at] == u'-')) {
        const int sign = text[at] == u'-' ? -1 : 1;
        const auto offsetHours = digits(text, at + 1, 2);
        const auto offsetMinutes = digits(text, at + 4, 2);
        if (!offsetHours || !offsetMinutes || text[at + 3] != u':' || *offsetHours > 23 ||
            *offsetMinutes > 59)
            return std::nullopt;
        offsetSeconds = sign * (*offsetHours * 3600 + *offsetMinutes * 60);
        at += 6;
    } else {
        return std::nullopt; // a time without a zone
    }
    if (at != text.size())
        return std::nullopt;
    const QDate date(*year, *month, *day);
    const QTime time(*hour, *minute, *second, milliseconds);
    if (!date.isValid() || !time.isValid())
        return std::nullopt;
    QDateTime result(date, time, QTimeZone::utc());
    return offsetSeconds == 0 ? result : result.addSecs(-offsetSeconds);
}

std::optional<QDateTime> parseSessionDate(const std::optional<QString>& text)
{
    if (!text)
        return std::nullopt;
    return parseSessionDate(QStringView(*text));
}

QDateTime dateOfFileTime(const FileTime& time)
{
    return QDateTime::fromMSecsSinceEpoch(time.toMSecsSinceEpoch(), QTimeZone::utc());
}

std::optional<QString> textValue(const QJsonObject& object, QLatin1String key)
{
    const auto value = object.value(key);
    if (!value.isString())
        return std::nullopt;
    return value.toString();
}

QString fileNameWithoutExtension(std::string_view fileName)
{
    const auto extension = fileNameExtension(fileName);
    const std::size_t keep = extension.empty() ? fileName.size() : fileName.size() - extension.size() - 1;
    return QFile::decodeName(QByteArray(fileName.data(), static_cast<qsizetype>(keep)));
}

} // namespace brimvale
