/*
 * Checks how the view model loads, repairs and saves its folder list and growth history, plus two
 * runs against the real event stream. Most tests seed the store with setData before the fixture's
 * make builds the model. They then read the model and what it wrote back through stored, which
 * waits for pending writes. A stored value that cannot be read whole is expected, unchanged, under
 * its key with ".unreadable" appended, while the live key is rewritten from what was kept. The
 * real-stream tests pass a null clock, so they wait in real time with long limits.
 */
#include "LiveDiskWatchViewModelFixture.h"
#include "livewatch/LiveDiskEventStream.h"
#include "livewatch/ui/LiveDiskWatchView.h"
#include "livewatch/ui/LiveWatchFolderCard.h"
#include "platform/Bookmark.h"

#include <QJsonDocument>
#include <QMessageBox>
#include <tuple>

TEST_F(LiveDiskWatchViewModel, ALongStoredHistoryIsCutAtTheEndOfTheNextRefresh)
{
    std::vector<bv::LiveDiskGrowthEvent> history;
    // Entry i is i seconds old and grew from 0 to i bytes, so the entries run newest first and all
    // differ; the cut should keep ages 0 to 499.
    for (int i = 0; i < 600; ++i)
        history.push_back(
            {QUuid::createUuid(), QUuid::createUuid(), "old", std::nullopt, clock->now().addSecs(-i), 0, i});
    defaults.setData(bv::LiveDiskWatchStore::eventsKey, bv::LiveDiskWatchStore::encodeEvents(history));

    auto& watch = make();
    EXPECT_EQ(watch.events().size(), 600u) << "a loaded history is not cut";
    // Adding a folder starts the refresh whose end applies the 500-entry limit; loading alone left
    // all 600.
    watch.addFolders({folder("a")});
    settle();
    ASSERT_EQ(watch.events().size(), 500u);
    EXPECT_EQ(watch.events().front(), history.front());
    EXPECT_EQ(watch.events().back(), history[499]);
    // The cut list is also what was saved.
    EXPECT_EQ(bv::LiveDiskWatchStore::decodeEvents(*stored(bv::LiveDiskWatchStore::eventsKey))->size(), 500u);
}

TEST_F(LiveDiskWatchViewModel, RemovingAFolderKeepsItsEvents)
{
    auto& watch = make();
    const fs::path a = folder("a");
    const fs::path b = folder("b");
    watch.addFolders({a, b});
    settle();
    measurer.setSize(a, 20 * MiB);
    watch.refreshAll(true);
    settle();
    ASSERT_EQ(watch.events().size(), 1u);
    const QUuid id = watched(a).id;
    // This leaves a pending, so the removal is seen to drop the folder's pending work as well.
    deliver({a / "x"});
    const int starts = source->starts;

    watch.removeFolder(id);
    ASSERT_EQ(watch.folders().size(), 1u);
    EXPECT_EQ(watch.folders()[0].path, b);
    EXPECT_EQ(watch.events().size(), 1u);
    EXPECT_FALSE(watch.scopedURLs().contains(id));
    EXPECT_FALSE(watch.pendingFolderIDs().contains(id));
    // The source is restarted once, with b alone.
    EXPECT_EQ(source->starts, starts + 1);
    ASSERT_EQ(source->folders.size(), 1u);
    EXPECT_EQ(source->folders[0].path, b);
    EXPECT_EQ(bv::LiveDiskWatchStore::decodeFolders(*stored(bv::LiveDiskWatchStore::foldersKey))->size(), 1u);

    // With no folder left, monitoring ends and the source stops.
    watch.removeFolder(watched(b).id);
    EXPECT_FALSE(watch.monitoringActive());
    EXPECT_FALSE(source->running);
}

