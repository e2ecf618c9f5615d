#pragma once

#include <filesystem>
#include <string>

namespace brimvale::test {

/// Makes an empty NTFS file system of `megabytes`, labelled `label`, with the volume serial `serial` (16
/// hexadecimal digits), in the file `image` (mkntfs, then ntfslabel: mkntfs draws its serial from the clock,
/// so two disks made in the same second would share one), as a USB disk formatted elsewhere holds one.
/// False, with the tool's words in `why`, when it cannot.
bool makeNtfsImage(const std::filesystem::path& image, int megabytes, const std::string& label,
                   const std::string& serial, std::string& why);

/// Makes an empty exFAT file system of `megabytes`, labelled `label`, with the volume serial `serial` (8
/// hexadecimal digits), in the file `image` (mkfs.exfat, then exfatlabel). False, with the tool's words in
/// `why`, when it cannot.
bool makeExfatImage(const std::filesystem::path& image, int megabytes, const std::string& label,
                    const std::string& serial, std::string& why);

/// An NTFS file system of `source` (a loop device, or an image file) mounted at `point` through ntfs-3g, as
/// a desktop mounts a USB disk: a FUSE file system whose kernel gives no identity of its own; or, with
/// `driver` "mount.exfat-fuse", an exFAT one (a loop device only), as where the kernel has no exFAT driver.
/// Unmounted when it goes (the driver then ends), so that no driver outlives a test's mount namespace. Root
/// only, inside a private mount namespace.
class NtfsMount
{
public:
    /// Mounts it; `mounted()` says whether that worked, and `why()` why not.
    NtfsMount(const std::string& source, const std::filesystem::path& point,
              const std::string& driver = "ntfs-3g");
    NtfsMount(const NtfsMount&) = delete;
    NtfsMount& operator=(const NtfsMount&) = delete;
    ~NtfsMount() { unmount(); }

    bool mounted() const { return m_mounted; }
    const std::string& why() const { return m_why; }
    /// Unmounts it now; true when it was mounted and is no longer.
    bool unmount();

private:
    std::filesystem::path m_point;
    bool m_mounted = false;
    std::string m_why;
};

} // namespace brimvale::test
