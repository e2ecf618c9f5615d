#include "scan/ScanIndexWriter.h"

namespace brimvale {
namespace {

// Rows per batch and batches in flight: enough to keep the helper busy, little enough to bound memory to a
// few megabytes whatever the size of the disk.
constexpr std::size_t rowsPerBatch = 2048;
constexpr std::size_t maximumQueuedBatches = 32;

} // namespace

ScanIndexWriter::ScanIndexWriter(ScanIndexDatabase& database) : m_database(database)
{
    m_filling.rows.reserve(rowsPerBatch);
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

void ScanIndexWriter::flush()
{
    if (m_filling.rows.empty())
        return;
    {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [&] { return m_queue.size() < maximumQueuedBatches || m_abandon; });
        m_queue.push_back(std::move(m_filling));
    }
    m_changed.notify_all();
    m_filling = {};
    m_filling.rows.reserve(rowsPerBatch);
}

std::optional<ScanIndexDatabase::Failure> ScanIndexWriter::finish()
{
    flush();
    {
        std::lock_guard lock(m_mutex);
        m_closing = true;
    }
    m_changed.notify_all();
    m_thread.join();
    if (m_unexpected)
        std::rethrow_exception(m_unexpected);
    return m_lastFailure;
}

void ScanIndexWriter::run()
{
    for (;;) {
        Batch batch;
        {
            std::unique_lock lock(m_mutex);
            m_changed.wait(lock, [&] { return !m_queue.empty() || m_closing; });
            if (m_abandon || m_queue.empty())
                return;
            batch = std::move(m_queue.front());
            m_queue.pop_front();
        }
        m_changed.notify_all();
        for (const auto& row : batch.rows) {
            try {
                m_database.insertNode(std::string_view(batch.paths).substr(row.pathOffset, row.pathLength),
                                      row.isDirectory, row.size, row.logicalSize,
                                      row.hasModified ? std::optional(row.modified) : std::nullopt);
            } catch (const ScanIndexDatabase::Failure& failure) {
                m_lastFailure = failure; // the scan fails at its end with the latest one
            } catch (...) {
                std::lock_guard lock(m_mutex);
                if (!m_unexpected)
                    m_unexpected = std::current_exception();
            }
        }
    }
}

} // namespace brimvale
