#include "livewatch/LiveDiskWatchStore.h"

#include "platform/UserDefaults.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace brimvale {

/// Writes values into the preferences on a thread of its own, one after another in the order given.
class LiveDiskWatchStore::Writer
{
public:
    explicit Writer(UserDefaults& defaults)
        : m_defaults(defaults), m_thread([this](std::stop_token stopToken) { run(stopToken); })
    {}

    ~Writer()
    {
        waitUntilIdle();
        m_thread.request_stop();
        m_changed.notify_all();
    }

    /// Queues `value` for `key`; replaces a value for `key` that is still waiting, so a burst of saves
    /// costs one write.
    void write(const QString& key, QByteArray value)
    {
        {
            std::lock_guard lock(m_mutex);
            const auto waiting = std::find_if(m_queue.begin(), m_queue.end(),
                                              [&](const Write& write) { return write.key == key; });
            if (waiting != m_queue.end())
                waiting->value = std::move(value);
            else
                m_queue.push_back({key, std::move(value)});
        }
        m_changed.notify_all();
    }

    void waitUntilIdle() const
    {
        std::unique_lock lock(m_mutex);
        m_idle.wait(lock, [&] { return m_queue.empty() && !m_writing; });
    }

private:
    struct Write
    {
        QString key;
        QByteArray value;
    };

    void run(std::stop_token stopToken)
    {
        std::unique_lock lock(m_mutex);
        for (;;) {
            if (!m_changed.wait(lock, stopToken, [&] { return !m_queue.empty(); }))
                return;
            Write next = std::move(m_queue.front());
            m_queue.pop_front();
            m_writing = true;
            lock.unlock();
            m_defaults.setData(next.key, next.value);
            lock.lock();
            m_writing = false;
            m_idle.notify_all();
        }
    }

    UserDefaults& m_defaults;
    mutable std::mutex m_mutex;
    std::condition_variable_any m_changed;
    mutable std::condition_variable m_idle;
    std::deque<Write> m_queue; ///< guarded by m_mutex
    bool m_writing = false;    ///< guarded by m_mutex
    std::jthread m_thread;     ///< last: started after everything it uses
};

namespace {

template <typename Record> QByteArray encodeList(const std::vector<Record>& records)
{
    QJsonArray array;
    for (const auto& record : records)
        array.append(record.toJson());
    return QJsonDocument(array).toJson(QJsonDocument::Compact);
}

std::optional<QJsonArray> arrayOf(const QByteArray& data)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(data, &error);
    if (error.error != QJsonParseError::NoError || !document.isArray())
        return std::nullopt;
    return document.array();
}

// One unreadable record makes the whole list unreadable: a history is never shown with holes.
template <typename Record> std::optional<std::vector<Record>> decodeList(const QByteArray& data)
{
    const auto array = arrayOf(data);
    if (!array)
        return std::nullopt;
    std::vector<Record> records;
    records.reserve(static_cast<std::size_t>(array->size()));
    for (const QJsonValue& value : *array) {
        auto record = Record::fromJson(value);
        if (!record)
            return std::nullopt;
        records.push_back(std::move(*record));
    }
    return records;
}

} // namespace

LiveDiskWatchStore::LiveDiskWatchStore(UserDefaults& defaults)
    : m_defaults(defaults), m_writer(std::make_unique<Writer>(defaults))
{}

LiveDiskWatchStore::~LiveDiskWatchStore() = default;

QByteArray LiveDiskWatchStore::encodeFolders(const std::vector<LiveDiskWatchFolder>& folders)
{
    return encodeList(folders);
}

QByteArray LiveDiskWatchStore::encodeEvents(const std::vector<LiveDiskGrowthEvent>& events)
{
    return encodeList(events);
}

std::optional<std::vector<LiveDiskWatchFolder>> LiveDiskWatchStore::decodeFolders(const QByteArray& data)
{
    return decodeList<LiveDiskWatchFolder>(data);
}