TEST_F(LiveDiskWatchViewModel, StartsFromTheStoredListsAndMeasuresWithoutRecording)
{
    // Nothing stored: both lists are empty, and the folder list is written as [].
    make();
    EXPECT_EQ(stored(bv::LiveDiskWatchStore::foldersKey), QByteArray("[]"));
    model.reset();

    // The measurer reports 30 MiB for a while its record says 10 MiB, so the start-up measurement
    // changes it by 20 MiB without an event.
    const fs::path a = folder("a", 30 * MiB);
    const fs::path gone = folder("gone");
    bv::LiveDiskWatchFolder kept{QUuid::createUuid(),     a,        "a",
                                 bv::Bookmark::create(a), 10 * MiB, clock->now()};
    bv::LiveDiskWatchFolder lost{QUuid::createUuid(),          gone, "gone",
                                 QByteArray("not a bookmark"), 0,    std::nullopt};
    const QByteArray staleBookmark = bv::Bookmark::create(gone);
    // The folder is replaced by another at the same path: the bookmark is stale and is renewed.
    fs::create_directory(tempHome.scratch() / "replacement");
    fs::remove(gone);
    fs::rename(tempHome.scratch() / "replacement", gone);
    // This bookmark was made before the folder at its path was replaced, so it resolves as stale;
    // it takes the place of the unreadable placeholder above.
    lost.bookmarkData = staleBookmark;
    defaults.setData(bv::LiveDiskWatchStore::foldersKey, bv::LiveDiskWatchStore::encodeFolders({kept, lost}));

    auto& watch = make();
    ASSERT_EQ(watch.folders().size(), 2u);
    EXPECT_TRUE(watch.scopedURLs().contains(kept.id));
    const auto saved = bv::LiveDiskWatchStore::decodeFolders(*stored(bv::LiveDiskWatchStore::foldersKey));
    ASSERT_EQ(saved->size(), 2u);
    // Index 1 is the replaced folder; its renewed bookmark was saved back at load, before any
    // measuring.
    EXPECT_NE((*saved)[1].bookmarkData, staleBookmark);
    EXPECT_FALSE(bv::Bookmark::resolve(*(*saved)[1].bookmarkData)->isStale);
    // The stored folders start the source once when the model is built.
    EXPECT_EQ(source->starts, 1);

    settle();
    EXPECT_EQ(watched(a).currentSize, 30 * MiB);
    EXPECT_TRUE(watch.events().empty()) << "the first pass records nothing";
}

namespace {

// The whole defaults file as one JSON object of key to entry, read straight from disk.
QJsonObject fileEntries(const fs::path& file)
{
    return QJsonDocument::fromJson(QByteArray::fromStdString(test::readFile(file))).object();
}

// The entry form the file is expected to hold for a stored value.
QJsonObject dataEntry(const QByteArray& bytes)
{
    return {{"data", QString::fromLatin1(bytes.toBase64())}};
}

} // namespace

