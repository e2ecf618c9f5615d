#include "LiveDiskWatchViewModelFixture.h"
#include "livewatch/LiveDiskEventStream.h"
#include "platform/Bookmark.h"

#include <map>

TEST_F(LiveDiskWatchViewModel, AddingSkipsWhatCannotBeWatched)
{
    auto& watch = make();
    const fs::path home = fs::canonical(tempHome.home());
    fs::create_directories(home / "Projects");
    const fs::path downloads = folder("Downloads");
    const fs::path target = folder("target");
    fs::create_symlink(target, tempHome.scratch() / "link-to-target");
    test::writeFile(tempHome.scratch() / "plain.txt", "x");

    watch.addFolders({"/", "/proc", "/sys/kernel", home, tempHome.scratch() / "plain.txt",
                      tempHome.scratch() / "missing", downloads,
                      tempHome.scratch() / "Downloads/../Downloads", tempHome.scratch() / "link-to-target",
                      home / "Projects"});
    ASSERT_EQ(watch.folders().size(), 3u);
    EXPECT_EQ(watch.folders()[0].path, downloads);
    EXPECT_EQ(watch.folders()[1].path, home / "Projects") << "a folder inside the home folder is accepted";
    EXPECT_EQ(watch.folders()[2].path, target) << "a link is watched as the folder it names";
    EXPECT_EQ(watch.folders()[2].displayName, "target");
    EXPECT_FALSE(watch.error());
    for (const auto& added : watch.folders()) {
        EXPECT_EQ(added.currentSize, 0);
        EXPECT_FALSE(added.lastMeasuredAt);
        ASSERT_TRUE(added.bookmarkData);
        EXPECT_EQ(bv::Bookmark::resolve(*added.bookmarkData)->url, added.path);
        EXPECT_EQ(watch.scopedURLs().value(added.id), added.path);
    }
    EXPECT_EQ(bv::LiveDiskWatchStore::decodeFolders(*stored(bv::LiveDiskWatchStore::foldersKey)),
              watch.folders());

    // Again, one already watched: nothing changes, nothing is reported.
    const auto before = watch.folders();
    watch.addFolders({downloads});
    EXPECT_EQ(watch.folders(), before);
    EXPECT_FALSE(watch.error());
}

TEST_F(LiveDiskWatchViewModel, TwelveFoldersAtMost)
{
    auto& watch = make();
    std::vector<fs::path> first;
    for (int i = 0; i < 11; ++i)
        first.push_back(folder("f" + std::to_string(i)));
    watch.addFolders(first);
    ASSERT_EQ(watch.folders().size(), 11u);

    // Eleven watched, three chosen: the first is added, the rest ignored without a message.
    watch.addFolders({folder("g1"), folder("g2"), folder("g3")});
    ASSERT_EQ(watch.folders().size(), 12u);
    EXPECT_NO_THROW(watched(tempHome.scratch() / "g1"));
    EXPECT_FALSE(watch.error());

    const auto full = watch.folders();
    watch.addFolders({folder("h")});
    EXPECT_EQ(watch.folders(), full);
    EXPECT_EQ(watch.error(), "Live Disk Watch supports up to 12 folders. Remove one before adding another.");
}

TEST_F(LiveDiskWatchViewModel, SortsFoldersByNameWithoutRegardToCase)
{
    auto& watch = make();
    watch.addFolders({folder("Downloads"), folder("b/documents"), folder("apps")});
    ASSERT_EQ(watch.folders().size(), 3u);
    EXPECT_EQ(watch.folders()[0].displayName, "apps");
    EXPECT_EQ(watch.folders()[1].displayName, "documents");
    EXPECT_EQ(watch.folders()[2].displayName, "Downloads");
}

