/*
 * Drives the alert presenter through a real view model backed by hand-completed fake engines. It
 * checks which dialog appears for each model state, in what order, and how buttons, Return and
 * Escape write back into the model. The fixture shows a host widget and builds the model over the
 * two fakes. It gives the presenter a callback that records each revealed folder in `revealed`.
 * Dialogs appear asynchronously, so tests set model state and then poll with `presented` or
 * `nothingPresented`. Fake engine calls block worker threads until the test completes them, so
 * TearDown destroys the presenter before releasing every waiting call.
 */
#include "ai/ui/AIHealthAlertPresenter.h"

#include "AIHealthFakes.h"
#include "AIHealthFixtures.h"
#include "ai/ui/AIHealthViewModel.h"
#include "deletion/ui/CleanupReviewView.h"
#include "support/Keys.h"
#include "support/Screenshot.h"
#include "support/Wait.h"
#include "widgets/DestructiveConfirmation.h"
#include "widgets/ProminentButton.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCoreApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <gtest/gtest.h>

namespace bv = brimvale;
namespace fs = std::filesystem;
using Presentation = bv::AIHealthAlertPresenter::Presentation;
using bv::AIToolKind;
using bv::test::waitUntil;
using namespace bv::test::aifixtures;

namespace {

// Searches every descendant button, not only direct children, and returns the first whose visible
// text matches exactly. It returns null when none matches, so tests that click the result at once
// depend on that label existing.
QAbstractButton* button(QDialog* dialog, const QString& text)
{
    for (auto* candidate : dialog->findChildren<QAbstractButton*>()) {
        if (candidate->text() == text)
            return candidate;
    }
    return nullptr;
}

// Only a QMessageBox has informative text; any other dialog yields an empty string, so a
// comparison fails rather than dereferencing a bad cast.
QString informativeText(QDialog* dialog)
{
    auto* box = qobject_cast<QMessageBox*>(dialog);
    return box ? box->informativeText() : QString();
}

} // namespace

// Member order matters: the fakes are built before the model that shares them, and the presenter
// is built last because it takes the model and the host.
class AIHealthAlertPresenter : public ::testing::Test
{
protected:
    // The host is shown before any test body runs, so every presenter dialog has a visible parent
    // window.
    AIHealthAlertPresenter() { host.show(); }
    void TearDown() override
    {
        // The presenter goes first so its dialogs are gone before the fakes release. Releasing
        // lets every scan, clean-up, plan or archive the test left waiting return a default result
        // instead of blocking its worker thread forever.
        presenter.reset();
        engine->releaseAll();
        archiver->releaseAll();
    }
    // Waits until `presentation` is presented and returns its dialog.
    QDialog* presented(Presentation presentation)
    {
        // Both conditions are polled together for up to 5000 ms. On timeout it returns null, and
        // every caller's ASSERT_NE turns that into a failure rather than a crash.
        if (!waitUntil([&] { return presenter->presentation() == presentation && presenter->dialog(); },
                       5000))
            return nullptr;
        return presenter->dialog();
    }
    bool nothingPresented()
    {
        // True once `presentation()` tests false, meaning the presenter is showing nothing.
        return waitUntil([&] { return !presenter->presentation(); }, 5000);
    }

    QWidget host;
    std::shared_ptr<bv::test::FakeAIHealthEngine> engine = std::make_shared<bv::test::FakeAIHealthEngine>();
    std::shared_ptr<bv::test::FakeArchiveEngine> archiver = std::make_shared<bv::test::FakeArchiveEngine>();
    bv::AIHealthViewModel model{engine, archiver};
    // Filled by the reveal callback, so a test can tell whether "Show in File Manager" passed the
    // folder on.
    std::vector<fs::path> revealed;
    std::unique_ptr<bv::AIHealthAlertPresenter> presenter = std::make_unique<bv::AIHealthAlertPresenter>(
        model, &host, [this](const fs::path& folder) { revealed.push_back(folder); });
};