// Both lists damaged: each stored value is kept aside as it stands, the tab says so and where, and what the
// watch records from then on is saved and there at the next start.
TEST_F(LiveDiskWatchViewModel, DamagedListsAreKeptAsideAndNewEventsAreSaved)
{
    const fs::path file = tempHome.configHome() / "Brimvale/damaged.json";
    // Readable base64 around JSON that is not in the stored folder list form, so only the decoding
    // fails.
    const QJsonObject folders = dataEntry(R"({"folders":[{"path":"/srv/a"}]})");
    // The events entry is not base64 at all, so the two keys are damaged in different ways.
    const QJsonObject events{{"data", "@@ not base64 ~~"}};
    test::writeFile(file, QJsonDocument(QJsonObject{{bv::LiveDiskWatchStore::foldersKey, folders},
                                                    {bv::LiveDiskWatchStore::eventsKey, events}})
                              .toJson()
                              .toStdString());
    const fs::path a = folder("a", 10 * MiB);
    QUuid eventId;
    {
        // The defaults and model live in this block so both are gone, their writes done, before
        // the file is read raw.
        bv::UserDefaults damaged(file);
        bv::LiveDiskWatchViewModel watch(damaged, true, measurer.measure(), 60s, nullptr,
                                         {std::make_unique<test::FakeEventSource>(source), clock});
        EXPECT_TRUE(watch.folders().empty());
        EXPECT_TRUE(watch.events().empty());
        EXPECT_EQ(watch.storageNotice(),
                  "The earlier list of watched folders and growth history could not be read; the stored "
                  "list is kept as \u201cLiveDiskWatchFoldersV1.unreadable\u201d and the stored history as "
                  "\u201cLiveDiskGrowthEventsV1.unreadable\u201d in ~/.config/Brimvale/damaged.json.");

        watch.addFolders({a});
        // The first measurement must be over before 14 MiB is set, or the growth would be taken as
        // the first size and not recorded.
        ASSERT_TRUE(test::waitUntil([&] { return watch.folders()[0].lastMeasuredAt.has_value(); }));
        measurer.setSize(a, 14 * MiB);
        test::FakeEventSource::deliver(*source, {a / "new.bin"});
        // A batch is measured once 1.5 s pass without another; the 4 MiB growth is then recorded.
        clock->advance(1500ms);
        ASSERT_TRUE(test::waitUntil([&] { return !watch.isRefreshing() && !watch.events().empty(); }));
        eventId = watch.events()[0].id;
        watch.store().waitForWrites();
    }
    const QJsonObject entries = fileEntries(file);
    // The aside keys hold the damaged entries exactly as written, base64 text included.
    EXPECT_EQ(entries.value(bv::LiveDiskWatchStore::foldersKey + ".unreadable"), folders);
    EXPECT_EQ(entries.value(bv::LiveDiskWatchStore::eventsKey + ".unreadable"), events);

    bv::UserDefaults reopened(file);
    // A second model on the same file, with monitoring off, must find the folder and event saved
    // by the first.
    bv::LiveDiskWatchViewModel watch(reopened, false, measurer.measure(), 60s, nullptr,
                                     {std::make_unique<test::FakeEventSource>(source), clock});
    ASSERT_EQ(watch.folders().size(), 1u);
    ASSERT_EQ(watch.events().size(), 1u);
    EXPECT_EQ(watch.events()[0].id, eventId);
    EXPECT_EQ(watch.events()[0].changedPath, QString::fromStdString((a / "new.bin").native()));
    EXPECT_TRUE(watch.storageNotice().isEmpty()) << "read whole this time";
}

// Stored folders meet the rule a chosen folder meets: "/", the home folder and kernel file systems are
// dropped, after the stored list was kept aside.
TEST_F(LiveDiskWatchViewModel, StoredFoldersThatMayNotBeWatchedAreDropped)
{
    const fs::path a = folder("a");
    std::vector<bv::LiveDiskWatchFolder> list;
    // Only a may be watched: the others are the root, the home folder itself and a kernel file
    // system.
    for (const fs::path& path : {fs::path("/"), a, tempHome.home(), fs::path("/proc/sys")})
        list.push_back({QUuid::createUuid(), path, QString::fromStdString(path.filename().native()),
                        std::nullopt, 0, std::nullopt});
    const QByteArray storedBytes = bv::LiveDiskWatchStore::encodeFolders(list);
    defaults.setData(bv::LiveDiskWatchStore::foldersKey, storedBytes);

    auto& watch = make();
    ASSERT_EQ(watch.folders().size(), 1u);
    EXPECT_EQ(watch.folders()[0].path, a);
    ASSERT_EQ(source->folders.size(), 1u);
    // The notice lists the dropped paths in stored order, the home folder by its full path.
    EXPECT_EQ(
        watch.storageNotice(),
        QString("Stored folders that cannot be watched were left out (/, %1, /proc/sys); the stored list "
                "is kept as \u201cLiveDiskWatchFoldersV1.unreadable\u201d in "
                "~/.config/Brimvale/defaults.json.")
            .arg(QString::fromStdString(tempHome.home().native())));
    // Aside is the whole stored list, a included, byte for byte; the live key is rewritten with a
    // alone.
    EXPECT_EQ(stored(bv::LiveDiskWatchStore::foldersKey + ".unreadable"), storedBytes);
    EXPECT_EQ(bv::LiveDiskWatchStore::decodeFolders(*stored(bv::LiveDiskWatchStore::foldersKey))->size(), 1u);
}

