#include "base/ProgramEnd.h"

#include "base/Task.h"
#include "support/TempHome.h"

#include <QCoreApplication>
#include <QProcess>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <mutex>
#include <thread>

using namespace brimvale;
namespace fs = std::filesystem;

namespace {

/// Set in the copy of the test program that ends as the test asks: what holds its end.
constexpr const char* heldVariable = "BRIMVALE_TEST_PROGRAM_END_HELD";
/// Where the copy notes that it released what it holds.
constexpr const char* noteVariable = "BRIMVALE_TEST_PROGRAM_END_NOTE";
constexpr int exitCode = 7;

/// What the copy does: work that never ends (as one a folder which does not answer holds in the kernel),
/// held either in a task or in the teardown, or nothing held; then the program's end.
void endTheCopy(const std::string& held)
{
    if (held == "task")
        Task::run(
            QCoreApplication::instance(),
            [](std::stop_token) { std::this_thread::sleep_for(std::chrono::hours(1)); }, [] {},
            [](std::exception_ptr) {});
    const auto teardown = [&] {
        if (held == "teardown")
            std::this_thread::sleep_for(std::chrono::hours(1));
    };
    const auto release = [] { std::ofstream(std::getenv(noteVariable)) << "released"; };
    if (endProgram(exitCode, teardown, release) != exitCode)
        ADD_FAILURE() << "the exit code is not the one given";
}

} // namespace

// Quitting ends the program at once, whatever holds its work: a task that never ends ends the process with
// its exit code once the bound has passed, after the release (the single-instance claim); a teardown that
// never returns ends it too; with nothing held the program ends as usual.
TEST(ProgramEnd, EndsTheProgramWhateverHoldsItsWork)
{
    if (const char* held = std::getenv(heldVariable)) {
        endTheCopy(held);
        return;
    }
    test::TempHome home;
    struct Case
    {
        const char* held;
        int code;      ///< the copy's exit code
        bool released; ///< the release ran
    };
    for (const Case& c :
         {Case{"task", exitCode, true}, Case{"teardown", exitCode, false}, Case{"nothing", 0, false}}) {
        SCOPED_TRACE(c.held);
        const auto note = home.scratch() / c.held;
        QProcess copy;
        auto environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QString::fromLatin1(heldVariable), QString::fromLatin1(c.held));
        environment.insert(QString::fromLatin1(noteVariable), QString::fromStdString(note.native()));
        copy.setProcessEnvironment(environment);
        copy.setProcessChannelMode(QProcess::MergedChannels);
        copy.start(QCoreApplication::applicationFilePath(),
                   {QStringLiteral("--gtest_filter=ProgramEnd.EndsTheProgramWhateverHoldsItsWork")});
        ASSERT_TRUE(copy.waitForStarted());
        ASSERT_TRUE(copy.waitForFinished(60'000)) << "the program did not end";
        EXPECT_EQ(copy.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(copy.exitCode(), c.code) << copy.readAll().toStdString();
        EXPECT_EQ(fs::exists(note), c.released);
    }
}
