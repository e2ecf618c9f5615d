#include "deletion/RemovalJournal.h"

#include "base/BrimvaleError.h"
#include "base/FileDescriptor.h"
#include "deletion/RemovalJournalForm.h"
#include "platform/AtomicFile.h"
#include "platform/FileLock.h"
#include "platform/FileStat.h"
#include "platform/ItemRemoval.h"
#include "platform/VolumeIdentity.h"
#include "platform/XdgFolders.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <algorithm>
#include <cerrno>
#include <charconv>
#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace brimvale {

namespace journalform {

[[noreturn]] void damaged()
{
    throw BrimvaleError(QStringLiteral("The removal journal isn't in the correct format."));
}

// Paths and names are kept as their exact bytes: a name that is not valid UTF-8 must come back the same.
QString bytesText(const std::string& bytes)
{
    return QString::fromLatin1(QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size())).toBase64());
}

std::string takeBytes(const QJsonObject& object, const char* key)
{
    const auto value = object.value(QLatin1String(key));
    if (!value.isString())
        damaged();
    const auto decoded =
        QByteArray::fromBase64Encoding(value.toString().toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        damaged();
    return decoded.decoded.toStdString();
}

std::uint64_t takeNumberText(const QString& text)
{
    const auto latin = text.toLatin1();
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(latin.constData(), latin.constData() + latin.size(), value);
    if (error != std::errc() || end != latin.constData() + latin.size() || latin.isEmpty())
        damaged();
    return value;
}

FileIdentity takeIdentity(const QJsonObject& object, const char* key = "identity")
{
    const auto value = object.value(QLatin1String(key));
    if (!value.isString())
        damaged();
    const auto parts = value.toString().split(QLatin1Char(':'));
    if (parts.size() != 2)
        damaged();
    return {takeNumberText(parts[0]), takeNumberText(parts[1])};
}

// A byte count, kept as text like every other number here so that all 64 bits come back.
QString countText(std::int64_t count)
{
    return QString::number(count);
}

std::optional<std::int64_t> takeCount(const QJsonObject& object, const char* key)
{
    const auto value = object.value(QLatin1String(key));
    if (value.isUndefined())
        return std::nullopt;
    if (!value.isString())
        damaged();
    bool ok = false;
    const auto count = value.toString().toLongLong(&ok);
    if (!ok)
        damaged();
    return count;
}

// The keys of an entry's measurement: "bytes", "freedBytes" (each only when known), "files", "entries".
void putMeasurement(QJsonObject& object, const CleanupOperation::Measurement& measurement)
{
    if (measurement.bytes)
        object.insert(QStringLiteral("bytes"), countText(*measurement.bytes));
    if (measurement.freedBytes)
        object.insert(QStringLiteral("freedBytes"), countText(*measurement.freedBytes));
    object.insert(QStringLiteral("files"), countText(measurement.files));
    object.insert(QStringLiteral("entries"), countText(measurement.entries));
}

std::optional<CleanupOperation::Measurement> takeMeasurement(const QJsonObject& object)
{
    const auto files = takeCount(object, "files");
    if (!files)
        return std::nullopt;
    CleanupOperation::Measurement measurement;
    measurement.files = *files;
    measurement.entries = takeCount(object, "entries").value_or(0);
    measurement.bytes = takeCount(object, "bytes");
    measurement.freedBytes = takeCount(object, "freedBytes");
    return measurement;
}

QString timeText(const FileTime& time)
{
    return QString::number(time.seconds) + QLatin1Char(':') + QString::number(time.nanoseconds);
}

std::optional<FileTime> takeTime(const QJsonObject& object, const char* key)
{
    const auto value = object.value(QLatin1String(key));
    if (value.isUndefined())
        return std::nullopt;
    const auto parts = value.toString().split(QLatin1Char(':'));
    if (parts.size() != 2)
        damaged();
    return FileTime{static_cast<std::int64_t>(takeNumberText(parts[0])),
                    static_cast<std::uint32_t>(takeNumberText(parts[1]))};
}

QJsonObject entryJson(const RemovalJournal::Entry& entry)
{
    QJsonObject object{
        {QStringLiteral("folder"), bytesText(entry.folder.native())},
        {QStringLiteral("name"), bytesText(entry.name)},
        {QStringLiteral("privateName"), bytesText(entry.privateName)},
        {QStringLiteral("identity"), QString::fromStdString(entry.identity.key())},
    };
    if (entry.created)
        object.insert(QStringLiteral("born"), timeText(*entry.created));
    if (entry.folderIdentity)
        object.insert(QStringLiteral("folderIdentity"), QString::fromStdString(entry.folderIdentity->key()));
    if (entry.measurement)
        putMeasurement(object, *entry.measurement);
    if (entry.volume) {
        if (!entry.volume->uuid.empty())
            object.insert(QStringLiteral("volumeUuid"), QString::fromStdString(entry.volume->uuid));
        object.insert(QStringLiteral("volumeFsid"), QString::fromStdString(entry.volume->fsid));
        object.insert(QStringLiteral("volumeType"), QString::number(entry.volume->type));
    }
    if (entry.folderCreated)
        object.insert(QStringLiteral("folderBorn"), timeText(*entry.folderCreated));
    if (entry.mountPoint)
        object.insert(QStringLiteral("mountPoint"), bytesText(entry.mountPoint->native()));
    if (entry.givenFolder)
        object.insert(QStringLiteral("givenFolder"), bytesText(entry.givenFolder->native()));
    if (entry.foundOther)
        object.insert(QStringLiteral("foundOther"), true);
    return object;
}

RemovalJournal::Entry entryFrom(const QJsonValue& value)
{
    if (!value.isObject())
        damaged();
    const auto object = value.toObject();
    RemovalJournal::Entry entry;
    entry.folder = takeBytes(object, "folder");
    entry.name = takeBytes(object, "name");
    entry.privateName = takeBytes(object, "privateName");
    entry.identity = takeIdentity(object);
    entry.created = takeTime(object, "born");
    if (object.contains(QStringLiteral("folderIdentity")))
        entry.folderIdentity = takeIdentity(object, "folderIdentity");
    entry.measurement = takeMeasurement(object);
    if (const auto fsid = object.value(QStringLiteral("volumeFsid")); !fsid.isUndefined()) {
        VolumeIdentity volume;
        volume.fsid = fsid.toString().toStdString();
        volume.uuid = object.value(QStringLiteral("volumeUuid")).toString().toStdString();
        volume.type = takeNumberText(object.value(QStringLiteral("volumeType")).toString());
        if (!fsid.isString() || volume.fsid.empty())
            damaged();
        entry.volume = std::move(volume);
    }
    entry.folderCreated = takeTime(object, "folderBorn");
    if (object.contains(QStringLiteral("mountPoint")))
        entry.mountPoint = takeBytes(object, "mountPoint");
    if (object.contains(QStringLiteral("givenFolder"))) {
        entry.givenFolder = takeBytes(object, "givenFolder");
        if (!entry.givenFolder->is_absolute())
            damaged();
    }
    entry.foundOther = object.value(QStringLiteral("foundOther")).toBool(false);
    // Only a private name of ours, directly in an absolute folder, is ever acted on.
    if (!entry.folder.is_absolute() || !entry.privateName.starts_with(privateRemovalPrefix) ||
        entry.privateName.find('/') != std::string::npos || entry.name.empty() ||
        entry.name.find('/') != std::string::npos || entry.name == "." || entry.name == "..")
        damaged();
    return entry;
}

/// The line of a run's notes that keeps a copy of one of its entries.
QByteArray plannedNote(const RemovalJournal::Entry& entry)
{
    return QJsonDocument(QJsonObject{{QStringLiteral("planned"), entryJson(entry)}})
               .toJson(QJsonDocument::Compact) +
           '\n';
}

/// The free space of volumes before a run or a finish (`after` is not kept).
QJsonArray volumesJson(const std::vector<CleanupOperation::VolumeChange>& volumes)
{
    QJsonArray array;
    for (const auto& volume : volumes) {
        QJsonObject object{{QStringLiteral("path"), bytesText(volume.path.native())}};
        if (volume.before)
            object.insert(QStringLiteral("before"), countText(*volume.before));
        array.append(object);
    }
    return array;
}

std::vector<CleanupOperation::VolumeChange> volumesFrom(const QJsonValue& value)
{
    std::vector<CleanupOperation::VolumeChange> volumes;
    for (const auto& element : value.toArray()) {
        if (!element.isObject())
            damaged();
        const auto volume = element.toObject();
        volumes.push_back({takeBytes(volume, "path"), takeCount(volume, "before"), std::nullopt});
    }
    return volumes;
}

} // namespace journalform

