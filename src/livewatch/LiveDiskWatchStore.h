#pragma once

#include "livewatch/LiveDiskGrowthEvent.h"
#include "livewatch/LiveDiskWatchFolder.h"

#include <QByteArray>
#include <QString>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

namespace brimvale {

class UserDefaults;

/// The live watch's two lists in the preferences, each one data value of compact UTF-8 JSON (an array of
/// records) under "LiveDiskWatchFoldersV1" and "LiveDiskGrowthEventsV1".
///
/// A stored value that cannot be read (not a data value, not Base64, not such a JSON array) is never lost:
/// loading keeps it aside first, exactly as stored, under "<key>.unreadable" (or a numbered copy when that
/// one holds an earlier value, see UserDefaults::keepValueAside), notes where (`foldersKeptAside`,
/// `eventsKeptAside`), and gives no list. Saving then goes on under the key as for any list. An absent key
/// reads as no list and is kept aside by nothing. Both lists are read record by record: one whose records
/// are not all readable gives the readable ones, and the value is kept aside as stored all the same
/// (`damagedFolders` names the folder records left out, `damagedEventCount` counts the history's).
///
/// Saving encodes the list at once and writes it on a writer thread of the store's own, in the order of the
/// saves (a save still waiting is replaced by a newer one of the same list): the preferences file is
/// flushed to disk on every write, which can take a long time on a busy disk.
///
/// Threading: loads and saves on one thread (the model's, the main thread). Destruction waits for the
/// writes still queued. `defaults` must outlive the store.
class LiveDiskWatchStore
{
public:
    /// The preference keys; they must not change.
    static inline const QString foldersKey = QStringLiteral("LiveDiskWatchFoldersV1");
    static inline const QString eventsKey = QStringLiteral("LiveDiskGrowthEventsV1");

    explicit LiveDiskWatchStore(UserDefaults& defaults);
    ~LiveDiskWatchStore();
    LiveDiskWatchStore(const LiveDiskWatchStore&) = delete;
    LiveDiskWatchStore& operator=(const LiveDiskWatchStore&) = delete;

    /// The stored list, or nothing when the key is absent or its value cannot be read (which is then kept
    /// aside, see above). Records are taken as stored: not sorted, not cut, not checked.
    std::optional<std::vector<LiveDiskWatchFolder>> loadFolders();
    std::optional<std::vector<LiveDiskGrowthEvent>> loadEvents();

    /// The folder records the last `loadFolders` left out because they could not be read: each by its
    /// "path" when that is a text, else as "entry N" (its place in the stored list, from 1).
    const std::vector<QString>& damagedFolders() const { return m_damagedFolders; }
    /// How many history records the last `loadEvents` left out because they could not be read.
    std::size_t damagedEventCount() const { return m_damagedEventCount; }

    /// Keeps the stored folder list aside although it could be read (some of its folders are refused) and
    /// returns the key of the copy, which `foldersKeptAside` names from then on.
    std::optional<QString> keepFoldersAside();

    void saveFolders(const std::vector<LiveDiskWatchFolder>& folders);
    void saveEvents(const std::vector<LiveDiskGrowthEvent>& events);

    /// Blocks until every save made so far is written.
    void waitForWrites() const;

    /// Where the stored value that could not be read (or was kept aside) now is: a key of the preferences.
    /// Empty when the list was read whole.
    const std::optional<QString>& foldersKeptAside() const { return m_foldersKeptAside; }
    const std::optional<QString>& eventsKeptAside() const { return m_eventsKeptAside; }
    /// The preferences file that holds the lists and the copies.
    std::filesystem::path file() const;

    /// The lists' JSON, as stored.
    static QByteArray encodeFolders(const std::vector<LiveDiskWatchFolder>& folders);
    static QByteArray encodeEvents(const std::vector<LiveDiskGrowthEvent>& events);
    /// Nothing when the data is not a JSON array of readable records: what a saved list must read as.
    static std::optional<std::vector<LiveDiskWatchFolder>> decodeFolders(const QByteArray& data);
    /// A JSON array of folder records, read record by record: the readable ones, and the others named as
    /// `damagedFolders` names them. Nothing when the data is not a JSON array.
    struct FolderRecords
    {
        std::vector<LiveDiskWatchFolder> folders;
        std::vector<QString> damaged;
    };
    static std::optional<FolderRecords> decodeFolderRecords(const QByteArray& data);
    static std::optional<std::vector<LiveDiskGrowthEvent>> decodeEvents(const QByteArray& data);
    /// A JSON array of history records, read record by record: the readable ones, and how many were not.
    /// Nothing when the data is not a JSON array.
    struct EventRecords
    {
        std::vector<LiveDiskGrowthEvent> events;
        std::size_t damaged = 0;
    };
    static std::optional<EventRecords> decodeEventRecords(const QByteArray& data);

    /// The writer thread; opaque.
    class Writer;

private:
    /// The key's data when it is readable; keeps the value aside (into `keptAside`) when it is not.
    std::optional<QByteArray> storedData(const QString& key, std::optional<QString>& keptAside);
    /// The key's records as `decode` reads them; the stored value is kept aside when it cannot be read or
    /// some of its records could not.
    template <typename Records>
    std::optional<Records> load(const QString& key, std::optional<QString>& keptAside,
                                std::optional<Records> (*decode)(const QByteArray&));

    UserDefaults& m_defaults;
    std::optional<QString> m_foldersKeptAside;
    std::vector<QString> m_damagedFolders;
    std::optional<QString> m_eventsKeptAside;
    std::size_t m_damagedEventCount = 0;
    std::unique_ptr<Writer> m_writer;
};

} // namespace brimvale
