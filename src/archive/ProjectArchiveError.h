#pragma once

#include "base/BrimvaleError.h"

#include <cstdint>

namespace brimvale {

/// The project archiver's own failures, each with the message a user sees.
class ProjectArchiveError : public BrimvaleError
{
public:
    enum class Code
    {
        tooManyFiles,
        insufficientSpace,
        verificationFailed,
        invalidSource,
        invalidDestination,
        destinationInsideSource,
        destinationAlreadyExists,
        emptyProject,
        sourceChangedDuringArchive,
    };

    /// The cases without a payload.
    explicit ProjectArchiveError(Code code);

    static ProjectArchiveError tooManyFiles(std::int64_t limit);
    /// `required` is the copy size alone (the free-space test also asks for a margin on top).
    static ProjectArchiveError insufficientSpace(std::int64_t required, std::int64_t available);
    static ProjectArchiveError verificationFailed(std::int64_t expectedFiles, std::int64_t copiedFiles);

    Code code() const noexcept { return m_code; }

private:
    ProjectArchiveError(Code code, QString message);

    Code m_code;
};

} // namespace brimvale
