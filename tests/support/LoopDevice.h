#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <sys/types.h>

namespace brimvale::test {

/// Makes `image` (and its folder) an empty file of `megabytes`, as a disk image starts. False, with the
/// system's words in `why`, when it cannot.
bool makeEmptyImage(const std::filesystem::path& image, int megabytes, std::string& why);

/// Makes an empty ext4 file system of `megabytes` in the file `image` (mkfs.ext4), with inodes of
/// `inodeBytes` (128 keeps times in whole seconds, as old or small disks do). False, with the tool's words
/// in `why`, when it cannot.
bool makeExt4Image(const std::filesystem::path& image, int megabytes, std::string& why, int inodeBytes = 256);

/// A loop device that shows an image file as a disk, as a USB disk is one: attached when made, detached
/// when it goes. Root only; the kernel may refuse (no loop driver, a container without the devices).
class LoopDevice
{
public:
    /// Attaches `image` to the first free loop device, or to /dev/loop<`number`> when given (the same device
    /// number again). Nothing, with the reason in `why`, when the kernel refuses.
    static std::optional<LoopDevice> attach(const std::filesystem::path& image, std::string& why,
                                            std::optional<int> number = std::nullopt);

    LoopDevice(LoopDevice&& other) noexcept;
    LoopDevice& operator=(LoopDevice&& other) noexcept;
    LoopDevice(const LoopDevice&) = delete;
    ~LoopDevice();

    /// "/dev/loopN".
    std::string path() const { return "/dev/loop" + std::to_string(m_number); }
    int number() const { return m_number; }
    /// Mounts its ext4 file system at `point`; false with errno set when the kernel refuses.
    bool mount(const std::filesystem::path& point) const;

private:
    LoopDevice(int fd, int number) : m_fd(fd), m_number(number) {}

    int m_fd = -1;
    int m_number = -1;
};

} // namespace brimvale::test
