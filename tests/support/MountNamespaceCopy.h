#pragma once

#include <filesystem>

namespace brimvale::test {

/// Runs the running test in a private mount namespace, so that it can mount and unmount volumes without
/// touching the machine. A test that starts threads (a screen model, its thread pool, an event stream) cannot
/// make a namespace for itself, so this program is started again, as a forked child that has one, with a
/// filter naming the running test. Call it first in the test's body:
///
///     if (test::rerunInPrivateMountNamespace())
///         return;
///
/// In the program as started it reports the copy's outcome as the running test's (a failure, or a skip where
/// the kernel refuses the namespace or the copy skipped) and answers true; in the copy it answers false and
/// the body goes on. Only "passed" or "skipped" from the copy counts as a success. Main thread only.
bool rerunInPrivateMountNamespace();

/// Mounts a fresh tmpfs at `point` (made first when missing). False with errno set when the system refuses.
bool mountTmpfs(const std::filesystem::path& point);

} // namespace brimvale::test
