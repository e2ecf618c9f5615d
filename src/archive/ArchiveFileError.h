#pragma once

#include "base/BrimvaleError.h"

namespace brimvale {

/// The three file errors the archive verifier raises itself, each with a generic description that names
/// no file: the failure line of an entry puts the entry's path in front of it.
class ArchiveFileError : public BrimvaleError
{
public:
    enum class Code
    {
        fileReadTooLarge,     ///< the manifest is larger than the verifier reads
        fileReadCorruptFile,  ///< an inconsistent manifest, a forbidden entry path, or an entry that does not
                              ///< match
        fileReadNoPermission, ///< an entry that lies outside the archive folder
    };

    explicit ArchiveFileError(Code code);

    Code code() const noexcept { return m_code; }

private:
    Code m_code;
};

} // namespace brimvale