using namespace journalform;

namespace {

QJsonObject runJson(const RemovalJournal::Run& run)
{
    QJsonArray entries;
    for (const auto& entry : run.entries)
        entries.append(entryJson(entry));
    const auto volumes = volumesJson(run.volumes);
    return {
        {QStringLiteral("id"), run.id.toString(QUuid::WithoutBraces)},
        {QStringLiteral("source"), run.source},
        {QStringLiteral("startedAt"), run.startedAt.toUTC().toString(Qt::ISODateWithMs)},
        {QStringLiteral("processID"), QString::number(run.owner.processID)},
        {QStringLiteral("processStart"), QString::number(run.owner.startTime)},
        {QStringLiteral("boot"), run.owner.bootID},
        {QStringLiteral("entries"), entries},
        {QStringLiteral("volumes"), volumes},
        {QStringLiteral("permanent"), run.permanent},
    };
}

RemovalJournal::Run runFrom(const QJsonValue& value)
{
    if (!value.isObject())
        damaged();
    const auto object = value.toObject();
    RemovalJournal::Run run;
    run.id = QUuid::fromString(object.value(QStringLiteral("id")).toString());
    if (run.id.isNull() || !object.value(QStringLiteral("source")).isString() ||
        !object.value(QStringLiteral("boot")).isString() ||
        !object.value(QStringLiteral("entries")).isArray())
        damaged();
    run.source = object.value(QStringLiteral("source")).toString();
    run.startedAt =
        QDateTime::fromString(object.value(QStringLiteral("startedAt")).toString(), Qt::ISODateWithMs);
    run.owner.processID =
        static_cast<std::int64_t>(takeNumberText(object.value(QStringLiteral("processID")).toString()));
    run.owner.startTime = takeNumberText(object.value(QStringLiteral("processStart")).toString());
    run.owner.bootID = object.value(QStringLiteral("boot")).toString();
    // A journal of an earlier version held permanent runs only.
    run.permanent = object.value(QStringLiteral("permanent")).toBool(true);
    for (const auto& entry : object.value(QStringLiteral("entries")).toArray())
        run.entries.push_back(entryFrom(entry));
    run.volumes = volumesFrom(object.value(QStringLiteral("volumes")));
    return run;
}

/// What /proc/<pid>/stat says of a process that the journal needs.
struct ProcessState
{
    char state = '?';            ///< field 3: 'R', 'S', 'D', 'Z' (zombie), 'X' (dead)...
    std::uint64_t flags = 0;     ///< field 9, the kernel's PF_* flags
    std::uint64_t startTime = 0; ///< field 22, in clock ticks since boot
};

/// The state of the process `processID`, or nothing when there is no such process.
std::optional<ProcessState> processState(std::int64_t processID)
{
    QByteArray stat;
    if (!readWholeFile("/proc/" + std::to_string(processID) + "/stat", stat))
        return std::nullopt;
    // The command name (field 2) is in parentheses and may hold anything: count from the last ')'.
    const auto close = stat.lastIndexOf(')');
    if (close < 0)
        return std::nullopt;
    const auto fields = stat.mid(close + 2).split(' ');
    // Fields from the third on: the state is the 3rd field, the flags the 9th, the start time the 22nd.
    if (fields.size() < 20 || fields[0].isEmpty())
        return std::nullopt;
    bool flagsRead = false;
    bool startRead = false;
    ProcessState state{fields[0][0], fields[6].toULongLong(&flagsRead), fields[19].toULongLong(&startRead)};
    if (!flagsRead || !startRead)
        return std::nullopt;
    return state;
}

std::optional<std::uint64_t> processStartTime(std::int64_t processID)
{
    const auto state = processState(processID);
    return state ? std::optional<std::uint64_t>(state->startTime) : std::nullopt;
}

/// Whether SIGKILL waits for the process `processID`: killed, it has not begun to exit yet.
bool isBeingKilled(std::int64_t processID)
{
    QByteArray status;
    if (!readWholeFile("/proc/" + std::to_string(processID) + "/status", status))
        return false;
    constexpr std::uint64_t sigkill = std::uint64_t(1) << (SIGKILL - 1);
    for (const auto& line : status.split('\n')) {
        if (!line.startsWith("SigPnd:") && !line.startsWith("ShdPnd:"))
            continue;
        bool ok = false;
        const auto pending = line.mid(7).trimmed().toULongLong(&ok, 16);
        if (ok && (pending & sigkill))
            return true;
    }
    return false;
}

QString bootID()
{
    QByteArray text;
    readWholeFile("/proc/sys/kernel/random/boot_id", text);
    return QString::fromLatin1(text.trimmed());
}

/// Flushes the folder's own entries, so that a file just renamed into it stays renamed after a power loss.
void flushFolder(const std::filesystem::path& folder)
{
    const FileDescriptor fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd.isOpen())
        throw SystemError(errno);
    if (::fsync(fd.get()) != 0 && errno != EINVAL)
        throw SystemError(errno);
}

} // namespace

