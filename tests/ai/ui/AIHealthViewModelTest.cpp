/*
 * Drives AIHealthViewModel through fake scan and archive engines whose calls wait until the test
 * completes, fails or reports progress on them, then checks the model's flags, messages and
 * signals. The cases cover the busy rule that lets only one scan, clean-up, archive plan or
 * archive copy run at a time, scans started on demand or by added folders, a cancelled scan whose
 * late result is ignored, clean-ups that move items, rescan and report, candidates held back for
 * running tools, the two-step Full Clean confirmation, reviews that act only on what they showed,
 * and the texts of the archive flow. The fixture helpers wrap the call orders these need: a scan
 * is started before it is completed, a review opened before its clean-up starts, a plan prepared
 * before a copy.
 */
#include "ai/ui/AIHealthViewModel.h"

#include "AIHealthFakes.h"
#include "AIHealthFixtures.h"
#include "ai/ui/AIHealthMessages.h"
#include "base/BrimvaleError.h"
#include "base/ByteCountFormatter.h"
#include "support/TempHome.h"
#include "support/Wait.h"

#include <QCoreApplication>
#include <functional>
#include <gtest/gtest.h>
#include <string>

namespace bv = brimvale;
namespace fs = std::filesystem;
using bv::AIToolKind;
using bv::test::waitUntil;
using namespace bv::test::aifixtures;

namespace {

// The home under which every candidate and project path of these tests is built.
const fs::path home = "/home/tester";

// A report with one Safe Clean candidate and one Full Clean candidate.
bv::AIHealthReport cleanableReport()
{
    // One Safe Clean cache of 1000 bytes and one Full Clean root of 5000 bytes.
    return cleanupReport({safeCandidate(AIToolKind::claudeCode, home / ".claude/cache", 1000)},
                         {fullCandidate(AIToolKind::cursor, {{home / ".cursor", 5000}})});
}

// What a clean-up that moved one item of `bytes` to the Trash reports.
bv::AICleanupTally oneItemMoved(std::int64_t bytes)
{
    // The tally counts one moved item of `bytes` and carries one operation, under a fresh id, that
    // holds that single item.
    bv::AICleanupTally tally;
    tally.movedCount = 1;
    tally.movedBytes = bytes;
    bv::CleanupOperation run;
    run.id = QUuid::createUuid();
    run.items.push_back({"/h/a", "/t/a", bytes, std::nullopt});
    tally.operations = {run};
    return tally;
}

} // namespace

class AIHealthViewModel : public ::testing::Test
{
public:
    // The fakes release their waiting calls before the model is destroyed.
    void TearDown() override
    {
        engine->releaseAll();
        archiver->releaseAll();
        model.reset();
    }

    // Completes the oldest waiting scan with `report` and waits until the model has taken it.
    void completeScan(std::optional<bv::AIHealthReport> report)
    {
        // At least one waiting scan, since the oldest of several is the one completed.
        ASSERT_TRUE(waitUntil([&] { return engine->scans.waiting() >= 1; }));
        // Taken before `report` is moved into the fake.
        const bool expectsReport = report.has_value();
        engine->scans.complete(std::move(report));
        ASSERT_TRUE(waitUntil([&] { return !model->isScanning(); }));
        // A scan ended without a report may leave the model with none, so a report is only
        // required when one was delivered.
        if (expectsReport) {
            ASSERT_TRUE(model->report());
        }
    }
    void scanTo(bv::AIHealthReport report)
    {
        model->startScan(true);
        completeScan(std::move(report));
    }
    // Opens and confirms the Safe Clean review: the clean-up then waits in the fake engine.
    void startSafeClean()
    {
        // Opening the review records the candidates it shows; closing it and starting then runs
        // the clean-up on those.
        model->setShowSafeCleanupConfirmation(true);
        model->setShowSafeCleanupConfirmation(false);
        model->startSafeCleanup();
    }
    void startFullClean()
    {
        // The clean-up is started straight after the first confirmation, without the event-loop
        // turn that brings up the final alert.
        model->setShowFullCleanupConfirmation(true);
        model->confirmFullCleanupFirstStep();
        model->startFullCleanup();
    }
    // Prepares a plan for a project at /home/tester/dev/demo into `destination` and waits for the
    // confirmation.
    void preparePlan(const fs::path& destination = "/backup")
    {
        // The plan the fake returns puts its archive folder under `destination`; preparing ends
        // when the confirmation is shown.
        model->prepareProjectArchive(project(home / "dev/demo"), destination);
        ASSERT_TRUE(waitUntil([&] { return archiver->plans.waiting() == 1; }));
        archiver->plans.complete(archivePlan(destination / "demo-Brimvale-2025-03-04"));
        ASSERT_TRUE(waitUntil([&] { return model->showProjectArchiveConfirmation(); }));
    }
    // Lets queued deliveries run.
    static void settle()
    {
        // A fixed number of passes, enough for deliveries queued one behind another.
        for (int i = 0; i < 5; ++i)
            QCoreApplication::processEvents();
    }

