#include "platform/FileSystemKind.h"

#include <linux/magic.h>

namespace brimvale {

bool isPseudoFileSystem(decltype(statfs::f_type) type)
{
    switch (static_cast<unsigned long>(type)) {
    case PROC_SUPER_MAGIC:
    case SYSFS_MAGIC:
    case CGROUP_SUPER_MAGIC:
    case CGROUP2_SUPER_MAGIC:
    case DEVPTS_SUPER_MAGIC:
    case DEBUGFS_MAGIC:
    case TRACEFS_MAGIC:
    case SECURITYFS_MAGIC:
    case BPF_FS_MAGIC:
    case PSTOREFS_MAGIC:
    case EFIVARFS_MAGIC:
    case BINFMTFS_MAGIC:
    case NSFS_MAGIC:
    case AUTOFS_SUPER_MAGIC:
        return true;
    default:
        return false;
    }
}

bool isOnPseudoFileSystem(int fd)
{
    struct statfs fileSystem
    {};
    return ::fstatfs(fd, &fileSystem) == 0 && isPseudoFileSystem(fileSystem.f_type);
}

} // namespace brimvale
