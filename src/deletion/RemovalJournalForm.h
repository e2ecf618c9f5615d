#pragma once

// The stored form of the removal journal and of its runs' notes, which RemovalJournal.cpp and
// RemovalJournalNotes.cpp share. Not for other callers.

#include "base/FileDescriptor.h"
#include "deletion/CleanupOperation.h"
#include "deletion/RemovalJournal.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace brimvale::journalform {

/// Throws the journal's "not in the correct format".
[[noreturn]] void damaged();

/// Paths and names as their exact bytes (base64): a name that is not valid UTF-8 must come back the same.
QString bytesText(const std::string& bytes);
std::string takeBytes(const QJsonObject& object, const char* key);

/// A count kept as text, so that all 64 bits come back; absent when the key is.
QString countText(std::int64_t count);
std::optional<std::int64_t> takeCount(const QJsonObject& object, const char* key);

/// One entry, and back (a private name of ours directly in an absolute folder, or damaged()).
QJsonObject entryJson(const RemovalJournal::Entry& entry);
RemovalJournal::Entry entryFrom(const QJsonValue& value);

/// The line of a run's notes that keeps a copy of one of its entries.
QByteArray plannedNote(const RemovalJournal::Entry& entry);

/// The free space of volumes before a run or a finish (`after` is not kept), and back.
QJsonArray volumesJson(const std::vector<CleanupOperation::VolumeChange>& volumes);
std::vector<CleanupOperation::VolumeChange> volumesFrom(const QJsonValue& value);

/// Opens a run's notes for appending without following a link or waiting: anything but a plain file is
/// refused (not open, errno set). `create` is O_CREAT or 0.
FileDescriptor openNotes(const std::filesystem::path& file, int create);

} // namespace brimvale::journalform
