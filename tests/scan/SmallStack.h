#pragma once

#include <functional>

/// Runs `work` on a thread with a 256 KiB stack and waits for it: code that recursed once per level of a deep
/// tree would overflow it long before 10,000 levels.
void runOnSmallStack(const std::function<void()>& work);
