#pragma once

#include <QString>

#include <exception>
#include <filesystem>
#include <string>

namespace brimvale {

/// Every failure the engines report derives from this type; `message()` is the text a user sees.
class BrimvaleError : public std::exception
{
public:
    explicit BrimvaleError(QString message);

    const QString& message() const noexcept { return m_message; }
    const char* what() const noexcept override { return m_utf8.c_str(); }

private:
    QString m_message;
    std::string m_utf8;
};

/// Thrown by long work when its stop token was triggered.
class CancellationError : public BrimvaleError
{
public:
    CancellationError();
};

/// A failure reported by the operating system, keeping its errno beside the system's own message.
class SystemError : public BrimvaleError
{
public:
    explicit SystemError(int errorNumber);
    SystemError(int errorNumber, QString message);

    int errorNumber() const noexcept { return m_errorNumber; }

    /// The system's text for an errno value ("No such file or directory").
    static QString describe(int errorNumber);
    /// The failure of an operation on `file`, named in its message: "Is a directory (/path/to/file)".
    static SystemError aboutFile(int errorNumber, const std::filesystem::path& file);

private:
    int m_errorNumber;
};

} // namespace brimvale