TEST_F(LiveDiskWatchViewModel, NewFoldersAreMeasuredAtOnceWithoutAnEvent)
{
    auto& watch = make();
    const fs::path a = folder("a", 5 * MiB);
    const fs::path empty = folder("empty", 0);
    watch.addFolders({a, empty});
    settle();
    EXPECT_EQ(watched(a).currentSize, 5 * MiB);
    EXPECT_EQ(watched(a).lastMeasuredAt, clock->now());
    EXPECT_EQ(watched(empty).currentSize, 0);
    EXPECT_TRUE(watch.events().empty());
    EXPECT_EQ(callsFor(a), 1u);

    // Adding another measures it together with every folder still at 0 bytes, and only those.
    const fs::path c = folder("c", 7 * MiB);
    watch.addFolders({c});
    settle();
    EXPECT_EQ(callsFor(c), 1u);
    EXPECT_EQ(callsFor(empty), 2u);
    EXPECT_EQ(callsFor(a), 1u);
    EXPECT_TRUE(watch.events().empty());
}

TEST_F(LiveDiskWatchViewModel, MatchesChangedPathsToTheFoldersThatHoldThem)
{
    auto& watch = make();
    const fs::path downloads = folder("Downloads");
    const fs::path inner = folder("Downloads/inner");
    const fs::path other = folder("Downloads2");
    watch.addFolders({downloads, inner, other});
    settle();
    const QUuid downloadsId = watched(downloads).id;
    const QUuid innerId = watched(inner).id;
    const QUuid otherId = watched(other).id;

    watch.handleEventPaths({"/elsewhere/Downloads/x"});
    EXPECT_TRUE(watch.pendingFolderIDs().isEmpty());
    watch.handleEventPaths({other / "x"});
    EXPECT_EQ(watch.pendingFolderIDs(), QSet<QUuid>{otherId}) << "Downloads2 is not inside Downloads";
    watch.handleEventPaths({downloads});
    EXPECT_EQ(watch.pendingFolderIDs(), (QSet<QUuid>{otherId, downloadsId}));
    watch.handleEventPaths({inner / "deep/file"});
    EXPECT_EQ(watch.pendingFolderIDs(), (QSet<QUuid>{otherId, downloadsId, innerId}));

    // The source gets the stored paths and reports through the same matching.
    ASSERT_EQ(source->folders.size(), 3u);
    EXPECT_EQ(source->folders[0].path, downloads);
}

TEST_F(LiveDiskWatchViewModel, BatchesOfChangesAreMeasuredOnce1Point5SecondsAfterTheLast)
{
    auto& watch = make();
    const fs::path a = folder("a");
    const fs::path b = folder("b");
    const fs::path c = folder("c");
    watch.addFolders({a, b, c});
    settle();
    measurer.setSize(a, 12 * MiB);
    measurer.setSize(b, 8 * MiB);

    deliver({a / "one"});
    clock->advance(700ms);
    deliver({b / "two"});
    clock->advance(700ms);
    deliver({tempHome.scratch() / "unwatched", a / "three", b / "four"});
    clock->advance(1499ms);
    EXPECT_FALSE(watch.isRefreshing());
    EXPECT_EQ(callsFor(a), 1u);
    clock->advance(1ms);
    EXPECT_TRUE(watch.isRefreshing()) << "at 2.9 s";
    settle();

    EXPECT_EQ(callsFor(a), 2u);
    EXPECT_EQ(callsFor(b), 2u);
    EXPECT_EQ(callsFor(c), 1u) << "a folder no batch named is not measured";
    EXPECT_TRUE(watch.pendingFolderIDs().isEmpty());
    ASSERT_EQ(watch.events().size(), 2u);
    // Each carries the first path inside its own folder of the last batch that named it; a grew by 2 MiB
    // and b shrank by 2 MiB.
    std::map<QString, std::pair<std::int64_t, QString>> changes;
    for (const auto& event : watch.events())
        changes[event.folderName] = {event.change(), event.changedPath.value_or("none")};
    EXPECT_EQ(changes, (std::map<QString, std::pair<std::int64_t, QString>>{
                           {"a", {2 * MiB, QString::fromStdString((a / "three").native())}},
                           {"b", {-2 * MiB, QString::fromStdString((b / "four").native())}}}));

    // A path given to a refresh goes only to the folder that holds it: the other's row has none.
    measurer.setSize(a, 20 * MiB);
    measurer.setSize(b, 20 * MiB);
    watch.refreshFolders({watched(a).id, watched(b).id}, QString::fromStdString((b / "five").native()), true);
    settle();
    ASSERT_EQ(watch.events().size(), 4u);
    for (int i = 0; i < 2; ++i) {
        const auto& event = watch.events()[static_cast<std::size_t>(i)];
        if (event.folderName == "a")
            EXPECT_FALSE(event.changedPath);
        else
            EXPECT_EQ(event.changedPath, QString::fromStdString((b / "five").native()));
    }
}

