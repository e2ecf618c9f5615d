#pragma once

#include <filesystem>
#include <functional>

/// Runs `work` on a thread with a 256 KiB stack and waits for it: code that recursed once per level of a deep
/// tree would overflow it long before 10,000 levels.
void runOnSmallStack(const std::function<void()>& work);

/// The same, and every thread started meanwhile that asks for no stack size of its own (std::thread, the
/// helpers of a scan, of the index writer and of a load) gets a 256 KiB stack too: a few thousand levels of
/// a tree then show what 35,000 levels show on the default 8 MiB stack.
void runWithSmallThreadStacks(const std::function<void()>& work);

/// Makes a chain of `depth` folders named "d" below `top` (which is made), through descriptors, so the chain
/// may go deeper than a path can name; `atLevel(fd, level)` runs in each new folder, the top being level 0.
void makeFolderChain(const std::filesystem::path& top, int depth,
                     const std::function<void(int fd, int level)>& atLevel = {});

/// Removes a chain made by makeFolderChain, with any plain files in its folders, from the bottom up
/// (std::filesystem cannot remove what a path cannot name). The top stays.
void removeFolderChain(const std::filesystem::path& top, int depth);
