#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace brimvale::test {

/// What a body run in a private mount namespace found.
struct NamespaceOutcome
{
    bool skipped = false; ///< the namespace or a mount could not be made here
    std::string failures; ///< one line per failed expectation; empty when everything held
};

/// Runs `body` in a forked child that has its own mount namespace (every mount made private, so nothing
/// leaks to the machine) after mounting a fresh tmpfs at each of `tmpfsMounts` (created when missing).
/// `body` returns the failures it found, empty when all held. Skipped where the test may not mount (not
/// root, or a container without CAP_SYS_ADMIN). The child ends with _exit, never returning into the test.
NamespaceOutcome inPrivateMountNamespace(const std::vector<std::filesystem::path>& tmpfsMounts,
                                         const std::function<std::string()>& body);

/// Collects failures inside such a body: appends `what` (and a newline) to `failures` when `condition` is
/// false.
void expectIn(std::string& failures, bool condition, const std::string& what);

} // namespace brimvale::test
