/*
 * Test helpers for deep folder trees. One runs work on a thread with a 256 KiB stack. Another also
 * makes that size the default for threads started meanwhile, then restores the old default. Two
 * more build and remove chains of folders through descriptors, so depth is bound by neither path
 * length nor the open-file limit.
 */
#include "SmallStack.h"

#include "platform/FileStat.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <unistd.h>

namespace {

constexpr std::size_t smallStack = 256 * 1024;

} // namespace

void runOnSmallStack(const std::function<void()>& work)
{
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, smallStack);
    pthread_t thread;
    auto body = [](void* argument) -> void* {
        (*static_cast<const std::function<void()>*>(argument))();
        return nullptr;
    };
    // pthread_create takes a non-const pointer, but the body only calls the function through it.
    ASSERT_EQ(pthread_create(&thread, &attributes, body, const_cast<std::function<void()>*>(&work)), 0);
    pthread_attr_destroy(&attributes);
    pthread_join(thread, nullptr);
}

void runWithSmallThreadStacks(const std::function<void()>& work)
{
    pthread_attr_t saved;
    // The process default is saved first, so threads started after this returns get the usual
    // stack again.
    ASSERT_EQ(pthread_getattr_default_np(&saved), 0);
    pthread_attr_t small;
    pthread_attr_init(&small);
    pthread_attr_setstacksize(&small, smallStack);
    ASSERT_EQ(pthread_setattr_default_np(&small), 0);
    pthread_attr_destroy(&small);
    runOnSmallStack(work);
    EXPECT_EQ(pthread_setattr_default_np(&saved), 0);
    pthread_attr_destroy(&saved);
}

void makeFolderChain(const std::filesystem::path& top, int depth,
                     const std::function<void(int fd, int level)>& atLevel)
{
    std::filesystem::create_directories(top);
    int fd = ::open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    if (atLevel)
        atLevel(fd, 0);
    for (int level = 1; level <= depth; ++level) {
        // Each step makes "d" and opens it relative to the previous descriptor, then closes the
        // old one. So at most two descriptors are open at once.
        ASSERT_EQ(::mkdirat(fd, "d", 0700), 0);
        const int next = ::openat(fd, "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ::close(fd);
        fd = next;
        ASSERT_GE(fd, 0);
        if (atLevel)
            atLevel(fd, level);
    }
    ::close(fd);
}

void removeFolderChain(const std::filesystem::path& top, int depth)
{
    // Down to the bottom with one folder open at a time, then up through "..": a chain deeper than the
    // open-file limit goes too.
    int folder = ::open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    int level = 0;
    for (; folder >= 0 && level < depth; ++level) {
        const int next = ::openat(folder, "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (next < 0)
            break;
        ::close(folder);
        folder = next;
    }
    while (folder >= 0) {
        std::error_code error;
        // Every entry of a level other than the chain's own "d" is unlinked as a plain file.
        for (const auto& name : brimvale::DirectoryHandle(::dup(folder)).listNames(error)) {
            if (name != "d")
                ::unlinkat(folder, name.c_str(), 0);
        }
        // At level 0 no parent is opened, so the loop ends with the top left in place.
        const int parent = level > 0 ? ::openat(folder, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC) : -1;
        ::close(folder);
        if (parent >= 0)
            ::unlinkat(parent, "d", AT_REMOVEDIR);
        folder = parent;
        --level;
    }
}
