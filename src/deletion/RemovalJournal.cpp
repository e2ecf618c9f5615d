#include "deletion/RemovalJournal.h"

#include "base/BrimvaleError.h"
#include "base/FileDescriptor.h"
#include "platform/AtomicFile.h"
#include "platform/FileLock.h"
#include "platform/ItemRemoval.h"
#include "platform/XdgFolders.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <algorithm>
#include <cerrno>
#include <charconv>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace brimvale {

namespace {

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

QJsonObject entryJson(const RemovalJournal::Entry& entry)
{
    QJsonObject object{
        {QStringLiteral("folder"), bytesText(entry.folder.native())},
        {QStringLiteral("name"), bytesText(entry.name)},
        {QStringLiteral("privateName"), bytesText(entry.privateName)},
        {QStringLiteral("identity"), QString::fromStdString(entry.identity.key())},
    };
    if (entry.created)
        object.insert(QStringLiteral("born"), QString::number(entry.created->seconds) + QLatin1Char(':') +
                                                  QString::number(entry.created->nanoseconds));
    if (entry.folderIdentity)
        object.insert(QStringLiteral("folderIdentity"), QString::fromStdString(entry.folderIdentity->key()));
    if (entry.measurement)
        putMeasurement(object, *entry.measurement);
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
    if (const auto born = object.value(QStringLiteral("born")); !born.isUndefined()) {
        const auto parts = born.toString().split(QLatin1Char(':'));
        if (parts.size() != 2)
            damaged();
        entry.created = FileTime{static_cast<std::int64_t>(takeNumberText(parts[0])),
                                 static_cast<std::uint32_t>(takeNumberText(parts[1]))};
    }
    if (object.contains(QStringLiteral("folderIdentity")))
        entry.folderIdentity = takeIdentity(object, "folderIdentity");
    entry.measurement = takeMeasurement(object);
    // Only a private name of ours, directly in an absolute folder, is ever acted on.
    if (!entry.folder.is_absolute() || !entry.privateName.starts_with(privateRemovalPrefix) ||
        entry.privateName.find('/') != std::string::npos || entry.name.empty() ||
        entry.name.find('/') != std::string::npos || entry.name == "." || entry.name == "..")
        damaged();
    return entry;
}

QJsonObject runJson(const RemovalJournal::Run& run)
{
    QJsonArray entries;
    for (const auto& entry : run.entries)
        entries.append(entryJson(entry));
    QJsonArray volumes;
    for (const auto& volume : run.volumes) {
        QJsonObject object{{QStringLiteral("path"), bytesText(volume.path.native())}};
        if (volume.before)
            object.insert(QStringLiteral("before"), countText(*volume.before));
        volumes.append(object);
    }
    return {
        {QStringLiteral("id"), run.id.toString(QUuid::WithoutBraces)},
        {QStringLiteral("source"), run.source},
        {QStringLiteral("startedAt"), run.startedAt.toUTC().toString(Qt::ISODateWithMs)},
        {QStringLiteral("processID"), QString::number(run.owner.processID)},
        {QStringLiteral("processStart"), QString::number(run.owner.startTime)},
        {QStringLiteral("boot"), run.owner.bootID},
        {QStringLiteral("entries"), entries},
        {QStringLiteral("volumes"), volumes},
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
    for (const auto& entry : object.value(QStringLiteral("entries")).toArray())
        run.entries.push_back(entryFrom(entry));
    for (const auto& value : object.value(QStringLiteral("volumes")).toArray()) {
        if (!value.isObject())
            damaged();
        const auto volume = value.toObject();
        run.volumes.push_back({takeBytes(volume, "path"), takeCount(volume, "before"), std::nullopt});
    }
    return run;
}

/// The start time of the process `processID` in clock ticks since boot (field 22 of /proc/<pid>/stat), or
/// nothing when there is no such process.
std::optional<std::uint64_t> processStartTime(std::int64_t processID)
{
    QByteArray stat;
    if (!readWholeFile("/proc/" + std::to_string(processID) + "/stat", stat))
        return std::nullopt;
    // The command name (field 2) is in parentheses and may hold anything: count from the last ')'.
    const auto close = stat.lastIndexOf(')');
    if (close < 0)
        return std::nullopt;
    const auto fields = stat.mid(close + 2).split(' ');
    // Fields from the third on: the start time is the 22nd field, so the 20th here.
    if (fields.size() < 20)
        return std::nullopt;
    bool ok = false;
    const auto value = fields[19].toULongLong(&ok);
    return ok ? std::optional<std::uint64_t>(value) : std::nullopt;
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
    const auto startTime = processStartTime(owner.processID);
    return startTime && *startTime == owner.startTime;
}

void RemovalJournal::begin(const QUuid& run, const QString& source, const std::vector<Entry>& entries,
                           const std::vector<CleanupOperation::VolumeChange>& volumes)
{
    std::lock_guard lock(m_mutex);
    createFolders(url().parent_path(), 0700);
    const FileLock fileLock(m_file.lockFile());
    auto runs = loadLocked();
    std::erase_if(runs, [&](const Run& kept) { return kept.id == run; });
    runs.push_back({run, source, QDateTime::currentDateTimeUtc(), currentOwner(), entries, volumes});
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
    saveLocked(runs);
}

void RemovalJournal::drop(const QUuid& run, const std::vector<std::string>& settled)
{
    if (settled.empty())
        return;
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
    changed |=
        std::erase_if(runs, [&](const Run& kept) { return kept.id == run && kept.entries.empty(); }) > 0;
    if (changed)
        saveLocked(runs);
}

std::vector<RemovalJournal::Run> RemovalJournal::interruptedRuns()
{
    std::lock_guard lock(m_mutex);
    std::error_code error;
    if (!std::filesystem::exists(url(), error))
        return {};
    const FileLock fileLock(m_file.lockFile());
    auto runs = loadLocked();
    std::erase_if(runs, [](const Run& run) { return isRunning(run.owner); });
    return runs;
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
}

std::vector<RemovalJournal::NamedItem> RemovalJournal::namedPrivateItems(const QByteArray& damaged)
{
    // Entries are written as flat objects, so each one that survived whole stands between braces with no
    // brace inside; its folder and private name are read from it, and anything else is passed over.
    static const QRegularExpression object(QStringLiteral("\\{[^{}]*\\}"));
    std::vector<NamedItem> named;
    const QString text = QString::fromLatin1(damaged);
    auto matches = object.globalMatch(text);
    while (matches.hasNext()) {
        const auto found = QJsonDocument::fromJson(matches.next().captured(0).toLatin1());
        if (!found.isObject())
            continue;
        try {
            const auto fields = found.object();
            NamedItem item{takeBytes(fields, "folder"), takeBytes(fields, "privateName")};
            if (item.folder.is_absolute() && item.privateName.starts_with(privateRemovalPrefix) &&
                item.privateName.find('/') == std::string::npos &&
                std::find(named.begin(), named.end(), item) == named.end())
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
    if (!readWholeFile(file, contents, &errorNumber)) {
        if (errorNumber == ENOENT)
            return {};
        throw SystemError(errorNumber);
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