TEST_F(LiveDiskWatchViewModel, AChangeIsPutDownToAPathThatWentItsWay)
{
    auto& watch = make();
    const fs::path a = folder("a", 10 * MiB);
    watch.addFolders({a});
    settle();
    const auto text = [](const fs::path& path) { return QString::fromStdString(path.native()); };

    // "build" deleted with its 6 MB, then made again with a new 2 MB file: the folder shrank by 4 MB, and
    // that is not the new file's doing but the deleted one's.
    test::writeFile(a / "build/new.bin", "x");
    measurer.setSize(a, 6 * MiB);
    deliver({a / "build/old.bin", a / "build"});
    clock->advance(500ms);
    deliver({a / "build", a / "build/new.bin"});
    clock->advance(1500ms);
    settle();
    ASSERT_EQ(watch.events().size(), 1u);
    EXPECT_EQ(watch.events()[0].change(), -4 * MiB);
    EXPECT_EQ(watch.events()[0].changedPath, text(a / "build/old.bin"));

    // A growth whose first named path is gone again (a download's part file) is put down to one that is
    // there.
    measurer.setSize(a, 9 * MiB);
    deliver({a / "build/new.bin"});
    clock->advance(500ms);
    deliver({a / "film.part"});
    clock->advance(1500ms);
    settle();
    ASSERT_EQ(watch.events().size(), 2u);
    EXPECT_EQ(watch.events()[0].changedPath, text(a / "build/new.bin"));

    // A first path that fits its change stays, and so does one when none fits better.
    measurer.setSize(a, 20 * MiB);
    deliver({a / "build/new.bin", a / "gone.tmp"});
    clock->advance(1500ms);
    settle();
    ASSERT_EQ(watch.events().size(), 3u);
    EXPECT_EQ(watch.events()[0].changedPath, text(a / "build/new.bin"));
    measurer.setSize(a, 30 * MiB);
    deliver({a / "gone.tmp"});
    clock->advance(1500ms);
    settle();
    ASSERT_EQ(watch.events().size(), 4u);
    EXPECT_EQ(watch.events()[0].changedPath, text(a / "gone.tmp"));
}

