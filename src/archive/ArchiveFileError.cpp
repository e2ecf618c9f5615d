/*
 * Builds the error: the one-argument constructor takes the code's general description from
 * describe and delegates to the two-argument one, which keeps the code beside the message.
 */
#include "archive/ArchiveFileError.h"

namespace brimvale {

namespace {

QString describe(ArchiveFileError::Code code)
{
    switch (code) {
    case ArchiveFileError::Code::fileReadTooLarge:
        return QStringLiteral("This file is too large to be a Brimvale archive manifest.");
    case ArchiveFileError::Code::fileReadCorruptFile:
        return QStringLiteral("This archive manifest is damaged and cannot be trusted.");
    }
    // A value outside the enum gets an empty message.
    return {};
}

} // namespace

ArchiveFileError::ArchiveFileError(Code code) : ArchiveFileError(code, describe(code)) {}

ArchiveFileError::ArchiveFileError(Code code, QString message)
    : BrimvaleError(std::move(message)), m_code(code)
{}

} // namespace brimvale
