/*
 * Tests BoundedProcess::run, which runs a command under a time limit, an output cap and an
 * optional stop token and returns its standard output as text. Helpers record each run as an
 * Outcome, list the output files left in the runtime folder, and poll the process table for
 * survivors of a process group. The cases cover exit statuses, the cap at and past its limit,
 * invalid UTF-8, standard error, time limits, cancellation, start-up failures, environment
 * settings and where the output file goes.
 */
#include "services/BoundedProcess.h"

#include "platform/ProcessTable.h"
#include "support/TempHome.h"

#include <QRegularExpression>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <thread>
#include <unistd.h>
#include <variant>

using namespace brimvale;
using namespace std::chrono_literals;

namespace {

using Clock = std::chrono::steady_clock;
using Arguments = std::vector<std::string>;

// What a run ended with: its output, a Failure's kind and message, or another error's type.
struct Outcome
{
    // Set only when run returns. An empty QString here means a run that wrote nothing.
    std::optional<QString> output;
    std::optional<BoundedProcess::Failure::Kind> failure;
    QString message;
    QString errorLine;
    bool cancelled = false;
    // The errno a SystemError carried, or 0 when none was thrown.
    int systemError = 0;
};

// Maps a return or one of three exception types to an Outcome, so a table of cases can compare
// whole outcomes.
Outcome runCapturing(const std::filesystem::path& executable, const Arguments& arguments,
                     std::chrono::duration<double> limit, std::int64_t cap, std::stop_token token = {})
{
    Outcome outcome;
    try {
        outcome.output = BoundedProcess::run(executable, arguments, limit, cap, token);
    } catch (const BoundedProcess::Failure& failure) {
        outcome.failure = failure.kind();
        outcome.message = failure.message();
        outcome.errorLine = failure.errorLine();
    } catch (const CancellationError&) {
        outcome.cancelled = true;
    } catch (const SystemError& error) {
        outcome.systemError = error.errorNumber();
    }
    return outcome;
}

// The output files still present in the runtime folder.
std::vector<std::string> leftovers(const test::TempHome& home)
{
    std::vector<std::string> names;
    // Each run writes its output to a file here. An empty folder after a run shows the file was
    // removed.
    for (const auto& entry : std::filesystem::directory_iterator(home.runtimeDir()))
        names.push_back(entry.path().filename().string());
    return names;
}

// The live (not zombie) processes of a group, waited for up to a second: a killed process takes a moment
// to die.
std::vector<pid_t> liveMembers(pid_t group)
{
    std::vector<pid_t> members;
    // Up to 100 polls 10 ms apart, about one second. It returns as soon as the group has no live
    // member.
    for (int attempt = 0; attempt < 100; ++attempt) {
        members.clear();
        for (const auto& process : readUserProcesses(::getuid()))
            if (process.processGroup == group)
                members.push_back(process.pid);
        if (members.empty())
            break;
        std::this_thread::sleep_for(10ms);
    }
    return members;
}

} // namespace

