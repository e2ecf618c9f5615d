#include "scan/WriteBehindVfs.h"

#include <cerrno>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <mutex>
#include <new>
#include <sqlite3.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <vector>

namespace brimvale::writebehind {
namespace {

// A file control of our own: the library hands operation codes it does not know to the file layer, and
// its own codes are small numbers.
constexpr int startOperation = 0x42570001;
// The queue holds a thousand pages at most: the helper writes a page in a few microseconds, while the
// connection makes one every twenty microseconds or so, so the queue stays short and only a stalled disk
// makes the connection wait.
constexpr std::size_t maximumQueuedBytes = 4 * 1024 * 1024;
constexpr std::size_t batchBytes = 256 * 1024;
constexpr std::size_t maximumSpareBuffers = 2 * batchBytes / 4096;
// Starting the write-back of every few megabytes written keeps the commit's sync from waiting for the whole
// file; pages written again later are simply written back again.
constexpr std::size_t writeBackEveryBytes = 8 * 1024 * 1024;

// The pages of one file on their way to it, and the helper thread that writes them. The helper is woken
// for a batch of pages, not for each: waking a thread costs about what writing a page does.
class Queue
{
public:
    explicit Queue(int fd) : m_fd(fd)
    {
        m_thread = std::thread([this] { run(); });
    }
    ~Queue()
    {
        {
            std::lock_guard lock(m_mutex);
            m_stopping = true;
        }
        m_changed.notify_all();
        m_thread.join();
    }
    Queue(const Queue&) = delete;
    Queue& operator=(const Queue&) = delete;

    int write(const void* data, int amount, sqlite3_int64 offset)
    {
        std::unique_lock lock(m_mutex);
        if (m_queuedBytes >= maximumQueuedBytes)
            waitLocked(lock, [&] { return m_queuedBytes < maximumQueuedBytes; });
        if (m_failure != SQLITE_OK)
            return failed();
        std::vector<unsigned char> bytes;
        if (!m_spare.empty()) {
            bytes = std::move(m_spare.back());
            m_spare.pop_back();
        }
        const auto* first = static_cast<const unsigned char*>(data);
        bytes.assign(first, first + amount);
        m_queuedBytes += bytes.size();
        m_queue.push_back(Write{offset, std::move(bytes)});
        const bool wake = !m_helperWriting && m_queuedBytes >= batchBytes;
        lock.unlock();
        if (wake)
            m_changed.notify_all();
        return SQLITE_OK;
    }

    // Waits until no queued write touches [offset, offset + amount); the failure of any write so far.
    int waitForRange(sqlite3_int64 offset, sqlite3_int64 amount)
    {
        const auto clear = [&] {
            for (const Write& write : m_queue) {
                if (write.offset < offset + amount &&
                    offset < write.offset + static_cast<sqlite3_int64>(write.bytes.size()))
                    return false;
            }
            return true;
        };
        std::unique_lock lock(m_mutex);
        if (!clear())
            waitLocked(lock, clear);
        return m_failure != SQLITE_OK ? failed() : SQLITE_OK;
    }

    // Waits until every queued write is made; the failure of any write so far.
    int waitForAll()
    {
        std::unique_lock lock(m_mutex);
        if (!m_queue.empty())
            waitLocked(lock, [&] { return m_queue.empty(); });
        return m_failure != SQLITE_OK ? failed() : SQLITE_OK;
    }

private:
    struct Write
    {
        sqlite3_int64 offset;
        std::vector<unsigned char> bytes;
    };

    // The failure as the library's own layer leaves it: its code, and the system's error number in errno,
    // where the library may read it (sqlite3_system_errno).
    int failed() const
    {
        errno = m_failureErrno;
        return m_failure;
    }

    // The connection's thread waits for the helper, which then writes without waiting for a full batch.
    template <typename Done> void waitLocked(std::unique_lock<std::mutex>& lock, Done done)
    {
        ++m_waiting;
        m_changed.notify_all();
        m_changed.wait(lock, [&] { return m_failure != SQLITE_OK || done(); });
        --m_waiting;
    }

