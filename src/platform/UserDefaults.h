#pragma once

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QString>
#include <concepts>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace brimvale {

/// The user's small preferences: one JSON file, "$XDG_CONFIG_HOME/Brimvale/defaults.json".
///
/// Thread-safe: every method may be called from any thread. Each value keeps its kind (flag, integer,
/// double, text or data), so a text "true" is not a flag and a reader can tell a value of the wrong kind.
/// Every change is written at once, atomically, with permissions 0600.
///
/// A file that cannot be read whole is never lost. When it is damaged (not JSON, a value nested deeper than
/// the reader takes, cut short), every key that can still be read is kept, and as soon as it is read the old
/// bytes are kept beside it in "defaults.json.unreadable", or in the first of "defaults.json.unreadable.2",
/// ".3"... that is free when earlier damaged files were kept (a copy is never replaced, and bytes already
/// kept are not kept twice; a file reached through a symbolic link is kept by renaming the link itself,
/// never by copying through it, and what still read is then written to a new file); a change is not written
/// until they are kept (a copy that could not be made is tried again at each change). When the
/// file cannot be read at all (no permission, an input error), it is left exactly as it is: changes then live
/// for this run only. Either case is said once on standard error.
///
/// Stored form (must not change): {"key": {"bool": true}}, {"key": {"int": 5}}, {"key": {"double": 1.5}},
/// {"key": {"string": "..."}}, {"key": {"data": "<base64>"}}, {"key": {"array": [...]}},
/// {"key": {"dictionary": {...}}}. The elements of an array or dictionary are plain JSON values.
class UserDefaults
{
public:
    explicit UserDefaults(std::filesystem::path file);

    /// The store of the current user. The file is located from XDG_CONFIG_HOME when first asked for, and
    /// again whenever that variable changes (tests point it at a temporary folder).
    static UserDefaults& standard();

    const std::filesystem::path& file() const { return m_file; }
    /// Where the bytes of a damaged file are kept: the file's name + ".unreadable", beside it (a later
    /// damaged file: + ".unreadable.2", ".3"...). A damaged file reached through a symbolic link is kept as
    /// that link, renamed to this name.
    std::filesystem::path unreadableCopyFile() const;
    /// For the user, once: what went wrong when the file was read at start and where the old file is kept
    /// (a copy that exists), or that it is left as it is when it could not be kept; nothing when it read
    /// whole (or did not exist).
    std::optional<QString> readProblemNotice() const;
    /// Removes what its writes that were cut short (the program killed, the power lost) left beside the
    /// file: the temporary files of the file and of its kept copies, nothing else. Once at start.
    void removeInterruptedWrites();

    bool contains(const QString& key) const;
    void remove(const QString& key);

    /// Where a value that its reader could not take whole is kept: `key` + ".unreadable". Stable.
    static QString unreadableKey(const QString& key) { return key + QStringLiteral(".unreadable"); }

    std::optional<bool> boolValue(const QString& key) const;
    /// A stored integer; nothing when it is missing, of another kind, or not a whole number within 64 bits.
    std::optional<qint64> integerValue(const QString& key) const;
    std::optional<double> doubleValue(const QString& key) const;
    std::optional<QString> stringValue(const QString& key) const;
    std::optional<QByteArray> dataValue(const QString& key) const;
    /// A stored data value whose text is standard Base64 throughout; nothing for a value that is not (where
    /// `dataValue` decodes what it can and skips the rest).
    std::optional<QByteArray> exactDataValue(const QString& key) const;
    std::optional<QJsonArray> arrayValue(const QString& key) const;
    std::optional<QJsonObject> dictionaryValue(const QString& key) const;

    /// A stored flag, or `fallback` when the key is missing or holds a value of another kind.
    bool boolOr(const QString& key, bool fallback) const { return boolValue(key).value_or(fallback); }
    /// A stored integer, or `fallback` when the key is missing, holds another kind, or holds a number that
    /// `T` cannot hold (a value too large for its type never reads as some other number).
    template <std::integral T> T integerOr(const QString& key, T fallback) const
    {
        const auto value = integerValue(key);
        if (!value || !std::in_range<T>(*value))
            return fallback;
        return static_cast<T>(*value);
    }

    void setBool(const QString& key, bool value);
    void setInteger(const QString& key, qint64 value);
    void setDouble(const QString& key, double value);
    void setString(const QString& key, const QString& value);
    void setData(const QString& key, const QByteArray& value);
    void setArray(const QString& key, const QJsonArray& value);
    void setDictionary(const QString& key, const QJsonObject& value);

    /// Before a reader replaces a stored value that it could not take whole (one of its elements or the
    /// value itself of a kind it does not read): keeps the value stored under `key` aside, exactly as
    /// stored (its kind and its contents, whatever they are), under the first of `unreadableKey(key)`,
    /// "<key>.unreadable.2", "<key>.unreadable.3", ...
    /// that holds nothing, and returns that key. A value kept before is never written over; when one of
    /// those keys already holds this very value, it is not kept twice and that key is returned. Nothing
    /// when `key` holds no value. The value under `key` stays where it is.
    std::optional<QString> keepValueAside(const QString& key);

private:
    /// How the file read when the store was made.
    enum class ReadState
    {
        whole,      ///< read completely, or there was no file
        damaged,    ///< read, but not all of it made sense: `m_unreadableBytes` waits to be kept
        unreadable, ///< could not be read at all: never written over
    };

    std::optional<QJsonValue> typed(const QString& key, const char* kind) const;
    void store(const QString& key, const char* kind, const QJsonValue& value);
    void save();
    /// Before the first write after a damaged read: keeps the old bytes beside the file. False when they
    /// could not be kept (the write must wait).
    bool keepUnreadableBytes();
    /// Prints `line` on standard error, the first time only.
    void tellOnce(const QString& line);

    std::filesystem::path m_file;
    mutable std::mutex m_mutex;
    QJsonObject m_values;
    ReadState m_readState = ReadState::whole;
    QByteArray m_unreadableBytes;
    std::optional<std::filesystem::path> m_keptCopy; ///< where `m_unreadableBytes` went, once kept
    ReadState m_startState = ReadState::whole;       ///< `m_readState` as the store was made
    QString m_readProblem; ///< why the file did not read whole, for the one line on standard error
    bool m_told = false;   ///< that line was printed
};

} // namespace brimvale
