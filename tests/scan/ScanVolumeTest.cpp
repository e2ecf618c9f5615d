// The volume a saved scan was made on, as its index keeps it: another NTFS disk mounted in its place is
// another volume, the same disk back under another device is the same one, and a volume that nothing tells
// apart from another is taken for another.

#include "scan/ScanVolume.h"

#include "../deletion/MountNamespace.h"
#include "platform/FileStat.h"
#include "scan/DiskScanner.h"
#include "scan/ScanIndexDatabase.h"
#include "support/LoopDevice.h"
#include "support/NtfsDisk.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

namespace fs = std::filesystem;
namespace test = brimvale::test;
using brimvale::ScanVolume;

namespace {

/// The volume that a scan of `folder` keeps in its index at `index`, read back as a restore reads it.
std::optional<ScanVolume> savedVolumeOfScan(const fs::path& folder, const fs::path& index)
{
    // Runs a real scan of the folder, which writes its index at the given path. A database opened
    // on that path then reads the metadata back.
    brimvale::DiskScanner scanner(index);
    scanner.scan(folder, brimvale::folderScanOptions(false), {});
    brimvale::ScanIndexDatabase database(index, false);
    return ScanVolume::fromMeta(database.readMeta());
}

} // namespace

// A volume is taken as replaced unless its saved identity matches the one read now. Identities
// that carry no real value count as not matching.
TEST(ScanVolume, AVolumeNothingTellsApartIsAnotherOne)
{
    test::TempHome home;
    const auto folder = home.home();
    const auto now = ScanVolume::of(folder);
    ASSERT_TRUE(now && now->identity);
    EXPECT_FALSE(now->isReplacedAt(folder)) << "the volume there is the one read";

    // The keys under which an index keeps its volume. The type is stored as decimal text.
    const std::map<std::string, std::string> meta = {{"mountPoint", now->mountPoint.native()},
                                                     {"volumeUuid", now->identity->uuid},
                                                     {"volumeFsid", now->identity->fsid},
                                                     {"volumeType", std::to_string(now->identity->type)}};
    const auto saved = ScanVolume::fromMeta(meta);
    ASSERT_TRUE(saved.has_value());
    EXPECT_EQ(saved->identity, now->identity) << "kept as it was read";
    EXPECT_FALSE(saved->isReplacedAt(folder));

    // An index an earlier version wrote for a FUSE disk: all zeros, no UUID. And one that kept no identity.
    const auto tellsNothing = ScanVolume::fromMeta(
        {{"mountPoint", now->mountPoint.native()}, {"volumeUuid", ""}, {"volumeFsid", std::string(16, '0')}});
    ASSERT_TRUE(tellsNothing && tellsNothing->identity);
    EXPECT_TRUE(tellsNothing->isReplacedAt(folder));
    const auto keptNone = ScanVolume::fromMeta({{"mountPoint", now->mountPoint.native()}});
    ASSERT_TRUE(keptNone.has_value());
    EXPECT_FALSE(keptNone->identity.has_value());
    EXPECT_TRUE(keptNone->isReplacedAt(folder));
    // With nothing mounted at the saved mount point, there is no volume to compare, so this is not
    // reported as a replacement.
    const ScanVolume unmounted{home.root() / "gone", std::nullopt};
    EXPECT_FALSE(unmounted.isReplacedAt(home.root() / "gone" / "below"))
        << "nothing there to read says nothing";
}

// Two NTFS images differ only in their serial. A scan is saved from the first, and a new loop
// device is attached for each step of the check.
TEST(ScanVolume, TheSavedScanOfOneNtfsDiskIsRefusedOnAnotherAndTakenBackOnItsOwn)
{
    test::TempHome home;
    const auto disk = home.scratch() / "disk.img";
    const auto other = home.scratch() / "other.img";
    const auto point = home.scratch() / "Disk";
    const auto index = home.dataHome() / "Brimvale" / "latest-scan.sqlite";
    // Runs in a private mount namespace, so the mounts end with the lambda. The lambda returns
    // failures as text, and text starting with "skip: " marks a missing tool or privilege.
    const auto outcome = test::inPrivateMountNamespace({}, [&]() -> std::string {
        std::string why;
        if (!test::makeNtfsImage(disk, 8, "USBDISK", "00000000000000a1", why) ||
            !test::makeNtfsImage(other, 8, "USBDISK", "00000000000000b2", why))
            return "skip: " + why;
        auto first = test::LoopDevice::attach(disk, why);
        if (!first)
            return "skip: " + why;
        std::string failures;
        // Collects failed checks into one string instead of asserting, because gtest assertions
        // cannot report from inside the lambda.
        const auto expect = [&](bool condition, const std::string& what) {
            test::expectIn(failures, condition, what);
        };
        std::optional<ScanVolume> saved;
        {
            // The mount ends with this block, before the loop device is detached.
            test::NtfsMount mounted(first->path(), point);
            if (!mounted.mounted())
                return "skip: " + mounted.why();
            test::writeFile(point / "photos" / "one.jpg", std::string(5000, 'o'));
            saved = savedVolumeOfScan(point / "photos", index);
            expect(saved && saved->mountPoint == point && saved->identity, "the index keeps the volume");
            expect(saved && !saved->isReplacedAt(point / "photos"), "the disk scanned is the disk there");
        }
        const int firstNumber = first->number();
        // Detaching first frees the loop device number, so the other image can take the same
        // device node.
        first.reset();
        if (!saved)
            return failures;

        // The other image is tried on the freed number first, so the device, the mount point and
        // the folder name all match and only the disk itself differs. If that number is taken, any
        // free device is used.
        auto replacement = test::LoopDevice::attach(other, why, firstNumber);
        if (!replacement)
            replacement = test::LoopDevice::attach(other, why);
        if (replacement) {
            test::NtfsMount mounted(replacement->path(), point);
            test::writeFile(point / "photos" / "two.jpg", std::string(5000, 't'));
            expect(mounted.mounted() && saved->isReplacedAt(point / "photos"),
                   "another disk at the same place, with a folder of the same name, is another volume");
        }
        // The first image comes back on a new device, which must still count as the scanned
        // volume.
        auto again = test::LoopDevice::attach(disk, why);
        if (again) {
            test::NtfsMount mounted(again->path(), point);
            expect(mounted.mounted() && !saved->isReplacedAt(point / "photos"),
                   "the disk back under another device is the one scanned");
        }
        return failures;
    });
    // Skipped when the namespace could not be entered or when the lambda reported a skip.
    if (outcome.skipped || outcome.failures.starts_with("skip: "))
        GTEST_SKIP() << outcome.failures;
    EXPECT_EQ(outcome.failures, "");
}
