/*
 * Builds the user-facing text for each archiver failure. Codes without numbers get a fixed
 * sentence from `describe` through the public constructor. The three codes that carry numbers are
 * built by their static factories, which format counts with the current locale and sizes with
 * `formatByteCount`, then go through the private constructor that takes a finished message.
 */
#include "archive/ProjectArchiveError.h"

#include "base/ByteCountFormatter.h"
#include "base/CountText.h"

#include <QLocale>

namespace brimvale {

namespace {

// Uses the default `QLocale`, so digit grouping follows the user's settings; in an English locale
// 250000 shows as "250,000".
QString formatted(std::int64_t count)
{
    return QLocale().toString(static_cast<qlonglong>(count));
}

// Gives a sentence only for the codes without a payload; the three payload codes fall through to
// an empty string, so they must be built with their factories.
QString describe(ProjectArchiveError::Code code)
{
    using Code = ProjectArchiveError::Code;
    switch (code) {
    case Code::invalidSource:
        return QStringLiteral(
            "The project source is missing, is a symbolic link, or is an unsafe disk root.");
    case Code::invalidDestination:
        return QStringLiteral("The selected archive destination is unavailable or is a symbolic link.");
    case Code::destinationInsideSource:
        return QStringLiteral("Choose an archive destination outside the project folder.");
    case Code::destinationAlreadyExists:
        return QStringLiteral(
            "The planned archive destination now exists. Prepare the archive again to choose a new name.");
    case Code::emptyProject:
        return QStringLiteral("No files remained after excluding dependency, build, and cache folders.");
    case Code::sourceChangedDuringArchive:
        return QStringLiteral(
            "The source project changed or became unavailable while archiving. The source was not deleted.");
    case Code::tooManyFiles:
    case Code::insufficientSpace:
    case Code::verificationFailed:
        break; // built with their payloads below
    }
    return {};
}

} // namespace

// Delegates so that every payload-free error gets its text from `describe` and stores its code in
// one place.
ProjectArchiveError::ProjectArchiveError(Code code) : ProjectArchiveError(code, describe(code)) {}

ProjectArchiveError::ProjectArchiveError(Code code, QString message)
    : BrimvaleError(std::move(message)), m_code(code)
{}

ProjectArchiveError ProjectArchiveError::tooManyFiles(std::int64_t limit)
{
    return {Code::tooManyFiles, QStringLiteral("The dependency-light archive still contains more than ") +
                                    formatted(limit) +
                                    QStringLiteral(" files. Reduce the project scope before archiving.")};
}

ProjectArchiveError ProjectArchiveError::insufficientSpace(std::int64_t required, std::int64_t available)
{
    return {
        Code::insufficientSpace,
        QStringLiteral("The destination does not have enough free space. The archive needs approximately ") +
            formatByteCount(required) + QStringLiteral("; ") + formatByteCount(available) +
            QStringLiteral(" is available.")};
}

ProjectArchiveError ProjectArchiveError::verificationFailed(std::int64_t expectedFiles,
                                                            std::int64_t copiedFiles)
{
    // `countNoun` receives both the singular and the plural joining text for `expectedFiles`. For
    // example, expected 1200 and copied 1199 reads "expected 1,200 files but copied 1,199."
    return {Code::verificationFailed,
            QStringLiteral("Archive verification failed: expected ") + formatted(expectedFiles) +
                countNoun(expectedFiles, QStringLiteral(" file but copied "),
                          QStringLiteral(" files but copied ")) +
                formatted(copiedFiles) + QStringLiteral(". The source project was not changed.")};
}

} // namespace brimvale
