#pragma once

#include "analyzer/ui/ScanHistoryEntry.h"

#include <QObject>
#include <optional>
#include <vector>

namespace brimvale {

struct ScanResult;
class UserDefaults;

/// A remembered folder turned back into something to scan.
struct ResolvedScanLocation
{
    std::filesystem::path url;
    /// The bookmark to keep using for the folder: the stored one, a renewed one, or none.
    std::optional<QByteArray> bookmarkData;
};

/// The recent scans: the last `maxHistoryItems` scans, newest first, at most one per folder, kept across
/// launches in the preferences under "ScanHistory" (UTF-8 JSON stored as a data value, see
/// ScanHistoryEntry for the form). After `addEntry` the list holds at most 20 entries, no two with the same
/// `rootPath` (compared byte for byte), the newest first. A list read from the store is taken as stored,
/// but for its first 20 entries only: the list never holds more than 20.
///
/// A stored list that does not decode whole loses nothing: every entry that decodes is read, only the bad
/// ones are left out, and the stored value stays as it is until the user changes the list (a scan, a
/// removal, clearing it). Before that first write the stored value is kept, exactly as stored, under
/// "ScanHistory.unreadable" (an earlier kept value stays; a later one goes to "ScanHistory.unreadable.2",
/// ...).
///
/// The only reports are three lines printed to standard output: a stored value that cannot be decoded
/// ("Failed to load scan history: ..."), a value that cannot be stored ("Failed to save scan history: ...")
/// and a bookmark that cannot be resolved or renewed ("Failed to reopen the recent scan folder ...").
/// Nothing is thrown to a caller.
///
/// Threads: main thread only. Every operation is synchronous and short; `resolveLocation` stats one folder.
class ScanHistoryManager : public QObject
{
    Q_OBJECT

public:
    static constexpr int maxHistoryItems = 20;
    /// The preference key; must not change.
    static inline const QString historyKey = QStringLiteral("ScanHistory");
    /// Where a stored value that did not decode whole is kept; must not change.
    static inline const QString unreadableHistoryKey = QStringLiteral("ScanHistory.unreadable");

    /// Who changed the list: the user (a scan, a refresh, an edit of the list) or the program on its own
    /// (the saved scan shown again at start).
    enum class ChangeOrigin
    {
        user,
        automatic,
    };

    /// Loads the stored history from `defaults`, which must outlive the manager.
    explicit ScanHistoryManager(UserDefaults& defaults, QObject* parent = nullptr);
    /// The same with the user's standard preferences.
    explicit ScanHistoryManager(QObject* parent = nullptr);

    const std::vector<ScanHistoryEntry>& history() const { return m_history; }
    /// Replaces the list without saving it (the sidebar removes or clears entries, then calls
    /// `saveHistory`).
    void setHistory(std::vector<ScanHistoryEntry> history);

    /// Records a finished scan: drops every entry of the same folder (its bookmark is not carried over),
    /// puts the new one first, keeps the first 20 and saves; an `automatic` change does not save while the
    /// stored value has not decoded whole.
    void addEntry(const ScanResult& result, std::optional<QByteArray> bookmarkData,
                  ChangeOrigin origin = ChangeOrigin::user);

    /// Brings the entry of `result`'s scan (the same id) up to its figures after items left the tree, in
    /// place, and saves; nothing when no entry has that id or its figures are the same.
    void updateFigures(const ScanResult& result);

    /// The folder of `entry`: its path when it has no bookmark (whether or not the folder still exists);
    /// otherwise the bookmark's folder, with a renewed bookmark stored for the entry when the old one was
    /// stale. Nothing when the bookmark cannot be resolved or renewed; the reason has then been printed.
    std::optional<ResolvedScanLocation> resolveLocation(const ScanHistoryEntry& entry);

    /// Replaces the list with the entries of the stored one that decode, the first 20 of them; a missing
    /// value, or one of another kind, changes nothing. When an entry, or the whole value, cannot be decoded,
    /// the message is printed.
    void loadHistory();
    /// Stores the list, replacing the stored value: the user changed the list.
    void saveHistory();
    /// Gives the stored entry with `entry`'s id the bookmark `bookmarkData` and saves; nothing when no entry
    /// has that id.
    void updateBookmark(const QByteArray& bookmarkData, const ScanHistoryEntry& entry);

Q_SIGNALS:
    /// The list changed.
    void historyChanged();

private:
    UserDefaults& m_defaults;
    std::vector<ScanHistoryEntry> m_history;
    /// The stored value, while it has not decoded whole and has not been replaced.
    std::optional<QByteArray> m_unreadableStoredValue;
};

} // namespace brimvale