    // As the library's own layer writes: short writes are continued, a failure other than a full disk is
    // an I/O error, and a write that makes no progress means the disk is full. A quota met is a full disk
    // too: the library's own layer says so only through errno, which a failure noticed later may not keep.
    int writeOut(const Write& write, int& error) const
    {
        const unsigned char* data = write.bytes.data();
        std::size_t left = write.bytes.size();
        off_t offset = write.offset;
        while (left > 0) {
            const ssize_t written = ::pwrite(m_fd, data, left, offset);
            if (written < 0 && errno == EINTR)
                continue;
            if (written < 0) {
                error = errno;
                return error == ENOSPC || error == EDQUOT ? SQLITE_FULL : SQLITE_IOERR_WRITE;
            }
            if (written == 0)
                return SQLITE_FULL;
            data += written;
            left -= static_cast<std::size_t>(written);
            offset += written;
        }
        return SQLITE_OK;
    }

    void run()
    {
        std::size_t sinceWriteBack = 0;
        std::unique_lock lock(m_mutex);
        for (;;) {
            m_helperWriting = false;
            m_changed.wait(lock, [&] {
                return m_stopping || m_queuedBytes >= batchBytes || (m_waiting > 0 && !m_queue.empty());
            });
            if (m_queue.empty() && m_stopping)
                return;
            m_helperWriting = true;
            while (!m_queue.empty()) {
                // The write stays queued while it is made, so a read of its place waits for it; the
                // connection's thread only adds at the back, which leaves the front where it is.
                const Write& next = m_queue.front();
                lock.unlock();
                int error = 0;
                const int result = writeOut(next, error);
                sinceWriteBack += next.bytes.size();
                if (sinceWriteBack >= writeBackEveryBytes) {
                    sinceWriteBack = 0;
                    // A hint only: the sync at the commit writes whatever this leaves.
                    ::sync_file_range(m_fd, 0, 0, SYNC_FILE_RANGE_WRITE);
                }
                lock.lock();
                m_queuedBytes -= m_queue.front().bytes.size();
                if (m_spare.size() < maximumSpareBuffers)
                    m_spare.push_back(std::move(m_queue.front().bytes));
                m_queue.pop_front();
                if (result != SQLITE_OK && m_failure == SQLITE_OK) {
                    // The file is lost with its transaction: what is still queued is dropped, and the
                    // library learns of the failure at its next call on the file.
                    m_failure = result;
                    m_failureErrno = error;
                    m_queue.clear();
                    m_queuedBytes = 0;
                }
                if (m_waiting > 0)
                    m_changed.notify_all();
            }
        }
    }