    std::shared_ptr<bv::test::FakeAIHealthEngine> engine = std::make_shared<bv::test::FakeAIHealthEngine>();
    std::shared_ptr<bv::test::FakeArchiveEngine> archiver = std::make_shared<bv::test::FakeArchiveEngine>();
    // Held by pointer so the busy-rule test and TearDown can destroy the model and build a new
    // one.
    std::unique_ptr<bv::AIHealthViewModel> model = std::make_unique<bv::AIHealthViewModel>(engine, archiver);
};

TEST_F(AIHealthViewModel, EveryStartIsRefusedWhileAnyRunIsUnderWay)
{
    struct Activity
    {
        // Label used in the trace, which also picks out the copy case below.
        const char* name;
        // Puts the fixture into the activity, leaving its call waiting in a fake.
        std::function<void(AIHealthViewModel&)> enter;
        // The model flag that must stay set while the activity runs.
        std::function<bool(const bv::AIHealthViewModel&)> running;
    };
    const std::vector<Activity> activities = {
        {"scan", [](AIHealthViewModel& t) { t.model->startScan(true); },
         [](const bv::AIHealthViewModel& m) { return m.isScanning(); }},
        {"safe clean", [](AIHealthViewModel& t) { t.startSafeClean(); },
         [](const bv::AIHealthViewModel& m) { return m.isCleaning(); }},
        {"full clean", [](AIHealthViewModel& t) { t.startFullClean(); },
         [](const bv::AIHealthViewModel& m) { return m.isFullCleaning(); }},
        {"plan",
         [](AIHealthViewModel& t) { t.model->prepareProjectArchive(project(home / "dev/a"), "/backup"); },
         [](const bv::AIHealthViewModel& m) { return m.isPreparingArchive(); }},
        {"copy",
         [](AIHealthViewModel& t) {
             t.preparePlan();
             t.model->startProjectArchive();
         },
         [](const bv::AIHealthViewModel& m) { return m.isArchivingProject(); }},
    };
    for (const auto& activity : activities) {
        SCOPED_TRACE(activity.name);
        // Releases the previous round's fakes and model before fresh ones replace them.
        TearDown();
        engine = std::make_shared<bv::test::FakeAIHealthEngine>();
        // Two folders would be accepted, so adding folders would start a scan if the busy rule let
        // it through.
        engine->acceptedFolders = 2;
        archiver = std::make_shared<bv::test::FakeArchiveEngine>();
        model = std::make_unique<bv::AIHealthViewModel>(engine, archiver);
        scanTo(cleanableReport());
        activity.enter(*this);
        ASSERT_TRUE(activity.running(*model));
        // Exactly one call waits across both fakes: the activity's own.
        ASSERT_TRUE(waitUntil([&] { return engine->waiting() + archiver->waiting() == 1; }));

        // Every kind of call the fakes record; any start that got past the busy rule would change
        // one of these counts.
        const auto counts = [&] {
            return std::vector<std::size_t>{engine->scans.count(),        engine->safeCleanups.count(),
                                            engine->fullCleanups.count(), engine->folderCalls.size(),
                                            archiver->plans.count(),      archiver->archives.count()};
        };
        const auto before = counts();
        // Reviews are open, so the clean-ups pass their own first test and meet the busy rule.
        model->setShowSafeCleanupConfirmation(true);
        model->setShowFullCleanupConfirmation(true);
        // A refused scan with the access flag false leaves the last flag true, checked below.
        model->startScan(false);
        model->addProjectFolders({"/projects"}, false);
        model->startSafeCleanup();
        model->startFullCleanup();
        model->prepareProjectArchive(project(home / "dev/b"), "/elsewhere");
        model->startProjectArchive();
        settle();

        EXPECT_EQ(counts(), before);
        EXPECT_TRUE(activity.running(*model));
        // The five flags summed as integers; exactly one may be set.
        const int running = model->isScanning() + model->isCleaning() + model->isFullCleaning() +
                            model->isPreparingArchive() + model->isArchivingProject();
        EXPECT_EQ(running, 1);
        EXPECT_TRUE(model->showSafeCleanupConfirmation());
        EXPECT_TRUE(model->lastHasFullDiskAccess());
        // Only "Create Archive" says why it did nothing, and only when a plan was there to create.
        const bool planWaiting = std::string(activity.name) == "copy";
        EXPECT_EQ(model->archiveError(),
                  planWaiting ? std::optional(bv::aihealthmessages::archiveBusyMessage()) : std::nullopt);
    }
}

