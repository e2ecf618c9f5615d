#include "platform/UserDefaults.h"

#include "base/BrimvaleError.h"
#include "base/FileDescriptor.h"
#include "platform/AtomicFile.h"
#include "platform/XdgFolders.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>

namespace brimvale {
namespace {

bool isSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

/// One JSON value parsed on its own (wrapped in a list, since a document must be an object or a list).
std::optional<QJsonValue> parseValue(QByteArrayView text)
{
    QJsonParseError error{};
    const auto document = QJsonDocument::fromJson(QByteArray("[") + text.toByteArray() + "]", &error);
    if (error.error != QJsonParseError::NoError || !document.isArray() || document.array().size() != 1)
        return std::nullopt;
    return document.array().first();
}

/// The members of a top-level object that still parse when the whole does not: each value is cut out by
/// counting brackets outside strings (no nesting limit, no recursion) and parsed on its own, so one value
/// the reader refuses (nested too deep, say) costs only its own key. Reading stops at the first place
/// where the object's own structure breaks (a file cut short keeps the members before the cut).
QJsonObject salvageMembers(const QByteArray& text)
{
    QJsonObject members;
    qsizetype at = 0;
    const qsizetype end = text.size();
    const auto skipSpace = [&] {
        while (at < end && isSpace(text[at]))
            ++at;
    };
    // The end of the string that opens at `at` (just past its closing quote), or -1.
    const auto stringEnd = [&](qsizetype from) -> qsizetype {
        for (qsizetype i = from + 1; i < end; ++i) {
            if (text[i] == '\\')
                ++i;
            else if (text[i] == '"')
                return i + 1;
        }
        return -1;
    };
    skipSpace();
    if (at >= end || text[at] != '{')
        return members;
    ++at;
    for (;;) {
        skipSpace();
        if (at >= end || text[at] != '"')
            return members;
        const qsizetype keyEnd = stringEnd(at);
        if (keyEnd < 0)
            return members;
        const auto key = parseValue(QByteArrayView(text).sliced(at, keyEnd - at));
        at = keyEnd;
        skipSpace();
        if (!key || !key->isString() || at >= end || text[at] != ':')
            return members;
        ++at;
        const qsizetype valueStart = at;
        qsizetype depth = 0;
        while (at < end) {
            const char c = text[at];
            if (c == '"') {
                const qsizetype next = stringEnd(at);
                if (next < 0)
                    return members;
                at = next;
                continue;
            }
            if (c == '{' || c == '[') {
                ++depth;
            } else if (c == '}' || c == ']') {
                if (depth == 0)
                    break;
                --depth;
            } else if (c == ',' && depth == 0) {
                break;
            }
            ++at;
        }
        // A value that runs to the end of the text may still be whole (only the closing brace is missing);
        // one that was cut short does not parse.
        if (const auto value = parseValue(QByteArrayView(text).sliced(valueStart, at - valueStart)))
            members.insert(key->toString(), *value);
        if (at >= end || text[at] != ',')
            return members;
        ++at;
    }
}

QString describeFile(const std::filesystem::path& file)
{
    return QFile::decodeName(file.c_str());
}

enum class LinkAside
{
    notALink, ///< `file` is no symbolic link: nothing was moved
    moved,    ///< the link itself now has the name `aside`
    taken,    ///< it is a link, but `aside` is in use: nothing was moved
};

/// When `file` is a symbolic link, renames the link itself to `aside` (in the same folder), never replacing
/// anything there; what it points to is not touched. Looked at and renamed within one opened folder, so a
/// folder swapped meanwhile changes nothing. Throws SystemError when the folder cannot be opened or the
/// rename fails otherwise.
LinkAside moveLinkAside(const std::filesystem::path& file, const std::filesystem::path& aside)
{
    const FileDescriptor folder(::open(file.parent_path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!folder.isOpen())
        throw SystemError(errno);
    struct stat info
    {};
    if (::fstatat(folder.get(), file.filename().c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT)
            return LinkAside::notALink;
        throw SystemError(errno);
    }
    if (!S_ISLNK(info.st_mode))
        return LinkAside::notALink;
    if (::renameat2(folder.get(), file.filename().c_str(), folder.get(), aside.filename().c_str(),
                    RENAME_NOREPLACE) != 0) {
        if (errno == EEXIST)
            return LinkAside::taken;
        throw SystemError(errno);
    }
    return LinkAside::moved;
}

/// How many damaged files are kept beside the preferences file at most; past that, changes last this run.
constexpr int keptCopiesLimit = 100;

/// The `number`th copy of a damaged file: `first` itself, then `first` + ".2", ".3"...
std::filesystem::path numberedCopy(const std::filesystem::path& first, int number)
{
    return number == 1 ? first : std::filesystem::path(first.native() + "." + std::to_string(number));
}

/// True when something (a link too, even one leading nowhere) has the name `path`.
bool isTaken(const std::filesystem::path& path)
{
    struct stat info
    {};
    return ::lstat(path.c_str(), &info) == 0 || errno != ENOENT;
}

bool holdsBytes(const std::filesystem::path& path, const QByteArray& bytes)
{
    QByteArray contents;
    return readStoreFile(path, contents, nullptr, storeFileLimit, true) && contents == bytes;
}

} // namespace

UserDefaults::UserDefaults(std::filesystem::path file) : m_file(std::move(file))
{
    QByteArray contents;
    int error = 0;
    // Read at start, on the main thread: a FIFO or a device in the file's place must never hold the window
    // back (it is refused at once, unread), nor a file far too large exhaust memory. A link is followed: a
    // settings file kept elsewhere and linked into place is the user's.
    if (!readStoreFile(m_file, contents, &error, storeFileLimit, true)) {
        if (error != ENOENT) {
            m_readState = ReadState::unreadable;
            m_startState = m_readState;
            m_readProblem = storeReadProblem(error);
        }
        return;
    }
    QJsonParseError parseError{};
    const auto document = QJsonDocument::fromJson(contents, &parseError);
    if (parseError.error == QJsonParseError::NoError && document.isObject()) {
        m_values = document.object();
        return;
    }
    m_readState = ReadState::damaged;
    m_readProblem = parseError.error == QJsonParseError::NoError ? QStringLiteral("not a JSON object")
                                                                 : parseError.errorString();
    m_unreadableBytes = contents;
    m_values = salvageMembers(contents);
    m_startState = m_readState;
    // The old bytes are kept aside at once, so the notice names a copy that exists whether or not anything
    // is ever changed. A link set aside takes the file away with it: what still read is written anew, so
    // the next start finds it.
    if (keepUnreadableBytes() && !isTaken(m_file))
        save();
}

UserDefaults& UserDefaults::standard()
{
    static std::mutex mutex;
    static std::unique_ptr<UserDefaults> instance;
    std::lock_guard lock(mutex);
    const auto file = xdgConfigHome() / "Brimvale" / "defaults.json";
    if (!instance || instance->file() != file) {
        // A store that a caller still holds from before the switch stays valid: it is kept alive on purpose.
        static std::vector<std::unique_ptr<UserDefaults>> retired;
        if (instance)
            retired.push_back(std::move(instance));
        instance = std::make_unique<UserDefaults>(file);
    }
    return *instance;
}

std::filesystem::path UserDefaults::unreadableCopyFile() const
{
    return m_file.native() + ".unreadable";
}

std::optional<QString> UserDefaults::readProblemNotice() const
{
    std::lock_guard lock(m_mutex);
    switch (m_startState) {
    case ReadState::whole:
        return std::nullopt;
    case ReadState::damaged:
        if (const auto& copy = m_keptCopy)
            return QStringLiteral("Brimvale's saved settings could not be read (%1), so those that were lost "
                                  "start from their defaults. The old file is kept as %2; nothing in it is "
                                  "deleted.")
                .arg(m_readProblem, describeFile(*copy));
        [[fallthrough]]; // the bytes could not be kept aside: the file is never written over
    case ReadState::unreadable:
        return QStringLiteral(
                   "Brimvale's saved settings in %1 could not be read (%2). The file is left as it "
                   "is; changes made now last until Brimvale quits.")
            .arg(describeFile(m_file), m_readProblem);
    }
    return std::nullopt;
}

std::optional<QJsonValue> UserDefaults::typed(const QString& key, const char* kind) const
{
    std::lock_guard lock(m_mutex);
    const auto entry = m_values.value(key);
    if (!entry.isObject())
        return std::nullopt;
    const auto object = entry.toObject();
    const auto value = object.value(QLatin1String(kind));
    if (value.isUndefined())
        return std::nullopt;
    return value;
}

bool UserDefaults::contains(const QString& key) const
{
    std::lock_guard lock(m_mutex);
    return m_values.contains(key);
}

void UserDefaults::remove(const QString& key)
{
    std::lock_guard lock(m_mutex);
    if (!m_values.contains(key))
        return;
    m_values.remove(key);
    save();
}

std::optional<bool> UserDefaults::boolValue(const QString& key) const
{
    const auto value = typed(key, "bool");
    if (!value || !value->isBool())
        return std::nullopt;
    return value->toBool();
}

std::optional<qint64> UserDefaults::integerValue(const QString& key) const
{
    const auto value = typed(key, "int");
    if (!value || !value->isDouble())
        return std::nullopt;
    // toInteger answers its default for a number with a fraction or beyond 64 bits; asking with two
    // different defaults tells that apart from a stored value that happens to equal one of them.
    const qint64 asked = value->toInteger(0);
    if (asked != value->toInteger(1))
        return std::nullopt;
    return asked;
}

std::optional<double> UserDefaults::doubleValue(const QString& key) const
{
    const auto value = typed(key, "double");
    if (!value || !value->isDouble())
        return std::nullopt;
    return value->toDouble();
}

std::optional<QString> UserDefaults::stringValue(const QString& key) const
{
    const auto value = typed(key, "string");
    if (!value || !value->isString())
        return std::nullopt;
    return value->toString();
}

std::optional<QByteArray> UserDefaults::dataValue(const QString& key) const
{
    const auto value = typed(key, "data");
    if (!value || !value->isString())
        return std::nullopt;
    return QByteArray::fromBase64(value->toString().toLatin1());
}

std::optional<QByteArray> UserDefaults::exactDataValue(const QString& key) const
{
    const auto value = typed(key, "data");
    if (!value || !value->isString())
        return std::nullopt;
    auto decoded =
        QByteArray::fromBase64Encoding(value->toString().toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    // toLatin1 turns a character beyond Latin-1 into "?", which is not Base64 either.
    if (!decoded)
        return std::nullopt;
    return std::move(decoded.decoded);
}

std::optional<QJsonArray> UserDefaults::arrayValue(const QString& key) const
{
    const auto value = typed(key, "array");
    if (!value || !value->isArray())
        return std::nullopt;
    return value->toArray();
}

std::optional<QJsonObject> UserDefaults::dictionaryValue(const QString& key) const
{
    const auto value = typed(key, "dictionary");
    if (!value || !value->isObject())
        return std::nullopt;
    return value->toObject();
}

void UserDefaults::setBool(const QString& key, bool value)
{
    store(key, "bool", value);
}
void UserDefaults::setInteger(const QString& key, qint64 value)
{
    store(key, "int", value);
}
void UserDefaults::setDouble(const QString& key, double value)
{
    store(key, "double", value);
}
void UserDefaults::setString(const QString& key, const QString& value)
{
    store(key, "string", value);
}

void UserDefaults::setData(const QString& key, const QByteArray& value)
{
    store(key, "data", QString::fromLatin1(value.toBase64()));
}

void UserDefaults::setArray(const QString& key, const QJsonArray& value)
{
    store(key, "array", value);
}
void UserDefaults::setDictionary(const QString& key, const QJsonObject& value)
{
    store(key, "dictionary", value);
}

void UserDefaults::store(const QString& key, const char* kind, const QJsonValue& value)
{
    std::lock_guard lock(m_mutex);
    m_values.insert(key, QJsonObject{{QLatin1String(kind), value}});
    save();
}

std::optional<QString> UserDefaults::keepValueAside(const QString& key)
{
    std::lock_guard lock(m_mutex);
    const auto entry = m_values.constFind(key);
    if (entry == m_values.constEnd())
        return std::nullopt;
    const QJsonValue value = *entry;
    const QString first = unreadableKey(key);
    for (int number = 1;; ++number) {
        const QString copy = number == 1 ? first : first + QLatin1Char('.') + QString::number(number);
        const auto kept = m_values.constFind(copy);
        if (kept == m_values.constEnd()) {
            m_values.insert(copy, value);
            save();
            return copy;
        }
        // The same damaged value found again (at the next start, say) is already kept.
        if (*kept == value)
            return copy;
    }
}

bool UserDefaults::keepUnreadableBytes()
{
    const QString problem = QStringLiteral("Preferences file %1 could not be read (%2). ")
                                .arg(describeFile(m_file), m_readProblem);
    const QString copy = describeFile(unreadableCopyFile());
    try {
        createFolders(m_file.parent_path());
        // A file reached through a symbolic link is set aside as that link: copying the bytes would follow
        // it, and the write after would replace the link. What it points to stays as it is.
        switch (moveLinkAside(m_file, unreadableCopyFile())) {
        case LinkAside::moved:
            tellOnce(problem + QStringLiteral("The link to it was kept as %1.").arg(copy));
            m_keptCopy = unreadableCopyFile();
            m_readState = ReadState::whole;
            m_unreadableBytes.clear();
            return true;
        case LinkAside::taken:
            tellOnce(problem +
                     QStringLiteral("It is a link, and %1 is in use, so it is left as it is; changes "
                                    "are kept until Brimvale quits.")
                         .arg(copy));
            return false;
        case LinkAside::notALink:
            break;
        }
        // Each damaged file has a copy of its own: one kept earlier is never replaced by a later one.
        for (int number = 1; number <= keptCopiesLimit && !m_keptCopy; ++number) {
            const auto candidate = numberedCopy(unreadableCopyFile(), number);
            if (writeFileIfAbsent(candidate, m_unreadableBytes))
                tellOnce(problem +
                         QStringLiteral("Its contents were kept in %1.").arg(describeFile(candidate)));
            else if (holdsBytes(candidate, m_unreadableBytes))
                tellOnce(problem +
                         QStringLiteral("Its contents are already kept in %1.").arg(describeFile(candidate)));
            else
                continue;
            m_keptCopy = candidate;
        }
        if (!m_keptCopy) {
            tellOnce(problem +
                     QStringLiteral("Every name for a copy beside it is in use, so it is left as it "
                                    "is; changes are kept until Brimvale quits."));
            return false;
        }
        m_readState = ReadState::whole;
        m_unreadableBytes.clear();
        return true;
    } catch (const std::exception& error) {
        tellOnce(problem + QStringLiteral("Its contents could not be kept in %1 (%2), so changes are kept "
                                          "until Brimvale quits.")
                               .arg(copy, QString::fromLocal8Bit(error.what())));
        return false;
    }
}

void UserDefaults::tellOnce(const QString& line)
{
    if (m_told)
        return;
    m_told = true;
    std::fprintf(stderr, "%s\n", line.toLocal8Bit().constData());
}

void UserDefaults::removeInterruptedWrites()
{
    std::lock_guard lock(m_mutex);
    const std::string file = m_file.filename().native();
    const std::string copy = unreadableCopyFile().filename().native();
    // The file itself, and its kept copies: "<copy>" and "<copy>.<number>".
    const auto isWritten = [&](std::string_view name) {
        if (name == file || name == copy)
            return true;
        if (!name.starts_with(copy) || name.size() < copy.size() + 2 || name[copy.size()] != '.')
            return false;
        const auto number = name.substr(copy.size() + 1);
        return std::all_of(number.begin(), number.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    brimvale::removeInterruptedWrites(m_file.parent_path(), isWritten);
}

void UserDefaults::save()
{
    switch (m_readState) {
    case ReadState::unreadable:
        // Whatever the file holds may be every setting the user has: it is never written over blind.
        tellOnce(
            QStringLiteral("Preferences file %1 could not be read (%2). It is left as it is; changes are "
                           "kept until Brimvale quits.")
                .arg(describeFile(m_file), m_readProblem));
        return;
    case ReadState::damaged:
        if (!keepUnreadableBytes())
            return;
        break;
    case ReadState::whole:
        break;
    }
    try {
        createFolders(m_file.parent_path());
        writeFileAtomically(m_file, QJsonDocument(m_values).toJson(QJsonDocument::Indented));
    } catch (const std::exception& error) {
        // Preferences are best effort: the value stays in memory for this run.
        std::fprintf(stderr, "Failed to save preferences: %s\n", error.what());
    }
}

} // namespace brimvale
