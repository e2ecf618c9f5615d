#pragma once

#include "base/BrimvaleError.h"

#include <QString>
#include <QStringList>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <stop_token>
#include <string>
#include <vector>

namespace brimvale {

/// The only way the application runs an external command. `run` starts one program with an argument list
/// (no shell), captures its standard output in a private file, and always returns: within the time limit,
/// with at most the output cap, and soon after the stop token fires. A child that will not stop is killed
/// together with everything it started (its process group).
///
/// Threads: `run` blocks its calling thread while the child runs, so it is called from worker threads,
/// never from the main thread. Calls are independent and may run at the same time; nothing is kept
/// between them.
namespace BoundedProcess {

/// Why a command's output could not be had. The message is the one a user sees.
class Failure : public BrimvaleError
{
public:
    enum class Kind
    {
        exit,        ///< the command ended with a status other than 0
        timedOut,    ///< it was still running at its time limit
        outputLimit, ///< it wrote more standard output than the cap
    };

    /// "The command exited with status <status>."; `errorLine`: see `errorLine()`.
    static Failure exit(std::int32_t status, QString errorLine = {});
    /// "The command exceeded its time limit."
    static Failure timedOut();
    /// "The command produced more output than allowed."
    static Failure outputLimit();

    Kind kind() const noexcept { return m_kind; }
    /// The exit code, or the number of the signal that ended the command; 0 for the other kinds.
    std::int32_t status() const noexcept { return m_status; }
    /// For an exit: the last line the command wrote to its standard error, in its own words (trimmed, at
    /// most `errorTailBytes` of it); empty when it wrote none.
    const QString& errorLine() const noexcept { return m_errorLine; }

private:
    Failure(Kind kind, std::int32_t status, QString message, QString errorLine = {});

    Kind m_kind;
    std::int32_t m_status;
    QString m_errorLine;
};

/// How much of the end of a command's standard error `run` keeps: enough for its last line, the one that
/// says why it failed, however much it wrote before.
inline constexpr std::size_t errorTailBytes = 1024;

/// Runs `executable` (an absolute path) with `arguments`, passed as they are, and returns its standard
/// output decoded as UTF-8, every invalid sequence replaced by U+FFFD. Standard input is the null device;
/// of standard error only the last `errorTailBytes` are kept, read through a pipe as the command writes, for
/// the failure's `errorLine`. The working folder is ours, and so is the environment, with `environment` on
/// top.
///
/// The output goes to a new file "Brimvale-command-<UUID>" created exclusively, 0600, in
/// $XDG_RUNTIME_DIR (else the temporary folder); it is removed on every way out.
///
/// - `timeLimit`: counted on the monotonic clock from the start; at least 0.01 s is allowed.
/// - `outputCap`: the most bytes of output accepted; exactly the cap is fine, one more fails. The output
///   is measured every 25 ms while the child runs and read once, at most cap + 1 bytes, after it ended.
/// - `stopToken`: looked at every 25 ms while the child runs and once more after it ended.
///
/// - `environment`: "NAME=VALUE" settings the command gets on top of our environment.
///
/// Throws CancellationError when the token has fired (before anything is created, or the child is stopped);
/// Failure on a non-zero status, the time limit or the cap (the child stopped first where it still runs);
/// SystemError when the output file cannot be created or read, or the program cannot be started.
/// A stopped child gets SIGTERM, 0.2 s, then SIGKILL with its whole group, and another 0.2 s; one that
/// survives that is left behind (and reaped when it ends).
QString run(const std::filesystem::path& executable, const std::vector<std::string>& arguments,
            std::chrono::duration<double> timeLimit, std::int64_t outputCap, std::stop_token stopToken = {},
            const std::vector<std::string>& environment = {});

/// The same with arguments as text, passed as UTF-8.
QString run(const std::filesystem::path& executable, const QStringList& arguments,
            std::chrono::duration<double> timeLimit, std::int64_t outputCap, std::stop_token stopToken = {});

/// The same for a braced list of arguments (`{"-sk", "--", path}`), which would otherwise fit both of the
/// above.
QString run(const std::filesystem::path& executable, std::initializer_list<QString> arguments,
            std::chrono::duration<double> timeLimit, std::int64_t outputCap, std::stop_token stopToken = {});

} // namespace BoundedProcess
} // namespace brimvale
