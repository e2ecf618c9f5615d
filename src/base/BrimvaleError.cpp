/*
 * Builds the error types' texts. Each error keeps its user-facing message as a QString and a UTF-8
 * copy that what() can return. System errors take their text from strerror_r, and aboutFile adds
 * the file's name in parentheses.
 */
#include "base/BrimvaleError.h"

#include <cstring>

namespace brimvale {

// m_utf8 is built from m_message, which works only because m_message is declared first and is
// therefore initialised first.
BrimvaleError::BrimvaleError(QString message) : m_message(std::move(message)), m_utf8(m_message.toStdString())
{
}

CancellationError::CancellationError() : BrimvaleError(QStringLiteral("The operation was cancelled."))
{
}

SystemError::SystemError(int errorNumber) : SystemError(errorNumber, describe(errorNumber))
{
}

SystemError::SystemError(int errorNumber, QString message)
    : BrimvaleError(std::move(message)), m_errorNumber(errorNumber)
{
}

QString SystemError::describe(int errorNumber)
{
    char buffer[256];
    // The GNU strerror_r may return a static string instead of filling the buffer.
    const char* text = strerror_r(errorNumber, buffer, sizeof buffer);
    // The system's text is in the locale's encoding, hence fromLocal8Bit.
    return QString::fromLocal8Bit(text);
}

SystemError SystemError::aboutFile(int errorNumber, const std::filesystem::path& file)
{
    return SystemError(errorNumber, describe(errorNumber) + QStringLiteral(" (") +
                                        QString::fromLocal8Bit(file.c_str()) + QStringLiteral(")"));
}

} // namespace brimvale
