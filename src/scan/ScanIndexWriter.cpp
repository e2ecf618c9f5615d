#include "scan/ScanIndexWriter.h"

#include <algorithm>

namespace brimvale {
namespace {

// Rows per batch and batches in flight: enough to keep the helper busy, little enough to bound memory to a
// few megabytes whatever the size of the disk.
constexpr std::size_t rowsPerBatch = 2048;
constexpr std::size_t maximumQueuedBatches = 8;
// Room for the paths of a batch of typical length, so a batch's text seldom grows.
constexpr std::size_t pathBytesPerBatch = rowsPerBatch * 128;
// A batch of long paths (a deep tree's, each tens of kilobytes) goes before it has all its rows, and its
// larger text is not kept for the next batches: the paths in memory stay bounded as well as the rows.
constexpr std::size_t mostPathBytesPerBatch = pathBytesPerBatch * 4;

} // namespace

ScanIndexWriter::ScanIndexWriter(ScanIndexDatabase& database) : m_database(database)
{
    m_filling.rows.reserve(rowsPerBatch);
    m_filling.paths.reserve(pathBytesPerBatch);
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

void ScanIndexWriter::add(std::string_view path, bool isDirectory, std::int64_t size,
                          std::int64_t logicalSize, std::optional<double> modified)
{
    m_filling.rows.push_back(Row{m_filling.paths.size(), path.size(), size, logicalSize,
                                 modified.value_or(0.0), modified.has_value(), isDirectory});
    m_filling.paths.append(path);
    if (m_filling.rows.size() >= rowsPerBatch || m_filling.paths.size() >= mostPathBytesPerBatch)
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
    m_filling.paths.reserve(pathBytesPerBatch);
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
    // The latest failure stands, except after a full disk: what fails after that says little but that the
    // file is damaged, and names a file that is removed with the scan.
    if (!m_lastFailure || !m_lastFailure->isDiskFull())
        m_lastFailure = failure;
}

void ScanIndexWriter::run()
{
    std::vector<ScanIndexDatabase::NodeRow> rows;
    Batch batch;
    for (;;) {
        {
            std::unique_lock lock(m_mutex);
            if (!batch.rows.empty() && m_spare.size() < maximumQueuedBatches &&
                batch.paths.capacity() <= mostPathBytesPerBatch) {
                batch.rows.clear();
                batch.paths.clear();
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
        // Rows go in several per statement; a failed statement is remembered and the next ones still run, so
        // the scan fails at its end with the latest failure, as with one row per statement.
        rows.clear();
        rows.reserve(batch.rows.size());
        for (const auto& row : batch.rows) {
            rows.push_back({std::string_view(batch.paths).substr(row.pathOffset, row.pathLength),
                            row.isDirectory, row.size, row.logicalSize,
                            row.hasModified ? std::optional(row.modified) : std::nullopt});
        }
        for (std::size_t first = 0; first < rows.size(); first += ScanIndexDatabase::rowsPerStatement) {
            try {
                m_database.insertNodes(std::span(rows).subspan(
                    first, std::min(ScanIndexDatabase::rowsPerStatement, rows.size() - first)));
            } catch (const ScanIndexDatabase::Failure& failure) {
                remember(failure);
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
