/*
 * Runs a test body in a forked child as uid and gid 65534 and carries its failures back into the
 * running test. The child drops its privileges, intercepts every gtest result the body raises, and
 * writes each failure as message, line and file, separated by control characters. The parent
 * splits that report and raises each failure again at its own file and line. When running as root,
 * the given trees are first chowned to that user.
 */
#include "support/RunAsNobody.h"

#include "support/ForkedChild.h"

#include <QCoreApplication>
#include <QThreadPool>
#include <cstring>
#include <grp.h>
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

namespace brimvale::test {
namespace {

constexpr uid_t nobody = 65534;
// Separators of the report the child writes: fields of one failure, and failures.
constexpr char fieldEnd = '\x1f';
constexpr char recordEnd = '\x1e';

// lchown changes the links themselves, never their targets. The walk stops at the first error, and
// the rest of the tree keeps its owner.
void handOverToNobody(const std::filesystem::path& top)
{
    std::error_code error;
    ::lchown(top.c_str(), nobody, nobody);
    for (auto it = std::filesystem::recursive_directory_iterator(top, error);
         !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error))
        ::lchown(it->path().c_str(), nobody, nobody);
}

[[noreturn]] void runChild(int output, const std::function<void()>& body)
{
    // Groups are dropped first and the uid last, because a process whose uid is 65534 may no
    // longer change its groups. A runner that is not root skips this and keeps its user.
    if (::geteuid() == 0 && (::setgroups(0, nullptr) != 0 || ::setresgid(nobody, nobody, nobody) != 0 ||
                             ::setresuid(nobody, nobody, nobody) != 0)) {
        writeAll(output, std::string("cannot become uid 65534: ") + std::strerror(errno) + fieldEnd + "0" +
                             fieldEnd + recordEnd);
        ::_exit(1);
    }
    ::testing::TestPartResultArray results;
    {
        // INTERCEPT_ALL_THREADS also catches failures raised on threads the body starts. The inner
        // scope ends the interception before the results are read.
        const ::testing::ScopedFakeTestPartResultReporter reporter(
            ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ALL_THREADS, &results);
        try {
            body();
        } catch (const std::exception& error) {
            ADD_FAILURE() << "exception: " << error.what();
        } catch (...) {
            ADD_FAILURE() << "unknown exception";
        }
    }
    std::string report;
    for (int i = 0; i < results.size(); ++i) {
        const auto& result = results.GetTestPartResult(i);
        // Passes and skips carry nothing to report.
        if (!result.failed())
            continue;
        report += result.message();
        report += fieldEnd;
        report += std::to_string(result.line_number());
        report += fieldEnd;
        report += result.file_name() ? result.file_name() : "";
        report += recordEnd;
    }
    // _exit ends the child without running destructors or gtest's end-of-program handling.
    writeAll(output, report);
    ::_exit(0);
}

} // namespace

void runAsNobody(const std::vector<std::filesystem::path>& handOver, const std::function<void()>& body)
{
    // The child is a copy of this process with this thread alone: a pool that believed it still had idle
    // threads would hand them work that never runs.
    if (QCoreApplication::instance())
        QThreadPool::globalInstance()->waitForDone();
    if (::geteuid() == 0) {
        for (const auto& path : handOver)
            handOverToNobody(path);
    }
    const ChildReport report = runForkedChild([&](int output) { runChild(output, body); });
    ASSERT_TRUE(report.forked) << report.output;
    std::istringstream records(report.output);
    std::string record;
    while (std::getline(records, record, recordEnd)) {
        std::istringstream fields(record);
        std::string message, line, file;
        std::getline(fields, message, fieldEnd);
        std::getline(fields, line, fieldEnd);
        std::getline(fields, file, fieldEnd);
        const int lineNumber = line.empty() ? 0 : std::stoi(line);
        ADD_FAILURE_AT(file.empty() ? "(child)" : file.c_str(), lineNumber) << "as uid 65534: " << message;
    }
    EXPECT_TRUE(WIFEXITED(report.status) && WEXITSTATUS(report.status) == 0)
        << "the child running as uid 65534 ended abnormally (wait status " << report.status << ")";
}

} // namespace brimvale::test
