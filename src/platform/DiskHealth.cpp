/*
 * Reports the SMART verdict of the drive that holds "/". `rootDriveHealth` takes the root mount's
 * device number, and `diskOfBlockDevice` maps it through sysfs to the whole disk's kernel name.
 * `property` then reads udisks2 properties over the system bus: first the block device's Drive
 * object, then that drive's SmartSupported and SmartFailing. A failure at any step gives nothing.
 */
#include "platform/DiskHealth.h"

#include "platform/Volumes.h"

#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusObjectPath>
#include <QDBusReply>
#include <QDBusVariant>
#include <sys/sysmacros.h>

namespace brimvale {
namespace {

constexpr auto udisksService = "org.freedesktop.UDisks2";
constexpr int busTimeout = 2000; // milliseconds

// Calls the standard Properties.Get on a udisks2 object. An invalid interface, an error reply or a
// timeout gives nothing. Each call builds its own interface and waits at most `busTimeout`.
std::optional<QVariant> property(const QString& object, const char* interface, const char* name)
{
    QDBusInterface properties(QString::fromLatin1(udisksService), object,
                              QStringLiteral("org.freedesktop.DBus.Properties"),
                              QDBusConnection::systemBus());
    if (!properties.isValid())
        return std::nullopt;
    properties.setTimeout(busTimeout);
    const QDBusReply<QDBusVariant> reply =
        properties.call(QStringLiteral("Get"), QString::fromLatin1(interface), QString::fromLatin1(name));
    if (!reply.isValid())
        return std::nullopt;
    return reply.value().variant();
}

} // namespace

std::optional<std::string> diskOfBlockDevice(unsigned major, unsigned minor,
                                             const std::filesystem::path& sysRoot)
{
    std::error_code error;
    // Resolves the "major:minor" link to the device's sysfs folder. A device unknown there sets
    // `error`, which skips the loop and returns nothing.
    auto device = std::filesystem::canonical(
        sysRoot / "dev" / "block" / (std::to_string(major) + ":" + std::to_string(minor)), error);
    // A device-mapper or RAID device stands on others: follow the first (a few levels at most).
    for (int level = 0; !error && level < 8; ++level) {
        std::filesystem::path first;
        for (const auto& slave : std::filesystem::directory_iterator(device / "slaves", error)) {
            first = slave.path();
            break;
        }
        if (first.empty())
            break;
        device = std::filesystem::canonical(first, error);
    }
    if (error)
        return std::nullopt;
    // A partition's folder holds a "partition" file and lies inside its disk's folder, so
    // .../sda/sda2 becomes .../sda.
    if (std::filesystem::exists(device / "partition", error))
        device = device.parent_path();
    // A block device's folder holds a "dev" file with its numbers.
    if (!std::filesystem::exists(device / "dev", error))
        return std::nullopt;
    return device.filename().native();
}

std::optional<QString> rootDriveHealth()
{
    const auto mounts = readMountInfo();
    const auto root = mountEntryFor("/", mounts);
    if (!root)
        return std::nullopt;
    const auto disk = diskOfBlockDevice(::major(root->device), ::minor(root->device));
    if (!disk || !QDBusConnection::systemBus().isConnected())
        return std::nullopt;
    const auto drive =
        property(QStringLiteral("/org/freedesktop/UDisks2/block_devices/") + QString::fromStdString(*disk),
                 "org.freedesktop.UDisks2.Block", "Drive");
    if (!drive)
        return std::nullopt;
    const QString drivePath = drive->value<QDBusObjectPath>().path();
    // udisks2 gives "/" for a block device that has no drive.
    if (drivePath.isEmpty() || drivePath == QLatin1String("/"))
        return std::nullopt;
    const auto supported = property(drivePath, "org.freedesktop.UDisks2.Drive.Ata", "SmartSupported");
    const auto failing = property(drivePath, "org.freedesktop.UDisks2.Drive.Ata", "SmartFailing");
    // Failing is checked first, so it wins even when SmartSupported could not be read.
    if (failing && failing->toBool())
        return QStringLiteral("Failing");
    if (supported && supported->toBool())
        return QStringLiteral("Verified");
    return std::nullopt;
}

} // namespace brimvale
