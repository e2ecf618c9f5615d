#include "platform/InotifyWatchBudget.h"

#include "support/TempHome.h"

#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <unistd.h>

using Budget = brimvale::InotifyWatchBudget;
namespace fs = std::filesystem;
namespace test = brimvale::test;

TEST(InotifyWatchBudget, AQuarterOfTheLimitLeavingHalfFreeAfterOtherPrograms)
{
    struct Case
    {
        std::size_t limit;
        std::optional<std::size_t> others;
        std::size_t size;
    };
    const Case cases[] = {
        {192'499, 0, 48'124},            // a quarter
        {192'499, std::nullopt, 48'124}, // others unknown: a quarter
        {192'499, 60'000, 36'249},       // half the limit minus what the others hold
        {1'000, 500, 0},                 // the others hold half: nothing is left to take
        {1'000, 900, 0},
        {8'192, 10, 2'048},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Budget::sizeFor(c.limit, c.others), c.size) << c.limit << " " << c.others.value_or(-1);
}

TEST(InotifyWatchBudget, TakesUpToItsSizeAndReadsTheLimitAgainOnRefresh)
{
    std::size_t limit = 40;
    bool othersReadable = true;
    Budget budget({[&] { return std::optional<std::size_t>(limit); },
                   [&] { return othersReadable ? std::optional<std::size_t>(4) : std::nullopt; }});
    EXPECT_FALSE(budget.take()) << "nothing before the first refresh";
    budget.refresh();
    EXPECT_EQ(budget.state().size, 10u);
    for (int i = 0; i < 10; ++i)
        EXPECT_TRUE(budget.take());
    EXPECT_FALSE(budget.take());
    budget.giveBack();
    EXPECT_TRUE(budget.take());

    // A lower limit leaves what is held in place and grants nothing until the holders are under it.
    limit = 20;
    budget.refresh();
    EXPECT_EQ(budget.state().size, 5u);
    EXPECT_EQ(budget.state().held, 10u);
    EXPECT_FALSE(budget.take());
    budget.giveBack(6);
    EXPECT_TRUE(budget.take());

    // The limit unreadable: the kernel's default; the others unreadable: a quarter.
    Budget blind({[] { return std::optional<std::size_t>(); }, [] { return std::optional<std::size_t>(); }});
    blind.refresh();
    EXPECT_EQ(blind.state().userLimit, Budget::assumedUserLimit);
    EXPECT_EQ(blind.state().size, Budget::assumedUserLimit / 4);
    othersReadable = false;
    limit = 400;
    budget.refresh();
    EXPECT_EQ(budget.state().heldByOtherPrograms, std::nullopt);
    EXPECT_EQ(budget.state().size, 100u);
}

TEST(InotifyWatchBudget, TheLimitIsTheSmallerOfTheUsersAndItsUserNamespaces)
{
    test::TempHome home;
    const fs::path proc = home.scratch() / "proc";
    const auto hostLimit = proc / "sys/fs/inotify/max_user_watches";
    const auto namespaceLimit = proc / "sys/user/max_inotify_watches";
    using Source = Budget::LimitSource;
    EXPECT_EQ(Budget::readUserLimit(proc), std::nullopt);
    EXPECT_EQ(Budget::readLimitSource(proc), std::nullopt);
    test::writeFile(hostLimit, "192499\n");
    EXPECT_EQ(Budget::readUserLimit(proc), 192'499u) << "no user namespace limit: the host's";
    EXPECT_EQ(Budget::readLimitSource(proc), Source::userWatches);

    // Inside "unshare -U" with the namespace's limit at 2,000: a quarter of that, not of the host's, and
    // the namespace's is the limit to raise.
    test::writeFile(namespaceLimit, "2000\n");
    Budget budget({[&] { return Budget::readUserLimit(proc); }, [] { return std::optional<std::size_t>(0); },
                   [&] { return Budget::readLimitSource(proc); }});
    budget.refresh();
    EXPECT_EQ(budget.state().userLimit, 2'000u);
    EXPECT_EQ(budget.state().size, 500u);
    EXPECT_EQ(budget.state().limitSource, Source::userNamespace);

    test::writeFile(namespaceLimit, "1000000\n");
    EXPECT_EQ(Budget::readUserLimit(proc), 192'499u);
    EXPECT_EQ(Budget::readLimitSource(proc), Source::userWatches);
    test::writeFile(namespaceLimit, "192499\n");
    EXPECT_EQ(Budget::readLimitSource(proc), Source::userWatches) << "on a tie, the system's";
    fs::remove(hostLimit);
    EXPECT_EQ(Budget::readUserLimit(proc), 192'499u);
    EXPECT_EQ(Budget::readLimitSource(proc), Source::userNamespace);
    test::writeFile(namespaceLimit, "none\n");
    EXPECT_EQ(Budget::readUserLimit(proc), std::nullopt);
    EXPECT_EQ(Budget::readLimitSource(proc), std::nullopt);
}

// The watches are counted from what /proc tells of each process: only the inotify descriptors' fdinfo lines
// count, this process is left out, and an entry that cannot be read counts nothing.
TEST(InotifyWatchBudget, CountsTheWatchesOfTheOtherProcessesOnly)
{
    test::TempHome home;
    const fs::path proc = home.scratch() / "proc";
    auto process = [&](const std::string& pid, const std::string& fd, const char* target, const char* info) {
        fs::create_directories(proc / pid / "fd");
        fs::create_directories(proc / pid / "fdinfo");
        fs::create_symlink(target, proc / pid / "fd" / fd);
        test::writeFile(proc / pid / "fdinfo" / fd, info);
    };
    const char* twoWatches = "pos:\t0\nflags:\t02004000\nmnt_id:\t15\nino:\t1057\n"
                             "inotify wd:2 ino:2a sdev:fd00 mask:fce ignored_mask:0 fhandle-bytes:8\n"
                             "inotify wd:1 ino:2b sdev:fd00 mask:fce ignored_mask:0 fhandle-bytes:8\n";
    process("100", "4", "anon_inode:inotify", twoWatches);
    process("100", "5", "anon_inode:inotify", "inotify wd:7 ino:9 sdev:fd00 mask:2 ignored_mask:0\n");
    process("100", "6", "/home/user/notes.txt", twoWatches); // a plain file: its fdinfo is not read
    process("200", "3", "anon_inode:[eventfd]", twoWatches);
    process("300", "9", "anon_inode:inotify", twoWatches); // this process
    fs::create_directories(proc / "400");                  // no fd folder readable
    fs::create_directories(proc / "self");
    EXPECT_EQ(Budget::readWatchesHeldByOthers(proc, 300), 3u);
    EXPECT_EQ(Budget::readWatchesHeldByOthers(proc / "missing", 300), std::nullopt);

    // The kernel's own format, read through this process's real entry.
    const int fd = ::inotify_init1(IN_CLOEXEC);
    ASSERT_GE(fd, 0);
    const fs::path real = home.scratch() / "real";
    fs::create_directories(real);
    fs::create_symlink("/proc/self", real / "1");
    const auto before = Budget::readWatchesHeldByOthers(real, 0);
    for (const auto& folder : {home.scratch(), home.home(), home.runtimeDir()})
        ASSERT_GE(::inotify_add_watch(fd, folder.c_str(), IN_CREATE), 0);
    EXPECT_EQ(Budget::readWatchesHeldByOthers(real, 0), before.value_or(0) + 3);
    ::close(fd);
}