RemovalJournal::RemovalJournal(std::optional<std::filesystem::path> file)
    : m_file("removal-journal.json", std::move(file))
{}

RemovalJournal& RemovalJournal::shared()
{
    return sharedStore<RemovalJournal>();
}

std::filesystem::path RemovalJournal::url() const
{
    return m_file.url();
}

RemovalJournal::Owner RemovalJournal::currentOwner()
{
    static const Owner owner = [] {
        Owner self;
        self.processID = ::getpid();
        self.startTime = processStartTime(self.processID).value_or(0);
        self.bootID = bootID();
        return self;
    }();
    // A forked child is another process: it must not pass for its parent.
    if (owner.processID == ::getpid())
        return owner;
    Owner child;
    child.processID = ::getpid();
    child.startTime = processStartTime(child.processID).value_or(0);
    child.bootID = owner.bootID;
    return child;
}

bool RemovalJournal::isRunning(const Owner& owner)
{
    if (owner.bootID != bootID())
        return false;
    const auto state = processState(owner.processID);
    if (!state || state->startTime != owner.startTime)
        return false;
    // A process that has ended but is still in the table (a zombie its parent has not reaped), one that is
    // exiting (a large one takes a while to give its memory back) and one killed that has yet to begin to
    // exit will never act on its runs again.
    constexpr std::uint64_t exiting = 0x4; // PF_EXITING
    return state->state != 'Z' && state->state != 'X' && (state->flags & exiting) == 0 &&
           !isBeingKilled(owner.processID);
}

