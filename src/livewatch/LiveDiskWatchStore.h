#pragma once

#include "livewatch/LiveDiskGrowthEvent.h"
#include "livewatch/LiveDiskWatchFolder.h"

#include <QByteArray>
#include <QString>
#include <memory>
#include <optional>
#include <vector>

namespace brimvale {

class UserDefaults;

/// The live watch's two lists in the preferences, each one data value of compact UTF-8 JSON (an array of
/// records) under "LiveDiskWatchFoldersV1" and "LiveDiskGrowthEventsV1".
///
/// A stored list that cannot be read is never replaced behind the user's back: loading remembers it, saves
/// made by the program (after a refresh) leave it as it is, and the first save the user causes (adding or
/// removing a folder, clearing the history) first copies the unreadable value to "<key>.unreadable". An
/// absent key is not unreadable: it reads as an empty list and is written by every save.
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
    /// Appended to a key to name the copy of an unreadable list.
    static inline const QString unreadableSuffix = QStringLiteral(".unreadable");

    /// Who caused a save.
    enum class Cause
    {
        program, ///< the end of a refresh, restoring access at start
        user,    ///< a change the user made to the list
    };

    explicit LiveDiskWatchStore(UserDefaults& defaults);
    ~LiveDiskWatchStore();
    LiveDiskWatchStore(const LiveDiskWatchStore&) = delete;
    LiveDiskWatchStore& operator=(const LiveDiskWatchStore&) = delete;

    /// The stored list, or nothing when the key is absent or its value cannot be read (which is then
    /// remembered, see above). Records are taken as stored: not sorted, not cut, not checked.
    std::optional<std::vector<LiveDiskWatchFolder>> loadFolders();
    std::optional<std::vector<LiveDiskGrowthEvent>> loadEvents();

    void saveFolders(const std::vector<LiveDiskWatchFolder>& folders, Cause cause);
    void saveEvents(const std::vector<LiveDiskGrowthEvent>& events, Cause cause);

    /// Blocks until every save made so far is written.
    void waitForWrites() const;

    bool foldersUnreadable() const { return m_folders.unreadable.has_value(); }
    bool eventsUnreadable() const { return m_events.unreadable.has_value(); }

    /// The lists' JSON, as stored.
    static QByteArray encodeFolders(const std::vector<LiveDiskWatchFolder>& folders);
    static QByteArray encodeEvents(const std::vector<LiveDiskGrowthEvent>& events);
    /// Nothing when the data is not a JSON array of readable records.
    static std::optional<std::vector<LiveDiskWatchFolder>> decodeFolders(const QByteArray& data);
    static std::optional<std::vector<LiveDiskGrowthEvent>> decodeEvents(const QByteArray& data);

    /// The writer thread; opaque.
    class Writer;

private:
    struct List
    {
        QString key;
        /// The value that could not be read, as far as it can be kept as bytes; empty when readable.
        std::optional<QByteArray> unreadable;
    };

    /// The key's data when present; notes the list as unreadable when it holds a value of another kind.
    std::optional<QByteArray> storedData(List& list) const;
    void save(List& list, QByteArray data, Cause cause);

    UserDefaults& m_defaults;
    List m_folders{foldersKey, std::nullopt};
    List m_events{eventsKey, std::nullopt};
    std::unique_ptr<Writer> m_writer;
};

} // namespace brimvale
