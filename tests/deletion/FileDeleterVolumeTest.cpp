// What the deletion service makes of volumes: a run cut short on a disk that another one has replaced at its
// mount point (two NTFS disks through ntfs-3g, and volumes nothing tells apart), on an exFAT disk whose FUSE
// driver makes its inode numbers up, and on a volume that stops answering once the finish looked at it; and
// the "files" and "info" folders of a volume's trash, which no run moves or removes.

#include "FileDeleterFixture.h"
#include "MountNamespace.h"
#include "platform/ItemRemoval.h"
#include "platform/Trash.h"
#include "platform/VolumeIdentity.h"
#include "support/DiskUsageTool.h"
#include "support/ForkedChild.h"
#include "support/LoopDevice.h"
#include "support/NtfsDisk.h"

#include <array>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <future>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;
namespace test = brimvale::test;
using test::privateNamesIn;
using Reason = brimvale::FileDeleter::WaitingRemoval::Reason;
using Reason = brimvale::FileDeleter::WaitingRemoval::Reason;

namespace {

/// `count` files of 4,000 bytes each in `folder`.
void writeSizedFiles(const fs::path& folder, int count)
{
    for (int i = 0; i < count; ++i)
        test::writeFile(folder / ("f" + std::to_string(i)), std::string(4000, 'x'));
}

/// A permanent deletion of `items` by `deleter`, in a forked child killed once its first item took its
/// private name. Whether the child ended so.
bool runKilledOnceHidden(brimvale::FileDeleter& deleter, const fs::path& allowed,
                         const std::vector<fs::path>& items)
{
    const auto killed = test::runForkedChild([&](int) {
        brimvale::setRemovalFaultForTesting([](const std::string&) { return ::raise(SIGKILL); });
        deleter.deleteItems(items, true, {allowed}, {}, QStringLiteral("Disk analysis"), false);
        ::_exit(0);
    });
    return killed.forked && WIFSIGNALED(killed.status) && WTERMSIG(killed.status) == SIGKILL;
}

/// What trash-cli lists, run in `folder` (it lists the trashes of every mounted volume).
std::string trashList(const fs::path& folder)
{
    const std::string command = "cd '" + folder.native() + "' && PYTHONUTF8=1 trash-list 2>&1";
    FILE* output = ::popen(command.c_str(), "r");
    if (!output)
        return "trash-list cannot be started";
    std::string text;
    std::array<char, 256> buffer{};
    while (std::fgets(buffer.data(), static_cast<int>(buffer.size()), output))
        text += buffer.data();
    ::pclose(output);
    return text;
}

/// Whether `condition` held within `seconds`, asked every 20 ms.
bool holdsWithin(const std::function<bool()>& condition, int seconds)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

/// bindfs showing `source` at `point`, run in the foreground as the test's own child, so that the test can
/// stop it as a server that stops answering. Let go on and unmounted when it goes.
class BindfsServer
{
public:
    BindfsServer(const fs::path& source, const fs::path& point) : m_point(point)
    {
        fs::create_directories(point);
        struct stat before
        {};
        ::stat(point.c_str(), &before);
        m_pid = ::fork();
        if (m_pid == 0) {
            const int quiet = ::open("/dev/null", O_RDWR);
            ::dup2(quiet, STDIN_FILENO);
            ::dup2(quiet, STDOUT_FILENO);
            ::dup2(quiet, STDERR_FILENO);
            ::execlp("bindfs", "bindfs", "-f", source.c_str(), point.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        m_mounted =
            m_pid > 0 && holdsWithin(
                             [&] {
                                 struct stat now
                                 {};
                                 return ::stat(point.c_str(), &now) == 0 && now.st_dev != before.st_dev;
                             },
                             20);
    }
    BindfsServer(const BindfsServer&) = delete;
    BindfsServer& operator=(const BindfsServer&) = delete;
    ~BindfsServer()
    {
        if (m_pid <= 0)
            return;
        ::kill(m_pid, SIGCONT);
        ::umount2(m_point.c_str(), MNT_DETACH);
        ::kill(m_pid, SIGTERM);
        ::waitpid(m_pid, nullptr, 0);
    }

    bool mounted() const { return m_mounted; }
    void stop() const { ::kill(m_pid, SIGSTOP); }
    void resume() const { ::kill(m_pid, SIGCONT); }

private:
    fs::path m_point;
    pid_t m_pid = -1;
    bool m_mounted = false;
};

} // namespace

TEST_F(FileDeleter, AnotherNtfsDiskInTheRunsPlaceIsNeverTouchedAndTheRunsOwnDiskBackIsFinished)
{
    const auto disk = tempHome.scratch() / "disk.img";
    const auto other = tempHome.scratch() / "other.img";
    const auto point = home() / "Disk";
    const auto outcome = test::inPrivateMountNamespace({}, [&]() -> std::string {
        std::string why;
        // Two USB disks formatted alike, with the same label: ntfs-3g gives neither an fsid or a UUID.
        if (!test::makeNtfsImage(disk, 16, "USBDISK", "0123456789abcdef", why) ||
            !test::makeNtfsImage(other, 16, "USBDISK", "fedcba9876543210", why))
            return "skip: " + why;
        auto first = test::LoopDevice::attach(disk, why);
        if (!first)
            return "skip: " + why;
        std::string failures;
        const auto expect = [&](bool condition, const std::string& what) {
            test::expectIn(failures, condition, what);
        };
        std::vector<std::string> hidden;
        {
            test::NtfsMount mounted(first->path(), point);
            if (!mounted.mounted())
                return "skip: " + mounted.why();
            writeSizedFiles(point / "photos", 200);
            expect(runKilledOnceHidden(deleter, home(), {point / "photos"}), "the run was killed");
            hidden = privateNamesIn(point);
            expect(hidden.size() == 1, "the folder lies under its private name");
        }
        const int firstNumber = first->number();
        first.reset();
        if (hidden.size() != 1)
            return failures;

        // The other disk at the same place, through the same device where the kernel gives it again,
        // holding a folder under the very name the run's folder took, and nothing else of the run's.
        auto replacement = test::LoopDevice::attach(other, why, firstNumber);
        if (!replacement)
            replacement = test::LoopDevice::attach(other, why);
        expect(replacement.has_value(), "the other disk is attached: " + why);
        if (replacement) {
            test::NtfsMount mounted(replacement->path(), point);
            expect(mounted.mounted(), "the other disk is mounted");
            test::writeFile(point / hidden[0] / "kept.txt", "the other disk's own");
            test::writeFile(point / "notes.txt", "notes");
            const auto elsewhere = deleter.finishInterruptedRemovals();
            expect(elsewhere.finished.empty(), "nothing finished on another disk");
            expect(elsewhere.waiting.size() == 1 && elsewhere.waiting[0].folder == point, "the entry waits");
            expect(test::readFile(point / hidden[0] / "kept.txt") == "the other disk's own",
                   "the other disk's folder is untouched");
            expect(test::readFile(point / "notes.txt") == "notes", "and so is the rest of it");
            expect(store.loadOperations().empty(), "nothing recorded");
        }

        // The run's own disk back, under another device (the other disk still holds the first one).
        auto again = test::LoopDevice::attach(disk, why);
        expect(again && again->number() != firstNumber, "the disk is back as another device");
        if (again) {
            test::NtfsMount mounted(again->path(), point);
            expect(mounted.mounted(), "the disk is mounted again");
            expect(privateNamesIn(point) == hidden, "its hidden folder waited for it");
            const auto back = deleter.finishInterruptedRemovals();
            expect(back.finished.size() == 1 && back.finished[0].items.size() == 1 &&
                       back.finished[0].items[0].succeeded(),
                   "finished once the disk is back");
            expect(back.waiting.empty(), "nothing waits any more");
            expect(privateNamesIn(point).empty() && !test::isPresent(point / "photos"), "removed");
        }
        return failures;
    });
    if (outcome.skipped || outcome.failures.starts_with("skip: "))
        GTEST_SKIP() << outcome.failures;
    EXPECT_EQ(outcome.failures, "");
}

TEST_F(FileDeleter, AnotherItemUnderThePrivateNameOnADiskThatPassesForTheRunsOwnLeavesItWaitingForItsOwn)
{
    const auto disk = tempHome.scratch() / "disk.img";
    const auto clone = tempHome.scratch() / "clone.img";
    const auto point = home() / "Disk";
    const auto outcome = test::inPrivateMountNamespace({}, [&]() -> std::string {
        std::string why;
        if (!test::makeExt4Image(disk, 16, why))
            return "skip: " + why;
        // A copy of the disk as it was made (a stick cloned, an image restored): the same file system UUID
        // and the same root folder, so that nothing tells it from the run's own disk.
        std::error_code copied;
        fs::copy_file(disk, clone, copied);
        if (copied)
            return "skip: cannot copy the image: " + copied.message();
        std::string failures;
        const auto expect = [&](bool condition, const std::string& what) {
            test::expectIn(failures, condition, what);
        };
        std::vector<std::string> hidden;
        {
            const auto own = test::LoopDevice::attach(disk, why);
            if (!own)
                return "skip: " + why;
            if (!own->mount(point))
                return std::string("skip: cannot mount an ext4 image here");
            writeSizedFiles(point / "photos", 200);
            expect(runKilledOnceHidden(deleter, home(), {point / "photos"}), "the run was killed");
            hidden = privateNamesIn(point);
            ::umount(point.c_str());
        }
        if (hidden.size() != 1)
            return failures + "the folder did not lie under its private name\n";

        {
            const auto copy = test::LoopDevice::attach(clone, why);
            expect(copy && copy->mount(point), "the clone is mounted in the disk's place: " + why);
            if (!copy)
                return failures;
            test::writeFile(point / hidden[0] / "kept.txt", "the clone's own");
            const auto found = deleter.finishInterruptedRemovals();
            expect(found.finished.size() == 1 && found.finished[0].items.size() == 1 &&
                       found.finished[0].items[0].error &&
                       found.finished[0].items[0].error->contains(
                           QStringLiteral("could not be told to be the item")),
                   "what lay under the private name is recorded as not removed");
            expect(test::readFile(point / "photos" / "kept.txt") == "the clone's own",
                   "and is put back whole, under the item's name");
            expect(found.waiting.size() == 1 && found.waiting[0].reason == Reason::foundOther &&
                       found.waiting[0].folder == point,
                   "the entry waits on for its own item");
            expect(deleter.waitingRemovals() == found.waiting, "Cleanup History says so");
            const auto again = deleter.finishInterruptedRemovals();
            expect(again.finished.empty() && again.waiting == found.waiting,
                   "the name missing there says nothing of the item: it still waits");
            expect(test::readFile(point / "photos" / "kept.txt") == "the clone's own",
                   "the clone is untouched");
            ::umount(point.c_str());
        }

        const auto own = test::LoopDevice::attach(disk, why);
        expect(own && own->mount(point), "the run's own disk is back: " + why);
        if (!own)
            return failures;
        expect(privateNamesIn(point) == hidden, "its item waited for it under its private name");
        const auto back = deleter.finishInterruptedRemovals();
        expect(back.finished.size() == 1 && back.finished[0].items.size() == 1 &&
                   back.finished[0].items[0].succeeded() &&
                   back.finished[0].items[0].originalPath == point / "photos",
               "finished once its own disk is back");
        expect(back.waiting.empty() && deleter.waitingRemovals().empty(), "nothing waits any more");
        expect(privateNamesIn(point).empty() && !test::isPresent(point / "photos"), "removed");
        expect(store.loadOperations().size() == 2, "the run once, and the finish of its item");
        ::umount(point.c_str());
        return failures;
    });
    if (outcome.skipped || outcome.failures.starts_with("skip: "))
        GTEST_SKIP() << outcome.failures;
    EXPECT_EQ(outcome.failures, "");
}

TEST_F(FileDeleter, AnExfatDiskThroughFuseRemountedWithAnotherFolderLookedUpFirstNeverWaitsForGood)
{
    // exfat-fuse numbers items in the order they are first looked up after each mount: once another folder
    // is looked up first, the run's folder has another number, though it is the same folder of the same disk.
    const auto image = tempHome.scratch() / "stick.img";
    const auto point = home() / "Stick";
    const auto outcome = test::inPrivateMountNamespace({}, [&]() -> std::string {
        std::string why;
        if (!test::makeExfatImage(image, 32, "STICK", "5e6f7081", why))
            return "skip: " + why;
        auto device = test::LoopDevice::attach(image, why);
        if (!device)
            return "skip: " + why;
        std::string failures;
        const auto expect = [&](bool condition, const std::string& what) {
            test::expectIn(failures, condition, what);
        };
        const auto pictures = point / "Pictures";
        std::vector<std::string> hidden;
        {
            test::NtfsMount mounted(device->path(), point, "mount.exfat-fuse");
            if (!mounted.mounted())
                return "skip: " + mounted.why();
            writeSizedFiles(pictures / "photos", 50);
            fs::create_directories(point / "Other");
            expect(runKilledOnceHidden(deleter, home(), {pictures / "photos"}), "the run was killed");
            hidden = privateNamesIn(pictures);
            expect(hidden.size() == 1, "the folder lies under its private name");
        }
        test::NtfsMount again(device->path(), point, "mount.exfat-fuse");
        expect(again.mounted(), "the disk is mounted again");
        // Another folder looked up first takes the number the run's folder had.
        expect(fs::exists(point / "Other") && fs::exists(pictures), "both folders are there");
        const auto finished = deleter.finishInterruptedRemovals();
        expect(finished.waiting.empty(), "nothing waits on a disk that is there");
        expect(finished.finished.size() == 1 && finished.finished[0].items.size() == 1,
               "the run is finished and recorded");
        expect(privateNamesIn(pictures).empty(), "nothing is left hidden");
        // What lies under the private name cannot be told to be the item where numbers are made up: it is
        // put back whole, never removed.
        expect(test::isPresent(pictures / "photos") && !finished.finished.empty() &&
                   !finished.finished[0].items[0].succeeded(),
               "put back under its name");
        expect(store.loadOperations().size() == 1, "recorded once");
        expect(deleter.finishInterruptedRemovals().finished.empty(), "and only once");
        return failures;
    });
    if (outcome.skipped || outcome.failures.starts_with("skip: "))
        GTEST_SKIP() << outcome.failures;
    EXPECT_EQ(outcome.failures, "");
}

TEST_F(FileDeleter, AVolumeThatStopsAnsweringOnceLookedAtHoldsNeitherTheFinishNorItsLock)
{
    // The finish's look at the remainder's folder is answered from the kernel's cache, as a network or FUSE
    // volume whose server just stopped answers it; what the finish asks of the volume after (its identity,
    // its free space, a name) would then wait for good.
    const auto disk = tempHome.scratch() / "disk";
    const auto volume = home() / "Volume";
    writeSizedFiles(disk / "cache", 300);
    const auto outcome = test::inPrivateMountNamespace({}, [&]() -> std::string {
        if (::access("/dev/fuse", R_OK | W_OK) != 0)
            return std::string("skip: no FUSE device here");
        BindfsServer server(disk, volume);
        if (!server.mounted())
            return std::string("skip: bindfs cannot mount here");
        std::string failures;
        const auto expect = [&](bool condition, const std::string& what) {
            test::expectIn(failures, condition, what);
        };
        expect(runKilledOnceHidden(deleter, home(), {volume / "cache"}), "the run was killed");
        const auto hidden = privateNamesIn(disk);
        if (hidden.size() != 1)
            return failures + "the folder does not lie under its private name\n";

        // The first look finds what the kernel holds of the folder, then the server stops.
        std::atomic<int> looks{0};
        Deleter::setFolderLookHookForTesting([&](const fs::path& folder) {
            if (folder != volume || ++looks != 1)
                return;
            struct stat cached
            {};
            ::stat((volume / hidden[0]).c_str(), &cached);
            server.stop();
        });
        deleter.setFinishBounds({std::chrono::milliseconds(10'000), std::chrono::milliseconds(300)});
        auto finishing = std::async(std::launch::async, [&] { return deleter.finishInterruptedRemovals(); });
        const bool ended = finishing.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
        expect(ended, "the finish ended while the volume did not answer");
        if (!ended)
            server.resume();
        const auto stalled = finishing.get();
        expect(stalled.finished.empty() && stalled.waiting.size() == 1 &&
                   stalled.waiting[0].reason == Reason::notAnswering,
               "the run waits for the volume to answer");
        expect(privateNamesIn(disk) == hidden && fs::exists(disk / hidden[0] / "f0"), "nothing was touched");
        // The finish let go of its lock: another finisher takes it, and finds the volume silent too.
        brimvale::FileDeleter other(&store, [] { return std::vector<brimvale::RunningApplication>{}; });
        other.setFinishBounds({std::chrono::milliseconds(100), std::chrono::milliseconds(100)});
        const auto second = other.finishInterruptedRemovals();
        expect(!second.problem && second.waiting == stalled.waiting,
               "the lock is free, and the run still waits");

        server.resume();
        Deleter::setFolderLookHookForTesting({});
        std::vector<brimvale::CleanupOperation> finished;
        expect(holdsWithin(
                   [&] {
                       for (auto& operation : deleter.finishInterruptedRemovals().finished)
                           finished.push_back(std::move(operation));
                       return !finished.empty();
                   },
                   60),
               "finished once the volume answers again");
        expect(finished.size() == 1 && privateNamesIn(disk).empty() && !test::isPresent(disk / "cache"),
               "removed once");
        expect(store.loadOperations().size() == 1, "recorded once");
        return failures;
    });
    Deleter::setFolderLookHookForTesting({});
    if (outcome.skipped || outcome.failures.starts_with("skip: "))
        GTEST_SKIP() << outcome.failures;
    EXPECT_EQ(outcome.failures, "");
}

TEST_F(FileDeleter, VolumesThatNothingTellsApartAreNeverTakenForEachOther)
{
    // Two FUSE-like volumes: the kernel gives neither a UUID nor an fsid, and no serial is found. So does
    // an entry that an earlier version wrote for such a volume.
    const auto unknown = [](int, brimvale::VolumeIdentity& identity) {
        identity.uuid.clear();
        identity.fsid = std::string(16, '0');
        identity.type = 0x65735546; // FUSE
    };
    const auto first = tempHome.scratch() / "first";
    const auto second = tempHome.scratch() / "second";
    const auto point = home() / "Volume";
    fs::create_directories(first);
    fs::create_directories(second);
    fs::create_directories(point);
    const auto outcome = test::inPrivateMountNamespace({}, [&]() -> std::string {
        const auto mountVolume = [&](const fs::path& source) {
            return ::mount(source.c_str(), point.c_str(), nullptr, MS_BIND, nullptr) == 0;
        };
        if (!mountVolume(first))
            return "skip: cannot bind-mount";
        std::string failures;
        const auto expect = [&](bool condition, const std::string& what) {
            test::expectIn(failures, condition, what);
        };
        brimvale::setVolumeIdentityAdjustmentForTesting(unknown);
        writeSizedFiles(point / "photos", 50);
        expect(runKilledOnceHidden(deleter, home(), {point / "photos"}), "the run was killed");
        const auto hidden = privateNamesIn(point);
        expect(hidden.size() == 1, "the folder lies under its private name");
        ::umount2(point.c_str(), MNT_DETACH);

        expect(mountVolume(second), "the other volume is mounted");
        if (hidden.size() == 1)
            test::writeFile(point / hidden[0] / "kept.txt", "the other volume's own");
        auto found = deleter.finishInterruptedRemovals();
        expect(found.finished.empty() && found.waiting.size() == 1, "the entry waits on the other volume");
        expect(hidden.size() == 1 &&
                   test::readFile(point / hidden[0] / "kept.txt") == "the other volume's own",
               "the other volume's folder is untouched");
        ::umount2(point.c_str(), MNT_DETACH);

        // The run's own volume back: nothing says it is, so it waits too, hidden but whole.
        expect(mountVolume(first), "the first volume is mounted again");
        found = deleter.finishInterruptedRemovals();
        expect(found.finished.empty() && found.waiting.size() == 1, "the entry still waits");
        brimvale::setVolumeIdentityAdjustmentForTesting({});
        found = deleter.finishInterruptedRemovals();
        expect(found.finished.empty() && found.waiting.size() == 1,
               "an entry that knows its volume by nothing waits even where the volume now has an identity");
        expect(privateNamesIn(point) == hidden, "nothing of it was removed");
        ::umount2(point.c_str(), MNT_DETACH);
        return failures;
    });
    brimvale::setVolumeIdentityAdjustmentForTesting({});
    if (outcome.skipped || outcome.failures.starts_with("skip: "))
        GTEST_SKIP() << outcome.failures;
    EXPECT_EQ(outcome.failures, "");
}

TEST_F(FileDeleter, AVolumeTrashKeepsItsOwnFoldersAndItsRecordsStayWithTheirItems)
{
    const auto volume = home() / "Volume";
    const auto outcome = test::inPrivateMountNamespace({volume}, [&]() -> std::string {
        std::string failures;
        const auto expect = [&](bool condition, const std::string& what) {
            test::expectIn(failures, condition, what);
        };
        // Two items trashed through the service into the volume's own trash, one of them a folder named
        // "info", as anything may be named.
        test::writeFile(volume / "old.txt", "old");
        test::writeFile(volume / "info" / "inner.txt", "inner");
        const auto trashed = run({volume / "old.txt", volume / "info"});
        expect(trashed.successfulDeletions.size() == 2, "both went to the volume's trash");
        const auto trash = volume / (".Trash-" + std::to_string(::getuid()));
        const auto listed = trashList(home());
        expect(listed.find(volume.native() + "/old.txt") != std::string::npos &&
                   listed.find(volume.native() + "/info") != std::string::npos,
               "trash-list lists both:\n" + listed);

        // A shared ".Trash" beside it, as an administrator makes one, with this user's folder inside.
        const auto shared = volume / ".Trash";
        fs::create_directories(shared);
        ::chmod(shared.c_str(), 01777);
        test::writeFile(volume / "draft.txt", "draft");
        const auto inShared = run({volume / "draft.txt"});
        const auto sharedTrash = shared / std::to_string(::getuid());
        expect(inShared.successfulDeletions.size() == 1 &&
                   test::isPresent(sharedTrash / "files" / "draft.txt"),
               "the shared trash took the next one");

        // The folders of the trashes, and the trashes that hold them, in a move run and in a permanent one:
        // each refused in words before anything is measured.
        const Paths own = {trash / "files",      trash / "info", sharedTrash / "files",
                           sharedTrash / "info", trash,          shared,
                           sharedTrash};
        for (const bool permanent : {false, true}) {
            for (const auto& item : own) {
                const auto result = run({item}, permanent);
                expect(result.successfulDeletions.empty() && result.failedDeletions.size() == 1 &&
                           result.failedDeletions[0].error == test::unsafeText,
                       item.string() + " is refused in words" + (permanent ? " (permanent)" : " (moved)"));
                expect(result.operation.items.size() == 1 && !result.operation.items[0].logicalBytes,
                       item.string() + " is refused before it is measured");
            }
        }
        const auto marks = Deleter::areDeletionsAllowed(
            {trash / "files", trash / "info", sharedTrash / "info", trash, shared, trash / "files/old.txt",
             trash / "files/info", trash / "files/info/inner.txt"},
            {home()});
        expect(marks == std::vector<bool>{false, false, false, false, false, true, true, true},
               "none of the trashes' own folders may be marked; what lies in them may");

        // Everything is where it was: each record still has its item, and trash-list reads them.
        expect(test::readFile(trash / "files" / "old.txt") == "old" &&
                   test::isPresent(trash / "info" / "old.txt.trashinfo") &&
                   test::readFile(trash / "files" / "info" / "inner.txt") == "inner" &&
                   test::isPresent(trash / "info" / "info.trashinfo") &&
                   test::isPresent(sharedTrash / "info" / "draft.txt.trashinfo"),
               "the trashes are as they were");
        const auto after = trashList(home());
        for (const char* name : {"/old.txt", "/info", "/draft.txt"})
            expect(after.find(volume.native() + name) != std::string::npos,
                   std::string("trash-list still lists ") + name + ":\n" + after);
        return failures;
    });
    if (outcome.skipped)
        GTEST_SKIP() << outcome.failures;
    EXPECT_EQ(outcome.failures, "");
}
