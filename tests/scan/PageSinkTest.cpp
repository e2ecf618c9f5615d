#include "scan/DatabasePageWriter.h"
#include "support/TempHome.h"

#include <array>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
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
