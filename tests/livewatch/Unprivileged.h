#pragma once

#include <functional>
#include <string>

namespace brimvale::test {

/// Runs `body` in a forked child that has dropped to the unprivileged user and group 65534 (so that a
/// folder's permissions hold also when the tests run as root) and gives back the failures it found, one
/// line each; empty when everything held. The child ends with _exit, never returning into the test.
/// Skips the test when the tests already run as another user, where the switch is not allowed.
std::string asUnprivilegedUser(const std::function<std::string()>& body);

} // namespace brimvale::test