// One damaged record among good ones: the good folders are watched, the damaged one is named, and the
// stored list stays readable aside as it was.
TEST_F(LiveDiskWatchViewModel, OneDamagedStoredFolderCostsThatFolderAlone)
{
    const fs::path a = folder("a");
    const fs::path b = folder("b");
    QJsonArray list;
    for (const fs::path& path : {a, b})
        list.append(bv::LiveDiskWatchFolder{QUuid::createUuid(), path,
                                            QString::fromStdString(path.filename().native()), std::nullopt,
                                            3 * MiB, clock->now()}
                        .toJson());
    // A record with id, path and name only, put between the good two so that decoding is seen to
    // go on past it.
    list.insert(1, QJsonObject{{"id", "E621E1F8-C36C-495A-93FC-0C247A3E6E5F"},
                               {"path", "/srv/damaged"},
                               {"displayName", "damaged"}});
    const QByteArray storedBytes = QJsonDocument(list).toJson(QJsonDocument::Compact);
    defaults.setData(bv::LiveDiskWatchStore::foldersKey, storedBytes);

    auto& watch = make();
    ASSERT_EQ(watch.folders().size(), 2u);
    EXPECT_EQ(watch.folders()[0].path, a);
    EXPECT_EQ(watch.folders()[1].path, b);
    // b, read after the damaged record, keeps its stored 3 MiB.
    EXPECT_EQ(watch.folders()[1].currentSize, 3 * MiB);
    EXPECT_EQ(source->folders.size(), 2u) << "both are watched";
    EXPECT_EQ(watch.storageNotice(),
              "Stored folders that could not be read were left out (/srv/damaged); the stored list is kept "
              "as \u201cLiveDiskWatchFoldersV1.unreadable\u201d in ~/.config/Brimvale/defaults.json.");
    EXPECT_EQ(stored(bv::LiveDiskWatchStore::foldersKey + ".unreadable"), storedBytes);
    EXPECT_EQ(bv::LiveDiskWatchStore::decodeFolders(*stored(bv::LiveDiskWatchStore::foldersKey))->size(), 2u);
}