TEST_F(AIHealthViewModel, ScanIfNeededScansOnlyWithoutReportOrRunningScan)
{
    // The first call starts a scan at once with its preparing step; the second, while it runs,
    // adds no scan.
    model->scanIfNeeded(true);
    EXPECT_TRUE(model->isScanning());
    EXPECT_EQ(model->currentStep(), "Preparing AI tool health scan");
    model->scanIfNeeded(true);
    ASSERT_TRUE(waitUntil([&] { return engine->scans.waiting() == 1; }));
    // Progress text from the engine becomes the current step, and completion clears it.
    engine->scans.report(QStringLiteral("Inspecting Claude Code"));
    ASSERT_TRUE(waitUntil([&] { return model->currentStep() == "Inspecting Claude Code"; }));
    completeScan(cleanableReport());
    EXPECT_EQ(model->currentStep(), "");

    // With a report present and no scan running, the call starts nothing: the engine still counts
    // one scan.
    model->scanIfNeeded(true);
    settle();
    EXPECT_FALSE(model->isScanning());
    EXPECT_EQ(engine->scans.count(), 1u);
}

TEST_F(AIHealthViewModel, RescanKeepsTheReportAndAScanEndedByTheMonitorSaysSo)
{
    // A rescan keeps the old report on screen while it runs, and its false access flag reaches the
    // engine.
    scanTo(cleanableReport());
    model->startScan(false);
    EXPECT_TRUE(model->report());
    ASSERT_TRUE(waitUntil([&] { return engine->scans.waiting() == 1; }));
    EXPECT_EQ(engine->scans.last(), false);
    // Ended without a report: the old report stays and the error says the scan was cancelled.
    completeScan(std::nullopt);
    EXPECT_EQ(model->report()->cleanupCandidates.size(), 1u);
    EXPECT_EQ(model->error(), QString("The AI tool health scan was cancelled before it completed."));
    // A new scan clears the message.
    model->startScan(true);
    EXPECT_EQ(model->error(), std::nullopt);
}

// Cancelling clears the running flag and step at once; the restart adds a second waiting scan, and
// the cancelled one is the oldest.
TEST_F(AIHealthViewModel, CancelThenImmediateRescanKeepsTheNewScanRunning)
{
    scanTo(cleanableReport());
    model->startScan(true);
    ASSERT_TRUE(waitUntil([&] { return engine->scans.waiting() == 1; }));
    model->cancelScan();
    EXPECT_FALSE(model->isScanning());
    EXPECT_EQ(model->currentStep(), "");
    model->startScan(true);
    ASSERT_TRUE(waitUntil([&] { return engine->scans.waiting() == 2; }));

    // The cancelled scan ends late, with a report and a step: neither reaches the screen, and the new scan
    // stays shown as running, with both clean-ups still refused.
    engine->scans.report(QStringLiteral("old step"));
    // These go to the cancelled scan, so its step and empty report must not replace the new scan's
    // step or the one-candidate report.
    engine->scans.complete(cleanupReport({}, {}));
    settle();
    EXPECT_TRUE(model->isScanning());
    EXPECT_EQ(model->currentStep(), "Preparing AI tool health scan");
    EXPECT_EQ(model->report()->cleanupCandidates.size(), 1u);
    EXPECT_EQ(model->error(), std::nullopt);
    // The new scan still counts as running, so a Safe Clean is refused.
    startSafeClean();
    EXPECT_FALSE(model->isCleaning());

    completeScan(cleanupReport({}, {}));
    EXPECT_TRUE(model->report()->cleanupCandidates.empty());
    EXPECT_EQ(model->error(), std::nullopt);
}

