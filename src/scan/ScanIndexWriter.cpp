#include "scan/ScanIndexWriter.h"

#include <algorithm>

namespace brimvale {
namespace {

// Rows per batch and batches in flight: enough to keep the helper busy, little enough to bound memory to a
// few megabytes whatever the size of the disk.
constexpr std::size_t rowsPerBatch = 2048;
constexpr std::size_t maximumQueuedBatches = 8;
// Room for the names of a batch of typical length, so a batch's text seldom grows.
constexpr std::size_t nameBytesPerBatch = rowsPerBatch * 32;
// A batch of long names goes before it has all its rows, and its larger text is not kept for the next
// batches: the names in memory stay bounded as well as the rows.
constexpr std::size_t mostNameBytesPerBatch = nameBytesPerBatch * 16;

} // namespace

ScanIndexWriter::ScanIndexWriter(ScanIndexDatabase& database) : m_database(database)
{
    m_filling.rows.reserve(rowsPerBatch);
    m_filling.names.reserve(nameBytesPerBatch);
    m_thread = std::thread([this] { run(); });
}

ScanIndexWriter::~ScanIndexWriter()
{
    if (!m_thread.joinable())
        return;
    {
        std::lock_guard lock(m_mutex);
        m_closing = true;
        m_abandon = true;
    }
    m_changed.notify_all();
    m_thread.join();
}

void ScanIndexWriter::add(const ScanIndexDatabase::NodeRow& row)
{
    // After a failed write the scan's file is never committed: the rows that follow would go nowhere.
    if (m_failed.load(std::memory_order_relaxed))
        return;
    m_filling.rows.push_back(Row{row, m_filling.names.size()});
    m_filling.rows.back().row.name = {};
    m_filling.names.append(row.name);
    if (m_filling.rows.size() >= rowsPerBatch || m_filling.names.size() >= mostNameBytesPerBatch)
        flush();
}

void ScanIndexWriter::flush()
{
    if (m_filling.rows.empty())
        return;
    // A written batch comes back emptied with its memory: fresh memory costs a page fault per page touched,
    // which at a few hundred kilobytes per batch adds up over a disk.
    Batch next;
    {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [&] { return m_queue.size() < maximumQueuedBatches || m_abandon; });
        m_queue.push_back(std::move(m_filling));
        if (!m_spare.empty()) {
            next = std::move(m_spare.back());
            m_spare.pop_back();
        }
    }
    m_changed.notify_all();
    m_filling = std::move(next);
    m_filling.rows.reserve(rowsPerBatch);
    m_filling.names.reserve(nameBytesPerBatch);
}

void ScanIndexWriter::close()
{
    flush();
    {
        std::lock_guard lock(m_mutex);
        m_closing = true;
    }
    m_changed.notify_all();
}

std::optional<ScanIndexDatabase::Failure> ScanIndexWriter::finish()
{
    close();
    m_thread.join();
    if (m_unexpected)
        std::rethrow_exception(m_unexpected);
    return m_lastFailure;
}

void ScanIndexWriter::remember(const ScanIndexDatabase::Failure& failure)
{
    // The first failure stands: nothing is written after it, and what the library would say next (a file
    // "malformed" after a full disk) says less.
    if (!m_lastFailure)
        m_lastFailure = failure;
    m_failed.store(true, std::memory_order_relaxed);
}

void ScanIndexWriter::run()
{
    std::vector<ScanIndexDatabase::NodeRow> rows;
    Batch batch;
    for (;;) {
        {
            std::unique_lock lock(m_mutex);
            if (!batch.rows.empty() && m_spare.size() < maximumQueuedBatches &&
                batch.names.capacity() <= mostNameBytesPerBatch) {
                batch.rows.clear();
                batch.names.clear();
                m_spare.push_back(std::move(batch));
            }
            m_changed.wait(lock, [&] { return !m_queue.empty() || m_closing; });
            if (m_abandon)
                return;
            if (m_queue.empty())
                break;
            batch = std::move(m_queue.front());
            m_queue.pop_front();
        }
        m_changed.notify_all();
        // Rows go in several per statement. Once a statement failed the file can never be committed, so the
        // batches that follow are only given back.
        if (m_lastFailure)
            continue;
        rows.clear();
        rows.reserve(batch.rows.size());
        // The names are set now that the batch's text no longer grows.
        std::size_t nameEnd = batch.names.size();
        for (std::size_t i = batch.rows.size(); i-- > 0;) {
            const Row& row = batch.rows[i];
            batch.rows[i].row.name =
                std::string_view(batch.names).substr(row.nameOffset, nameEnd - row.nameOffset);
            nameEnd = row.nameOffset;
        }
        for (const auto& row : batch.rows)
            rows.push_back(row.row);
        for (std::size_t first = 0; first < rows.size(); first += ScanIndexDatabase::rowsPerStatement) {
            try {
                m_database.insertNodes(std::span(rows).subspan(
                    first, std::min(ScanIndexDatabase::rowsPerStatement, rows.size() - first)));
            } catch (const ScanIndexDatabase::Failure& failure) {
                remember(failure);
                break;
            } catch (...) {
                std::lock_guard lock(m_mutex);
                if (!m_unexpected)
                    m_unexpected = std::current_exception();
            }
        }
    }
    // The last row is in: what waits for all of them (ScanIndexDatabase::completeSchema) is built here
    // while the scan finishes its tree. After a failed row the scan fails anyway, with that row's failure.
    if (m_lastFailure)
        return;
    // The batches' memory goes first, for the indexes to take.
    {
        std::lock_guard lock(m_mutex);
        std::vector<Batch>().swap(m_spare);
    }
    std::vector<ScanIndexDatabase::NodeRow>().swap(rows);
    batch = Batch();
    try {
        m_database.completeSchema();
    } catch (const ScanIndexDatabase::Failure& failure) {
        remember(failure);
    } catch (...) {
        std::lock_guard lock(m_mutex);
        if (!m_unexpected)
            m_unexpected = std::current_exception();
    }
}

} // namespace brimvale
