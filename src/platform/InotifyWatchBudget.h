#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace brimvale {

/// How many inotify watches this application lets itself hold, across all its event streams. The kernel
/// limits the watches of one user (fs.inotify.max_user_watches) and every program of that user draws on the
/// same pool (inside a user namespace, the namespace's own limit as well); editors, file managers, sync
/// clients, file choosers and build watchers stop noticing changes once it is spent. So the application keeps
/// to at most a quarter of the limit, and never to more than leaves half of it free after what the user's
/// other programs already hold.
///
/// The streams take one unit per watched folder and give it back when the watch goes. `refresh` reads the
/// limit and the other programs' watches again (each stream does after its first walk, and before it when
/// the budget was never read); watches already held stay held when the budget shrinks below them, and no
/// new one is granted until it is under the size again.
///
/// Thread-safe: streams take and give back on their own threads.
class InotifyWatchBudget
{
public:
    /// The setting that sets the user's watch limit: fs.inotify.max_user_watches, or the user namespace's
    /// own user.max_inotify_watches where that is the lower one.
    enum class LimitSource
    {
        userWatches,
        userNamespace,
    };

    /// Where the budget learns the limit and what others hold; each may answer nothing when it cannot read.
    struct Readings
    {
        /// The user's watch limit (see `readUserLimit`).
        std::function<std::optional<std::size_t>()> userLimit;
        /// The watches the user's other processes hold (this process left out).
        std::function<std::optional<std::size_t>()> heldByOtherPrograms;
        /// The setting the limit comes from (see `readLimitSource`); not asked when empty.
        std::function<std::optional<LimitSource>()> limitSource = {};
    };

    /// What the budget was set from at the last refresh, and how much of it is taken.
    struct State
    {
        std::size_t userLimit = 0;
        std::optional<LimitSource> limitSource;         ///< absent when it could not be read
        std::optional<std::size_t> heldByOtherPrograms; ///< absent when it could not be read
        std::size_t size = 0;                           ///< the most this application may hold
        std::size_t held = 0;                           ///< taken now, over all streams
    };

    /// The kernel's own default, assumed when the limit cannot be read.
    static constexpr std::size_t assumedUserLimit = 8192;

    /// Reads the machine: the sysctl and the /proc entries of the user's own processes.
    static Readings machineReadings();

    /// The budget every stream of the application draws on, made on first use from the machine's readings.
    static std::shared_ptr<InotifyWatchBudget> application();

    /// The watches the user may hold, from the /proc at `procRoot`: the smaller of
    /// fs.inotify.max_user_watches and, where it exists, the user namespace's own user.max_inotify_watches;
    /// nothing when neither reads.
    static std::optional<std::size_t> readUserLimit(const std::filesystem::path& procRoot);
    /// Which of the two settings `readUserLimit` takes its value from (the host's on a tie); nothing when
    /// neither reads.
    static std::optional<LimitSource> readLimitSource(const std::filesystem::path& procRoot);

    /// The size for a limit: a quarter of it, and no more than `limit / 2 - heldByOthers` (never below 0);
    /// a quarter when what others hold is unknown.
    static std::size_t sizeFor(std::size_t userLimit, std::optional<std::size_t> heldByOthers);

    /// The watches held by the processes of the effective user below `procRoot` other than `ownPid`: the
    /// "inotify wd:" lines in the fdinfo of every inotify descriptor (the processes' own entries only; one
    /// that cannot be read counts nothing). Nothing when `procRoot` cannot be listed at all.
    static std::optional<std::size_t> readWatchesHeldByOthers(const std::filesystem::path& procRoot,
                                                              int ownPid);

    /// Reads nothing until `refresh`; the size is 0 until then.
    explicit InotifyWatchBudget(Readings readings = machineReadings());

    /// Reads the limit and the others' watches again and sets the size from them.
    void refresh();
    /// Whether `refresh` has run.
    bool hasReading() const;

    /// Takes one watch; false when the budget is spent.
    bool take();
    /// Gives back `count` watches taken earlier.
    void giveBack(std::size_t count = 1);

    State state() const;

private:
    Readings m_readings;
    mutable std::mutex m_mutex;
    State m_state;             ///< guarded by m_mutex
    bool m_hasReading = false; ///< guarded by m_mutex
};

} // namespace brimvale