TEST_F(AIHealthViewModel, AddingFoldersScansOnlyWhenTheScannerAcceptsOne)
{
    // An empty folder list reaches no engine call.
    model->addProjectFolders({}, true);
    settle();
    EXPECT_TRUE(engine->folderCalls.empty());

    // The scanner accepts none of the folders, so the call is made but no scan follows.
    engine->acceptedFolders = 0;
    model->addProjectFolders({"/a", "/b"}, true);
    ASSERT_TRUE(waitUntil([&] { return engine->folderCalls.size() == 1; }));
    settle();
    EXPECT_FALSE(model->isScanning());

    engine->acceptedFolders = 2;
    model->addProjectFolders({"/a", "/b"}, true);
    ASSERT_TRUE(waitUntil([&] { return model->isScanning(); }));
    // The folders reach the engine in the order given, and the scan that follows uses the access
    // flag true.
    EXPECT_EQ(engine->folderCalls.back(), (std::vector<fs::path>{"/a", "/b"}));
    ASSERT_TRUE(waitUntil([&] { return engine->scans.waiting() == 1; }));
    EXPECT_TRUE(engine->scans.last());
    EXPECT_TRUE(model->lastHasFullDiskAccess());
}

TEST_F(AIHealthViewModel, SafeCleanMovesTheReviewedItemsRescansAndReports)
{
    scanTo(cleanableReport());
    model->startScan(false); // the re-scan after a clean-up uses the last scan's access flag
    completeScan(cleanableReport());
    startSafeClean();
    // The clean-up sets its own status at once, before the engine has answered.
    EXPECT_TRUE(model->isCleaning());
    EXPECT_EQ(model->cleanupStatus(), "Preparing safe cleanup");
    ASSERT_TRUE(waitUntil([&] { return engine->safeCleanups.waiting() == 1; }));
    EXPECT_EQ(engine->safeCleanups.last().size(), 1u);

    // The tally's counts, 3 items and 1536 bytes, differ from what the two operations hold (one
    // 512-byte item each); the message is expected to use the counts.
    bv::AICleanupTally tally;
    tally.movedCount = 3;
    tally.movedBytes = 1536;
    bv::CleanupOperation run;
    run.id = QUuid::createUuid();
    run.items.push_back({"/h/a", "/t/a", 512, std::nullopt});
    tally.operations = {run, run};
    tally.operations[1].id = QUuid::createUuid();
    std::vector<bv::CleanupOperation> announced;
    // The handler takes only the operations, as Qt lets a slot drop trailing signal arguments;
    // with the model as context the connection ends when the model is destroyed.
    QObject::connect(model.get(), &bv::AIHealthViewModel::cleanupFinished, model.get(),
                     [&](const std::vector<bv::CleanupOperation>& operations) { announced = operations; });
    engine->safeCleanups.complete(tally);
    ASSERT_TRUE(waitUntil([&] { return engine->scans.waiting() == 1; }));
    // The refresh after a clean-up shows its progress in the clean-up status and not as a running
    // scan or current step.
    ASSERT_TRUE(waitUntil([&] { return model->cleanupStatus() == "Refreshing AI tool health report"; }));
    EXPECT_FALSE(engine->scans.last());
    EXPECT_FALSE(model->isScanning());
    engine->scans.report(QStringLiteral("Inspecting Cursor"));
    ASSERT_TRUE(waitUntil([&] { return model->cleanupStatus() == "Inspecting Cursor"; }));
    EXPECT_EQ(model->currentStep(), "");

    engine->scans.complete(cleanupReport({}, {}));
    ASSERT_TRUE(waitUntil([&] { return !model->isCleaning(); }));
    EXPECT_TRUE(model->report()->cleanupCandidates.empty());
    EXPECT_EQ(model->cleanupResultMessage(),
              "Moved 3 cache/log items, approximately " + bv::formatByteCount(1536) +
                  ", to Trash. Empty Trash when you are ready to reclaim the disk space.");
    EXPECT_EQ(model->cleanupStatus(), "");
    EXPECT_EQ(model->cleanupTask(), nullptr);
    // Both operations are announced, not just the first.
    EXPECT_EQ(announced, tally.operations) << "every run of the clean-up, for the result banner";
}