// The three messages are set in the order archive, clean-up result, scan error. Yet the scan error
// shows first, then the clean-up result, then the archive error, so the order is the presenter's,
// not the order of setting. Each dismissal clears its own model field, which lets the next one
// appear.
TEST_F(AIHealthAlertPresenter, PresentsOneAtATimeInOrderAndDismissalClearsEach)
{
    model.setArchiveError(QStringLiteral("<b>~/x</b> could not be read."));
    model.setCleanupResultMessage(QStringLiteral("Moved 3 items."));
    model.setError(QStringLiteral("The AI tool health scan was cancelled before it completed."));

    QDialog* alert = presented(Presentation::scanError);
    ASSERT_NE(alert, nullptr);
    EXPECT_EQ(qobject_cast<QMessageBox*>(alert)->text(), "AI Health Scan");
    EXPECT_EQ(alert->windowModality(), Qt::WindowModal);
    // Clicking OK must clear the model's error; the same dialog is then replaced by the next
    // presentation.
    button(alert, "OK")->click();
    EXPECT_EQ(model.error(), std::nullopt);

    alert = presented(Presentation::safeCleanupResult);
    ASSERT_NE(alert, nullptr);
    EXPECT_EQ(informativeText(alert), "Moved 3 items.");
    alert->reject(); // Escape or the window's close button
    EXPECT_EQ(model.cleanupResultMessage(), std::nullopt);

    alert = presented(Presentation::archiveError);
    ASSERT_NE(alert, nullptr);
    // The informative label is found by Qt's own object name. Plain text format keeps the bold
    // tags in the message from being rendered, so they show literally.
    auto* label = alert->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel"));
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->textFormat(), Qt::PlainText);
    EXPECT_EQ(label->text(), "<b>~/x</b> could not be read.");
    button(alert, "OK")->click();
    // After the third dismissal the queue is empty; waiting here also gives the presenter time to
    // clear the archive error checked next.
    EXPECT_TRUE(nothingPresented());
    EXPECT_EQ(model.archiveError(), std::nullopt);
}

TEST_F(AIHealthAlertPresenter, FullCleanReviewShowsEvidenceThenTheFinalConfirmationStartsIt)
{
    // Windsurf has installation evidence and Cursor has none, so the installation check must show
    // both wordings.
    auto windsurf = fullCandidate(AIToolKind::windsurf, {{"/h/.windsurf", 30}});
    windsurf.installationEvidence = {QStringLiteral("windsurf.desktop in ~/.local/share/applications")};
    model.startScan(true);
    // The scan blocks in the fake; waiting until exactly one call is pending ensures `complete`
    // has a call to finish.
    ASSERT_TRUE(waitUntil([&] { return engine->scans.waiting() == 1; }));
    engine->scans.complete(cleanupReport(
        {}, {fullCandidate(AIToolKind::cursor, {{"/h/.cursor", 10}, {"/h/.config/Cursor", 20}}), windsurf}));
    ASSERT_TRUE(waitUntil([&] { return model.report().has_value() && !model.isScanning(); }));

    model.setShowFullCleanupConfirmation(true);
    auto* sheet = qobject_cast<bv::CleanupReviewView*>(presented(Presentation::fullCleanupReview));
    ASSERT_NE(sheet, nullptr);
    // Cursor's two roots plus Windsurf's one give three rows, and every Full Clean row is rated
    // Risky.
    EXPECT_EQ(sheet->displayedItems().size(), 3u);
    for (const auto& item : sheet->displayedItems())
        EXPECT_EQ(item.risk, "Risky");
    auto* check = sheet->findChild<QLabel*>(QStringLiteral("installationCheck"));
    ASSERT_NE(check, nullptr);
    EXPECT_EQ(check->textFormat(), Qt::PlainText);
    EXPECT_TRUE(check->text().contains("Cursor: no installation found"));
    EXPECT_TRUE(check->text().contains(
        "Windsurf: installation evidence found: windsurf.desktop in ~/.local/share/applications."));
    auto* confirm = sheet->findChild<QPushButton*>(QStringLiteral("confirmButton"));
    ASSERT_NE(confirm, nullptr);
    EXPECT_EQ(confirm->text(), "Review final confirmation…");
    ASSERT_TRUE(waitUntil([&] { return !sheet->isLookingForTrashedRows(); }));

    // Confirming the review only clears its flag and opens a separate final dialog. The data moves
    // only from that dialog's button, and the fake then receives the two candidates, not the three
    // roots.
    confirm->click();
    EXPECT_FALSE(model.showFullCleanupConfirmation());
    QDialog* final = presented(Presentation::finalFullCleanupConfirmation);
    ASSERT_NE(final, nullptr);
    EXPECT_NE(final, static_cast<QDialog*>(sheet));
    button(final, "Move All Data to Trash")->click();
    ASSERT_TRUE(waitUntil([&] { return engine->fullCleanups.waiting() == 1; }));
    EXPECT_EQ(engine->fullCleanups.last().size(), 2u);
    EXPECT_TRUE(model.isFullCleaning());
    // Once the Full Clean has started, no dialog is left open.
    EXPECT_TRUE(nothingPresented());
}

