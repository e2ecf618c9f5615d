#pragma once

#include "base/BrimvaleError.h"

namespace brimvale {

/// A manifest the archive verifier refuses as a whole: too large, or not to be trusted (not a regular file,
/// of another format version, inconsistent, or listing a forbidden or repeated path). Its message says which,
/// in words a user reads after "Could not verify this archive: ".
class ArchiveFileError : public BrimvaleError
{
public:
    enum class Code
    {
        fileReadTooLarge,    ///< the manifest is larger than the verifier reads
        fileReadCorruptFile, ///< a manifest that cannot be trusted as a whole
    };

    /// With the code's general description.
    explicit ArchiveFileError(Code code);
    ArchiveFileError(Code code, QString message);

    Code code() const noexcept { return m_code; }

private:
    Code m_code;
};

} // namespace brimvale