// One damaged record among good ones: the history, Growth and Rapid Growth keep the good records' figures,
// the notice counts the one left out, and the stored history stays readable aside as it was.
TEST_F(LiveDiskWatchViewModel, OneDamagedHistoryRecordCostsThatRecordAlone)
{
    const QUuid folderId = QUuid::createUuid();
    const std::int64_t GiB = 1024 * MiB;
    QJsonArray history;
    // Hours ago, size before and after: +2 GiB at 1 h, +300 MiB at 2 h, -1 GiB at 3 h, and +5 GiB
    // at 30 h, outside the last 24 hours.
    for (const auto& [hoursAgo, before, after] :
         {std::tuple{1, 0 * GiB, 2 * GiB}, std::tuple{2, 2 * GiB, 2 * GiB + 300 * MiB},
          std::tuple{3, 4 * GiB, 3 * GiB}, std::tuple{30, 0 * GiB, 5 * GiB}})
        history.append(bv::LiveDiskGrowthEvent{QUuid::createUuid(), folderId, "a", std::nullopt,
                                               clock->now().addSecs(-3600 * hoursAgo), before, after}
                           .toJson());
    // A copy of the newest record with its size as text; it shares that record's id, so only the
    // bad size sets it apart.
    QJsonObject damaged = history[0].toObject();
    damaged.insert("currentSize", "9 GB");
    history.insert(1, damaged);
    const QByteArray storedBytes = QJsonDocument(history).toJson(QJsonDocument::Compact);
    defaults.setData(bv::LiveDiskWatchStore::eventsKey, storedBytes);

    auto& watch = make();
    ASSERT_EQ(watch.events().size(), 4u);
    // Index 1 is the 2-hour record, right behind the newest once the damaged copy is dropped.
    EXPECT_EQ(watch.events()[1].currentSize, 2 * GiB + 300 * MiB);
    // Growth in 24 hours is 2 GiB + 300 MiB; only one of those two growths counts as rapid, and
    // the drop from 4 to 3 GiB is the 1 GiB shrink.
    EXPECT_EQ(watch.growthLast24Hours(), 2 * GiB + 300 * MiB);
    EXPECT_EQ(watch.rapidGrowthCountLast24Hours(), 1);
    EXPECT_EQ(watch.shrinkLast24Hours(), GiB);
    EXPECT_EQ(watch.storageNotice(),
              "1 stored growth record that could not be read was left out; the stored history is kept as "
              "\u201cLiveDiskGrowthEventsV1.unreadable\u201d in ~/.config/Brimvale/defaults.json.");
    EXPECT_EQ(stored(bv::LiveDiskWatchStore::eventsKey + ".unreadable"), storedBytes);
    // Saving writes the four good records, which decode equal to the model's list.
    watch.saveEvents();
    EXPECT_EQ(bv::LiveDiskWatchStore::decodeEvents(*stored(bv::LiveDiskWatchStore::eventsKey)), watch.events());
}

TEST_F(LiveDiskWatchViewModel, ClearingTheHistoryIsStored)
{
    auto& watch = make();
    watch.addFolders({folder("a")});
    settle();
    // From 10 to 30 MiB, recorded as one event.
    measurer.setSize(tempHome.scratch() / "a", 30 * MiB);
    watch.refreshAll(true);
    settle();
    ASSERT_EQ(watch.events().size(), 1u);
    // An empty list set and saved is written as [], not left at its old value.
    watch.setEvents({});
    watch.saveEvents();
    EXPECT_EQ(stored(bv::LiveDiskWatchStore::eventsKey), QByteArray("[]"));
    EXPECT_EQ(watch.folders()[0].currentSize, 30 * MiB) << "the folders keep their sizes";
}

// The real event stream and du: a change below a watched folder becomes one event naming the file.
TEST_F(LiveDiskWatchViewModel, WithTheRealStreamAWrittenFileBecomesAnEventWithItsPath)
{
    const fs::path folder = fs::canonical(tempHome.scratch()) / "watched";
    test::writeFile(folder / "small.txt", std::string(8192, 's'));
    auto stream = std::make_unique<bv::LiveDiskEventStream>();
    const bv::LiveDiskEventStream& events = *stream;
    // No fake measurer or clock is passed, so the waits below run on real time with wide limits.
    bv::LiveDiskWatchViewModel watch(defaults, true, {}, 60s, nullptr, {std::move(stream), nullptr});
    watch.addFolders({folder});
    ASSERT_TRUE(test::waitUntil([&] { return watch.folders()[0].lastMeasuredAt.has_value(); }));
    ASSERT_TRUE(watch.eventStreamActive());
    // The file is written only once the stream watches, or the write could come before the watch
    // and go unseen.
    ASSERT_TRUE(events.stream().waitUntilWatching(5s));

    // The 8 KiB already there was part of the first size; 2 MiB more is above the 1 MiB a change
    // needs to be recorded.
    test::writeFile(folder / "big.bin", std::string(2 * MiB, 'b'));
    ASSERT_TRUE(test::waitUntil([&] { return !watch.events().empty(); }, 15000));
    QCoreApplication::processEvents();
    ASSERT_EQ(watch.events().size(), 1u);
    const auto& event = watch.events()[0];
    // The file itself; the folder when the stream had to report it whole (the machine's watch limit or a
    // full event queue, both shared with every other test running at the time).
    const std::string changed = event.changedPath.value_or("none").toStdString();
    EXPECT_TRUE(changed == (folder / "big.bin").native() || changed == folder.native()) << changed;
    // At least 2 MiB: du counts allocated space, which may be more than the bytes written.
    EXPECT_GE(event.change(), 2 * MiB);
    EXPECT_EQ(event.folderName, "watched");
    EXPECT_FALSE(watch.error());
}