// For every confirmation that moves data, Return with the initial focus must choose Cancel. Only
// Return on the focused destructive button of the final confirmation may start the Full Clean.
TEST_F(AIHealthAlertPresenter, ReturnOnEveryConfirmationThatMovesDataCancelsItUnlessItsButtonHasTheFocus)
{
    model.startScan(true);
    ASSERT_TRUE(waitUntil([&] { return engine->scans.waiting() == 1; }));
    // One safe and one full candidate, so the Safe Clean review and both Full Clean dialogs have
    // something to confirm.
    engine->scans.complete(cleanupReport({safeCandidate(AIToolKind::claudeCode, "/h/.claude/cache", 10)},
                                         {fullCandidate(AIToolKind::cursor, {{"/h/.cursor", 10}})}));
    ASSERT_TRUE(waitUntil([&] { return model.report().has_value() && !model.isScanning(); }));

    // Each presentation, with the focus where it opens and then on the button that would move the data.
    struct Case
    {
        const char* name;
        Presentation presentation;
        // Sets the model flag that makes the presenter open this dialog.
        std::function<void()> open;
        QString destructive;
        // Reads the same flag back; after Cancel it must be false.
        std::function<bool()> stillAsked;
    };
    const Case cases[] = {
        {"Safe Clean review", Presentation::safeCleanupReview,
         [&] { model.setShowSafeCleanupConfirmation(true); }, QStringLiteral("Move to Trash"),
         [&] { return model.showSafeCleanupConfirmation(); }},
        {"Full Clean review", Presentation::fullCleanupReview,
         [&] { model.setShowFullCleanupConfirmation(true); }, QStringLiteral("Review final confirmation…"),
         [&] { return model.showFullCleanupConfirmation(); }},
        {"final Full Clean confirmation", Presentation::finalFullCleanupConfirmation,
         [&] { model.setShowFinalFullCleanupConfirmation(true); }, QStringLiteral("Move All Data to Trash"),
         [&] { return model.showFinalFullCleanupConfirmation(); }},
    };
    // Each case checks that Cancel is the default button and the destructive button is not, and
    // that the destructive button has the destructive fill. Return must then close the dialog with
    // every confirmation flag off and no clean-up running.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.open();
        QDialog* dialog = presented(c.presentation);
        ASSERT_NE(dialog, nullptr);
        QAbstractButton* destructive = button(dialog, c.destructive);
        ASSERT_NE(destructive, nullptr);
        QAbstractButton* cancel = button(dialog, QStringLiteral("Cancel"));
        ASSERT_NE(cancel, nullptr);
        EXPECT_TRUE(qobject_cast<QPushButton*>(cancel)->isDefault());
        EXPECT_FALSE(qobject_cast<QPushButton*>(destructive)->isDefault());
        EXPECT_EQ(bv::filledLook(*qobject_cast<QPushButton*>(destructive))->fill,
                  bv::destructiveButtonFill());
        bv::test::pressReturn(*dialog);
        ASSERT_TRUE(nothingPresented());
        EXPECT_FALSE(c.stillAsked());
        EXPECT_FALSE(model.showFinalFullCleanupConfirmation());
        EXPECT_FALSE(model.isCleaning());
        EXPECT_FALSE(model.isFullCleaning());
        // `count` includes calls already returned, so zero means neither clean-up was invoked in
        // any case so far.
        EXPECT_EQ(engine->safeCleanups.count() + engine->fullCleanups.count(), 0u);
    }
    // With the focus on the button that moves the data, Return presses it: the final confirmation then
    // starts the Full Clean.
    model.setShowFinalFullCleanupConfirmation(true);
    QDialog* dialog = presented(Presentation::finalFullCleanupConfirmation);
    ASSERT_NE(dialog, nullptr);
    QAbstractButton* move = button(dialog, QStringLiteral("Move All Data to Trash"));
    ASSERT_NE(move, nullptr);
    move->setFocus();
    // Return is sent with the destructive button as the focus target; the proof that it pressed
    // that button is a Full Clean call reaching the fake.
    bv::test::pressReturn(*dialog, move);
    ASSERT_TRUE(waitUntil([&] { return engine->fullCleanups.waiting() == 1; }));
}

