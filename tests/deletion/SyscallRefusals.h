#pragma once

// Seccomp filters that make this process's file systems behave as others do. Install them only in a forked
// child: a filter cannot be removed.

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>

namespace brimvale::test {

/// Installs `program` as this process's seccomp filter; false where the kernel does not let it in.
template <std::size_t N> bool installSyscallFilter(sock_filter (&program)[N])
{
    sock_fprog filter{static_cast<unsigned short>(N), program};
    return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
           ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &filter) == 0;
}

/// As NFS, CIFS or a FUSE file system without RENAME2 support (bindfs): renameat2 with RENAME_NOREPLACE
/// fails with EINVAL. With `noHardLinks` also as exFAT through FUSE: linkat fails with EPERM. False where
/// the kernel does not let the filter in.
inline bool refuseNoReplaceRenames(bool noHardLinks = false)
{
    constexpr auto flagsLow =
        static_cast<std::uint32_t>(offsetof(seccomp_data, args) + 4 * sizeof(std::uint64_t));
    const std::uint32_t onLink = noHardLinks ? SECCOMP_RET_ERRNO | EPERM : SECCOMP_RET_ALLOW;
    sock_filter program[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_linkat, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, onLink),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_renameat2, 0, 3),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, flagsLow),
        BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, RENAME_NOREPLACE, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EINVAL),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    return installSyscallFilter(program);
}

} // namespace brimvale::test
