#include "SmallStack.h"

#include "platform/FileStat.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <unistd.h>
#include <vector>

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
    ASSERT_EQ(pthread_create(&thread, &attributes, body, const_cast<std::function<void()>*>(&work)), 0);
    pthread_attr_destroy(&attributes);
    pthread_join(thread, nullptr);
}

void runWithSmallThreadStacks(const std::function<void()>& work)
{
    pthread_attr_t saved;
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
    std::vector<int> chain{::open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    while (static_cast<int>(chain.size()) <= depth && chain.back() >= 0)
        chain.push_back(::openat(chain.back(), "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    while (!chain.empty()) {
        const int folder = chain.back();
        chain.pop_back();
        if (folder < 0)
            continue;
        std::error_code error;
        for (const auto& name : brimvale::DirectoryHandle(::dup(folder)).listNames(error)) {
            if (name != "d")
                ::unlinkat(folder, name.c_str(), 0);
        }
        ::close(folder);
        if (!chain.empty() && chain.back() >= 0)
            ::unlinkat(chain.back(), "d", AT_REMOVEDIR);
    }
}