void RemovalJournal::begin(const QUuid& run, const QString& source, const std::vector<Entry>& entries,
                           const std::vector<CleanupOperation::VolumeChange>& volumes, bool permanent)
{
    if (entries.empty())
        return;
    std::lock_guard lock(m_mutex);
    createFolders(url().parent_path(), 0700);
    const FileLock fileLock(m_file.lockFile());
    auto runs = loadLocked();
    std::erase_if(runs, [&](const Run& kept) { return kept.id == run; });
    runs.push_back(
        {run, source, QDateTime::currentDateTimeUtc(), currentOwner(), entries, volumes, permanent});
    // The notes first, with their copy of the entries: the journal never names a run without them.
    QByteArray planned;
    for (const auto& entry : entries)
        planned += plannedNote(entry);
    writeFileAtomically(notesFile(run), planned, 0600);
    saveLocked(runs);
}

void RemovalJournal::record(const QUuid& run, const Entry& entry)
{
    std::lock_guard lock(m_mutex);
    createFolders(url().parent_path(), 0700);
    const FileLock fileLock(m_file.lockFile());
    auto runs = loadLocked();
    auto kept =
        std::find_if(runs.begin(), runs.end(), [&](const Run& candidate) { return candidate.id == run; });
    if (kept == runs.end()) {
        runs.push_back({run, QString(), QDateTime::currentDateTimeUtc(), currentOwner(), {}});
        kept = runs.end() - 1;
    }
    auto& entries = kept->entries;
    const auto same = std::find_if(entries.begin(), entries.end(), [&](const Entry& candidate) {
        return candidate.privateName == entry.privateName;
    });
    if (same != entries.end())
        *same = entry;
    else
        entries.push_back(entry);
    const FileDescriptor notes(openNotes(notesFile(run), O_CREAT));
    if (!notes.isOpen())
        throw SystemError(errno);
    if (const int error = writeAll(notes.get(), plannedNote(entry)))
        throw SystemError(error);
    saveLocked(runs);
}