TEST_F(AIHealthViewModel, WhatTheScanHeldBackForARunningToolIsCountedAmongTheLeftOut)
{
    // Codex ran at the scan: its log folder is held back. The review shows it, the run never receives it,
    // and the result counts it among the items left out, as for a tool that started after the scan.
    auto report = cleanupReport({safeCandidate(AIToolKind::claudeCode, home / ".claude/cache", 1000),
                                 safeCandidate(AIToolKind::codex, home / ".codex/log", 2000, true)},
                                {fullCandidate(AIToolKind::cursor, {{home / ".cursor", 5000}})});
    // Zed is held back with two roots; each root counts as one item left out.
    report.heldBackFullCleanupCandidates = {
        fullCandidate(AIToolKind::zed, {{home / ".config/zed", 10}, {home / ".cache/zed", 20}})};
    scanTo(report);
    model->setShowSafeCleanupConfirmation(true);
    // Opening the review splits the Codex candidate, marked as held back, from the reviewed one.
    ASSERT_EQ(model->heldBackSafeCandidates().size(), 1u);
    EXPECT_EQ(model->heldBackSafeCandidates().front().tool, AIToolKind::codex);
    const auto rows = bv::aihealthmessages::safeCleanupPreviewItems(model->reviewedSafeCandidates(),
                                                                    model->heldBackSafeCandidates());
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].heldBackFor, "");
    EXPECT_EQ(rows[1].heldBackFor, "Codex");
    model->setShowSafeCleanupConfirmation(false);
    model->startSafeCleanup();
    ASSERT_TRUE(waitUntil([&] { return engine->safeCleanups.waiting() == 1; }));
    // Only the Claude Code cache reaches the engine; the held-back Codex log is kept out of the
    // run.
    ASSERT_EQ(engine->safeCleanups.last().size(), 1u);
    EXPECT_EQ(engine->safeCleanups.last().front().tool, AIToolKind::claudeCode);

    const bv::AICleanupTally tally = oneItemMoved(1000);
    // -1 marks that the signal has not yet been heard.
    std::int64_t leftOut = -1;
    QObject::connect(model.get(), &bv::AIHealthViewModel::cleanupFinished, model.get(),
                     [&](const std::vector<bv::CleanupOperation>&, std::int64_t count) { leftOut = count; });
    engine->safeCleanups.complete(tally);
    ASSERT_TRUE(waitUntil([&] { return engine->scans.waiting() == 1; }));
    engine->scans.complete(report);
    ASSERT_TRUE(waitUntil([&] { return !model->isCleaning(); }));
    EXPECT_EQ(leftOut, 1);
    EXPECT_TRUE(model->cleanupResultMessage().value_or(QString()).contains(
        QStringLiteral("Skipped Codex because the tool is currently running.")))
        << model->cleanupResultMessage().value_or(QString()).toStdString();

    // Full Clean: an editor not installed but running at the scan has its roots held back, each counted.
    model->setShowFullCleanupConfirmation(true);
    ASSERT_EQ(model->heldBackFullCandidates().size(), 1u);
    const auto fullRows = bv::aihealthmessages::fullCleanupPreviewItems(model->reviewedFullCandidates(),
                                                                        model->heldBackFullCandidates());
    // One Cursor root plus Zed's two held-back roots make three rows, with Zed last.
    ASSERT_EQ(fullRows.size(), 3u);
    EXPECT_EQ(fullRows[2].heldBackFor, "Zed");
    model->confirmFullCleanupFirstStep();
    // Lets the final alert come up before the clean-up starts.
    QCoreApplication::processEvents();
    model->startFullCleanup();
    ASSERT_TRUE(waitUntil([&] { return engine->fullCleanups.waiting() == 1; }));
    ASSERT_EQ(engine->fullCleanups.last().size(), 1u);
    engine->fullCleanups.complete(tally);
    ASSERT_TRUE(waitUntil([&] { return engine->scans.waiting() == 1; }));
    engine->scans.complete(report);
    ASSERT_TRUE(waitUntil([&] { return !model->isFullCleaning(); }));
    // The two held-back Zed roots give a left-out count of 2.
    EXPECT_EQ(leftOut, 2);
}

