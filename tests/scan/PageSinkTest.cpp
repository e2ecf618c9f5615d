#include "scan/DatabasePageWriter.h"
#include "support/RunAsNobody.h"
#include "support/TempHome.h"

#include <array>
#include <chrono>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdexcept>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace dbpage = brimvale::dbpage;

TEST(PageSink, ThePageTheLibraryLocksAtOneGigabyteHoldsNothing)
{
    // A file of more than a gigabyte: the page holding the byte range the library locks must stay empty and
    // unused, by every sink and in every count of pages. The file is sparse, so the test writes a few pages.
    brimvale::test::TempHome home;
    const auto file = home.scratch() / "large.sqlite";
    const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    constexpr std::uint32_t lockPage = 0x40000000 / dbpage::pageSize + 1;
    std::vector<std::uint32_t> numbers;
    {
        dbpage::PageSink sink(fd, lockPage - 2);
        for (std::uint8_t mark = 1; mark <= 4; ++mark) {
            std::array<std::uint8_t, dbpage::pageSize> page;
            page.fill(mark);
            numbers.push_back(sink.append(page.data()));
        }
        sink.flush();
        EXPECT_EQ(sink.upcoming(), lockPage + 3);
    }
    EXPECT_EQ(numbers, (std::vector<std::uint32_t>{lockPage - 2, lockPage - 1, lockPage + 1, lockPage + 2}));
    EXPECT_EQ(dbpage::PageSink::advance(lockPage - 2, 4), lockPage + 3);
    EXPECT_EQ(dbpage::PageSink::advance(lockPage - 2, 1), lockPage - 1);
    EXPECT_EQ(dbpage::PageSink::advance(lockPage + 1, 1), lockPage + 2);
    EXPECT_EQ(dbpage::PageSink::following(lockPage - 1), lockPage + 1);

    struct stat status
    {};
    ASSERT_EQ(::fstat(fd, &status), 0);
    EXPECT_EQ(status.st_size, static_cast<off_t>(lockPage + 2) * dbpage::pageSize);
    const auto pageAt = [&](std::uint32_t number) {
        std::array<std::uint8_t, dbpage::pageSize> page{};
        EXPECT_EQ(::pread(fd, page.data(), page.size(), static_cast<off_t>(number - 1) * dbpage::pageSize),
                  static_cast<ssize_t>(page.size()));
        return page;
    };
    EXPECT_EQ(pageAt(lockPage - 1)[0], 2);
    EXPECT_EQ(pageAt(lockPage)[100], 0) << "nothing is written into the locked page";
    EXPECT_EQ(pageAt(lockPage + 1)[4095], 3);
    ::close(fd);
}

TEST(PageSink, AnIndexWhoseThreadsCannotAllStartFailsAfterItsHelpersEnd)
{
    // An index's leaves are written by helper threads. When one of them cannot be started (the user's limit
    // on processes, met here at the second helper), the index fails; a helper already running still ends
    // and reports its own failure, which must not land in freed memory (the sanitizers catch that).
    brimvale::test::TempHome home;
    const auto file = home.scratch() / "index.sqlite";
    const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    const auto plan = dbpage::planIndex(20'000, [](std::size_t) { return std::size_t{100}; });
    brimvale::test::runAsNobody({}, [&] {
        const rlimit oneHelper{2, 2}; // this thread and one more
        ASSERT_EQ(::setrlimit(RLIMIT_NPROC, &oneHelper), 0);
        const auto caller = std::this_thread::get_id();
        EXPECT_ANY_THROW(dbpage::writeIndex(
            plan, fd, 2,
            [&](std::size_t, std::vector<std::uint8_t>& out) {
                if (std::this_thread::get_id() != caller) {
                    // Fails once the caller has given up on the helper it could not start.
                    std::this_thread::sleep_for(std::chrono::milliseconds(100));
                    throw std::runtime_error("a helper's record");
                }
                out.assign(100, 0);
            },
            3));
    });
    ::close(fd);
}