void RemovalJournal::owe(const CleanupOperation& record)
{
    std::lock_guard lock(m_mutex);
    createFolders(url().parent_path(), 0700);
    const FileLock fileLock(m_file.lockFile());
    auto runs = loadLocked();
    // The record first, and durably: the journal never names a run owed without it. It begins on a line of
    // its own, whatever a note cut short left before it.
    const FileDescriptor notes(openNotes(notesFile(record.id), O_CREAT));
    if (!notes.isOpen())
        throw SystemError(errno);
    const auto line = '\n' +
                      QJsonDocument(QJsonObject{{QStringLiteral("record"), record.toJson()}})
                          .toJson(QJsonDocument::Compact) +
                      '\n';
    if (const int error = writeAll(notes.get(), line))
        throw SystemError(error);
    if (::fsync(notes.get()) != 0 && errno != EINVAL)
        throw SystemError(errno);
    if (std::any_of(runs.begin(), runs.end(), [&](const Run& kept) { return kept.id == record.id; }))
        return;
    runs.push_back({record.id, record.source, record.startedAt, currentOwner(), {}, {}, record.permanent});
    saveLocked(runs);
}

void RemovalJournal::drop(const QUuid& run, const std::vector<std::string>& settled)
{
    std::lock_guard lock(m_mutex);
    std::error_code error;
    if (!std::filesystem::exists(url(), error))
        return;
    const FileLock fileLock(m_file.lockFile());
    auto runs = loadLocked();
    bool changed = false;
    for (auto& kept : runs) {
        if (kept.id != run)
            continue;
        changed |= std::erase_if(kept.entries, [&](const Entry& entry) {
                       return std::find(settled.begin(), settled.end(), entry.privateName) != settled.end();
                   }) > 0;
    }
    const bool gone =
        std::erase_if(runs, [&](const Run& kept) { return kept.id == run && kept.entries.empty(); }) > 0;
    if (changed || gone)
        saveLocked(runs);
    if (gone)
        ::unlink(notesFile(run).c_str());
}

std::vector<RemovalJournal::Run> RemovalJournal::runs()
{
    std::lock_guard lock(m_mutex);
    std::error_code error;
    if (!std::filesystem::exists(url(), error))
        return {};
    const FileLock fileLock(m_file.lockFile());
    return loadLocked();
}

std::vector<RemovalJournal::Run> RemovalJournal::interruptedRuns()
{
    auto kept = runs();
    std::erase_if(kept, [](const Run& run) { return isRunning(run.owner); });
    return kept;
}

std::vector<std::filesystem::path> RemovalJournal::strayNotes()
{
    std::lock_guard lock(m_mutex);
    std::error_code error;
    const auto folder = url().parent_path();
    if (!std::filesystem::is_directory(folder, error))
        return {};
    const FileLock fileLock(m_file.lockFile());
    std::vector<QUuid> journaled;
    for (const auto& run : loadLocked())
        journaled.push_back(run.id);
    std::vector<std::filesystem::path> stray;
    for (const auto& item : std::filesystem::directory_iterator(folder, error)) {
        const auto name = item.path().filename().native();
        if (!name.starts_with("removal-journal.") || !name.ends_with(".notes"))
            continue;
        const auto id = QUuid::fromString(QString::fromStdString(name.substr(16, name.size() - 16 - 6)));
        if (!id.isNull() && std::find(journaled.begin(), journaled.end(), id) == journaled.end())
            stray.push_back(item.path());
    }
    std::sort(stray.begin(), stray.end());
    return stray;
}

std::vector<std::filesystem::path> RemovalJournal::setAsideCopies() const
{
    return m_file.keptCopies();
}