TEST_F(AIHealthViewModel, AReScanThatFailsAfterACleanUpKeepsWhatTheCleanUpMoved)
{
    scanTo(cleanableReport());
    startSafeClean();
    ASSERT_TRUE(waitUntil([&] { return engine->safeCleanups.waiting() == 1; }));
    const bv::AICleanupTally tally = oneItemMoved(512);
    std::vector<bv::CleanupOperation> announced;
    QObject::connect(model.get(), &bv::AIHealthViewModel::cleanupFinished, model.get(),
                     [&](const std::vector<bv::CleanupOperation>& operations) { announced = operations; });
    engine->safeCleanups.complete(tally);
    ASSERT_TRUE(waitUntil([&] { return engine->scans.waiting() == 1; }));
    // The refresh scan fails after the move has already happened.
    engine->scans.fail(std::make_exception_ptr(bv::BrimvaleError(QStringLiteral("The scan failed."))));
    ASSERT_TRUE(waitUntil([&] { return !model->isCleaning(); }));
    // The signal is emitted although the refresh failed.
    EXPECT_EQ(announced, tally.operations) << "Disk Space, the banner and the history hear of the move";
    EXPECT_TRUE(model->cleanupResultMessage().value_or(QString()).startsWith(QStringLiteral("Moved 1 ")));
    // The result keeps the moved count and ends with the failure text.
    EXPECT_TRUE(
        model->cleanupResultMessage().value_or(QString()).endsWith(QStringLiteral("The scan failed.")));
    EXPECT_EQ(model->report()->cleanupCandidates.size(), cleanableReport().cleanupCandidates.size())
        << "the old report stays";
}

TEST_F(AIHealthViewModel, FullCleanAsksTwiceAndTheFinalAlertFollowsOneTurnLater)
{
    scanTo(cleanableReport());
    // The first confirmation closes the first dialog; the final one appears only after one
    // event-loop turn.
    model->setShowFullCleanupConfirmation(true);
    model->confirmFullCleanupFirstStep();
    EXPECT_FALSE(model->showFullCleanupConfirmation());
    EXPECT_FALSE(model->showFinalFullCleanupConfirmation());
    QCoreApplication::processEvents();
    EXPECT_TRUE(model->showFinalFullCleanupConfirmation());

    // Starting closes the final alert and sets the re-check status before the engine answers.
    model->startFullCleanup();
    EXPECT_FALSE(model->showFinalFullCleanupConfirmation());
    EXPECT_TRUE(model->isFullCleaning());
    EXPECT_EQ(model->fullCleanupStatus(), "Re-checking installed apps and active processes");
    ASSERT_TRUE(waitUntil([&] { return engine->fullCleanups.waiting() == 1; }));
    EXPECT_EQ(engine->fullCleanups.last().front().locations.front().url, home / ".cursor");

    bv::AICleanupTally tally;
    // Codex is listed before Claude Code, yet the expected message names "Claude Code, Codex".
    tally.skippedTools = {AIToolKind::codex, AIToolKind::claudeCode};
    tally.notMoved = {QStringLiteral("a"), QStringLiteral("b")};
    engine->fullCleanups.complete(tally);
    // After a clean-up, a refresh without a report keeps the old report and sets no error.
    completeScan(std::nullopt); // the re-scan without a report keeps the old one and says nothing
    ASSERT_TRUE(waitUntil([&] { return !model->isFullCleaning(); }));
    EXPECT_EQ(model->error(), std::nullopt);
    EXPECT_EQ(model->report()->fullCleanupCandidates.size(), 1u);
    EXPECT_EQ(model->fullCleanupResultMessage(),
              "No full-clean data roots were moved.\n\nProtected Claude Code, Codex because the editor was "
              "running or had been reinstalled since the scan.\n\n2 roots were protected because they failed "
              "the allowlist, path, permission, or file-use safety checks.");
}

