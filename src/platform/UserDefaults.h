#pragma once

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QString>

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>

namespace brimvale {

/// The user's small preferences: one JSON file, "$XDG_CONFIG_HOME/Brimvale/defaults.json".
///
/// Thread-safe: every method may be called from any thread. Each value keeps its kind (flag, integer,
/// double, text or data), so a text "true" is not a flag and a reader can tell a value of the wrong kind.
/// Every change is written at once, atomically, with permissions 0600. A damaged file reads as empty and
/// is left as it is until the next change replaces it.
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

    bool contains(const QString& key) const;
    void remove(const QString& key);

    std::optional<bool> boolValue(const QString& key) const;
    std::optional<qint64> integerValue(const QString& key) const;
    std::optional<double> doubleValue(const QString& key) const;
    std::optional<QString> stringValue(const QString& key) const;
    std::optional<QByteArray> dataValue(const QString& key) const;
    std::optional<QJsonArray> arrayValue(const QString& key) const;
    std::optional<QJsonObject> dictionaryValue(const QString& key) const;

    /// A stored flag, or `fallback` when the key is missing or holds a value of another kind.
    bool boolOr(const QString& key, bool fallback) const { return boolValue(key).value_or(fallback); }
    qint64 integerOr(const QString& key, qint64 fallback) const { return integerValue(key).value_or(fallback); }

    void setBool(const QString& key, bool value);
    void setInteger(const QString& key, qint64 value);
    void setDouble(const QString& key, double value);
    void setString(const QString& key, const QString& value);
    void setData(const QString& key, const QByteArray& value);
    void setArray(const QString& key, const QJsonArray& value);
    void setDictionary(const QString& key, const QJsonObject& value);

private:
    std::optional<QJsonValue> typed(const QString& key, const char* kind) const;
    void store(const QString& key, const char* kind, const QJsonValue& value);
    void save();

    std::filesystem::path m_file;
    mutable std::mutex m_mutex;
    QJsonObject m_values;
};

} // namespace brimvale
