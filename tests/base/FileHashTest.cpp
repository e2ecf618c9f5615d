/*
 * Tests sha256HexOfFile and sha256HexOfDescriptor against the system's sha256sum tool at sizes
 * around a mebibyte, which covers reads that end just before, at and after a chunk. Cancellation
 * is tested with a stop token that is already set and with one set between chunks of a FIFO.
 * Descriptors are counted through /proc/self/fd to check that a cancelled hash leaves none open.
 * The file also checks the error for a missing file, hexString's digit format and the per-chunk
 * test hook.
 */
#include "base/FileHash.h"

#include "base/BrimvaleError.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <sys/stat.h>
#include <thread>
#include <fcntl.h>
#include <unistd.h>

using namespace brimvale;

namespace {

// The reference digest from the system's own tool.
std::string sha256sum(const std::filesystem::path& file)
{
    // The first 64 characters of the tool's output are the hex digest; the file name that follows
    // is not read.
    const std::string command = "sha256sum '" + file.string() + "'";
    FILE* pipe = ::popen(command.c_str(), "r");
    char buffer[65] = {};
    const auto count = std::fread(buffer, 1, 64, pipe);
    ::pclose(pipe);
    return std::string(buffer, count);
}

int openDescriptorCount()
{
    int count = 0;
    // The iterator's own descriptor is counted too, but it is the same in every call, so the
    // counts can still be compared.
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
        ++count;
    return count;
}

} // namespace

class Sha256HexOfFile : public test::TempHomeTest
{
};

TEST_F(Sha256HexOfFile, MatchesSha256sumAroundTheChunkSize)
{
    constexpr std::size_t mebibyte = 1024 * 1024;
    // A mebibyte plus one gives two chunks, as the descriptor test below confirms.
    for (const std::size_t size : {std::size_t{0}, std::size_t{1}, mebibyte - 1, mebibyte, mebibyte + 1,
                                   3 * mebibyte}) {
        std::string contents(size, '\0');
        for (std::size_t i = 0; i < size; ++i)
            contents[i] = static_cast<char>((i * 7919) >> 3);
        const auto file = tempHome.scratch() / ("file-" + std::to_string(size));
        test::writeFile(file, contents);
        EXPECT_EQ(sha256HexOfFile(file), sha256sum(file)) << size;
    }
    // A fixed literal checks the empty file without relying on the system tool.
    EXPECT_EQ(sha256HexOfFile(tempHome.scratch() / "file-0"),
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST_F(Sha256HexOfFile, CancellationBeforeOpeningAndBetweenChunks)
{
    const auto file = tempHome.scratch() / "big";
    test::writeFile(file, std::string(3 * 1024 * 1024, 'x'));
    const int before = openDescriptorCount();

    std::stop_source stopped;
    stopped.request_stop();
    // On its own, a missing file would raise SystemError, so getting CancellationError shows the
    // token is checked before the file is opened.
    EXPECT_THROW(sha256HexOfFile(tempHome.scratch() / "missing", stopped.get_token()), CancellationError);

    // If the reader gives up early, the writer's second write would otherwise raise SIGPIPE and
    // end the test process; ignored, the write just fails.
    std::signal(SIGPIPE, SIG_IGN); // the writer may outlive the reader
    // A FIFO lets the test decide when the second chunk arrives: stop is requested in between.
    const auto fifo = tempHome.scratch() / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::stop_source source;
    std::jthread writer([&] {
        // Opening for writing blocks until the hash opens the FIFO for reading. The first chunk, a
        // pause and then the stop request put cancellation between two reads.
        const int fd = ::open(fifo.c_str(), O_WRONLY);
        const std::string chunk(1024 * 1024, 'y');
        (void)::write(fd, chunk.data(), chunk.size());
        ::usleep(100'000);
        source.request_stop();
        (void)::write(fd, chunk.data(), chunk.size());
        ::close(fd);
    });
    EXPECT_THROW(sha256HexOfFile(fifo, source.get_token()), CancellationError);
    // Joining first ensures the writer's own descriptor is closed before counting.
    writer.join();
    EXPECT_EQ(openDescriptorCount(), before);
}

TEST_F(Sha256HexOfFile, AMissingFileFailsWithTheSystemError)
{
    // Any other exception type escapes to the test framework and fails the test.
    try {
        sha256HexOfFile(tempHome.scratch() / "missing");
        FAIL() << "no error";
    } catch (const SystemError& error) {
        EXPECT_EQ(error.errorNumber(), ENOENT);
    }
}

TEST(HexString, TwoLowerCaseDigitsPerByte)
{
    // The leading zero is kept and hex letters are lower case.
    const std::uint8_t digest[] = {0x00, 0x0a, 0xff, 0x10};
    EXPECT_EQ(hexString(digest), (std::vector<std::string>{"00", "0a", "ff", "10"}));
}

TEST_F(Sha256HexOfFile, FromADescriptorWithTheChunkHook)
{
    constexpr std::size_t mebibyte = 1024 * 1024;
    for (const std::size_t size : {std::size_t{0}, mebibyte + 1}) {
        const auto file = tempHome.scratch() / ("descriptor-" + std::to_string(size));
        test::writeFile(file, std::string(size, 'x'));
        int chunks = 0;
        // The hook is cleared after each use so it never runs after the local counter goes away.
        // An empty file triggers no chunk calls.
        setHashChunkHookForTesting([&](int) { ++chunks; });
        const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        EXPECT_EQ(sha256HexOfDescriptor(fd), sha256sum(file)) << size;
        setHashChunkHookForTesting({});
        EXPECT_EQ(chunks, size == 0 ? 0 : 2) << "one call per chunk read";
        // A zero return shows the descriptor was still valid, so the hash did not close it.
        EXPECT_EQ(::close(fd), 0) << "the caller's descriptor stays open";
    }
}
