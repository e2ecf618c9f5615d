#pragma once

#include "scan/ScanIndexDatabase.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace brimvale {

/// Hands the rows of one scan to a writing ScanIndexDatabase on a helper thread, so the walk and SQLite's
/// work overlap. Rows reach the database in exactly the order they were added, inside the transaction the
/// database holds, several per statement. The first failed statement is remembered and nothing is written
/// after it (`add` drops the rows): a scan with a failure never commits its file.
///
/// Threading: `add` and `finish` are called by the one thread that runs the scan; while the writer lives,
/// only its helper thread touches the database. After `finish` (or destruction) the database belongs to the
/// caller again. Destroying the writer without `finish` drops the rows not yet written.
class ScanIndexWriter
{
public:
    explicit ScanIndexWriter(ScanIndexDatabase& database);
    ~ScanIndexWriter();
    ScanIndexWriter(const ScanIndexWriter&) = delete;
    ScanIndexWriter& operator=(const ScanIndexWriter&) = delete;

    /// Queues one row (see ScanIndexDatabase::insertNode); its name is copied. Waits while the helper is far
    /// behind, so the rows in memory stay bounded.
    void add(const ScanIndexDatabase::NodeRow& row);

    /// No more rows: the helper writes what is queued, then completes the database's schema
    /// (ScanIndexDatabase::completeSchema) while the caller goes on. No `add` after this.
    void close();

    /// Closes, waits for the helper thread and returns the failure of an insert or of completing the schema,
    /// if any. Rethrows any other exception the helper met.
    std::optional<ScanIndexDatabase::Failure> finish();

private:
    struct Row
    {
        ScanIndexDatabase::NodeRow row; // its name a view to fill in from `nameOffset` when it is written
        std::size_t nameOffset;
    };
    // Names of a batch share one buffer: one allocation per batch instead of one per row.
    struct Batch
    {
        std::string names;
        std::vector<Row> rows;
    };

    void flush();
    void run();
    void remember(const ScanIndexDatabase::Failure& failure); // keeps it as the one the scan ends with

    ScanIndexDatabase& m_database;
    Batch m_filling;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<Batch> m_queue;
    std::vector<Batch> m_spare; // written batches, emptied, their memory kept for the next ones
    bool m_closing = false;
    bool m_abandon = false;
    std::optional<ScanIndexDatabase::Failure> m_lastFailure; // the helper's, read after it ended
    std::atomic<bool> m_failed = false; // set by the helper at the first failure, read by `add`
    std::exception_ptr m_unexpected;
    std::thread m_thread;
};

} // namespace brimvale
