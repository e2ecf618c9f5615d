#include "scan/ScanIndexWriter.h"

#include <algorithm>

namespace brimvale {
namespace {

// Rows per batch and batches in flight: enough to keep the helper busy, little enough to bound memory to a
// few megabytes whatever the size of the disk.
constexpr std::size_t rowsPerBatch = 2048;
constexpr std::size_t maximumQueuedBatches = 32;
// The key is kept up to date row by row only while that is cheap and costs the walk nothing. A folder's
// rows come in the kernel's order, scattered over the folder's stretch of the key, whose pages such inserts
// leave about 70 % full: once the stretch outgrows the library's page cache (2 MiB by default), each row
// would cost a page read and write, far more than building the key once at the end. A key entry takes its
// path and about a dozen bytes more. And a writer that stays this many batches behind, batch after batch,
// holds the walk up (a moment's delay, a busy machine, does not count: the queue takes it).
constexpr std::size_t keyEntryOverhead = 12;
constexpr std::size_t largeFolderKeyBytes = 2 * 1024 * 1024 * 7 / 10;
constexpr std::size_t writerBehindBatches = maximumQueuedBatches / 2;
constexpr int writerBehindFlushes = 8;
// Room for the paths of a batch of typical length, so a batch's text seldom grows.
constexpr std::size_t pathBytesPerBatch = rowsPerBatch * 128;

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
    if (m_filling.rows.size() >= rowsPerBatch)
        flush();
}

void ScanIndexWriter::flush(bool last)
{
    if (m_filling.rows.empty())
        return;
    // A written batch comes back emptied with its memory: fresh memory costs a page fault per page touched,
    // which at a few hundred kilobytes per batch adds up over a disk.
    Batch next;
    {
        std::unique_lock lock(m_mutex);
        // Behind at the last batch holds up no walk: the rows still queued go on into the key, which costs
        // less than building it all again.
        m_flushesBehind = m_queue.size() >= writerBehindBatches ? m_flushesBehind + 1 : 0;
        if (m_flushesBehind >= writerBehindFlushes && !last)
            m_writerBehind = true;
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
    flush(true);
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

void ScanIndexWriter::watchFolderRun(std::string_view path)
{
    const auto slash = path.rfind('/');
    const std::string_view folder = path.substr(0, slash == std::string_view::npos ? 0 : slash);
    if (folder != m_runFolder) {
        m_runFolder.assign(folder);
        m_runBytes = 0;
    }
    m_runBytes += path.size() + keyEntryOverhead;
    if (m_runBytes > largeFolderKeyBytes)
        m_largeFolderMet = true;
}

void ScanIndexWriter::run()
{
    std::vector<ScanIndexDatabase::NodeRow> rows;
    Batch batch;
    for (;;) {
        bool writerBehind = false;
        {
            std::unique_lock lock(m_mutex);
            if (!batch.rows.empty() && m_spare.size() < maximumQueuedBatches) {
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
            writerBehind = m_writerBehind;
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
            if (m_keyKept)
                watchFolderRun(rows.back().path);
        }
        if (m_keyKept && (writerBehind || m_largeFolderMet)) {
            m_keyKept = false;
            try {
                m_database.stopKeepingKey();
            } catch (const ScanIndexDatabase::Failure& failure) {
                remember(failure);
            }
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