std::optional<std::vector<LiveDiskGrowthEvent>> LiveDiskWatchStore::decodeEvents(const QByteArray& data)
{
    return decodeList<LiveDiskGrowthEvent>(data);
}

std::optional<LiveDiskWatchStore::FolderRecords>
LiveDiskWatchStore::decodeFolderRecords(const QByteArray& data)
{
    const auto array = arrayOf(data);
    if (!array)
        return std::nullopt;
    // Each folder stands on its own: one damaged record costs that folder, never the others.
    FolderRecords records;
    for (qsizetype index = 0; index < array->size(); ++index) {
        const QJsonValue value = array->at(index);
        if (auto folder = LiveDiskWatchFolder::fromJson(value)) {
            records.folders.push_back(std::move(*folder));
            continue;
        }
        const QJsonValue path = value.toObject().value(QStringLiteral("path"));
        records.damaged.push_back(path.isString() && !path.toString().isEmpty()
                                      ? path.toString()
                                      : QStringLiteral("entry %1").arg(index + 1));
    }
    return records;
}

std::filesystem::path LiveDiskWatchStore::file() const
{
    return m_defaults.file();
}

std::optional<QByteArray> LiveDiskWatchStore::storedData(const QString& key,
                                                         std::optional<QString>& keptAside)
{
    keptAside.reset();
    if (!m_defaults.contains(key))
        return std::nullopt;
    // Strictly Base64: a value decoded leniently would be read, and later kept, as what was left of it.
    if (auto data = m_defaults.exactDataValue(key))
        return data;
    keptAside = m_defaults.keepValueAside(key);
    return std::nullopt;
}

template <typename Record>
std::optional<std::vector<Record>> LiveDiskWatchStore::load(const QString& key,
                                                            std::optional<QString>& keptAside)
{
    const auto data = storedData(key, keptAside);
    if (!data)
        return std::nullopt;
    auto records = decodeList<Record>(*data);
    // Kept before anything is saved under the key: the first save replaces the value.
    if (!records)
        keptAside = m_defaults.keepValueAside(key);
    return records;
}

std::optional<std::vector<LiveDiskWatchFolder>> LiveDiskWatchStore::loadFolders()
{
    m_damagedFolders.clear();
    const auto data = storedData(foldersKey, m_foldersKeptAside);
    if (!data)
        return std::nullopt;
    auto records = decodeFolderRecords(*data);
    if (!records) {
        m_foldersKeptAside = m_defaults.keepValueAside(foldersKey);
        return std::nullopt;
    }
    // The damaged records stay readable aside, with the list as it was, before the readable ones replace
    // it at the first save.
    if (!records->damaged.empty()) {
        m_foldersKeptAside = m_defaults.keepValueAside(foldersKey);
        m_damagedFolders = std::move(records->damaged);
    }
    return std::move(records->folders);
}

std::optional<std::vector<LiveDiskGrowthEvent>> LiveDiskWatchStore::loadEvents()
{
    return load<LiveDiskGrowthEvent>(eventsKey, m_eventsKeptAside);
}

std::optional<QString> LiveDiskWatchStore::keepFoldersAside()
{
    // Writes still queued would land under the key after the copy was taken from it.
    waitForWrites();
    if (auto copy = m_defaults.keepValueAside(foldersKey))
        m_foldersKeptAside = std::move(copy);
    return m_foldersKeptAside;
}

void LiveDiskWatchStore::saveFolders(const std::vector<LiveDiskWatchFolder>& folders)
{
    m_writer->write(foldersKey, encodeFolders(folders));
}

void LiveDiskWatchStore::saveEvents(const std::vector<LiveDiskGrowthEvent>& events)
{
    m_writer->write(eventsKey, encodeEvents(events));
}

void LiveDiskWatchStore::waitForWrites() const
{
    m_writer->waitUntilIdle();
}

} // namespace brimvale
