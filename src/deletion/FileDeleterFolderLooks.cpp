// Looks at folders that may never answer (a network or FUSE volume whose server stopped), and makes every
// other call of a finish that may wait on such a volume, each on a thread of its own that the finisher gives
// up on after a bound.

#include "base/FileHelpers.h"
#include "deletion/FileDeleterParts.h"
#include "platform/FileStat.h"

#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

namespace brimvale::deleterparts {

namespace {

/// One look at a folder (or one call on its volume), shared by everyone who waits for it.
struct Look
{
    std::mutex mutex;
    std::condition_variable ended;
    bool done = false;
};

/// What every look shares across finishes: the looks under way, by folder, and the tests' hook. Never
/// destroyed: a look that hangs may end (and use it) at any time, even while the program exits.
struct Outstanding
{
    std::mutex mutex;
    std::map<std::filesystem::path, std::shared_ptr<Look>> looks;
    std::function<void(const std::filesystem::path&)> hook;
};

Outstanding& outstanding()
{
    static auto* shared = new Outstanding;
    return *shared;
}

/// The look itself, on its own thread: `call`, then the look is over for everyone waiting for it.
void look(const std::shared_ptr<Look>& shared, const std::filesystem::path& folder,
          const std::function<void()>& call)
{
    std::function<void(const std::filesystem::path&)> hook;
    {
        std::lock_guard lock(outstanding().mutex);
        hook = outstanding().hook;
    }
    if (hook)
        hook(folder);
    call();
    {
        std::lock_guard lock(outstanding().mutex);
        const auto found = outstanding().looks.find(folder);
        if (found != outstanding().looks.end() && found->second == shared)
            outstanding().looks.erase(found);
    }
    {
        std::lock_guard lock(shared->mutex);
        shared->done = true;
    }
    shared->ended.notify_all();
}

/// The look at `folder` under way (`started` false), or a new one that makes `call` on a thread of its own
/// (`started` true); null when no thread could be had.
std::shared_ptr<Look> lookOrJoin(const std::filesystem::path& folder, std::function<void()> call,
                                 bool& started)
{
    std::shared_ptr<Look> shared;
    {
        std::lock_guard lock(outstanding().mutex);
        auto& slot = outstanding().looks[folder];
        started = !slot;
        if (!started)
            return slot;
        slot = shared = std::make_shared<Look>();
    }
    try {
        std::thread([shared, folder, call = std::move(call)] { look(shared, folder, call); }).detach();
    } catch (const std::system_error&) {
        std::lock_guard lock(outstanding().mutex);
        outstanding().looks.erase(folder);
        return nullptr;
    }
    return shared;
}

/// Whether `shared` ended before `deadline`; a stop ends the wait within a moment.
bool endsBy(Look& shared, std::chrono::steady_clock::time_point deadline, const std::stop_token& stop)
{
    std::unique_lock lock(shared.mutex);
    while (!shared.done && !stop.stop_requested() && std::chrono::steady_clock::now() < deadline)
        shared.ended.wait_until(
            lock, std::min(deadline, std::chrono::steady_clock::now() + std::chrono::milliseconds(50)));
    return shared.done;
}

} // namespace

FolderLooks::FolderLooks(std::chrono::milliseconds bound, std::stop_token stop)
    : m_bound(bound), m_stop(std::move(stop))
{}

void FolderLooks::lookAt(const std::map<std::filesystem::path, std::set<std::string>>& folders)
{
    struct Awaited
    {
        std::filesystem::path folder;
        std::shared_ptr<Look> look;
        std::shared_ptr<std::optional<dev_t>> device; ///< the folder's volume, once the look found it
    };
    std::vector<Awaited> awaited;
    for (const auto& [folder, names] : folders) {
        if (m_answered.contains(folder))
            continue;
        m_answered[folder] = false;
        // The folder opened as the finisher opens it, and each name in it looked up, which is what a volume
        // that stopped answering never answers.
        auto device = std::make_shared<std::optional<dev_t>>();
        bool started = false;
        auto shared = lookOrJoin(
            folder,
            [device, folder, names] {
                std::error_code error;
                const auto handle = openFolderWithoutLinks(folder, error);
                FileStat info;
                if (error || statOpen(handle.fd(), info))
                    return;
                *device = info.identity.device;
                for (const auto& name : names)
                    statAt(handle.fd(), name.c_str(), info);
            },
            started);
        // No thread to be had: not looked at, so it waits as one that does not answer.
        if (shared)
            awaited.push_back({folder, std::move(shared), std::move(device)});
    }
    // Waited for together, the bound once for all of them.
    const auto deadline = std::chrono::steady_clock::now() + m_bound;
    for (const auto& [folder, shared, device] : awaited) {
        m_answered[folder] = endsBy(*shared, deadline, m_stop);
        if (m_answered[folder] && *device)
            m_deviceOf[folder] = **device;
    }
}

bool FolderLooks::isKnownNotToAnswer(const std::filesystem::path& folder) const
{
    if (const auto answered = m_answered.find(folder); answered != m_answered.end() && !answered->second)
        return true;
    const auto device = m_deviceOf.find(folder);
    return device != m_deviceOf.end() && m_silentDevices.contains(device->second);
}

bool FolderLooks::callWithin(const std::filesystem::path& folder, const std::function<void()>& call)
{
    if (isKnownNotToAnswer(folder))
        return false;
    const auto deadline = std::chrono::steady_clock::now() + m_bound;
    for (;;) {
        bool started = false;
        const auto shared = lookOrJoin(folder, call, started);
        if (!shared || !endsBy(*shared, deadline, m_stop)) {
            // Every folder on the same volume waits on the same server: none is asked again for one bound
            // each.
            m_answered[folder] = false;
            if (const auto device = m_deviceOf.find(folder); device != m_deviceOf.end())
                m_silentDevices.insert(device->second);
            return false;
        }
        if (started)
            return true;
        // Another finish's look ended: the folder answers again, and the call is made now.
    }
}

void FolderLooks::setHook(std::function<void(const std::filesystem::path&)> hook)
{
    std::lock_guard lock(outstanding().mutex);
    outstanding().hook = std::move(hook);
}

} // namespace brimvale::deleterparts