TEST(BoundedProcess, ReturnsOutputOrTheReasonItCouldNot)
{
    using Kind = BoundedProcess::Failure::Kind;
    struct Case
    {
        const char* name;
        const char* executable;
        Arguments arguments;
        std::int64_t cap;
        std::optional<QString> output;
        std::optional<Kind> failure = std::nullopt;
        QString message = {};
        QString errorLine = {}; ///< the command's last words on standard error
    };
    // A process killed by signal 9 reports status 9 as an exit. Exactly 10 bytes pass a cap of 10,
    // while 11 fail even after the command has exited. Reaching the cap while still running does
    // not stop the command. Invalid UTF-8 bytes become U+FFFD. Arguments reach the command
    // unexpanded. Standard error counts toward neither the cap nor the output. Its last non-empty
    // line, trimmed, becomes the error line, even after 3,000,000 bytes.
    const Case cases[] = {
        {"no output", "/bin/true", {}, 16, QString()},
        {"exit 1", "/bin/false", {}, 16, std::nullopt, Kind::exit, "The command exited with status 1."},
        {"exit 3",
         "/bin/sh",
         {"-c", "printf ignored; exit 3"},
         16,
         std::nullopt,
         Kind::exit,
         "The command exited with status 3."},
        {"killed by a signal",
         "/bin/sh",
         {"-c", "kill -9 $$"},
         16,
         std::nullopt,
         Kind::exit,
         "The command exited with status 9."},
        {"exactly the cap after exit", "/usr/bin/printf", {"0123456789"}, 10, QString("0123456789")},
        {"cap + 1 after exit",
         "/usr/bin/printf",
         {"0123456789X"},
         10,
         std::nullopt,
         Kind::outputLimit,
         "The command produced more output than allowed."},
        {"exactly the cap while running",
         "/bin/sh",
         {"-c", "printf 0123456789; sleep 0.3"},
         10,
         QString("0123456789")},
        {"invalid UTF-8", "/usr/bin/printf", {"a\\377b\\303"}, 16, QString("a\uFFFDb\uFFFD")},
        {"arguments are not shell words",
         "/usr/bin/printf",
         {"%s|", "$HOME", "a b", "*"},
         64,
         QString("$HOME|a b|*|")},
        {"standard error is not output",
         "/bin/sh",
         {"-c", "echo noise-noise-noise >&2; printf ok"},
         2,
         QString("ok")},
        {"standard input is empty", "/bin/cat", {}, 16, QString()},
        {"the last line of standard error says why",
         "/bin/sh",
         {"-c", "echo first >&2; printf 'fatal: not a git repository  \\n\\n' >&2; exit 128"},
         16,
         std::nullopt,
         Kind::exit,
         "The command exited with status 128.",
         "fatal: not a git repository"},
        {"much on standard error: only its end is kept, and the command is never held up",
         "/bin/sh",
         {"-c", "yes noise | head -c 3000000 >&2; echo >&2; echo 'the end' >&2; exit 2"},
         16,
         std::nullopt,
         Kind::exit,
         "The command exited with status 2.",
         "the end"},
    };
    test::TempHome home;
    for (const auto& c : cases) {
        // A 10 s limit is far above any case's running time, so none of them times out.
        const auto outcome = runCapturing(c.executable, c.arguments, 10s, c.cap);
        EXPECT_EQ(outcome.output, c.output) << c.name;
        EXPECT_EQ(outcome.failure, c.failure) << c.name;
        EXPECT_EQ(outcome.message, c.message) << c.name;
        EXPECT_EQ(outcome.errorLine, c.errorLine) << c.name;
        EXPECT_TRUE(leftovers(home).empty()) << c.name;
    }
}

TEST(BoundedProcess, SettingsAddToTheEnvironmentOrReplaceAVariable)
{
    ::setenv("BRIMVALE_TEST_KEPT", "kept", 1);
    ::setenv("BRIMVALE_TEST_REPLACED", "old", 1);
    // The last argument lists NAME=value settings: one replaces an inherited variable, the other
    // is added, and the rest of the environment passes through.
    const auto output =
        brimvale::BoundedProcess::run("/usr/bin/env", std::vector<std::string>{}, 10s, 1 << 20, {},
                                      {"BRIMVALE_TEST_REPLACED=new", "BRIMVALE_TEST_ADDED=1"});
    const auto lines = output.split('\n');
    EXPECT_TRUE(lines.contains("BRIMVALE_TEST_KEPT=kept"));
    EXPECT_TRUE(lines.contains("BRIMVALE_TEST_REPLACED=new"));
    EXPECT_FALSE(lines.contains("BRIMVALE_TEST_REPLACED=old"));
    EXPECT_TRUE(lines.contains("BRIMVALE_TEST_ADDED=1"));
    ::unsetenv("BRIMVALE_TEST_KEPT");
    ::unsetenv("BRIMVALE_TEST_REPLACED");
}

TEST(BoundedProcess, StopsAChildThatWritesPastTheCapWhileRunning)
{
    test::TempHome home;
    const auto started = Clock::now();
    // exec makes sleep the shell's own process. Returning well under the 5 s sleep shows the child
    // was stopped once the eleventh byte passed the cap of 10.
    const auto outcome = runCapturing("/bin/sh", {"-c", "printf 0123456789X; exec sleep 5"}, 10s, 10);
    EXPECT_EQ(outcome.failure, BoundedProcess::Failure::Kind::outputLimit);
    EXPECT_LT(Clock::now() - started, 3s) << "the child was not stopped when the cap was passed";
    EXPECT_TRUE(leftovers(home).empty());
}

TEST(BoundedProcess, TimeLimitEndsTheWholeProcessGroup)
{
    test::TempHome home;
    const auto pidFile = home.scratch() / "pid";
    // The shell records its PID (the group's ID) and leaves a grandchild that sleeps as long as it does.
    const Arguments script{"-c", "echo $$ > \"$1\"; sleep 5 & sleep 5; wait", "sh", pidFile.string()};
    // A limit of 0 must also end the run as timed out, not run it without a limit.
    for (const auto limit : {std::chrono::duration<double>(0.2), std::chrono::duration<double>(0)}) {
        const auto started = Clock::now();
        const auto outcome = runCapturing("/bin/sh", script, limit, 1024);
        const auto elapsed = Clock::now() - started;
        EXPECT_EQ(outcome.failure, BoundedProcess::Failure::Kind::timedOut);
        EXPECT_EQ(outcome.message, "The command exceeded its time limit.");
        EXPECT_LT(elapsed, 3s) << "returned only when the child ended by itself";
        EXPECT_TRUE(leftovers(home).empty());
        // With a limit of 0 the shell may be stopped before it wrote its PID.
        const auto text = test::readFile(pidFile);
        // An empty file gives 0 from atoi, which skips the group check.
        if (const pid_t group = std::atoi(text.c_str()); group > 0) {
            EXPECT_TRUE(liveMembers(group).empty()) << "processes of the group survived";
        }
        std::filesystem::remove(pidFile);
    }
}

