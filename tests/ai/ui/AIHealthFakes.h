#pragma once

#include "ai/ui/AIHealthArchiveEngine.h"
#include "ai/ui/AIHealthEngine.h"

#include <condition_variable>
#include <deque>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <vector>

/// Failures print texts as text rather than as UTF-16 code units.
inline void PrintTo(const QString& text, std::ostream* out)
{
    *out << '"' << text.toStdString() << '"';
}

namespace brimvale::test {

/// Calls that block their worker thread until the test completes them by hand, oldest first. Every call's
/// arguments are kept. `releaseAll` lets every waiting call return a default result (tear-down).
template <typename Args, typename Result, typename Progress> class HandCompletedCalls
{
public:
    Result call(Args args, Progress progress)
    {
        auto pending = std::make_shared<Pending>();
        pending->progress = std::move(progress);
        std::unique_lock lock(m_mutex);
        m_arguments.push_back(std::move(args));
        if (m_released)
            return Result{};
        m_pending.push_back(pending);
        m_condition.wait(lock, [&pending] { return pending->done; });
        if (pending->failure)
            std::rethrow_exception(pending->failure);
        return std::move(pending->result);
    }

    /// The oldest waiting call returns `result`.
    void complete(Result result)
    {
        finish([&](Pending& pending) { pending.result = std::move(result); });
    }
    /// The oldest waiting call throws `failure`.
    void fail(std::exception_ptr failure)
    {
        finish([&](Pending& pending) { pending.failure = failure; });
    }
    /// Reports progress through the oldest waiting call's handler (from the test's thread).
    template <typename... Values> void report(Values... values)
    {
        Progress progress;
        {
            std::lock_guard lock(m_mutex);
            progress = m_pending.front()->progress;
        }
        progress(values...);
    }
    void releaseAll()
    {
        std::lock_guard lock(m_mutex);
        m_released = true;
        for (auto& pending : m_pending)
            pending->done = true;
        m_pending.clear();
        m_condition.notify_all();
    }

    std::size_t waiting() const
    {
        std::lock_guard lock(m_mutex);
        return m_pending.size();
    }
    std::size_t count() const
    {
        std::lock_guard lock(m_mutex);
        return m_arguments.size();
    }
    Args last() const
    {
        std::lock_guard lock(m_mutex);
        return m_arguments.back();
    }

private:
    struct Pending
    {
        Progress progress;
        Result result{};
        std::exception_ptr failure;
        bool done = false;
    };

    template <typename Apply> void finish(Apply apply)
    {
        std::lock_guard lock(m_mutex);
        auto pending = m_pending.front();
        m_pending.pop_front();
        apply(*pending);
        pending->done = true;
        m_condition.notify_all();
    }

    mutable std::mutex m_mutex;
    std::condition_variable m_condition;
    std::deque<std::shared_ptr<Pending>> m_pending;
    std::vector<Args> m_arguments;
    bool m_released = false;
};

/// A health monitor completed by hand: scans and clean-ups wait for the test; adding folders accepts
/// `acceptedFolders` at once.
class FakeAIHealthEngine final : public AIHealthEngine
{
public:
    std::optional<AIHealthReport> scan(bool hasFullDiskAccess, const StatusProgress& progress,
                                       std::stop_token stop) override;
    AICleanupTally performSafeCleanup(const std::vector<AICleanupCandidate>& candidates,
                                      const StatusProgress& progress, std::stop_token stop) override;
    AICleanupTally performFullCleanup(const std::vector<AIFullCleanupCandidate>& candidates,
                                      const StatusProgress& progress, std::stop_token stop) override;
    std::int64_t addProjectFolders(const std::vector<std::filesystem::path>& folders) override;

    void releaseAll();
    /// Calls of any kind waiting for the test.
    std::size_t waiting() const { return scans.waiting() + safeCleanups.waiting() + fullCleanups.waiting(); }

    HandCompletedCalls<bool, std::optional<AIHealthReport>, StatusProgress> scans;
    HandCompletedCalls<std::vector<AICleanupCandidate>, AICleanupTally, StatusProgress> safeCleanups;
    HandCompletedCalls<std::vector<AIFullCleanupCandidate>, AICleanupTally, StatusProgress> fullCleanups;

    std::mutex folderMutex;
    std::int64_t acceptedFolders = 0;
    std::vector<std::vector<std::filesystem::path>> folderCalls;
};

/// A project archiver completed by hand.
class FakeArchiveEngine final : public AIHealthArchiveEngine
{
public:
    struct PlanRequest
    {
        VibeProject project;
        std::filesystem::path destinationRoot;
    };

    ProjectArchivePlan preparePlan(const VibeProject& project, const std::filesystem::path& destinationRoot,
                                   const StatusProgress& progress, std::stop_token stop) override;
    ProjectArchiveResult archive(const ProjectArchivePlan& plan, const ArchiveProgress& progress,
                                 std::stop_token stop) override;

    void releaseAll();
    std::size_t waiting() const { return plans.waiting() + archives.waiting(); }

    HandCompletedCalls<PlanRequest, ProjectArchivePlan, StatusProgress> plans;
    HandCompletedCalls<ProjectArchivePlan, ProjectArchiveResult, ArchiveProgress> archives;
};

} // namespace brimvale::test
