#include "support/MountNamespaceCopy.h"

#include "support/ForkedChild.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <sched.h>
#include <string>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

namespace brimvale::test {
namespace {

/// Set in the copy of the program that runs a test's body in a mount namespace of its own.
constexpr const char* inNamespaceVariable = "BRIMVALE_TEST_IN_MOUNT_NAMESPACE";
constexpr int skipStatus = 77;

/// Runs `name` in a copy of this program with a private mount namespace; the copy's output and end.
ChildReport runCopyInNamespace(const std::string& name)
{
    return runForkedChild([&](int output) {
        if (::unshare(CLONE_NEWNS) != 0 ||
            ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
            writeAll(output, std::string("cannot make a mount namespace: ") + std::strerror(errno));
            ::_exit(skipStatus);
        }
        ::dup2(output, STDOUT_FILENO);
        ::dup2(output, STDERR_FILENO);
        ::setenv(inNamespaceVariable, "1", 1);
        const std::string filter = "--gtest_filter=" + name;
        char* const arguments[] = {const_cast<char*>("brimvale-test-in-mount-namespace"),
                                   const_cast<char*>(filter.c_str()), nullptr};
        ::execv("/proc/self/exe", arguments);
        writeAll(output, std::string("cannot start the test program again: ") + std::strerror(errno));
        ::_exit(127);
    });
}

} // namespace

bool rerunInPrivateMountNamespace()
{
    if (std::getenv(inNamespaceVariable))
        return false;
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::string name = std::string(test->test_suite_name()) + "." + test->name();
    const auto child = runCopyInNamespace(name);
    if (!child.forked) {
        ADD_FAILURE() << child.output;
        return true;
    }
    if ((WIFEXITED(child.status) && WEXITSTATUS(child.status) == skipStatus) ||
        child.output.find("[  SKIPPED ]") != std::string::npos) {
        [&] { GTEST_SKIP() << child.output; }(); // the macro returns, so from a function of its own
        return true;
    }
    EXPECT_TRUE(WIFEXITED(child.status) && WEXITSTATUS(child.status) == 0) << child.output;
    EXPECT_NE(child.output.find("[  PASSED  ] 1 test"), std::string::npos) << child.output;
    return true;
}

bool mountTmpfs(const std::filesystem::path& point)
{
    std::error_code ignored;
    std::filesystem::create_directories(point, ignored);
    return ::mount("brimvale-test", point.c_str(), "tmpfs", 0, "mode=0755") == 0;
}

} // namespace brimvale::test