TEST_F(AIHealthViewModel, ACleanUpActsOnlyOnWhatWasReviewed)
{
    const auto reviewed = safeCandidate(AIToolKind::claudeCode, home / ".claude/cache", 1000);
    const auto unseen = safeCandidate(AIToolKind::codex, home / ".codex/log", 2000);
    // Both reviews are opened on a report with one safe cache and one Cursor root.
    scanTo(cleanupReport({reviewed}, {fullCandidate(AIToolKind::cursor, {{home / ".cursor", 5000}})}));
    model->setShowSafeCleanupConfirmation(true);
    model->setShowFullCleanupConfirmation(true);
    model->confirmFullCleanupFirstStep();

    // A scan (started by adding folders) replaces the report while the reviews are open: the new items are
    // not acted on.
    model->startScan(true);
    completeScan(
        cleanupReport({reviewed, unseen},
                      {fullCandidate(AIToolKind::cursor, {{home / ".cursor", 5000}, {home / ".x", 1}})}));
    model->startSafeCleanup();
    ASSERT_TRUE(waitUntil([&] { return engine->safeCleanups.waiting() == 1; }));
    ASSERT_EQ(engine->safeCleanups.last().size(), 1u);
    // The reviewed cache alone is sent, matched by id.
    EXPECT_EQ(engine->safeCleanups.last().front().id(), reviewed.id());
    // An empty tally: nothing was moved.
    engine->safeCleanups.complete({});
    completeScan(cleanupReport({unseen}, {}));
    ASSERT_TRUE(waitUntil([&] { return !model->isCleaning(); }));

    // The Full Clean review named a root that the newest report no longer offers: nothing runs.
    model->startFullCleanup();
    settle();
    EXPECT_FALSE(model->isFullCleaning());
    EXPECT_EQ(engine->fullCleanups.count(), 0u);
    EXPECT_EQ(model->fullCleanupResultMessage(), bv::aihealthmessages::reviewOutdatedMessage());
    EXPECT_FALSE(model->showFinalFullCleanupConfirmation());
}