void RemovalJournal::removeInterruptedWrites()
{
    std::lock_guard lock(m_mutex);
    std::error_code error;
    if (!std::filesystem::is_directory(url().parent_path(), error))
        return;
    const FileLock fileLock(m_file.lockFile());
    m_file.removeInterruptedWrites();
    brimvale::removeInterruptedWrites(url().parent_path(), [](std::string_view name) {
        return name.starts_with("removal-journal.") && name.ends_with(".notes");
    });
}

std::filesystem::path RemovalJournal::finishLockFile() const
{
    return url().native() + ".finish.lock";
}

FileLock RemovalJournal::finishing(std::chrono::milliseconds bound, const std::stop_token& stop)
{
    createFolders(url().parent_path(), 0700);
    return FileLock::waitFor(finishLockFile(), bound, stop);
}

std::vector<RemovalJournal::NamedItem> RemovalJournal::namedPrivateItems(const QByteArray& damaged)
{
    // Entries are written as flat objects, so each one that survived whole stands between braces with no
    // brace inside; its folder and private name are read from it, and anything else is passed over.
    static const QRegularExpression object(QStringLiteral("\\{[^{}]*\\}"));
    std::vector<NamedItem> named;
    std::set<NamedItem::Place> places;
    const QString text = QString::fromLatin1(damaged);
    auto matches = object.globalMatch(text);
    while (matches.hasNext()) {
        const auto found = QJsonDocument::fromJson(matches.next().captured(0).toLatin1());
        if (!found.isObject())
            continue;
        try {
            const auto fields = found.object();
            NamedItem item{takeBytes(fields, "folder"), takeBytes(fields, "privateName")};
            if (fields.contains(QStringLiteral("name"))) {
                item.name = takeBytes(fields, "name");
                if (item.name.find('/') != std::string::npos)
                    item.name.clear();
            }
            if (item.folder.is_absolute() && item.privateName.starts_with(privateRemovalPrefix) &&
                item.privateName.find('/') == std::string::npos && places.insert(item.place()).second)
                named.push_back(std::move(item));
        } catch (const BrimvaleError&) {
        }
    }
    return named;
}

std::vector<RemovalJournal::Run> RemovalJournal::loadLocked()
{
    const auto file = url();
    QByteArray contents;
    int errorNumber = 0;
    if (!readStoreFile(file, contents, &errorNumber)) {
        if (errorNumber == ENOENT)
            return {};
        // Anything but a plain file of a readable size (a link, a FIFO, a device) is no journal of ours:
        // it is set aside, as a damaged one is, never read or waited on.
        if (errorNumber != ELOOP && errorNumber != notAPlainFile && errorNumber != EFBIG)
            throw SystemError(errorNumber);
        if (!m_file.setAside())
            throw SystemError(errorNumber);
        return {};
    }
    try {
        QJsonParseError parseError{};
        const auto document = QJsonDocument::fromJson(contents, &parseError);
        if (parseError.error != QJsonParseError::NoError || !document.isObject() ||
            !document.object().value(QStringLiteral("runs")).isArray())
            damaged();
        std::vector<Run> runs;
        for (const auto& run : document.object().value(QStringLiteral("runs")).toArray())
            runs.push_back(runFrom(run));
        return runs;
    } catch (const BrimvaleError&) {
        // A damaged journal must not stop every later permanent deletion: it is kept aside, whole, beside
        // any kept earlier, and a new one begins. What it named is left as it is: the finisher tells the
        // user what is still there.
        if (!m_file.setAside())
            throw;
        return {};
    }
}

void RemovalJournal::saveLocked(const std::vector<Run>& runs)
{
    const auto file = url();
    if (runs.empty()) {
        // Nothing under way: no file at all, which is also what the next start reads fastest.
        if (::unlink(file.c_str()) != 0 && errno != ENOENT)
            throw SystemError(errno);
        return;
    }
    QJsonArray array;
    for (const auto& run : runs)
        array.append(runJson(run));
    writeFileAtomically(
        file, QJsonDocument(QJsonObject{{QStringLiteral("runs"), array}}).toJson(QJsonDocument::Compact),
        0600);
    // The rename that put the file in place must outlast a power loss as well as its contents.
    flushFolder(file.parent_path());
}

} // namespace brimvale
