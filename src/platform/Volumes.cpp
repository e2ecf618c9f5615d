/*
 * Reads the kernel's mount table and answers questions about the file system that holds a path.
 * parseMountInfo turns /proc/self/mountinfo text into MountEntry values and undoes octal escapes
 * in paths. mountEntryFor picks the entry with the longest matching mount point. volumeName
 * combines that entry with udev's by-label links, and volumeCapacity turns a statvfs answer into
 * byte figures. Nothing is cached: readMountInfo and volumeName read the table again on each call.
 */
#include "platform/Volumes.h"

#include "base/NormalizedSelection.h"
#include "platform/AtomicFile.h"

#include <QFile>
#include <algorithm>
#include <cstdlib>
#include <sstream>
#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace brimvale {
namespace {

// Turns each backslash followed by three octal digits into the one byte they give: "\040" is 040
// octal, which is 32, a space. A backslash not followed by three octal digits is kept as it is.
std::string decodeOctalEscapes(const std::string& text)
{
    std::string decoded;
    decoded.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 3 < text.size()) {
            const auto digits = text.substr(i + 1, 3);
            if (digits.size() == 3 && digits.find_first_not_of("01234567") == std::string::npos) {
                decoded.push_back(static_cast<char>(std::strtol(digits.c_str(), nullptr, 8)));
                i += 3;
                continue;
            }
        }
        decoded.push_back(text[i]);
    }
    return decoded;
}

} // namespace

std::vector<MountEntry> parseMountInfo(const std::string& text)
{
    std::vector<MountEntry> entries;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string id, parent, majorMinor, root, mountPoint, options;
        // The six fixed fields come first, and a line with fewer is skipped.
        if (!(fields >> id >> parent >> majorMinor >> root >> mountPoint >> options))
            continue;
        std::string field;
        bool separatorFound = false;
        // Any number of optional fields run up to a lone "-", and the file system type and the
        // source follow it.
        while (fields >> field) {
            if (field == "-") {
                separatorFound = true;
                break;
            }
        }
        std::string type, source;
        if (!separatorFound || !(fields >> type >> source))
            continue;
        const auto colon = majorMinor.find(':');
        if (colon == std::string::npos)
            continue;
        MountEntry entry;
        // The "major:minor" field, such as "8:1", becomes a dev_t through makedev, so an entry can
        // be matched against an item's st_dev.
        entry.device = makedev(std::strtoul(majorMinor.c_str(), nullptr, 10),
                               std::strtoul(majorMinor.c_str() + colon + 1, nullptr, 10));
        entry.root = decodeOctalEscapes(root);
        entry.mountPoint = decodeOctalEscapes(mountPoint);
        entry.options = options;
        entry.fileSystemType = type;
        entry.source = decodeOctalEscapes(source);
        entries.push_back(std::move(entry));
    }
    return entries;
}

std::vector<MountEntry> readMountInfo()
{
    QByteArray contents;
    if (!readWholeFile("/proc/self/mountinfo", contents))
        return {};
    return parseMountInfo(contents.toStdString());
}

VolumeCapacity volumeCapacityFrom(const struct statvfs& info)
{
    const std::uint64_t blockSize = info.f_frsize;
    // f_bfree is clamped to f_blocks so that used cannot wrap below zero: with f_blocks 1000 and
    // f_bfree 1200, used is 0.
    const std::uint64_t freeBlocks = std::min<std::uint64_t>(info.f_bfree, info.f_blocks);
    return VolumeCapacity{static_cast<std::uint64_t>(info.f_blocks) * blockSize,
                          static_cast<std::uint64_t>(info.f_bavail) * blockSize,
                          (static_cast<std::uint64_t>(info.f_blocks) - freeBlocks) * blockSize};
}

std::optional<VolumeCapacity> volumeCapacity(const std::filesystem::path& path)
{
    struct statvfs info
    {};
    if (::statvfs(path.c_str(), &info) != 0)
        return std::nullopt;
    return volumeCapacityFrom(info);
}

std::optional<MountEntry> mountEntryFor(const std::filesystem::path& path,
                                        const std::vector<MountEntry>& mounts)
{
    const auto text = path.lexically_normal().string();
    const MountEntry* best = nullptr;
    // Later lines of mountinfo mount over earlier ones, so among equal mount points the last one wins.
    for (const auto& entry : mounts) {
        const auto point = entry.mountPoint.string();
        if (!isSameOrInsideText(text, point))
            continue;
        // The longest matching mount point wins: for "/home/a", both "/" and "/home" match and
        // "/home" is kept.
        if (!best || point.size() >= best->mountPoint.string().size())
            best = &entry;
    }
    if (!best)
        return std::nullopt;
    return *best;
}

QString volumeName(const std::filesystem::path& path)
{
    const auto mounts = readMountInfo();
    const auto entry = mountEntryFor(path, mounts);
    if (!entry)
        return QStringLiteral("Computer");
    std::error_code error;
    // A missing or unreadable by-label folder only sets `error`, which leaves the loop empty. stat
    // follows each link to its block device, and that device's st_rdev is compared with the
    // mount's device.
    for (const auto& label : std::filesystem::directory_iterator("/dev/disk/by-label", error)) {
        struct stat target
        {};
        if (::stat(label.path().c_str(), &target) == 0 && S_ISBLK(target.st_mode) &&
            target.st_rdev == entry->device)
            return QFile::decodeName(label.path().filename().c_str());
    }
    // "/" has an empty last component, hence the fixed name.
    if (entry->mountPoint == "/")
        return QStringLiteral("Computer");
    return QFile::decodeName(entry->mountPoint.filename().c_str());
}

} // namespace brimvale