TEST_F(AIHealthViewModel, ArchiveFlowTextsForSuccessFailureCancelAndDismissal)
{
    const fs::path destination = "/backup/demo-Brimvale-2025-03-04";
    // Dismissal: the plan is dropped and the destination released.
    preparePlan();
    // The chosen folder is passed on as the destination root, and the model keeps it as its scope
    // while the plan waits.
    EXPECT_EQ(archiver->plans.last().destinationRoot, fs::path("/backup"));
    EXPECT_EQ(model->archiveDestinationScopeURL(), fs::path("/backup"));
    EXPECT_FALSE(model->isPreparingArchive());
    // Dismissing the confirmation drops the plan and releases the destination.
    model->cancelArchivePlan();
    EXPECT_FALSE(model->archivePlan());
    EXPECT_FALSE(model->archiveDestinationScopeURL());

    // Success: grouped counts, the folder kept for "Show in File Manager", progress full.
    preparePlan();
    model->startProjectArchive();
    EXPECT_EQ(model->archiveStatus(), "Creating verified archive copy");
    EXPECT_TRUE(model->archivePlan());
    ASSERT_TRUE(waitUntil([&] { return archiver->archives.waiting() == 1; }));
    // A progress report sets both the status text and the fraction, here 0.5.
    archiver->archives.report(QStringLiteral("Copying 50 of 100 files"), 0.5);
    ASSERT_TRUE(waitUntil([&] { return model->archiveProgress() == 0.5; }));
    EXPECT_EQ(model->archiveStatus(), "Copying 50 of 100 files");
    // The result carries the archive folder, 12,345 files, 1,200,000 bytes and 3 excluded folders,
    // which the message shows with grouped digits.
    archiver->archives.complete({destination, 12'345, 1'200'000, 3});
    ASSERT_TRUE(waitUntil([&] { return !model->isArchivingProject(); }));
    EXPECT_EQ(
        model->archiveResultMessage(),
        "Created a verified dependency-light copy with 12,345 files (" + bv::formatByteCount(1'200'000) +
            "). 3 dependency, build, or cache folders were excluded. The source project was preserved.");
    EXPECT_EQ(model->lastArchiveURL(), destination);
    // Success sets progress to full whatever the last report said, and drops the plan and scope.
    EXPECT_EQ(model->archiveProgress(), 1.0);
    EXPECT_FALSE(model->archivePlan());
    EXPECT_FALSE(model->archiveDestinationScopeURL());
    // Cleared before the next run.
    model->setArchiveResultMessage(std::nullopt);

    // Failure: the archiver's text and the promise about the incomplete copy.
    preparePlan();
    // Preparing a new plan clears the last archive folder.
    EXPECT_FALSE(model->lastArchiveURL());
    model->startProjectArchive();
    ASSERT_TRUE(waitUntil([&] { return archiver->archives.waiting() == 1; }));
    archiver->archives.fail(std::make_exception_ptr(bv::BrimvaleError(QStringLiteral("Disk full."))));
    ASSERT_TRUE(waitUntil([&] { return !model->isArchivingProject(); }));
    EXPECT_EQ(model->archiveError(),
              "Disk full. Any incomplete copy was preserved with an INCOMPLETE name for "
              "review; the source project was not changed.");
    // Failure resets progress to zero.
    EXPECT_EQ(model->archiveProgress(), 0.0);

    // Cancel: the status holds until the archiver stops, whatever it still reports.
    preparePlan();
    model->startProjectArchive();
    ASSERT_TRUE(waitUntil([&] { return archiver->archives.waiting() == 1; }));
    // Cancelling marks the task cancelled and shows the stopping status, which later progress
    // reports leave unchanged.
    model->cancelArchive();
    EXPECT_TRUE(model->archiveTask()->isCancelled());
    EXPECT_EQ(model->archiveStatus(), "Stopping after the current file");
    archiver->archives.report(QStringLiteral("Copying 100 of 100 files"), 0.9);
    settle();
    EXPECT_EQ(model->archiveStatus(), "Stopping after the current file");
    // A cancellation error gives the cancelled text, with the same note about the incomplete copy.
    archiver->archives.fail(std::make_exception_ptr(bv::CancellationError()));
    ASSERT_TRUE(waitUntil([&] { return !model->isArchivingProject(); }));
    EXPECT_EQ(model->archiveError(),
              "Project Archive was cancelled. Any incomplete copy was preserved with an "
              "INCOMPLETE name for review; the source project was not changed.");
    EXPECT_EQ(model->archiveProgress(), 0.0);

    // A copy that completes although Cancel was pressed is reported as made.
    preparePlan();
    model->startProjectArchive();
    ASSERT_TRUE(waitUntil([&] { return archiver->archives.waiting() == 1; }));
    model->cancelArchive();
    // The copy completes after Cancel: it is reported as made and its folder is kept.
    archiver->archives.complete({destination, 1, 10, 0});
    ASSERT_TRUE(waitUntil([&] { return !model->isArchivingProject(); }));
    EXPECT_TRUE(model->archiveResultMessage());
    EXPECT_EQ(model->lastArchiveURL(), destination);
}

TEST_F(AIHealthViewModel, ArchivePreparationFailureAndCreateWhileBusy)
{
    // The destination is normalised, so "/backup/./x/.." reaches the archiver as "/backup"; the
    // status names the project folder.
    model->prepareProjectArchive(project(home / "dev/demo"), "/backup/./x/..");
    EXPECT_EQ(model->archiveStatus(), "Inspecting demo");
    ASSERT_TRUE(waitUntil([&] { return archiver->plans.waiting() == 1; }));
    EXPECT_EQ(archiver->plans.last().destinationRoot, fs::path("/backup"));
    // A failed plan shows the archiver's text as written, releases the destination and opens no
    // confirmation.
    archiver->plans.fail(
        std::make_exception_ptr(bv::BrimvaleError(QStringLiteral("Choose another folder."))));
    ASSERT_TRUE(waitUntil([&] { return !model->isPreparingArchive(); }));
    EXPECT_EQ(model->archiveError(), "Choose another folder.");
    EXPECT_FALSE(model->archiveDestinationScopeURL());
    EXPECT_FALSE(model->showProjectArchiveConfirmation());

    // A scan started while the confirmation waits: "Create Archive" explains itself, and the dismissal that
    // follows drops the plan.
    preparePlan();
    // A scan started while the confirmation waits makes "Create Archive" refuse with the busy
    // message; the confirmation stays open and no copy is requested.
    model->startScan(true);
    model->startProjectArchive();
    EXPECT_EQ(model->archiveError(), bv::aihealthmessages::archiveBusyMessage());
    EXPECT_TRUE(model->showProjectArchiveConfirmation());
    EXPECT_EQ(archiver->archives.count(), 0u);
}
