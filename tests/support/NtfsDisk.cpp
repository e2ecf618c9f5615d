/*
 * Builds NTFS and exFAT disk images with their command-line tools run through the shell, and
 * mounts them through a FUSE driver. Each image maker makes a zero-filled file of the size,
 * formats it, and then sets the given serial, so the test knows the volume's identity. NtfsMount
 * starts the driver when it is constructed and records whether that worked and why not. It is
 * unmounted by unmount or by the destructor.
 */
#include "support/NtfsDisk.h"

#include "support/LoopDevice.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sys/mount.h>
#include <unistd.h>

namespace brimvale::test {

bool makeNtfsImage(const std::filesystem::path& image, int megabytes, const std::string& label,
                   const std::string& serial, std::string& why)
{
    if (!makeEmptyImage(image, megabytes, why))
        return false;
    // The image lies in a test's own temporary folder, and the label and serial are the test's: no quote.
    const std::string command = "mkntfs -q -F -f -L '" + label + "' '" + image.native() + "' >/dev/null 2>&1";
    // The tools' output is thrown away and only the exit status is checked, so `why` names the
    // tool instead of quoting its message.
    if (std::system(command.c_str()) != 0) {
        why = "mkntfs could not make an NTFS file system (scripts/deps installs ntfs-3g)";
        return false;
    }
    const std::string relabel =
        "ntfslabel --new-serial=" + serial + " '" + image.native() + "' '" + label + "' >/dev/null 2>&1";
    if (std::system(relabel.c_str()) != 0) {
        why = "ntfslabel could not set the serial " + serial;
        return false;
    }
    return true;
}

bool makeExfatImage(const std::filesystem::path& image, int megabytes, const std::string& label,
                    const std::string& serial, std::string& why)
{
    if (!makeEmptyImage(image, megabytes, why))
        return false;
    const std::string command = "mkfs.exfat -L '" + label + "' '" + image.native() + "' >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0) {
        why = "mkfs.exfat could not make an exFAT file system (scripts/deps installs exfatprogs)";
        return false;
    }
    // exfatlabel -i gets the serial as a hexadecimal number, so the 8 digits of `serial` get a 0x
    // prefix here.
    const std::string relabel = "exfatlabel -i '" + image.native() + "' 0x" + serial + " >/dev/null 2>&1";
    if (std::system(relabel.c_str()) != 0) {
        why = "exfatlabel could not set the serial " + serial;
        return false;
    }
    return true;
}

NtfsMount::NtfsMount(const std::string& source, const std::filesystem::path& point, const std::string& driver)
    : m_point(point)
{
    std::error_code error;
    std::filesystem::create_directories(point, error);
    // Without a readable and writable /dev/fuse, no FUSE driver can mount, so the driver is not
    // started.
    if (::access("/dev/fuse", R_OK | W_OK) != 0) {
        m_why = std::string("no FUSE device here: ") + std::strerror(errno);
        return;
    }
    // The driver stays in the background until the unmount; it must hold none of the test's output.
    const std::string command =
        driver + " '" + source + "' '" + point.native() + "' </dev/null >/dev/null 2>&1";
    // The shell's exit status, and so the driver's, is taken as the outcome of the mount.
    m_mounted = std::system(command.c_str()) == 0;
    if (!m_mounted)
        m_why = driver + " could not mount " + source + " (is it installed, and is FUSE allowed here?)";
}

bool NtfsMount::unmount()
{
    if (!m_mounted)
        return false;
    // A plain unmount is tried first, then a lazy detach. The mount counts as gone if either
    // works; if both fail, it stays mounted and the destructor tries again.
    m_mounted = ::umount(m_point.c_str()) != 0 && ::umount2(m_point.c_str(), MNT_DETACH) != 0;
    return !m_mounted;
}

} // namespace brimvale::test
