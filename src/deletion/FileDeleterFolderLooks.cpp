// Looks at folders that may never answer (a network or FUSE volume whose server stopped), each on a thread of
// its own that the finisher gives up on after a bound.

#include "base/FileHelpers.h"
#include "deletion/FileDeleterParts.h"
#include "platform/FileStat.h"

#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

namespace brimvale::deleterparts {

namespace {

/// One look at a folder, shared by everyone who waits for it.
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

/// The look itself, on its own thread: the folder opened as the finisher opens it, and each name in it
/// looked up, which is what a volume that stopped answering never answers.
void look(const std::shared_ptr<Look>& shared, const std::filesystem::path& folder,
          const std::set<std::string>& names)
{
    std::function<void(const std::filesystem::path&)> hook;
    {
        std::lock_guard lock(outstanding().mutex);
        hook = outstanding().hook;
    }
    if (hook)
        hook(folder);
    std::error_code error;
    const auto handle = openFolderWithoutLinks(folder, error);
    if (!error) {
        FileStat info;
        statOpen(handle.fd(), info);
        for (const auto& name : names)
            statAt(handle.fd(), name.c_str(), info);
    }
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

} // namespace

FolderLooks::FolderLooks(std::chrono::milliseconds bound, std::stop_token stop)
    : m_bound(bound), m_stop(std::move(stop))
{}

void FolderLooks::lookAt(const std::map<std::filesystem::path, std::set<std::string>>& folders)
{
    std::vector<std::pair<std::filesystem::path, std::shared_ptr<Look>>> awaited;
    for (const auto& [folder, names] : folders) {
        if (m_answered.contains(folder))
            continue;
        m_answered[folder] = false;
        std::shared_ptr<Look> shared;
        bool start = false;
        {
            // A look at the folder under way (another finish's, or one that hangs) is waited for, never
            // started again beside it.
            std::lock_guard lock(outstanding().mutex);
            auto& slot = outstanding().looks[folder];
            if (!slot) {
                slot = std::make_shared<Look>();
                start = true;
            }
            shared = slot;
        }
        if (start) {
            try {
                std::thread([shared, folder, names] { look(shared, folder, names); }).detach();
            } catch (const std::system_error&) {
                // No thread to be had: not looked at, so it waits as one that does not answer.
                std::lock_guard lock(outstanding().mutex);
                outstanding().looks.erase(folder);
                continue;
            }
        }
        awaited.emplace_back(folder, std::move(shared));
    }
    // Waited for together, the bound once for all of them; a stop ends the wait within a moment.
    const auto deadline = std::chrono::steady_clock::now() + m_bound;
    for (const auto& [folder, shared] : awaited) {
        std::unique_lock lock(shared->mutex);
        while (!shared->done && !m_stop.stop_requested() && std::chrono::steady_clock::now() < deadline)
            shared->ended.wait_until(
                lock, std::min(deadline, std::chrono::steady_clock::now() + std::chrono::milliseconds(50)));
        m_answered[folder] = shared->done;
    }
}

bool FolderLooks::answers(const std::filesystem::path& folder)
{
    if (!m_answered.contains(folder))
        lookAt({{folder, {}}});
    return m_answered[folder];
}

void FolderLooks::setHook(std::function<void(const std::filesystem::path&)> hook)
{
    std::lock_guard lock(outstanding().mutex);
    outstanding().hook = std::move(hook);
}

} // namespace brimvale::deleterparts
