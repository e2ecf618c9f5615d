#pragma once

#include <functional>

namespace brimvale::test {

/// Runs the event loop until `condition` holds or `milliseconds` pass; returns whether it held. The limit
/// only bounds a failing test: a passing one returns as soon as the condition holds.
bool waitUntil(const std::function<bool()>& condition, int milliseconds = 20000);

} // namespace brimvale::test
