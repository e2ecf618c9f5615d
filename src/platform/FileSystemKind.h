#pragma once

#include <sys/vfs.h>

namespace brimvale {

/// True for the file systems whose items describe the kernel rather than stored data (proc, sysfs, cgroup,
/// devpts, debugfs, tracefs, securityfs, bpf, pstore, efivarfs, binfmt_misc, nsfs, autofs). Nothing there
/// is the user's to scan, watch, measure or read as a document.
bool isPseudoFileSystem(decltype(statfs::f_type) type);

/// `isPseudoFileSystem` of the file system that holds the open descriptor `fd`; false when it cannot be told.
bool isOnPseudoFileSystem(int fd);

} // namespace brimvale