TEST(BoundedProcess, CancellationStopsTheChildFromAnotherThread)
{
    test::TempHome home;
    std::stop_source source;
    // The stop is requested 200 ms in, while the 5 s sleep runs. The jthread joins when the test
    // ends.
    std::jthread canceller([&] {
        std::this_thread::sleep_for(200ms);
        source.request_stop();
    });
    const auto started = Clock::now();
    const auto outcome = runCapturing("/bin/sleep", {"5"}, 10s, 16, source.get_token());
    EXPECT_TRUE(outcome.cancelled);
    EXPECT_LT(Clock::now() - started, 3s);
    EXPECT_TRUE(leftovers(home).empty());

    // A token that has already fired starts nothing.
    EXPECT_TRUE(runCapturing("/bin/true", {}, 10s, 16, source.get_token()).cancelled);
}

TEST(BoundedProcess, ReportsWhatKeptTheCommandFromStarting)
{
    test::TempHome home;
    // ENOENT for a missing program, and EACCES for a directory, which cannot be executed.
    EXPECT_EQ(runCapturing("/does/not/exist", {}, 10s, 16).systemError, ENOENT);
    EXPECT_EQ(runCapturing(home.scratch(), {}, 10s, 16).systemError, EACCES);
    EXPECT_TRUE(leftovers(home).empty());

    // The output file cannot be created: the command is not run.
    const auto marker = home.scratch() / "ran";
    ::setenv("XDG_RUNTIME_DIR", (home.root() / "missing").c_str(), 1);
    EXPECT_EQ(runCapturing("/usr/bin/touch", {marker.string()}, 10s, 16).systemError, ENOENT);
    EXPECT_FALSE(std::filesystem::exists(marker));
}

TEST(BoundedProcess, WritesTheOutputToAPrivateFileAndPassesNoOtherDescriptor)
{
    test::TempHome home;
    // readlink of the child's descriptor 1 shows its standard output is a file in the runtime
    // folder, named "Brimvale-command-" plus uppercase UUID text. stat -L then shows its mode is
    // 600.
    const auto where = BoundedProcess::run("/usr/bin/readlink", QStringList{"/proc/self/fd/1"}, 10s, 4096);
    const QRegularExpression name(
        "^Brimvale-command-[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\n$");
    const auto prefix = QString::fromStdString(home.runtimeDir().string() + "/");
    ASSERT_TRUE(where.startsWith(prefix)) << where.toStdString();
    EXPECT_TRUE(name.match(where.mid(prefix.size())).hasMatch()) << where.toStdString();
    EXPECT_EQ(BoundedProcess::run("/usr/bin/stat", {"-L", "-c", "%a", "/proc/self/fd/1"}, 10s, 64), "600\n");

    // Without a runtime folder the file goes to the temporary folder.
    ::unsetenv("XDG_RUNTIME_DIR");
    const auto tmpdir =
        std::getenv("TMPDIR") ? std::optional<std::string>(std::getenv("TMPDIR")) : std::nullopt;
    ::setenv("TMPDIR", home.scratch().c_str(), 1);
    const auto fallback = BoundedProcess::run("/usr/bin/readlink", QStringList{"/proc/self/fd/1"}, 10s, 4096);
    // The earlier TMPDIR is put back, or unset if there was none. The scratch folder being empty
    // afterwards shows the fallback file was removed too.
    tmpdir ? ::setenv("TMPDIR", tmpdir->c_str(), 1) : ::unsetenv("TMPDIR");
    EXPECT_TRUE(fallback.startsWith(QString::fromStdString(home.scratch().string() + "/Brimvale-command-")));
    EXPECT_TRUE(std::filesystem::is_empty(home.scratch()));

    // A descriptor of ours that is not close-on-exec still does not reach the child.
    const int leaked = ::fcntl(STDIN_FILENO, F_DUPFD, 60);
    ASSERT_GE(leaked, 60);
    const auto descriptors = BoundedProcess::run("/bin/ls", QStringList{"/proc/self/fd"}, 10s, 4096);
    ::close(leaked);
    EXPECT_FALSE(descriptors.split('\n').contains(QString::number(leaked))) << descriptors.toStdString();
}