// The real stream with a budget of three watches over two folders: both roots and the first level of "big"
// are watched, its deeper folder is not. "big" is marked on its card; a change in the unwatched folder is
// not reported by the stream, and the polling still measures and records it.
TEST_F(LiveDiskWatchViewModel, AFolderNotFullyWatchedSaysSoOnItsCardAndThePollingStillMeasuresIt)
{
    const fs::path big = fs::canonical(tempHome.scratch()) / "big";
    const fs::path small = fs::canonical(tempHome.scratch()) / "small";
    // Four folders in all: big, big/level, big/level/deep and small.
    fs::create_directories(big / "level/deep");
    fs::create_directories(small);
    auto budget = std::make_shared<bv::InotifyWatchBudget>(bv::InotifyWatchBudget::Readings{
        [] { return std::optional<std::size_t>(12); }, [] { return std::optional<std::size_t>(0); }});
    auto stream = std::make_unique<bv::LiveDiskEventStream>(budget);
    const bv::LiveDiskEventStream& events = *stream;
    // A 1 s polling interval lets the polling find the unwatched change within the wait.
    bv::LiveDiskWatchViewModel watch(defaults, true, {}, 1s, nullptr, {std::move(stream), nullptr});
    // The view is built first, so its cards come from folders added after it.
    bv::LiveDiskWatchView view(&watch);
    watch.addFolders({big, small});
    auto folderAt = [&](const fs::path& path) {
        return *std::find_if(watch.folders().begin(), watch.folders().end(),
                             [&](const bv::LiveDiskWatchFolder& folder) { return folder.path == path; });
    };
    ASSERT_TRUE(events.stream().waitUntilWatching(5s));
    ASSERT_TRUE(test::waitUntil([&] { return !watch.notFullyWatchedFolderIDs().isEmpty(); }));
    // Three of four folders are watched, with big the one not fully covered.
    EXPECT_EQ(events.stream().coverage(), (bv::FileSystemEventStream::Coverage{3, 4, {big}}));
    EXPECT_EQ(watch.notFullyWatchedFolderIDs(), QSet<QUuid>{folderAt(big).id});
    ASSERT_EQ(view.folderCards().size(), 2);
    for (const auto* card : view.folderCards()) {
        const bool isBig = card->folder().path == big;
        EXPECT_EQ(card->isNotFullyWatched(), isBig) << card->folder().path;
        EXPECT_EQ(card->watchNoteText(), isBig ? QString("Partly watched") : QString());
        EXPECT_EQ(card->accessibleDescription().contains("periodic check"), isBig);
    }
    // big's first measurement must be done before writing, so the 2 MiB counts as a change.
    ASSERT_TRUE(
        test::waitUntil([&] { return !watch.isRefreshing() && folderAt(big).lastMeasuredAt; }, 15000));

    // Written two levels down, in the folder the budget left unwatched.
    test::writeFile(big / "level/deep/grown.bin", std::string(2 * MiB, 'g'));
    ASSERT_TRUE(test::waitUntil([&] { return !watch.events().empty(); }, 15000));
    EXPECT_EQ(watch.events()[0].folderName, "big");
    EXPECT_FALSE(watch.events()[0].changedPath) << "found by the polling, not named by an event";

    watch.removeFolder(folderAt(big).id);
    // Once big is removed, no folder is left partly watched.
    EXPECT_TRUE(test::waitUntil([&] { return watch.notFullyWatchedFolderIDs().isEmpty(); }));
}