TEST_F(AIHealthAlertPresenter, ResultsCarryTheInformationIconAndEveryTitleFits)
{
    // Presents, checks icon, title and width, then rejects and waits for the queue to empty, so
    // the next setter starts from nothing shown.
    const auto check = [&](Presentation presentation, const QString& title, QMessageBox::Icon icon) {
        auto* alert = qobject_cast<QMessageBox*>(presented(presentation));
        ASSERT_NE(alert, nullptr) << title.toStdString();
        EXPECT_EQ(alert->icon(), icon) << title.toStdString();
        EXPECT_EQ(alert->windowTitle(), title);
        // As wide as the title in the title bar, with room for the window manager's buttons.
        EXPECT_GT(alert->width(),
                  QFontMetrics(QApplication::font("QMdiSubWindowTitleBar")).horizontalAdvance(title) + 100)
            << title.toStdString();
        // Only the safe clean-up result is captured as an image.
        if (presentation == Presentation::safeCleanupResult)
            bv::test::saveScreenshot(*alert, QStringLiteral("ai-health-safe-cleanup-result.png"));
        alert->reject();
        ASSERT_TRUE(nothingPresented());
    };
    // With the trailing `true` the title reads "Complete"; the calls below omit it and get
    // "Nothing Was Moved" instead.
    model.setCleanupResultMessage(QStringLiteral("Moved 3 items."), true);
    check(Presentation::safeCleanupResult, QStringLiteral("Safe Cleanup Complete"), QMessageBox::Information);
    model.setFullCleanupResultMessage(QStringLiteral("Moved 1 root."), true);
    check(Presentation::fullCleanupResult, QStringLiteral("Full Cleanup Complete"), QMessageBox::Information);
    // Nothing moved is no complete clean-up.
    model.setCleanupResultMessage(QStringLiteral("No cache or log items were moved."));
    check(Presentation::safeCleanupResult, QStringLiteral("Nothing Was Moved"), QMessageBox::Information);
    model.setFullCleanupResultMessage(QStringLiteral("No full-clean data roots were moved."));
    check(Presentation::fullCleanupResult, QStringLiteral("Nothing Was Moved"), QMessageBox::Information);
    // Archive errors are the one case here with the warning icon instead of information.
    model.setArchiveError(QStringLiteral("No."));
    check(Presentation::archiveError, QStringLiteral("Project Archive"), QMessageBox::Warning);
}

TEST_F(AIHealthAlertPresenter, ArchiveConfirmationCancelDropsThePlanAndTheResultOffersTheFolder)
{
    // Asks the model for a plan, then completes the blocked plan call with a fixture plan aimed at
    // the given destination.
    const auto prepare = [&] {
        model.prepareProjectArchive(project("/h/dev/demo"), "/backup");
        ASSERT_TRUE(waitUntil([&] { return archiver->plans.waiting() == 1; }));
        archiver->plans.complete(archivePlan("/backup/demo-Brimvale-2025-03-04"));
    };
    // Without an archive made in this run the result offers "OK" alone.
    model.setArchiveResultMessage(QStringLiteral("Done."));
    // No archive has been made yet in this run, so the result must lack the folder button.
    QDialog* result = presented(Presentation::archiveResult);
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(button(result, "Show in File Manager"), nullptr);
    button(result, "OK")->click();
    ASSERT_TRUE(nothingPresented());

    prepare();
    QDialog* confirmation = presented(Presentation::archiveConfirmation);
    ASSERT_NE(confirmation, nullptr);
    // The text is built from the fixture plan: project name demo and 12,345 files.
    EXPECT_TRUE(informativeText(confirmation).startsWith("Project: demo\n\nCopy: 12,345 files"));
    // Cancel must drop both the prepared plan and the destination scope before the dialog closes.
    button(confirmation, "Cancel")->click();
    EXPECT_FALSE(model.archivePlan());
    EXPECT_FALSE(model.archiveDestinationScopeURL());
    ASSERT_TRUE(nothingPresented());

    prepare();
    confirmation = presented(Presentation::archiveConfirmation);
    ASSERT_NE(confirmation, nullptr);
    // "Create Archive" starts archiving and keeps the plan, unlike Cancel.
    button(confirmation, "Create Archive")->click();
    EXPECT_TRUE(model.isArchivingProject());
    EXPECT_TRUE(model.archivePlan()); // the dismissal after "Create Archive" keeps the plan
    ASSERT_TRUE(waitUntil([&] { return archiver->archives.waiting() == 1; }));
    // The result's path equals the plan's destination, and it is the folder the reveal callback
    // must receive.
    archiver->archives.complete({"/backup/demo-Brimvale-2025-03-04", 2, 20, 0});

    result = presented(Presentation::archiveResult);
    ASSERT_NE(result, nullptr);
    ASSERT_NE(button(result, "Show in File Manager"), nullptr);
    // Clicking reveals the folder once and clears the result message.
    button(result, "Show in File Manager")->click();
    EXPECT_EQ(revealed, (std::vector<fs::path>{"/backup/demo-Brimvale-2025-03-04"}));
    EXPECT_EQ(model.archiveResultMessage(), std::nullopt);
    ASSERT_TRUE(nothingPresented());

    // Return closes the notice: it shows no folder.
    model.setArchiveResultMessage(QStringLiteral("Done."));
    result = presented(Presentation::archiveResult);
    ASSERT_NE(result, nullptr);
    // The folder button now appears even for a message set directly, because an archive was made
    // earlier in this run.
    ASSERT_NE(button(result, "Show in File Manager"), nullptr);
    bv::test::pressReturn(*result);
    ASSERT_TRUE(nothingPresented());
    // Still one entry, so Return closed the notice without revealing the folder again.
    EXPECT_EQ(revealed.size(), 1U);
    EXPECT_EQ(model.archiveResultMessage(), std::nullopt);
}
