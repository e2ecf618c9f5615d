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

// Each record stands on its own: one that cannot be read costs itself, never the others. `damaged` is
// told the place (from 0) and the stored value of each record left out.
template <typename Record, typename Damaged>
std::optional<std::vector<Record>> readableRecords(const QByteArray& data, Damaged&& damaged)
{
    const auto array = arrayOf(data);
    if (!array)
        return std::nullopt;
    std::vector<Record> records;
    records.reserve(static_cast<std::size_t>(array->size()));
    for (qsizetype index = 0; index < array->size(); ++index) {
        const QJsonValue value = array->at(index);
        if (auto record = Record::fromJson(value))
            records.push_back(std::move(*record));
        else
            damaged(index, value);
    }
    return records;
}

// Whole or nothing: what a list the store wrote must read as.
template <typename Record> std::optional<std::vector<Record>> decodeList(const QByteArray& data)
{
    bool whole = true;
    auto records = readableRecords<Record>(data, [&](qsizetype, const QJsonValue&) { whole = false; });
    if (!whole)
        return std::nullopt;
    return records;
}

bool hasDamage(const LiveDiskWatchStore::FolderRecords& records)
{
    return !records.damaged.empty();
}

bool hasDamage(const LiveDiskWatchStore::EventRecords& records)
{
    return records.damaged > 0;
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
    std::vector<QString> damaged;
    auto folders = readableRecords<LiveDiskWatchFolder>(data, [&](qsizetype index, const QJsonValue& value) {
        const QJsonValue path = value.toObject().value(QStringLiteral("path"));
        damaged.push_back(path.isString() && !path.toString().isEmpty()
                              ? path.toString()
                              : QStringLiteral("entry %1").arg(index + 1));
    });
    if (!folders)
        return std::nullopt;
    return FolderRecords{std::move(*folders), std::move(damaged)};
}

std::optional<LiveDiskWatchStore::EventRecords> LiveDiskWatchStore::decodeEventRecords(const QByteArray& data)
{
    std::size_t damaged = 0;
    auto events =
        readableRecords<LiveDiskGrowthEvent>(data, [&](qsizetype, const QJsonValue&) { ++damaged; });
    if (!events)
        return std::nullopt;
    return EventRecords{std::move(*events), damaged};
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

template <typename Records>
std::optional<Records> LiveDiskWatchStore::load(const QString& key, std::optional<QString>& keptAside,
                                                std::optional<Records> (*decode)(const QByteArray&))
{
    const auto data = storedData(key, keptAside);
    if (!data)
        return std::nullopt;
    auto records = decode(*data);
    // Kept before anything is saved under the key: the first save replaces the value, with only the
    // readable records when some were damaged, so the damaged ones stay readable aside with the list as it
    // was.
    if (!records || hasDamage(*records))
        keptAside = m_defaults.keepValueAside(key);
    return records;
}

std::optional<std::vector<LiveDiskWatchFolder>> LiveDiskWatchStore::loadFolders()
{
    m_damagedFolders.clear();
    auto records = load(foldersKey, m_foldersKeptAside, &decodeFolderRecords);
    if (!records)
        return std::nullopt;
    m_damagedFolders = std::move(records->damaged);
    return std::move(records->folders);
}

std::optional<std::vector<LiveDiskGrowthEvent>> LiveDiskWatchStore::loadEvents()
{
    m_damagedEventCount = 0;
    auto records = load(eventsKey, m_eventsKeptAside, &decodeEventRecords);
    if (!records)
        return std::nullopt;
    m_damagedEventCount = records->damaged;
    return std::move(records->events);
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