TEST_F(LiveDiskWatchViewModel, RecordsChangesOfOneMebibyteOrMore)
{
    auto& watch = make();
    const fs::path a = folder("a", 10 * MiB);
    watch.addFolders({a});
    settle();
    const QUuid id = watched(a).id;

    const struct
    {
        const char* name;
        std::int64_t size;
        bool recorded;
    } cases[] = {
        {"exactly 1 MiB more", 11 * MiB, true},
        {"1,023 KiB more", 11 * MiB + 1'047'552, false},
        {"2 MiB less", 11 * MiB + 1'047'552 - 2 * MiB, true},
        {"unchanged", 11 * MiB + 1'047'552 - 2 * MiB, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::int64_t previous = watched(a).currentSize;
        const auto before = watch.events().size();
        measurer.setSize(a, c.size);
        clock->advance(5s);
        watch.refreshAll(true);
        settle();
        EXPECT_EQ(watched(a).currentSize, c.size);
        ASSERT_EQ(watch.events().size(), before + (c.recorded ? 1 : 0));
        if (c.recorded) {
            const auto& event = watch.events().front();
            EXPECT_EQ(event.folderID, id);
            EXPECT_EQ(event.folderName, "a");
            EXPECT_EQ(event.previousSize, previous);
            EXPECT_EQ(event.currentSize, c.size);
            EXPECT_EQ(event.recordedAt, clock->now());
            EXPECT_FALSE(event.changedPath) << "a manual refresh names no path";
        }
    }
    EXPECT_LT(watch.events().front().change(), 0);

    // Without recording, the same change leaves no trace.
    measurer.setSize(a, 50 * MiB);
    watch.refreshAll(false);
    settle();
    EXPECT_EQ(watch.events().size(), 2u);
}

TEST_F(LiveDiskWatchViewModel, AFolderFirstMeasuredAtZeroRecordsNothing)
{
    auto& watch = make();
    const fs::path a = folder("a", 0);
    watch.addFolders({a});
    settle();
    measurer.setSize(a, 40 * MiB);
    watch.refreshAll(true);
    settle();
    EXPECT_EQ(watched(a).currentSize, 40 * MiB);
    EXPECT_TRUE(watch.events().empty());
}

// Changes that never pause: batches every 0.5 s for 20 s still get the folder measured every few seconds
// (at most 3 s after the first batch that named it), each change recorded as a live one.
TEST_F(LiveDiskWatchViewModel, AFolderThatKeepsChangingIsMeasuredEveryFewSeconds)
{
    auto& watch = make();
    const fs::path a = folder("a", 10 * MiB);
    watch.addFolders({a});
    settle();

    std::vector<std::chrono::nanoseconds> measuredAt;
    std::int64_t size = 10 * MiB;
    for (int step = 1; step <= 40; ++step) {
        size += MiB;
        measurer.setSize(a, size);
        deliver({a / "growing.log"});
        const auto calls = callsFor(a);
        clock->advance(500ms);
        settle();
        if (callsFor(a) > calls)
            measuredAt.push_back(clock->elapsed());
    }
    ASSERT_GE(measuredAt.size(), 6u);
    EXPECT_LE(measuredAt.front(), 3s);
    for (std::size_t i = 1; i < measuredAt.size(); ++i)
        EXPECT_LE(measuredAt[i] - measuredAt[i - 1], 5s) << "measurement " << i;
    ASSERT_EQ(watch.events().size(), measuredAt.size());
    for (const auto& event : watch.events()) {
        EXPECT_EQ(event.measuredBy, bv::LiveDiskGrowthEvent::MeasuredBy::liveChange);
        EXPECT_GE(event.change(), MiB);
    }
}

// A batch that comes while changes are being measured lets that measurement end, however long it takes:
// stopped by every batch, a folder that changes faster than it can be measured would never be. What the
// batch named is measured right after.
TEST_F(LiveDiskWatchViewModel, ABatchLetsAnEventRefreshEndAndWhatItNamedIsMeasuredAfter)
{
    auto& watch = make();
    const fs::path a = folder("a");
    const fs::path b = folder("b");
    const fs::path c = folder("c");
    watch.addFolders({a, b, c});
    settle();

    measurer.hold();
    deliver({a / "x", b / "y"});
    clock->advance(1500ms);
    ASSERT_TRUE(watch.isRefreshing());
    waitForHeldMeasurement();
    EXPECT_EQ(watch.currentStatus(), "Measuring a");

    for (int i = 0; i < 5; ++i) {
        deliver({a / "x", c / "z"});
        clock->advance(1000ms);
    }
    EXPECT_EQ(measurer.cancelledCount(), 0);
    EXPECT_EQ(watch.currentStatus(), "Measuring a");
    EXPECT_EQ(watch.pendingFolderIDs(), (QSet<QUuid>{watched(a).id, watched(c).id}));

    measurer.release();
    settle();
    EXPECT_EQ(callsFor(a), 2u);
    EXPECT_EQ(callsFor(b), 2u);
    // The pending folders have waited longer than the longest wait: they are measured at once.
    clock->advance(0ms);
    settle();
    EXPECT_EQ(callsFor(a), 3u);
    EXPECT_EQ(callsFor(b), 2u);
    EXPECT_EQ(callsFor(c), 2u);
    EXPECT_TRUE(watch.pendingFolderIDs().isEmpty());
    EXPECT_FALSE(watch.error());
}

TEST_F(LiveDiskWatchViewModel, ADroppedEventRefreshIsTriedAgain)
{
    auto& watch = make();
    const fs::path a = folder("a");
    const fs::path b = folder("b");
    watch.addFolders({a, b});
    settle();

    measurer.hold();
    watch.refreshFolders({watched(b).id}, std::nullopt, true);
    waitForHeldMeasurement();
    deliver({a / "x"});
    clock->advance(1500ms);
    EXPECT_EQ(callsFor(a), 1u) << "dropped while the other refresh runs";
    EXPECT_EQ(watch.pendingFolderIDs(), QSet<QUuid>{watched(a).id});

    measurer.release();
    settle();
    clock->advance(1500ms);
    settle();
    EXPECT_EQ(callsFor(a), 2u);
    EXPECT_TRUE(watch.pendingFolderIDs().isEmpty());
}

TEST_F(LiveDiskWatchViewModel, StatusFollowsMonitoringAndTheEventSource)
{
    {
        auto& watch = make(false);
        EXPECT_EQ(watch.statusDescription(), "Monitoring paused");
        watch.addFolders({folder("a")});
        EXPECT_FALSE(watch.monitoringActive());
        EXPECT_EQ(watch.statusDescription(), "Monitoring paused");
        EXPECT_EQ(source->starts, 0);
        settle();
        EXPECT_EQ(callsFor(tempHome.scratch() / "a"), 1u) << "a new folder is measured even so";
        EXPECT_EQ(clock->scheduledCount(), 0u) << "no polling";
    }
    model.reset();
    defaults.remove(bv::LiveDiskWatchStore::foldersKey);
    {
        auto& watch = make();
        EXPECT_FALSE(watch.monitoringActive());
        EXPECT_EQ(watch.statusDescription(), "Monitoring paused") << "no folders";
        watch.addFolders({folder("b")});
        settle();
        EXPECT_TRUE(watch.monitoringActive());
        EXPECT_TRUE(watch.eventStreamActive());
        EXPECT_EQ(watch.statusDescription(), "Live events + periodic verification");
    }
    source->startSucceeds = false;
    {
        // Restarted with the stored folder: the stream fails, the polling goes on.
        auto& watch = make();
        settle();
        EXPECT_TRUE(watch.monitoringActive());
        EXPECT_FALSE(watch.eventStreamActive());
        EXPECT_EQ(watch.statusDescription(), "Checks for changes every minute");
        const auto before = callsFor(tempHome.scratch() / "b");
        clock->advance(59s);
        settle();
        EXPECT_EQ(callsFor(tempHome.scratch() / "b"), before);
        clock->advance(1s);
        settle();
        EXPECT_EQ(callsFor(tempHome.scratch() / "b"), before + 1);
        clock->advance(60s);
        settle();
        EXPECT_EQ(callsFor(tempHome.scratch() / "b"), before + 2);
    }
}

TEST_F(LiveDiskWatchViewModel, ThePollingIntervalIsAtLeastAQuarterSecond)
{
    auto& watch = make(true, 0.1);
    EXPECT_EQ(watch.pollingIntervalNanoseconds(), 250'000'000u);
    EXPECT_EQ(make(true, 0.5).pollingIntervalNanoseconds(), 500'000'000u);

    auto& polled = make(true, 0.1);
    const fs::path a = folder("a");
    polled.addFolders({a});
    settle();
    clock->advance(249ms);
    settle();
    EXPECT_EQ(callsFor(a), 1u);
    clock->advance(1ms);
    settle();
    EXPECT_EQ(callsFor(a), 2u);
}

TEST_F(LiveDiskWatchViewModel, AFolderThatCannotBeMeasuredIsReportedOnceUntilItCanBeAgain)
{
    auto& watch = make();
    const fs::path a = folder("a", 5 * MiB);
    watch.addFolders({a});
    settle();
    const auto measuredAt = watched(a).lastMeasuredAt;
    const QString message =
        "Brimvale could not measure a. The folder may have moved or its permission may have changed.";
    const fs::path moved = tempHome.scratch() / "moved";

    fs::rename(a, moved);
    clock->advance(5s);
    watch.refreshAll(true);
    settle();
    EXPECT_EQ(watch.error(), message);
    EXPECT_EQ(watched(a).currentSize, 5 * MiB) << "the last size stays";
    EXPECT_EQ(watched(a).lastMeasuredAt, measuredAt);

    EXPECT_EQ(watch.folderProblems().value(watched(a).id), bv::LiveDiskFolderProblem::missing);
    EXPECT_EQ(source->awaited, std::vector<QUuid>{watched(a).id}) << "the source waits for it";

    // The screen clears the alert; the next periodic pass fails the same way and stays quiet, and so does
    // a refresh the user asks for: the card says the folder is gone, one alert per loss is enough.
    watch.setError(std::nullopt);
    clock->advance(60s);
    settle();
    EXPECT_EQ(callsFor(a), 1u);
    EXPECT_FALSE(watch.error());
    watch.refreshAll(true);
    settle();
    EXPECT_FALSE(watch.error());

    // Back: measured, and the mark goes. Lost again: a new loss, a new alert, which goes by itself once the
    // folder is back and measured.
    fs::rename(moved, a);
    watch.refreshAll(true);
    settle();
    EXPECT_FALSE(watch.error());
    EXPECT_TRUE(watch.folderProblems().isEmpty());
    fs::rename(a, moved);
    clock->advance(60s);
    settle();
    EXPECT_EQ(watch.error(), message);
    fs::rename(moved, a);
    clock->advance(60s);
    settle();
    EXPECT_FALSE(watch.error()) << "the alert about the folder closes when it is measured again";
    EXPECT_TRUE(watch.folderProblems().isEmpty());

    // There but failing in the measurer: reported, and again by a refresh the user asks for.
    measurer.setSize(a, std::nullopt);
    const std::size_t awaited = source->awaited.size();
    clock->advance(60s);
    settle();
    EXPECT_EQ(watch.error(), message);
    EXPECT_EQ(watch.folderProblems().value(watched(a).id), bv::LiveDiskFolderProblem::unmeasurable);
    EXPECT_EQ(source->awaited.size(), awaited) << "a folder that is there is not waited for";
    watch.setError(std::nullopt);
    watch.refreshAll(true);
    settle();
    EXPECT_EQ(watch.error(), message);

    // An alert about another matter is not closed by a measurement.
    watch.setError(QStringLiteral("Something else"));
    measurer.setSize(a, 6 * MiB);
    watch.refreshAll(true);
    settle();
    EXPECT_EQ(watch.error(), QStringLiteral("Something else"));
}

TEST_F(LiveDiskWatchViewModel, ALinkOrAFileInPlaceOfAFolderIsUnavailableNotEmpty)
{
    auto& watch = make();
    const fs::path a = folder("a", 10 * MiB);
    const fs::path b = folder("b", 10 * MiB);
    watch.addFolders({a, b});
    settle();
    const QString message =
        "Brimvale could not measure a. The folder may have moved or its permission may have changed.";

    fs::remove(a);
    fs::create_directory_symlink(folder("elsewhere", 0), a);
    fs::remove(b);
    test::writeFile(b, "x");
    watch.refreshAll(true);
    settle();
    for (const fs::path& path : {a, b}) {
        EXPECT_EQ(watch.folderProblems().value(watched(path).id), bv::LiveDiskFolderProblem::notAFolder);
        EXPECT_EQ(callsFor(path), 1u) << "never measured as what is there now";
        EXPECT_EQ(watched(path).currentSize, 10 * MiB);
    }
    EXPECT_EQ(watch.error(), QString(message).replace("measure a.", "measure b."));
    EXPECT_EQ(source->awaited, (std::vector<QUuid>{watched(a).id, watched(b).id}));

    // A folder again: measured, and the mark goes.
    fs::remove(a);
    fs::create_directory(a);
    measurer.setSize(a, 12 * MiB);
    watch.refreshAll(true);
    settle();
    EXPECT_FALSE(watch.folderProblems().contains(watched(a).id));
    EXPECT_EQ(watched(a).currentSize, 12 * MiB);
}

// The real event stream: a watched folder deleted and made again (rm -rf node_modules && npm ci) is marked
// while it is gone and measured again by events, long before the minute's check, and its changes are seen
// again from then on.
TEST_F(LiveDiskWatchViewModel, WithTheRealStreamAFolderMadeAgainIsMeasuredByEvents)
{
    const fs::path folder = fs::canonical(tempHome.scratch()) / "node_modules";
    fs::create_directories(folder);
    measurer.setSize(folder, 10 * MiB);
    auto stream = std::make_unique<bv::LiveDiskEventStream>();
    const bv::LiveDiskEventStream& events = *stream;
    bv::LiveDiskWatchViewModel watch(defaults, true, measurer.measure(), 60s, nullptr,
                                     {std::move(stream), nullptr});
    watch.addFolders({folder});
    ASSERT_TRUE(test::waitUntil([&] { return watch.folders()[0].lastMeasuredAt.has_value(); }));
    ASSERT_TRUE(events.stream().waitUntilWatching(5s));
    const QUuid id = watch.folders()[0].id;

    fs::remove_all(folder);
    ASSERT_TRUE(test::waitUntil([&] { return watch.folderProblems().contains(id); }));
    EXPECT_EQ(watch.folderProblems().value(id), bv::LiveDiskFolderProblem::missing);
    EXPECT_EQ(watch.error(),
              "Brimvale could not measure node_modules. The folder may have moved or its permission may have "
              "changed.");
    EXPECT_TRUE(events.isAwaiting(id));

    measurer.setSize(folder, 13 * MiB);
    test::writeFile(folder / "left-pad/index.js", "x");
    ASSERT_TRUE(test::waitUntil([&] { return !watch.folderProblems().contains(id); }));
    ASSERT_TRUE(test::waitUntil([&] { return !watch.isRefreshing(); }));
    EXPECT_EQ(watch.folders()[0].currentSize, 13 * MiB);
    ASSERT_EQ(watch.events().size(), 1u);
    // The folder itself as it came back, or what was written into it right after.
    const std::string returned = watch.events()[0].changedPath.value_or("none").toStdString();
    EXPECT_TRUE(returned == folder.native() || returned.starts_with(folder.native() + "/")) << returned;

    // Watched below again: a change deep inside is an event with its own path.
    ASSERT_TRUE(test::waitUntil([&] { return events.stream().waitUntilWatching(0ms); }));
    measurer.setSize(folder, 20 * MiB);
    test::writeFile(folder / "lodash/lodash.js", "x");
    ASSERT_TRUE(test::waitUntil([&] { return watch.events().size() == 2; }));
    const std::string changed = watch.events()[0].changedPath.value_or("none").toStdString();
    EXPECT_TRUE(changed.starts_with((folder / "lodash").native()) || changed == folder.native()) << changed;
}
