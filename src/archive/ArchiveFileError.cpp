#include "archive/ArchiveFileError.h"

namespace brimvale {

namespace {

QString describe(ArchiveFileError::Code code)
{
    switch (code) {
    case ArchiveFileError::Code::fileReadTooLarge:
        return QStringLiteral("The file couldn't be opened because it is too large.");
    case ArchiveFileError::Code::fileReadCorruptFile:
        return QStringLiteral("The file couldn't be opened because it isn't in the correct format.");
    case ArchiveFileError::Code::fileReadNoPermission:
        return QStringLiteral("The file couldn't be opened because you don't have permission to view it.");
    }
    return {};
}

} // namespace

ArchiveFileError::ArchiveFileError(Code code) : BrimvaleError(describe(code)), m_code(code) {}

} // namespace brimvale
