/*
 * Turns image files into disks for tests. makeEmptyImage sizes a file with ftruncate,
 * makeExt4Image formats it with mkfs.ext4 through the shell, and LoopDevice::attach binds it to a
 * /dev/loopN node through the kernel's loop-control interface. A LoopDevice owns the open loop
 * descriptor, and its destructor clears the binding, so an image stays attached for as long as the
 * object lives. A move passes that descriptor on, and mount puts the device's ext4 file system on
 * a folder. Failures come back as false or nothing, with the reason in `why`.
 */
#include "support/LoopDevice.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <linux/loop.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <unistd.h>
#include <utility>

namespace brimvale::test {

bool makeEmptyImage(const std::filesystem::path& image, int megabytes, std::string& why)
{
    std::error_code error;
    // The folder error is ignored here: when the folder is missing, the open below fails and its
    // errno goes into `why`.
    std::filesystem::create_directories(image.parent_path(), error);
    const int fd = ::open(image.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    // The size is computed in off_t so it does not overflow int: 8 megabytes asks for 8 * 1024 *
    // 1024 = 8388608 bytes.
    if (fd < 0 || ::ftruncate(fd, off_t(megabytes) * 1024 * 1024) != 0) {
        why = std::string("cannot make the image: ") + std::strerror(errno);
        if (fd >= 0)
            ::close(fd);
        return false;
    }
    ::close(fd);
    return true;
}

bool makeExt4Image(const std::filesystem::path& image, int megabytes, std::string& why, int inodeBytes)
{
    if (!makeEmptyImage(image, megabytes, why))
        return false;
    // The image lies in a test's own temporary folder: its path holds no quote.
    const std::string command =
        "mkfs.ext4 -q -F -I " + std::to_string(inodeBytes) + " '" + image.native() + "' >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0) {
        why = "mkfs.ext4 could not make an ext4 file system (is e2fsprogs installed?)";
        return false;
    }
    return true;
}

std::optional<LoopDevice> LoopDevice::attach(const std::filesystem::path& image, std::string& why,
                                             std::optional<int> number)
{
    // The image is opened before any device is sought, because LOOP_SET_FD binds this descriptor;
    // it is closed after a successful bind and on every failure path.
    const int backing = ::open(image.c_str(), O_RDWR | O_CLOEXEC);
    if (backing < 0) {
        why = std::string("cannot open the image: ") + std::strerror(errno);
        return std::nullopt;
    }
    // Without loop-control, a device named by `number` can still be used if its node exists; only
    // choosing a free device or creating a missing node needs it.
    const int control = ::open("/dev/loop-control", O_RDWR | O_CLOEXEC);
    // Another program may take the free device between the question and the claim: ask again.
    for (int attempt = 0; attempt < 20; ++attempt) {
        int device = number.value_or(-1);
        if (!number) {
            device = control < 0 ? -1 : ::ioctl(control, LOOP_CTL_GET_FREE);
            if (device < 0) {
                why = std::string("the kernel gives no loop device: ") + std::strerror(errno);
                break;
            }
        }
        const std::string path = "/dev/loop" + std::to_string(device);
        int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
        // A number whose node does not exist yet is created with LOOP_CTL_ADD and then opened
        // again.
        if (fd < 0 && errno == ENOENT && control >= 0 && ::ioctl(control, LOOP_CTL_ADD, device) >= 0)
            fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
        if (fd < 0) {
            why = "cannot open " + path + ": " + std::strerror(errno);
            break;
        }
        if (::ioctl(fd, LOOP_SET_FD, backing) == 0) {
            ::close(backing);
            if (control >= 0)
                ::close(control);
            return LoopDevice(fd, device);
        }
        why = "the kernel refuses a loop device: " + std::string(std::strerror(errno));
        // Only EBUSY with no number requested leads to another try with a fresh free device; any
        // other refusal, or a busy named device, ends the search.
        const bool taken = errno == EBUSY;
        ::close(fd);
        if (!taken || number)
            break;
    }
    ::close(backing);
    if (control >= 0)
        ::close(control);
    return std::nullopt;
}

LoopDevice::LoopDevice(LoopDevice&& other) noexcept
    : m_fd(std::exchange(other.m_fd, -1)), m_number(std::exchange(other.m_number, -1))
{}

// Swapping hands this object's previous device to `other`, which detaches it when it goes.
LoopDevice& LoopDevice::operator=(LoopDevice&& other) noexcept
{
    std::swap(m_fd, other.m_fd);
    std::swap(m_number, other.m_number);
    return *this;
}

LoopDevice::~LoopDevice()
{
    // A moved-from object holds -1 and detaches nothing.
    if (m_fd < 0)
        return;
    ::ioctl(m_fd, LOOP_CLR_FD, 0);
    ::close(m_fd);
}

bool LoopDevice::mount(const std::filesystem::path& point) const
{
    std::error_code error;
    std::filesystem::create_directories(point, error);
    // Mounts with no flags or options, and always as ext4.
    return ::mount(path().c_str(), point.c_str(), "ext4", 0, nullptr) == 0;
}

} // namespace brimvale::test
