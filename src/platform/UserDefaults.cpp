#include "platform/UserDefaults.h"

#include "platform/AtomicFile.h"
#include "platform/XdgFolders.h"

#include <QJsonDocument>

#include <cstdio>

namespace brimvale {

UserDefaults::UserDefaults(std::filesystem::path file) : m_file(std::move(file))
{
    QByteArray contents;
    if (readWholeFile(m_file, contents)) {
        const auto document = QJsonDocument::fromJson(contents);
        if (document.isObject())
            m_values = document.object();
    }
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
    return value->toInteger();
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

void UserDefaults::setBool(const QString& key, bool value) { store(key, "bool", value); }
void UserDefaults::setInteger(const QString& key, qint64 value) { store(key, "int", value); }
void UserDefaults::setDouble(const QString& key, double value) { store(key, "double", value); }
void UserDefaults::setString(const QString& key, const QString& value) { store(key, "string", value); }

void UserDefaults::setData(const QString& key, const QByteArray& value)
{
    store(key, "data", QString::fromLatin1(value.toBase64()));
}

void UserDefaults::setArray(const QString& key, const QJsonArray& value) { store(key, "array", value); }
void UserDefaults::setDictionary(const QString& key, const QJsonObject& value) { store(key, "dictionary", value); }

void UserDefaults::store(const QString& key, const char* kind, const QJsonValue& value)
{
    std::lock_guard lock(m_mutex);
    m_values.insert(key, QJsonObject{{QLatin1String(kind), value}});
    save();
}

void UserDefaults::save()
{
    try {
        createFolders(m_file.parent_path());
        writeFileAtomically(m_file, QJsonDocument(m_values).toJson(QJsonDocument::Indented));
    } catch (const std::exception& error) {
        // Preferences are best effort: the value stays in memory for this run.
        std::fprintf(stderr, "Failed to save preferences: %s\n", error.what());
    }
}

} // namespace brimvale
