#pragma once

#include "base/BrimvaleError.h"

#include <QDateTime>
#include <QString>
#include <QUuid>
#include <filesystem>
#include <memory>

namespace brimvale {

/// One item a scan could not read. A value: copies share the immutable error.
struct ScanError
{
    QUuid id;
    std::filesystem::path path;
    /// The error as the system or a component produced it (a SystemError, a scan index failure, ...).
    std::shared_ptr<const BrimvaleError> error;
    /// When it was recorded (UTC).
    QDateTime timestamp;

    /// A fresh error record for `path`, stamped now.
    static ScanError make(std::filesystem::path path, std::shared_ptr<const BrimvaleError> error);

    /// The error's user-facing description.
    QString message() const { return error ? error->message() : QString(); }
};

} // namespace brimvale
