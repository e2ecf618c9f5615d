#include "livewatch/LiveDiskFolderMeasurer.h"

#include "Unprivileged.h"
#include "support/TempHome.h"

#include <chrono>
#include <fcntl.h>
#include <future>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace bv = brimvale;
namespace fs = std::filesystem;
namespace test = brimvale::test;
using namespace std::chrono_literals;

namespace {

void writeBytes(const fs::path& path, std::size_t count)
{
    test::writeFile(path, std::string(count, 'x'));
}

} // namespace

TEST(LiveDiskFolderMeasurer, ReadsTheFirstPieceOfTheOutputAsKibibytes)
{
    const struct
    {
        const char* name;
        QString output;
        std::optional<std::int64_t> bytes;
    } cases[] = {
        {"a normal line", "2048\t/srv/data\n", 2'097'152},
        {"leading blank lines and spaces", "\n\n   2048\t/srv/data\n", 2'097'152},
        {"Unicode white space", QString::fromUtf8("\u2003\u00a02048\u3000/x"), 2'097'152},
        {"zero", "0\t/empty\n", 0},
        {"a sign", "+4\t/x", 4096},
        {"a negative total", "-4\t/x", -4096},
        {"empty output", "", std::nullopt},
        {"blanks only", " \n\t", std::nullopt},
        {"a message of the command", "du: cannot access '/x': No such file or directory\n", std::nullopt},
        {"digits then letters", "12k\t/x", std::nullopt},
        {"a sign alone", "-\t/x", std::nullopt},
        {"hexadecimal", "0x10\t/x", std::nullopt},
        {"the largest total that fits", "9007199254740991\t/x", 9'007'199'254'740'991LL * 1024},
        {"a total that overflows when multiplied", "9007199254740992\t/x", std::nullopt},
        {"a total beyond 64 bits", "99999999999999999999\t/x", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(bv::LiveDiskFolderMeasurer::parseOutput(c.output), c.bytes);
    }
}

TEST(LiveDiskFolderMeasurer, MeasuresARealFolderWithDu)
{
    test::TempHome home;
    const fs::path folder = home.scratch() / "project";
    writeBytes(folder / "a.bin", 300'000);
    writeBytes(folder / "sub/b.bin", 70'000);

    bv::LiveDiskFolderMeasurer measurer;
    const auto size = measurer.measure(folder, {});
    ASSERT_TRUE(size);
    EXPECT_EQ(*size % 1024, 0);
    EXPECT_GE(*size, 370'000);
    EXPECT_LT(*size, 2'000'000);

    EXPECT_FALSE(measurer.measure(home.scratch() / "missing", {}));
}

TEST(LiveDiskFolderMeasurer, APathThatLooksLikeAnOptionIsNeverOne)
{
    test::TempHome home;
    const fs::path folder = home.scratch() / "-rf";
    writeBytes(folder / "a.bin", 10'000);
    bv::LiveDiskFolderMeasurer measurer;
    EXPECT_TRUE(measurer.measure(folder, {})) << "an absolute path whose name starts with -";

    // A relative path would be measured against the working folder, not the folder meant.
    const fs::path previous = fs::current_path();
    fs::current_path(home.scratch());
    EXPECT_FALSE(measurer.measure("-rf", {}));
    EXPECT_FALSE(measurer.measure("--help", {}));
    fs::current_path(previous);
}

TEST(LiveDiskFolderMeasurer, AFolderWithAnUnreadableSubfolderHasNoSize)
{
    // Commands run with the null device as standard error; where it is a plain file of root's, no
    // unprivileged command can start.
    struct stat null
    {};
    if (::stat("/dev/null", &null) != 0 || !S_ISCHR(null.st_mode))
        GTEST_SKIP() << "/dev/null is not a device on this machine";

    // A tree the unprivileged user may read, except for one subfolder; the command runner's output file
    // needs a runtime folder of its own.
    test::TempHome home;
    const fs::path shared = home.root() / "shared";
    const fs::path runtime = home.root() / "runtime-nobody";
    writeBytes(shared / "readable/a.bin", 5000);
    writeBytes(shared / "locked/inner/b.bin", 5000);
    fs::create_directories(runtime);
    for (const fs::path& path : {home.root(), shared, shared / "readable", shared / "locked"})
        ::chmod(path.c_str(), 0755);
    ::chmod((shared / "locked/inner").c_str(), 0);
    ::chown(runtime.c_str(), 65534, 65534);
    ::chmod(runtime.c_str(), 0700);
    ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);

    const std::string failures = test::asUnprivilegedUser([&] {
        std::string found;
        bv::LiveDiskFolderMeasurer measurer;
        if (!measurer.measure(shared / "readable", {}))
            found += "the readable folder was not measured\n";
        if (measurer.measure(shared / "locked", {}))
            found += "the folder with an unreadable subfolder was measured\n";
        return found;
    });
    ::setenv("XDG_RUNTIME_DIR", home.runtimeDir().c_str(), 1);
    ::chmod((shared / "locked/inner").c_str(), 0755);
    EXPECT_EQ(failures, "");
}

TEST(LiveDiskFolderMeasurer, CancellingStopsTheCommand)
{
    test::TempHome home;
    // A stand-in for du that would run far longer than the test.
    const fs::path slow = home.scratch() / "slow-du";
    test::writeFile(slow, "#!/bin/sh\nexec sleep 30\n");
    ::chmod(slow.c_str(), 0755);
    bv::LiveDiskFolderMeasurer measurer(slow);

    std::stop_source stop;
    auto measuring =
        std::async(std::launch::async, [&] { return measurer.measure(home.scratch(), stop.get_token()); });
    ASSERT_EQ(measuring.wait_for(300ms), std::future_status::timeout) << "the stand-in ended on its own";
    const auto cancelled = std::chrono::steady_clock::now();
    stop.request_stop();
    ASSERT_EQ(measuring.wait_for(5s), std::future_status::ready);
    EXPECT_LT(std::chrono::steady_clock::now() - cancelled, 1500ms);
    EXPECT_FALSE(measuring.get());
}

TEST(LiveDiskFolderMeasurer, OnlyTheFolderItselfIsMeasured)
{
    // A link in the folder's place measures as the link (nothing at all), a file as the file: neither is
    // the folder, so neither gives a size.
    test::TempHome home;
    const fs::path target = home.scratch() / "target";
    writeBytes(target / "a.bin", 300'000);
    fs::create_directory_symlink(target, home.scratch() / "link");
    writeBytes(home.scratch() / "file.bin", 300'000);
    bv::LiveDiskFolderMeasurer measurer;
    EXPECT_TRUE(measurer.measure(target, {}));
    EXPECT_FALSE(measurer.measure(home.scratch() / "link", {}));
    EXPECT_FALSE(measurer.measure(home.scratch() / "file.bin", {}));

    // Another folder put in its place while the command ran: the total is not this folder's.
    const fs::path swapping = home.scratch() / "swapping-du";
    test::writeFile(swapping,
                    "#!/bin/sh\nmv \"$3\" \"$3.old\" && mkdir \"$3\" && printf '4\\t%s\\n' \"$3\"\n");
    ::chmod(swapping.c_str(), 0755);
    EXPECT_FALSE(bv::LiveDiskFolderMeasurer(swapping).measure(target, {}));
    const fs::path staying = home.scratch() / "staying-du";
    test::writeFile(staying, "#!/bin/sh\nprintf '4\\t%s\\n' \"$3\"\n");
    ::chmod(staying.c_str(), 0755);
    EXPECT_EQ(bv::LiveDiskFolderMeasurer(staying).measure(target, {}), 4096) << "the same stand-in, no swap";
}
