// Removing for good at any depth: the check before the removal, the removal, its measure and the start-up
// finisher hold memory that grows with the depth at most, never with its square.

#include "../scan/SmallStack.h"
#include "FileDeleterFixture.h"
#include "deletion/RemovalJournal.h"
#include "platform/FileStat.h"
#include "platform/ItemRemoval.h"
#include "support/ForkedChild.h"

#include <fcntl.h>
#include <fstream>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;
namespace test = brimvale::test;
using brimvale::RemovalJournal;

namespace {

constexpr int chainDepth = 20'000;
constexpr rlim_t addressSpaceBudget = 512ull << 20;

/// A chain of `chainDepth` folders below `top`, with a file every 1,000 levels and at the bottom.
void makeChain(const fs::path& top)
{
    makeFolderChain(top, chainDepth, [](int fd, int level) {
        if (level % 1000 == 0 || level == chainDepth)
            ::close(::openat(fd, "f", O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
    });
}

/// The address space this process has mapped, in bytes (VmSize).
rlim_t mappedBytes()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmSize:", 0) == 0)
            return static_cast<rlim_t>(std::stoull(line.substr(7))) << 10;
    return 0;
}

/// Runs `body` in a forked child that may map at most `addressSpaceBudget` more than it has mapped when it
/// starts (what the sanitizers reserve up front stays out of the budget), and returns what went wrong: the
/// body's own failures, or how the child ended when it did not end normally (out of memory, a crash).
std::string underAddressSpaceLimit(const std::function<std::string()>& body)
{
    const auto report = test::runForkedChild([&](int output) {
        const rlim_t limit = mappedBytes() + addressSpaceBudget;
        const rlimit bounded{limit, limit};
        if (::setrlimit(RLIMIT_AS, &bounded) != 0) {
            test::writeAll(output, "cannot limit the address space");
            ::_exit(1);
        }
        test::writeAll(output, body());
        ::_exit(0);
    });
    if (!report.forked)
        return "cannot fork";
    if (!WIFEXITED(report.status) || WEXITSTATUS(report.status) != 0)
        return "the child ended abnormally (status " + std::to_string(report.status) + ") " + report.output;
    return report.output;
}

} // namespace

TEST_F(FileDeleter, AChainOf20000LevelsIsRemovedForGoodWithinAnAddressSpaceLimit)
{
    const auto top = documents() / "deep";
    makeChain(top);
    const auto failures = underAddressSpaceLimit([&] {
        const auto result = run({top}, true);
        std::string found;
        if (result.successfulDeletions != Paths{top})
            found += "not removed: " +
                     (result.failedDeletions.empty() ? "" : result.failedDeletions[0].error.toStdString());
        else if (test::isPresent(top))
            found += "still on disk";
        else if (!result.operation.items[0].logicalBytes)
            found += "not measured";
        return found;
    });
    EXPECT_EQ(failures, "");
    if (test::isPresent(top))
        removeFolderChain(top, chainDepth);
}

TEST_F(FileDeleter, TheStartUpFinisherRemovesAChainOf20000LevelsWithinAnAddressSpaceLimit)
{
    // What a run killed just after it moved the chain leaves: the chain under its private name, in the
    // journal of a process that has ended.
    const auto top = documents() / "deep";
    makeChain(top);
    int randomError = 0;
    const auto privateName = brimvale::newPrivateRemovalName(randomError);
    ASSERT_TRUE(privateName);
    brimvale::FileStat item;
    brimvale::FileStat folder;
    ASSERT_FALSE(brimvale::statPath(top, item));
    ASSERT_FALSE(brimvale::statPath(documents(), folder));
    const RemovalJournal::Entry entry{documents(),   "deep",       *privateName,
                                      item.identity, item.created, folder.identity};
    const auto killed = test::runForkedChild([&](int) {
        RemovalJournal::shared().begin(QUuid::createUuid(), QStringLiteral("Disk analysis"), {entry});
        ::_exit(0);
    });
    ASSERT_TRUE(killed.forked && WIFEXITED(killed.status) && WEXITSTATUS(killed.status) == 0);
    fs::rename(top, documents() / *privateName);

    const auto failures = underAddressSpaceLimit([&] {
        const auto finished = deleter.finishInterruptedRemovals().finished;
        std::string found;
        if (finished.size() != 1 || finished[0].items.size() != 1 || !finished[0].items[0].succeeded())
            found += "not finished";
        else if (test::isPresent(documents() / *privateName))
            found += "still on disk";
        return found;
    });
    EXPECT_EQ(failures, "");
    if (test::isPresent(documents() / *privateName))
        removeFolderChain(documents() / *privateName, chainDepth);
}
