#pragma once

#include "platform/Trash.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brimvale {

/// The changes the application itself makes to the user's files, so that whoever watches the disk (the
/// change tracker of a scan) can tell them from the user's own: a run of deletions announces its items
/// before it acts on them. While the run lasts, and for `settleTime` after it ends, a change at one of its
/// items or inside one, one at a name the deletion service removes through (`privateRemovalPrefix`), and
/// one inside a trash folder (what moved into a trash, and its record) count as the application's own. The
/// settling time covers a watch that reports a change up to a second late, and later still while the main
/// thread is busy.
///
/// Threading: any thread (a member mutex). A `Run` belongs to the thread that began it.
class OwnFileChanges
{
public:
    using Clock = std::chrono::steady_clock;

    /// How long the items of an ended run stay the application's own.
    static constexpr std::chrono::milliseconds defaultSettleTime{5000};

    explicit OwnFileChanges(std::chrono::milliseconds settleTime = defaultSettleTime);

    /// The registry every deletion of the application announces itself in, made on first use.
    static std::shared_ptr<OwnFileChanges> application();

    /// One run of changes; ending it (or destroying it) starts the settling time of its items.
    class Run
    {
    public:
        Run() = default;
        ~Run();
        Run(Run&& other) noexcept;
        Run& operator=(Run&& other) noexcept;
        Run(const Run&) = delete;
        Run& operator=(const Run&) = delete;
        void end();

    private:
        friend class OwnFileChanges;
        Run(std::shared_ptr<OwnFileChanges> owner, std::uint64_t id) : m_owner(std::move(owner)), m_id(id) {}
        std::shared_ptr<OwnFileChanges> m_owner;
        std::uint64_t m_id = 0;
    };

    /// Announces a run acting on `items` (absolute paths, standardised here) and on the trash folders of
    /// the system as they are now.
    static Run begin(const std::shared_ptr<OwnFileChanges>& registry,
                     const std::vector<std::filesystem::path>& items);

    /// True when `path` (absolute, standardised) is a change of a run that lasts or settles: one of its
    /// items or inside one, a name beginning with `privateRemovalPrefix`, or inside a trash folder.
    bool isOwn(std::string_view path) const;

    /// True while a run lasts or settles.
    bool isBusy() const;

private:
    struct Entry
    {
        std::vector<std::string> items; // standardised texts
        Trash::Folders trash;
        std::optional<Clock::time_point> endedAt;
    };

    void end(std::uint64_t id);
    /// Forgets the runs that have settled. With the mutex held.
    void prune(Clock::time_point now) const;

    std::chrono::milliseconds m_settleTime;
    mutable std::mutex m_mutex;
    mutable std::map<std::uint64_t, Entry> m_runs;
    std::uint64_t m_nextId = 1;
};

} // namespace brimvale
