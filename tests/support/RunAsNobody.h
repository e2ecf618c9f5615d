#pragma once

#include <filesystem>
#include <functional>
#include <vector>

namespace brimvale::test {

/// Runs `body` in a forked child as uid and gid 65534 ("nobody", with no supplementary groups), so that a
/// test of folders without read or search permission also holds when the tests run as root, whom no
/// permission stops. A runner that is not root already meets those permissions: the child then keeps its
/// user.
///
/// Before forking, every item of `handOver` (each folder with everything in it, links not followed) is
/// given to that user, so the child can use the test's temporary home and trees. Expectations and
/// assertions that fail in `body` are reported as failures of the running test at their own file and line;
/// a child that ends abnormally is a failure too. The child ends with _exit and never returns into the
/// test. Main thread only; the shared thread pool is drained first, so the child can start work on it.
void runAsNobody(const std::vector<std::filesystem::path>& handOver, const std::function<void()>& body);

} // namespace brimvale::test