    const int m_fd; // not owned
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<Write> m_queue;
    std::vector<std::vector<unsigned char>> m_spare; // written pages' buffers, for the next ones
    std::size_t m_queuedBytes = 0;
    int m_waiting = 0;            // calls of the connection's thread waiting for the helper
    bool m_helperWriting = false; // the helper is writing and needs no waking
    int m_failure = SQLITE_OK;
    int m_failureErrno = 0;
    bool m_stopping = false;
    std::thread m_thread;
};

// A file of this layer: the library's own file follows it in the same allocation (the layer's szOsFile).
struct File
{
    sqlite3_file base;
    Queue* queue; // owned; null while everything goes straight through
    sqlite3_file* real() { return reinterpret_cast<sqlite3_file*>(this + 1); }
};
static_assert(sizeof(File) % alignof(std::max_align_t) == 0, "the library's file must follow aligned");

File* asFile(sqlite3_file* file)
{
    return reinterpret_cast<File*>(file);
}

sqlite3_vfs* baseVfs(sqlite3_vfs* vfs)
{
    return static_cast<sqlite3_vfs*>(vfs->pAppData);
}

int waitForAll(File* file)
{
    return file->queue ? file->queue->waitForAll() : SQLITE_OK;
}

int fileClose(sqlite3_file* handle)
{
    File* file = asFile(handle);
    int result = waitForAll(file);
    delete file->queue;
    file->queue = nullptr;
    const int closed = file->real()->pMethods->xClose(file->real());
    return result != SQLITE_OK ? result : closed;
}

int fileRead(sqlite3_file* handle, void* data, int amount, sqlite3_int64 offset)
{
    File* file = asFile(handle);
    if (file->queue) {
        if (const int result = file->queue->waitForRange(offset, amount); result != SQLITE_OK)
            return result;
    }
    return file->real()->pMethods->xRead(file->real(), data, amount, offset);
}

int fileWrite(sqlite3_file* handle, const void* data, int amount, sqlite3_int64 offset)
{
    File* file = asFile(handle);
    if (file->queue)
        return file->queue->write(data, amount, offset);
    return file->real()->pMethods->xWrite(file->real(), data, amount, offset);
}

int fileTruncate(sqlite3_file* handle, sqlite3_int64 size)
{
    File* file = asFile(handle);
    if (const int result = waitForAll(file); result != SQLITE_OK)
        return result;
    return file->real()->pMethods->xTruncate(file->real(), size);
}

int fileSync(sqlite3_file* handle, int flags)
{
    File* file = asFile(handle);
    if (const int result = waitForAll(file); result != SQLITE_OK)
        return result;
    return file->real()->pMethods->xSync(file->real(), flags);
}

int fileSize(sqlite3_file* handle, sqlite3_int64* size)
{
    File* file = asFile(handle);
    if (const int result = waitForAll(file); result != SQLITE_OK)
        return result;
    return file->real()->pMethods->xFileSize(file->real(), size);
}

int fileLock(sqlite3_file* handle, int level)
{
    return asFile(handle)->real()->pMethods->xLock(asFile(handle)->real(), level);
}

int fileUnlock(sqlite3_file* handle, int level)
{
    return asFile(handle)->real()->pMethods->xUnlock(asFile(handle)->real(), level);
}

int fileCheckReservedLock(sqlite3_file* handle, int* reserved)
{
    return asFile(handle)->real()->pMethods->xCheckReservedLock(asFile(handle)->real(), reserved);
}

int fileControl(sqlite3_file* handle, int operation, void* argument)
{
    File* file = asFile(handle);
    if (operation == startOperation) {
        if (!file->queue) {
            try {
                file->queue = new Queue(*static_cast<int*>(argument));
            } catch (const std::bad_alloc&) {
                return SQLITE_NOMEM;
            } catch (const std::system_error&) {
                return SQLITE_ERROR; // no thread: everything goes straight through, as before
            }
        }
        return SQLITE_OK;
    }
    // The library gives the size hint at every write-out of pages that grows the file; its own layer acts
    // on it only with a chunk size set (never here), so it need not wait for the queue.
    if (operation != SQLITE_FCNTL_SIZE_HINT) {
        if (const int result = waitForAll(file); result != SQLITE_OK)
            return result;
    }
    return file->real()->pMethods->xFileControl(file->real(), operation, argument);
}

int fileSectorSize(sqlite3_file* handle)
{
    return asFile(handle)->real()->pMethods->xSectorSize(asFile(handle)->real());
}

int fileDeviceCharacteristics(sqlite3_file* handle)
{
    // Batch-atomic writes (F2FS) would bracket the library's writes with file controls on its own
    // descriptor while ours are made by the helper: the library journals instead, as elsewhere.
    return asFile(handle)->real()->pMethods->xDeviceCharacteristics(asFile(handle)->real()) &
           ~SQLITE_IOCAP_BATCH_ATOMIC;
}

// Version 1: no shared memory (no write-ahead log) and no memory mapping, so every page the library reads
// or writes passes through xRead and xWrite.
const sqlite3_io_methods fileMethods = {
    1,
    fileClose,
    fileRead,
    fileWrite,
    fileTruncate,
    fileSync,
    fileSize,
    fileLock,
    fileUnlock,
    fileCheckReservedLock,
    fileControl,
    fileSectorSize,
    fileDeviceCharacteristics,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

int vfsOpen(sqlite3_vfs* vfs, const char* name, sqlite3_file* handle, int flags, int* outFlags)
{
    File* file = asFile(handle);
    file->base.pMethods = nullptr;
    file->queue = nullptr;
    sqlite3_vfs* base = baseVfs(vfs);
    const int result = base->xOpen(base, name, file->real(), flags, outFlags);
    if (file->real()->pMethods)
        file->base.pMethods = &fileMethods;
    return result;
}

// The rest is the library's own layer, called with itself (it may read its own application data).
int vfsDelete(sqlite3_vfs* vfs, const char* name, int syncFolder)
{
    return baseVfs(vfs)->xDelete(baseVfs(vfs), name, syncFolder);
}
int vfsAccess(sqlite3_vfs* vfs, const char* name, int flags, int* result)
{
    return baseVfs(vfs)->xAccess(baseVfs(vfs), name, flags, result);
}
int vfsFullPathname(sqlite3_vfs* vfs, const char* name, int size, char* out)
{
    return baseVfs(vfs)->xFullPathname(baseVfs(vfs), name, size, out);
}
void* vfsDlOpen(sqlite3_vfs* vfs, const char* name)
{
    return baseVfs(vfs)->xDlOpen(baseVfs(vfs), name);
}
void vfsDlError(sqlite3_vfs* vfs, int size, char* message)
{
    baseVfs(vfs)->xDlError(baseVfs(vfs), size, message);
}
void (*vfsDlSym(sqlite3_vfs* vfs, void* library, const char* symbol))(void)
{
    return baseVfs(vfs)->xDlSym(baseVfs(vfs), library, symbol);
}
void vfsDlClose(sqlite3_vfs* vfs, void* library)
{
    baseVfs(vfs)->xDlClose(baseVfs(vfs), library);
}
int vfsRandomness(sqlite3_vfs* vfs, int size, char* out)
{
    return baseVfs(vfs)->xRandomness(baseVfs(vfs), size, out);
}
int vfsSleep(sqlite3_vfs* vfs, int microseconds)
{
    return baseVfs(vfs)->xSleep(baseVfs(vfs), microseconds);
}
int vfsCurrentTime(sqlite3_vfs* vfs, double* now)
{
    return baseVfs(vfs)->xCurrentTime(baseVfs(vfs), now);
}
int vfsGetLastError(sqlite3_vfs* vfs, int size, char* message)
{
    return baseVfs(vfs)->xGetLastError(baseVfs(vfs), size, message);
}
int vfsCurrentTimeInt64(sqlite3_vfs* vfs, sqlite3_int64* now)
{
    return baseVfs(vfs)->xCurrentTimeInt64(baseVfs(vfs), now);
}

constexpr const char* layerName = "brimvale-write-behind";

} // namespace

const char* vfsName()
{
    static const char* const name = []() -> const char* {
        sqlite3_vfs* base = sqlite3_vfs_find(nullptr);
        if (!base || base->iVersion < 2 || !base->xCurrentTimeInt64)
            return nullptr;
        static sqlite3_vfs layer{};
        layer.iVersion = 2;
        layer.szOsFile = static_cast<int>(sizeof(File)) + base->szOsFile;
        layer.mxPathname = base->mxPathname;
        layer.zName = layerName;
        layer.pAppData = base;
        layer.xOpen = vfsOpen;
        layer.xDelete = vfsDelete;
        layer.xAccess = vfsAccess;
        layer.xFullPathname = vfsFullPathname;
        layer.xDlOpen = vfsDlOpen;
        layer.xDlError = vfsDlError;
        layer.xDlSym = vfsDlSym;
        layer.xDlClose = vfsDlClose;
        layer.xRandomness = vfsRandomness;
        layer.xSleep = vfsSleep;
        layer.xCurrentTime = vfsCurrentTime;
        layer.xGetLastError = vfsGetLastError;
        layer.xCurrentTimeInt64 = vfsCurrentTimeInt64;
        return sqlite3_vfs_register(&layer, 0) == SQLITE_OK ? layerName : nullptr;
    }();
    return name;
}

bool startWritingBehind(sqlite3* db, int fd)
{
    sqlite3_vfs* vfs = nullptr;
    if (!vfsName() || sqlite3_file_control(db, "main", SQLITE_FCNTL_VFS_POINTER, &vfs) != SQLITE_OK || !vfs ||
        std::strcmp(vfs->zName, layerName) != 0)
        return false;
    return sqlite3_file_control(db, "main", startOperation, &fd) == SQLITE_OK;
}

} // namespace brimvale::writebehind
