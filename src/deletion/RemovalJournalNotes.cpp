// A run's notes: what it, and each finish of it, noted as it went, written one line at a time and read back
// as far as they can be.

#include "base/BrimvaleError.h"
#include "base/FileDescriptor.h"
#include "deletion/RemovalJournal.h"
#include "deletion/RemovalJournalForm.h"
#include "platform/AtomicFile.h"
#include "platform/FileStat.h"
#include "platform/ItemRemoval.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace brimvale {

using namespace journalform;

namespace journalform {

FileDescriptor openNotes(const std::filesystem::path& file, int create)
{
    FileDescriptor fd(::open(
        file.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | create, 0600));
    if (!fd.isOpen())
        return fd;
    FileStat info;
    if (const auto error = statOpen(fd.get(), info)) {
        errno = error.value();
        return FileDescriptor();
    }
    if (!info.isRegularFile) {
        errno = notAPlainFile;
        return FileDescriptor();
    }
    return fd;
}

} // namespace journalform

std::filesystem::path RemovalJournal::notesFile(const QUuid& run) const
{
    return url().parent_path() /
           ("removal-journal." + run.toString(QUuid::WithoutBraces).toUpper().toStdString() + ".notes");
}

RemovalJournal::NoteWriter RemovalJournal::noteWriter(const QUuid& run) const
{
    return NoteWriter(openNotes(notesFile(run), 0));
}

std::optional<std::filesystem::path> RemovalJournal::setNotesAside(const QUuid& run,
                                                                   const std::vector<Entry>& planned)
{
    std::lock_guard lock(m_mutex);
    const auto file = notesFile(run);
    const FileDescriptor folder(::open(file.parent_path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!folder.isOpen())
        return std::nullopt;
    std::optional<std::filesystem::path> kept;
    for (int number = 1; number <= StoreFile::keptCopiesLimit && !kept; ++number) {
        auto copy = file.native() + ".unreadable" + (number > 1 ? "." + std::to_string(number) : "");
        const int error = renameIfNameFree(folder.get(), file.filename().native(), folder.get(),
                                           std::filesystem::path(copy).filename().native());
        if (error == 0)
            kept = std::move(copy);
        else if (error != EEXIST)
            return std::nullopt;
    }
    if (!kept)
        return std::nullopt;
    QByteArray notes;
    for (const auto& entry : planned)
        notes += plannedNote(entry);
    try {
        writeFileAtomically(file, notes, 0600);
    } catch (const BrimvaleError&) {
        // A finish without notes still records what it did; only a finish cut short loses its notes.
    }
    return kept;
}

RemovalJournal::RunNotes RemovalJournal::notes(const QUuid& run) const
{
    RunNotes notes;
    QByteArray text;
    int error = 0;
    if (!readStoreFile(notesFile(run), text, &error)) {
        notes.state = error == ENOENT ? RunNotes::State::missing : RunNotes::State::unreadable;
        return notes;
    }
    notes.state = RunNotes::State::read;
    const auto idOf = [](const QJsonObject& object, const char* key) {
        const auto id = QUuid::fromString(object.value(QLatin1String(key)).toString());
        if (id.isNull())
            damaged();
        return id;
    };
    for (const auto& line : text.split('\n')) {
        const auto object = QJsonDocument::fromJson(line).object();
        try {
            if (const auto finished = object.value(QStringLiteral("finished")); finished.isObject()) {
                notes.finished.push_back(
                    {object.contains(QStringLiteral("privateName")) ? takeBytes(object, "privateName")
                                                                    : std::string(),
                     CleanupOperation::Item::fromJson(finished),
                     object.contains(QStringLiteral("by")) ? idOf(object, "by") : QUuid()});
            } else if (const auto planned = object.value(QStringLiteral("planned")); planned.isObject()) {
                auto entry = entryFrom(planned);
                notes.planned.insert_or_assign(entry.privateName, std::move(entry));
            } else if (object.contains(QStringLiteral("removing"))) {
                notes.removing[takeBytes(object, "removing")] = takeCount(object, "files").value_or(0);
            } else if (object.contains(QStringLiteral("finishing"))) {
                notes.finishes[idOf(object, "finishing")] = {
                    QDateTime::fromString(object.value(QStringLiteral("startedAt")).toString(),
                                          Qt::ISODateWithMs),
                    volumesFrom(object.value(QStringLiteral("volumes")))};
            } else if (const auto record = object.value(QStringLiteral("record")); record.isObject()) {
                notes.ownRecord = CleanupOperation::fromJson(record);
            } else if (object.contains(QStringLiteral("inHistory"))) {
                notes.inHistory.insert(idOf(object, "inHistory"));
            } else if (const auto recorded = object.value(QStringLiteral("recorded")); recorded.isBool()) {
                notes.recorded = recorded.toBool();
            } else if (object.contains(QStringLiteral("accounted"))) {
                notes.accounted.insert(takeBytes(object, "accounted"));
            }
        } catch (const BrimvaleError&) {
            // A note cut short, or damaged: the others stand.
        }
    }
    return notes;
}

std::vector<RemovalJournal::RunNotes::Finished> RemovalJournal::RunNotes::recordOf(const QUuid& by,
                                                                                   const QUuid& run) const
{
    std::vector<Finished> items;
    for (const auto& item : finished)
        if ((item.by.isNull() ? run : item.by) == by)
            items.push_back(item);
    return items;
}

void RemovalJournal::NoteWriter::append(const QJsonObject& note, bool durably)
{
    if (!m_fd.isOpen())
        return;
    // One write for the whole line: a note is there whole or cut short at the end, never mixed. After one
    // cut short, the next begins on a line of its own, so that only the one cut short is lost.
    QByteArray line = QJsonDocument(note).toJson(QJsonDocument::Compact) + '\n';
    if (m_lineOpen)
        line.prepend('\n');
    m_lineOpen = writeAll(m_fd.get(), line) != 0;
    // The history is written durably: a record there must never be found without the notes that say it
    // went in (and every note before them), after a power loss. A flush the system refuses leaves nothing
    // better to do: the note stands as written.
    if (durably && !m_lineOpen)
        static_cast<void>(::fsync(m_fd.get()));
}

void RemovalJournal::NoteWriter::removing(const std::string& privateName, std::int64_t files)
{
    append(
        {{QStringLiteral("removing"), bytesText(privateName)}, {QStringLiteral("files"), countText(files)}});
}

void RemovalJournal::NoteWriter::finished(const std::string& privateName,
                                          const CleanupOperation::Item& record, const QUuid& by)
{
    QJsonObject note{{QStringLiteral("finished"), record.toJson()}};
    if (!privateName.empty())
        note.insert(QStringLiteral("privateName"), bytesText(privateName));
    if (!by.isNull())
        note.insert(QStringLiteral("by"), by.toString(QUuid::WithoutBraces));
    append(note);
}

void RemovalJournal::NoteWriter::finishing(const QUuid& id, const QDateTime& startedAt,
                                           const std::vector<CleanupOperation::VolumeChange>& volumes)
{
    append({{QStringLiteral("finishing"), id.toString(QUuid::WithoutBraces)},
            {QStringLiteral("startedAt"), startedAt.toUTC().toString(Qt::ISODateWithMs)},
            {QStringLiteral("volumes"), volumesJson(volumes)}},
           true);
}

void RemovalJournal::NoteWriter::inHistory(const QUuid& id)
{
    append({{QStringLiteral("inHistory"), id.toString(QUuid::WithoutBraces)}}, true);
}

} // namespace brimvale
