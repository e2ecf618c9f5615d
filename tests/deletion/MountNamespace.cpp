/*
 * Runs a test body in a forked child that has its own private mount namespace and, optionally,
 * fresh tmpfs mounts. The child's exit status and written output become a NamespaceOutcome. Exit
 * status 77 means the namespace or a mount could not be made and is reported as a skip. Any other
 * non-zero or abnormal end is reported as a failure together with the raw status.
 */
#include "MountNamespace.h"

#include "support/ForkedChild.h"

#include <cerrno>
#include <cstring>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

namespace brimvale::test {
namespace {

constexpr int skipStatus = 77;

[[noreturn]] void runChild(int output, const std::vector<std::filesystem::path>& tmpfsMounts,
                           const std::function<std::string()>& body)
{
    // After unshare, making "/" recursively private keeps the child's mounts from propagating back
    // into the parent's namespace.
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        writeAll(output, std::string("cannot make a mount namespace: ") + std::strerror(errno));
        ::_exit(skipStatus);
    }
    for (const auto& point : tmpfsMounts) {
        std::error_code ignored;
        std::filesystem::create_directories(point, ignored);
        if (::mount("brimvale-test", point.c_str(), "tmpfs", 0, "mode=0755") != 0) {
            writeAll(output, "cannot mount a tmpfs at " + point.string() + ": " + std::strerror(errno));
            ::_exit(skipStatus);
        }
    }
    std::string failures;
    // Exceptions become failure lines, so the child still writes its report and exits 0.
    try {
        failures = body();
    } catch (const std::exception& error) {
        failures += std::string("exception: ") + error.what() + "\n";
    } catch (...) {
        failures += "unknown exception\n";
    }
    writeAll(output, failures);
    ::_exit(0);
}

} // namespace

NamespaceOutcome inPrivateMountNamespace(const std::vector<std::filesystem::path>& tmpfsMounts,
                                         const std::function<std::string()>& body)
{
    const ChildReport report = runForkedChild([&](int output) { runChild(output, tmpfsMounts, body); });
    if (!report.forked)
        return {false, report.output};
    const int status = report.status;
    if (WIFEXITED(status) && WEXITSTATUS(status) == skipStatus)
        return {true, report.output};
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return {false, "child ended abnormally (status " + std::to_string(status) + "): " + report.output};
    return {false, report.output};
}

void expectIn(std::string& failures, bool condition, const std::string& what)
{
    if (!condition)
        failures += what + "\n";
}

} // namespace brimvale::test
