/*
 * Drives CleanupReviewView, the sheet that lists the items a cleanup is about to remove and asks
 * for confirmation. The Sheet helper records each confirmation callback's permanent flag and feeds
 * a fixed running-application list. After open, the view reads that list, looks in the background
 * for rows already in the Trash, and measures the items. Its runningApplicationsLoaded,
 * trashedRowsFound and measurementsLoaded signals tell the tests when each of these is done. The
 * tests cover counts, keyboard defaults, the second confirmation for permanent or Trash-held rows,
 * warnings and contrast, and how a confirm press waits for, or gives up on, the Trash look. Static
 * testing hooks stall the look or the measure, so each test that sets one clears it at its end.
 */
#include "deletion/ui/CleanupReviewView.h"

#include "UiTestHelpers.h"
#include "base/ByteCountFormatter.h"
#include "deletion/ui/CleanupReviewModel.h"
#include "platform/Trash.h"
#include "support/DiskUsageTool.h"
#include "support/Keyboard.h"
#include "support/Keys.h"
#include "support/Palettes.h"
#include "support/Screenshot.h"
#include "support/ShownText.h"
#include "support/TempHome.h"
#include "widgets/DestructiveConfirmation.h"
#include "widgets/ProminentButton.h"
#include "widgets/TextStyle.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QListView>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QThreadPool>
#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <iostream>
#include <optional>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace brimvale;
using brimvale::test::columnTexts;
using brimvale::test::labelTexts;
using brimvale::test::waitUntil;

namespace {

// A decimal megabyte, as the sheet formats sizes: 5 * MB shows as 5 MB.
constexpr std::int64_t MB = 1000 * 1000;

// Every row has the reason Old download. Risk defaults to Safe, and keeper, when given, is the
// retained copy named in the row's note.
CleanupPreviewItem row(const char* path, std::int64_t bytes, const char* risk = "Safe",
                       std::optional<std::filesystem::path> keeper = std::nullopt)
{
    return {path, bytes, QStringLiteral("Old download"), QString::fromUtf8(risk), std::move(keeper)};
}

/// A sheet with a recorded confirmation and a fixed list of running applications.
struct Sheet
{
    // protect turns on running-application warnings in the row notes, and allowsPermanent decides
    // whether the permanent switch exists. confirmLabel, when set, replaces the confirm button's
    // text. The callback and the source both capture this, so a Sheet must stay where it was
    // built; the tests hold it on the stack or in a unique_ptr.
    explicit Sheet(std::vector<CleanupPreviewItem> items, bool protect = false, bool allowsPermanent = true,
                   std::optional<QString> confirmLabel = std::nullopt,
                   std::vector<RunningApplication> running = {})
        : view(std::move(items), protect, allowsPermanent, std::move(confirmLabel),
               [this](bool permanent) { confirmations.push_back(permanent); })
    {
        // The source returns its copy of running and counts each call, so the tests can check that
        // the list is read once per sheet.
        view.setRunningApplicationsSource([this, running] {
            ++runningReads;
            return running;
        });
        // The view is the connection's context, so the flag is set on the view's thread and the
        // connection ends with the view.
        QObject::connect(&view, &CleanupReviewView::runningApplicationsLoaded, &view,
                         [this] { loaded = true; });
    }

    // QDialog::open returns at once. The wait covers both the application list and the Trash look,
    // so notes and counts are final before anything is checked.
    void open()
    {
        view.open();
        EXPECT_TRUE(waitUntil([this] { return loaded && !view.isLookingForTrashedRows(); }));
    }

    // Each helper gives null or an empty string when no child has that name; value(0) avoids
    // indexing an empty list.
    QPushButton* button(const char* name) const { return view.findChild<QPushButton*>(QLatin1String(name)); }
    QString subtitle() const { return labelTexts(view, QStringLiteral("subtitle")).value(0); }
    QString note() const { return labelTexts(view, QStringLiteral("note")).value(0); }

    CleanupReviewView view;
    // One entry per confirmation callback, true when the deletion was permanent.
    std::vector<bool> confirmations;
    int runningReads = 0;
    bool loaded = false;
};

// Finds an alert button by its exact text. Gives null when none matches, or when the match is not
// a QPushButton.
QPushButton* messageBoxButton(QMessageBox* box, const QString& text)
{
    for (QAbstractButton* button : box->buttons()) {
        if (button->text() == text)
            return qobject_cast<QPushButton*>(button);
    }
    return nullptr;
}

} // namespace

TEST(CleanupReviewView, CountsAndTotalCoverNestedAndRepeatedItemsOnce)
{
    // notes.txt lies inside Projects, and video.mov is listed twice, so four rows shrink to two. 5
    // MB + 2 MB gives the 7 MB subtitle; the nested 1 MB file adds nothing.
    Sheet sheet({row("/s/Projects/app/notes.txt", 1 * MB), row("/s/Projects", 5 * MB),
                 row("/s/video.mov", 2 * MB), row("/s/video.mov", 2 * MB)});
    sheet.open();

    EXPECT_EQ(sheet.subtitle(), QStringLiteral("2 items · 7 MB estimated data"));
    EXPECT_EQ(columnTexts(sheet.view.rows(), CleanupReviewModel::PathRole),
              (QStringList{QStringLiteral("/s/Projects"), QStringLiteral("/s/video.mov")}));
    EXPECT_EQ(columnTexts(sheet.view.rows(), CleanupReviewModel::NameRole),
              (QStringList{QStringLiteral("Projects"), QStringLiteral("video.mov")}));
    EXPECT_EQ(columnTexts(sheet.view.rows(), CleanupReviewModel::SizeRole),
              (QStringList{QStringLiteral("5 MB"), QStringLiteral("2 MB")}));

    // The rows' paths are what the Copy shortcut takes, in the order shown.
    auto* list = sheet.view.findChild<QListView*>(QStringLiteral("rows"));
    list->setFocus();
    list->selectAll();
    list->actions().first()->trigger();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("/s/Projects\n/s/video.mov"));
    EXPECT_TRUE(sheet.button("confirmButton")->isEnabled());
    // Without a confirmLabel, the button keeps its Move to Trash text.
    EXPECT_EQ(sheet.button("confirmButton")->text(), QStringLiteral("Move to Trash"));
}

TEST(CleanupReviewView, AnEmptyListCannotBeConfirmed)
{
    Sheet sheet({});
    sheet.open();

    // Even when empty, the subtitle keeps its form, down to 0 bytes.
    EXPECT_EQ(sheet.subtitle(), QStringLiteral("0 items · 0 bytes estimated data"));
    EXPECT_EQ(sheet.view.rows().rowCount(), 0);
    EXPECT_FALSE(sheet.button("confirmButton")->isEnabled());
    // A disabled button ignores the click, so the sheet stays up and no confirmation is recorded.
    sheet.button("confirmButton")->click();
    EXPECT_TRUE(sheet.view.isVisible());
    EXPECT_TRUE(sheet.confirmations.empty());
}

TEST(CleanupReviewView, MovingToTrashClosesAndConfirmsOnce)
{
    Sheet sheet({row("/s/a", 10)}, false, true, QStringLiteral("Clean Selected"));
    QSignalSpy confirmed(&sheet.view, &CleanupReviewView::confirmed);
    sheet.open();
    QPushButton* confirm = sheet.button("confirmButton");
    EXPECT_EQ(confirm->text(), QStringLiteral("Clean Selected"));

    // With the switch off, a plain Trash move confirms on the first click; no second alert is
    // shown.
    confirm->click();
    EXPECT_FALSE(sheet.view.isVisible());
    // The dialog is accepted, the callback gets false, and the confirmed signal carries the same
    // flag as its first argument.
    EXPECT_EQ(sheet.view.result(), QDialog::Accepted);
    EXPECT_EQ(sheet.confirmations, std::vector<bool>{false});
    ASSERT_EQ(confirmed.size(), 1);
    EXPECT_EQ(confirmed[0][0].toBool(), false);
    confirm->click(); // a hidden sheet's button does nothing more
    EXPECT_EQ(sheet.confirmations.size(), 1u);
}

TEST(CleanupReviewView, ReturnCancelsUnlessTheFocusIsOnTheConfirmButton)
{
    Sheet cancelled({row("/s/a", 10)});
    cancelled.open();
    cancelled.button("cancelButton")->click();
    EXPECT_FALSE(cancelled.view.isVisible());
    EXPECT_EQ(cancelled.view.result(), QDialog::Rejected);

    Sheet escaped({row("/s/a", 10)});
    escaped.open();
    // Escape is sent to the dialog itself, which rejects and hides it.
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(&escaped.view, &escape);
    EXPECT_FALSE(escaped.view.isVisible());

    // What is drawn matches the keys: Cancel is the default button, "Move to Trash" the destructive one,
    // and Return where the sheet opens cancels.
    Sheet returned({row("/s/a", 10)});
    returned.open();
    // Cancel is the default, so Return pressed wherever the sheet opened cancels instead of
    // deleting.
    EXPECT_TRUE(returned.button("cancelButton")->isDefault());
    EXPECT_FALSE(returned.button("confirmButton")->isDefault());
    // filledLook gives an optional look; the confirm button is expected to have one, filled with
    // the destructive colour.
    EXPECT_EQ(brimvale::filledLook(*qobject_cast<QPushButton*>(returned.button("confirmButton")))->fill,
              destructiveButtonFill());
    test::pressReturn(returned.view);
    EXPECT_FALSE(returned.view.isVisible()) << "Return must not start a deletion";
    EXPECT_EQ(returned.view.result(), QDialog::Rejected);

    EXPECT_TRUE(cancelled.confirmations.empty());
    EXPECT_TRUE(escaped.confirmations.empty());
    EXPECT_TRUE(returned.confirmations.empty());

    // With the focus on the confirm button, drawn as the default then, Return presses it, as Space does.
    for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Space}) {
        // Each key gets a fresh sheet, and the trace names the key in any failure inside the loop.
        SCOPED_TRACE(key == Qt::Key_Return ? "Return" : "Space");
        Sheet focused({row("/s/a", 10)});
        focused.open();
        QPushButton* confirm = focused.button("confirmButton");
        confirm->setFocus();
        // The focus may land only once the window is active, so the test waits for it before
        // checking which button is the default.
        ASSERT_TRUE(waitUntil([&] { return confirm->hasFocus(); }));
        EXPECT_TRUE(confirm->isDefault());
        EXPECT_FALSE(focused.button("cancelButton")->isDefault());
        // The key is aimed at the focused confirm button, which must accept the sheet with a Trash
        // choice.
        test::pressKey(focused.view, key, confirm);
        EXPECT_FALSE(focused.view.isVisible());
        EXPECT_EQ(focused.confirmations, std::vector<bool>{false});
    }

    // Once the focus leaves it, Cancel is the default again.
    Sheet left({row("/s/a", 10)});
    left.open();
    left.button("confirmButton")->setFocus();
    ASSERT_TRUE(waitUntil([&] { return left.button("confirmButton")->hasFocus(); }));
    // Moving the focus on to Cancel must hand the default back, so the Return that follows
    // confirms nothing.
    left.button("cancelButton")->setFocus();
    ASSERT_TRUE(waitUntil([&] { return left.button("cancelButton")->hasFocus(); }));
    EXPECT_TRUE(left.button("cancelButton")->isDefault());
    EXPECT_FALSE(left.button("confirmButton")->isDefault());
    test::pressReturn(left.view);
    EXPECT_TRUE(left.confirmations.empty());
}

TEST(CleanupReviewView, PermanentDeletionNeedsTheSecondConfirmation)
{
    // /s/b/inner lies inside /s/b, so the alert later counts 2 items, not 3.
    Sheet sheet({row("/s/a", 10), row("/s/b", 20), row("/s/b/inner", 5)});
    sheet.open();
    auto* toggle = sheet.view.findChild<QCheckBox*>(QStringLiteral("permanentToggle"));
    ASSERT_NE(toggle, nullptr);
    EXPECT_TRUE(sheet.note().startsWith(QStringLiteral("Moving to Trash usually does not free disk space")));

    // Turning on the switch changes the note and makes the confirm button open the alert rather
    // than delete.
    toggle->setChecked(true);
    EXPECT_TRUE(sheet.view.isPermanent());
    EXPECT_EQ(sheet.note(), QStringLiteral("Permanent deletion cannot be undone."));
    QPushButton* confirm = sheet.button("confirmButton");
    EXPECT_EQ(confirm->text(), QStringLiteral("Review permanent deletion…"));

    // Return on the alert as it opens is its Cancel; "Delete Permanently" is drawn destructive.
    confirm->click();
    // permanentConfirmation gives the open alert, or null once it has closed.
    QMessageBox* alert = sheet.view.permanentConfirmation();
    ASSERT_NE(alert, nullptr);
    QPushButton* remove = messageBoxButton(alert, QStringLiteral("Delete Permanently"));
    EXPECT_TRUE(messageBoxButton(alert, QStringLiteral("Cancel"))->isDefault());
    EXPECT_EQ(brimvale::filledLook(*qobject_cast<QPushButton*>(remove))->fill, destructiveButtonFill());
    test::pressReturn(*alert);
    // The alert may close after the key is handled, hence the wait before checking.
    EXPECT_TRUE(waitUntil([&] { return sheet.view.permanentConfirmation() == nullptr; }));
    EXPECT_TRUE(sheet.view.isVisible());
    EXPECT_TRUE(sheet.confirmations.empty());

    // First time: the alert's Cancel leaves the sheet open and the switch on.
    confirm->click();
    alert = sheet.view.permanentConfirmation();
    ASSERT_NE(alert, nullptr);
    EXPECT_EQ(alert->text(), QStringLiteral("Permanently delete 2 items?"));
    // The alert is as wide as its title needs in the title bar: it is never cut there.
    EXPECT_GT(
        alert->sizeHint().width(),
        QFontMetrics(QApplication::font("QMdiSubWindowTitleBar")).horizontalAdvance(alert->windowTitle()));
    // Items that are not there to measure may be folders.
    EXPECT_EQ(alert->informativeText(),
              QStringLiteral("These items will bypass Trash and cannot be restored from cleanup history."));
    // While the alert is open nothing is confirmed; only Delete Permanently ends the sheet.
    EXPECT_TRUE(sheet.confirmations.empty());
    messageBoxButton(alert, QStringLiteral("Cancel"))->click();
    EXPECT_TRUE(waitUntil([&] { return sheet.view.permanentConfirmation() == nullptr; }));
    EXPECT_TRUE(sheet.view.isVisible());
    // Cancelling the alert keeps the switch on, so the next press goes straight back to the alert.
    EXPECT_TRUE(sheet.view.isPermanent());
    EXPECT_TRUE(sheet.confirmations.empty());

    // Second time: Return with the focus on "Delete Permanently" closes the sheet and confirms with
    // permanent set.
    confirm->click();
    alert = sheet.view.permanentConfirmation();
    ASSERT_NE(alert, nullptr);
    remove = messageBoxButton(alert, QStringLiteral("Delete Permanently"));
    remove->setFocus();
    // Return with the focus on Delete Permanently activates that button, unlike Return on the
    // alert as it first opens.
    test::pressReturn(*alert, remove);
    EXPECT_FALSE(sheet.view.isVisible());
    EXPECT_EQ(sheet.confirmations, std::vector<bool>{true});
}

TEST(CleanupReviewView, ThePermanentWarningSpeaksOfFilesOnlyWhenEveryItemIsAFile)
{
    test::TempHome home;
    // Real files, an empty folder and a folder with contents let the sheet tell files from folders
    // by measuring them.
    const auto base = home.scratch();
    test::writeFile(base / "one.bin", "1");
    test::writeFile(base / "two.bin", "2");
    test::writeFile(base / "folder" / "inside.bin", "3");
    std::filesystem::create_directories(base / "empty");
    // names are the rows of one sheet, and says is the expected start of the alert's informative
    // text.
    struct Case
    {
        std::vector<const char*> names;
        const char* says;
    };
    const Case cases[] = {
        {{"one.bin", "two.bin"}, "These files"},
        {{"one.bin", "folder"}, "These items"},
        {{"one.bin", "empty"}, "These items"},
        // Gone since it was chosen: it cannot be measured, so it is not said to be a file.
        {{"one.bin", "gone.bin"}, "These items"},
    };
    for (const Case& test : cases) {
        std::vector<CleanupPreviewItem> items;
        for (const char* name : test.names) {
            // Each row is given its path after construction so that it points into the temporary
            // home; its size of 10 is what the caller claimed.
            auto item = row("", 10);
            item.url = base / name;
            items.push_back(item);
        }
        Sheet sheet(items);
        // The wording depends on what was measured, so the press waits for measurementsLoaded.
        bool measured = false;
        QObject::connect(&sheet.view, &CleanupReviewView::measurementsLoaded, &sheet.view,
                         [&] { measured = true; });
        sheet.open();
        ASSERT_TRUE(waitUntil([&] { return measured; }));
        // Sets the permanent switch without clicking the box.
        sheet.view.choosePermanentDeletion(true);
        sheet.button("confirmButton")->click();
        QMessageBox* alert = sheet.view.permanentConfirmation();
        ASSERT_NE(alert, nullptr);
        EXPECT_EQ(alert->informativeText(),
                  QString::fromLatin1(test.says) +
                      QStringLiteral(" will bypass Trash and cannot be restored from cleanup history."))
            << test.names[1];
        // Rejecting closes the alert before this iteration's sheet is destroyed.
        alert->reject();
    }
}

TEST(CleanupReviewView, WithoutPermanentDeletionThereIsNoSwitch)
{
    Sheet sheet({row("/s/a", 10)}, false, false);
    sheet.open();
    // No check box of any name may exist, not just the named switch.
    EXPECT_EQ(sheet.view.findChild<QCheckBox*>(), nullptr);
    EXPECT_FALSE(sheet.view.isPermanent());
    EXPECT_TRUE(sheet.note().startsWith(QStringLiteral("Moving to Trash usually does not free disk space")));
    // Without the switch, a click confirms a Trash move at once.
    sheet.button("confirmButton")->click();
    EXPECT_EQ(sheet.confirmations, std::vector<bool>{false});
}

TEST(CleanupReviewView, RowsWarnAboutRunningApplicationsExceptRetainedCopies)
{
    const std::vector<RunningApplication> running{{QStringLiteral("Firefox"), QStringLiteral("firefox")}};
    // The second row's path also contains firefox, yet its note names the retained copy instead of
    // warning about Firefox. Sizes of 3, 2 and 1 MB keep the rows in the given order.
    const std::vector<CleanupPreviewItem> items{
        row("/h/.cache/mozilla/firefox/abc.default/cache2", 3 * MB, "Caution"),
        row("/h/Downloads/firefox/setup copy.tar", 2 * MB, "safe",
            std::filesystem::path("/h/Downloads/setup.tar")),
        row("/h/.cache/thumbnails", 1 * MB, "Safe"),
    };

    // protect is on and Firefox is running, so the cache row carries the warning.
    Sheet protectedSheet(items, true, true, std::nullopt, running);
    protectedSheet.open();
    const CleanupReviewModel& rows = protectedSheet.view.rows();
    EXPECT_EQ(columnTexts(rows, CleanupReviewModel::NoteRole),
              (QStringList{QStringLiteral("Close Firefox; this item will be skipped while it is running."),
                           QStringLiteral("Retained copy: /h/Downloads/setup.tar"), QString()}));
    // NoteKindRole tells a retained-copy note apart from a running-application warning.
    EXPECT_EQ(rows.index(1).data(CleanupReviewModel::NoteKindRole).value<CleanupReviewModel::NoteKind>(),
              CleanupReviewModel::NoteKind::RetainedCopy);

    // Only the exact text "Safe" is muted.
    EXPECT_EQ(columnTexts(rows, CleanupReviewModel::RiskRole),
              (QStringList{QStringLiteral("Caution"), QStringLiteral("safe"), QStringLiteral("Safe")}));
    // The boolean role reads as true or false; lower-case safe is not muted.
    EXPECT_EQ(columnTexts(rows, CleanupReviewModel::RiskMutedRole),
              (QStringList{QStringLiteral("false"), QStringLiteral("false"), QStringLiteral("true")}));

    // The list is read once, when the sheet is first shown, protected or not.
    protectedSheet.view.hide();
    // Hiding and showing again, with events processed, must not read the list a second time.
    protectedSheet.view.show();
    QApplication::processEvents();
    EXPECT_EQ(protectedSheet.runningReads, 1);

    Sheet unprotected(items, false, true, std::nullopt, running);
    unprotected.open();
    // The sheet without protection still reads the list once and exposes it, but adds no warning;
    // the retained-copy note stays.
    EXPECT_EQ(unprotected.runningReads, 1);
    EXPECT_EQ(unprotected.view.runningApplications(), running);
    EXPECT_EQ(columnTexts(unprotected.view.rows(), CleanupReviewModel::NoteRole),
              (QStringList{QString(), QStringLiteral("Retained copy: /h/Downloads/setup.tar"), QString()}));
}

TEST(CleanupReviewView, Screenshot)
{
    const std::vector<RunningApplication> running{{QStringLiteral("Firefox"), QStringLiteral("firefox")}};
    // Varied sizes and risks, a retained copy and a very long path give the image a wide range of
    // rows.
    std::vector<CleanupPreviewItem> items{
        {"/home/ada/.cache/mozilla/firefox/k2x9.default-release/cache2", 412 * MB,
         QStringLiteral("Browser cache"), QStringLiteral("Safe"), std::nullopt},
        {"/home/ada/Downloads/ubuntu-24.04-desktop-amd64.iso", 5'900 * MB, QStringLiteral("Old download"),
         QStringLiteral("Review"), std::nullopt},
        {"/home/ada/Pictures/Holiday 2023/IMG_2041 copy.jpg", 4'200'000,
         QStringLiteral("Matching file content; checked again before deletion"), QStringLiteral("Safe"),
         std::filesystem::path("/home/ada/Pictures/Holiday 2023/IMG_2041.jpg")},
        {"/home/ada/.cache/pip", 1'300 * MB, QStringLiteral("Package-manager cache"), QStringLiteral("Safe"),
         std::nullopt},
        {"/home/ada/Projects/site/node_modules", 268 * MB, QStringLiteral("Package-manager cache"),
         QStringLiteral("Risky"), std::nullopt},
        {"/home/ada/.var/app/org.example.Editor/cache/extensions/a-very-long-extension-identifier-1.2.3/"
         "dist/compiled-language-server-bundle-with-a-long-name.node",
         96 * MB, QStringLiteral("Application cache"), QStringLiteral("Caution"), std::nullopt},
    };
    // protect is on and Firefox is running, so the first row shows a warning in the image.
    Sheet sheet(std::move(items), true, true, std::nullopt, running);
    sheet.open();
    brimvale::test::saveScreenshot(sheet.view, QStringLiteral("review-sheet.png"));
    // The confirming button's label reads on its fill.
    const auto look = brimvale::filledLook(*sheet.button("confirmButton"));
    ASSERT_TRUE(look);
    // The label's contrast against its fill must reach readableLabelContrast.
    EXPECT_GE(brimvale::contrastRatio(look->label, look->fill), brimvale::readableLabelContrast);
}

TEST(CleanupReviewView, AWarningThatArrivesLateGetsItsRoom)
{
    std::atomic<bool> release = false;
    const std::vector<CleanupPreviewItem> items{row("/h/.cache/mozilla/firefox/cache2", 3 * MB)};
    // Built directly rather than through Sheet, so the application source can block.
    CleanupReviewView view(items, true, true, std::nullopt, {});
    // The source spins until release is set. view.open returns meanwhile, so the source runs off
    // this thread and its answer arrives later.
    view.setRunningApplicationsSource([&release] {
        while (!release)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return std::vector<RunningApplication>{{QStringLiteral("Firefox"), QStringLiteral("firefox")}};
    });
    bool loaded = false;
    QObject::connect(&view, &CleanupReviewView::runningApplicationsLoaded, &view, [&] { loaded = true; });
    view.open();
    auto* list = view.findChild<QListView*>(QStringLiteral("rows"));
    view.grab(); // lays the rows out before the list of applications is in
    // The row's height before any warning; the grab above is what gave it a layout.
    const int before = list->visualRect(list->model()->index(0, 0)).height();
    ASSERT_GT(before, 0);

    // Once released, the Firefox warning joins the row's note, and the row must grow to hold it.
    release = true;
    ASSERT_TRUE(waitUntil([&] { return loaded; }));
    view.grab();
    EXPECT_GT(list->visualRect(list->model()->index(0, 0)).height(), before);
}

TEST(CleanupReviewView, ItsBoxAndFocusRingsStandOutInEitherPalette)
{
    // The permanent-deletion box on the sheet, and every control's focus ring, the style's own outline of
    // the default button included, in the light palette the platform gives and in a dark one a desktop
    // theme sets.
    for (const bool dark : {false, true}) {
        // The light pass keeps the platform palette; only the dark pass installs one, held for
        // that iteration.
        std::optional<brimvale::test::ScopedPalette> palette;
        if (dark)
            palette.emplace(brimvale::test::darkPalette());
        const std::string name = dark ? "dark" : "light";
        Sheet sheet({row("/s/Downloads/old.iso", 40 * MB, "Review"), row("/s/.cache/thumbnails", 3 * MB)});
        sheet.open();
        ASSERT_TRUE(brimvale::test::activate(sheet.view));
        auto* toggle = sheet.view.findChild<QCheckBox*>(QStringLiteral("permanentToggle"));
        ASSERT_NE(toggle, nullptr);
        // Focus given as if by Tab, so the box shows its ring as a keyboard user would see it.
        toggle->setFocus(Qt::TabFocusReason);
        QApplication::processEvents();
        if (dark)
            brimvale::test::saveScreenshot(sheet.view, QStringLiteral("review-sheet-focus-dark.png"));

        brimvale::test::LowestContrast lowest;
        // contrastProblems lists the faint spots and fills lowest with the weakest boundary and
        // ring it found.
        const QStringList faint = brimvale::test::contrastProblems(sheet.view, &lowest);
        EXPECT_TRUE(faint.isEmpty()) << name << ":\n" << faint.join('\n').toStdString();
        EXPECT_GE(lowest.boundary, readableGraphicContrast) << lowest.boundaryName.toStdString();
        // Contrast ratios run from 1 to 21; these caps check that a real value was recorded.
        EXPECT_LE(lowest.boundary, 20) << "the box and the default button were measured";
        EXPECT_GE(lowest.ring, readableGraphicContrast) << lowest.ringName.toStdString();
        EXPECT_LE(lowest.ring, 20) << "the rings were measured";
        std::cout << "review sheet, " << name << ": boundary " << lowest.boundary << " ("
                  << lowest.boundaryName.toStdString() << "), ring " << lowest.ring << " ("
                  << lowest.ringName.toStdString() << ")\n";
    }
}

TEST(CleanupReviewView, OpensOnItsFirstControlWithTheRingAndItsListShowsOneWhenFocused)
{
    // The sheet opens with the ring on its first control, the permanent-deletion box (Cancel where that is
    // not offered), not in the list; the list reached with Tab shows the ring on its current row.
    brimvale::test::ScopedPalette palette(brimvale::test::darkPalette());
    // One sheet offers the permanent switch and one does not. Without it, the first focus falls on
    // Cancel instead.
    for (const bool allowsPermanent : {true, false}) {
        SCOPED_TRACE(allowsPermanent ? "with permanent deletion" : "without");
        Sheet sheet({row("/s/Downloads/old.iso", 40 * MB, "Review"), row("/s/.cache/thumbnails", 3 * MB)},
                    false, allowsPermanent);
        sheet.open();
        ASSERT_TRUE(brimvale::test::activate(sheet.view));
        auto* list = sheet.view.findChild<QListView*>(QStringLiteral("rows"));
        QWidget* first =
            allowsPermanent
                ? static_cast<QWidget*>(sheet.view.findChild<QCheckBox*>(QStringLiteral("permanentToggle")))
                : sheet.button("cancelButton");
        ASSERT_NE(first, nullptr);
        // The first control must hold the focus as the sheet opens, so the list does not take it.
        EXPECT_EQ(QApplication::focusWidget(), first);
        if (allowsPermanent)
            brimvale::test::saveScreenshot(sheet.view, QStringLiteral("review-sheet-opened-dark.png"));
        const auto firstRing = brimvale::test::focusRingContrast(*first);
        ASSERT_TRUE(firstRing.has_value()) << "no ring on the first control";
        EXPECT_GE(*firstRing, readableGraphicContrast);

        // Tabs until the list has the focus. Its current index must then be valid, so there is a
        // row to draw the ring on.
        ASSERT_TRUE(brimvale::test::tabUntil([&](QWidget* focused) { return focused == list; }));
        ASSERT_TRUE(list->currentIndex().isValid());
        const auto listRing = brimvale::test::focusRingContrast(*list);
        ASSERT_TRUE(listRing.has_value()) << "no ring in the focused list";
        EXPECT_GE(*listRing, readableGraphicContrast);
        // The ring marks the current row, selected or not.
        list->selectionModel()->select(list->currentIndex(), QItemSelectionModel::Select);
        const auto selectedRing = brimvale::test::focusRingContrast(*list);
        ASSERT_TRUE(selectedRing.has_value()) << "no ring on the selected current row";
        EXPECT_GE(*selectedRing, readableGraphicContrast);
        std::cout << "review sheet, dark: first control's ring " << *firstRing << ", list's " << *listRing
                  << ", on a selected row " << *selectedRing << "\n";
    }
}

TEST(CleanupReviewView, RowsAlreadyInTheTrashAlwaysNeedTheSecondConfirmation)
{
    // Whichever screen asks: an entry of the Trash, or a part of one, goes for good; an item that only
    // looks like one (its "files" folder no trash's) goes as chosen. (A volume's trash is judged alike: see
    // FileDeleter.AnItemPurgedFromAVolumesTrashTakesItsInfoFileAlong.)
    test::TempHome home;
    // entry is a direct entry of the Trash's files folder, and part sits one level inside an
    // entry. lookalike has a files folder under a folder named like a volume trash, but it lies in
    // scratch; plain is ordinary.
    const auto entry = Trash::homeTrash() / "files/old";
    const auto part = Trash::homeTrash() / "files/stale/part";
    const auto lookalike = home.scratch() / ".Trash-0/files/c";
    const auto plain = home.scratch() / "b";
    test::writeFile(entry / "photo.jpg", "x"); // a folder: what it holds goes with it
    for (const auto& path : {part, lookalike, plain})
        test::writeFile(path, "x");
    // Rows sort by size (40, 30, 20, 10), so the notes read plain, part, lookalike, entry; only
    // part and entry are in the Trash.
    Sheet sheet(
        {row(entry.c_str(), 10), row(plain.c_str(), 40), row(part.c_str(), 30), row(lookalike.c_str(), 20)});
    sheet.open();
    const auto& rows = sheet.view.rows();
    ASSERT_EQ(rows.rowCount(), 4);
    EXPECT_EQ(
        columnTexts(rows, CleanupReviewModel::NoteRole),
        (QStringList{QString(),
                     QStringLiteral("Inside a folder in the Trash: deleted permanently; the folder's Trash "
                                    "record stays."),
                     QString(),
                     QStringLiteral("Already in the Trash: deleted permanently, together with its Trash "
                                    "record.")}));
    // The note's tail counts the 2 rows that leave for good.
    EXPECT_TRUE(
        sheet.note().endsWith(QStringLiteral("2 items already in the Trash will be deleted permanently.")));

    // With the switch off, confirming asks about the rows removed for good, then confirms the Trash choice.
    QPushButton* confirm = sheet.button("confirmButton");
    // With the switch off the button still says Move to Trash, though the press leads to the alert
    // for those 2 rows.
    EXPECT_EQ(confirm->text(), QStringLiteral("Move to Trash"));
    confirm->click();
    QMessageBox* alert = sheet.view.permanentConfirmation();
    ASSERT_NE(alert, nullptr);
    EXPECT_EQ(alert->text(), QStringLiteral("Permanently delete 2 items?"));
    EXPECT_EQ(alert->informativeText(),
              QStringLiteral("These items will bypass Trash and cannot be restored from cleanup history."));
    // Cancelling the alert records nothing, and the next press asks again.
    messageBoxButton(alert, QStringLiteral("Cancel"))->click();
    EXPECT_TRUE(waitUntil([&] { return sheet.view.permanentConfirmation() == nullptr; }));
    EXPECT_TRUE(sheet.confirmations.empty());
    confirm->click();
    messageBoxButton(sheet.view.permanentConfirmation(), QStringLiteral("Delete Permanently"))->click();
    // The callback still gets false: the user chose the Trash, and the Trash-held rows are purged
    // by the deletion itself.
    EXPECT_EQ(sheet.confirmations, std::vector<bool>{false});
}

TEST(CleanupReviewView, WhenEveryRowIsInTheTrashItSpeaksOfAPermanentDeletion)
{
    // Nothing goes to the Trash whatever is chosen: the note and the button say what happens.
    test::TempHome home;
    const auto entry = Trash::homeTrash() / "files/old.log";
    const auto part = Trash::homeTrash() / "files/album/photo.jpg";
    for (const auto& path : {entry, part})
        test::writeFile(path, "x");
    Sheet sheet({row(entry.c_str(), 10), row(part.c_str(), 30)});
    sheet.open();
    // With every row in the Trash, the note says they will all be deleted permanently and that
    // this cannot be undone.
    EXPECT_EQ(sheet.note(), QStringLiteral("These 2 items are already in the Trash: they will be deleted "
                                           "permanently. Permanent deletion cannot be undone."));
    QPushButton* confirm = sheet.button("confirmButton");
    EXPECT_EQ(confirm->text(), QStringLiteral("Review permanent deletion…"));
    EXPECT_FALSE(sheet.view.isPermanent()) << "the switch is the user's, and stays as it was";
    EXPECT_EQ(
        columnTexts(sheet.view.rows(), CleanupReviewModel::NoteRole),
        (QStringList{QStringLiteral("Inside a folder in the Trash: deleted permanently; the folder's "
                                    "Trash record stays."),
                     QStringLiteral("Already in the Trash: deleted permanently, together with its Trash "
                                    "record.")}));
    // A fixed size for the screenshot.
    sheet.view.resize(740, 590);
    brimvale::test::saveScreenshot(sheet.view, QStringLiteral("review-sheet-all-in-trash.png"));
    confirm->click();
    ASSERT_NE(sheet.view.permanentConfirmation(), nullptr);
    EXPECT_EQ(sheet.view.permanentConfirmation()->text(), QStringLiteral("Permanently delete 2 items?"));
    messageBoxButton(sheet.view.permanentConfirmation(), QStringLiteral("Delete Permanently"))->click();
    EXPECT_EQ(sheet.confirmations, std::vector<bool>{false}) << "the deletion service purges them itself";

    // One item alone.
    Sheet single({row(entry.c_str(), 10)});
    single.open();
    // One item puts the note in the singular.
    EXPECT_EQ(single.note(),
              QStringLiteral("This item is already in the Trash: it will be deleted permanently. "
                             "Permanent deletion cannot be undone."));
}

TEST(CleanupReviewView, TheSheetShowsWhileTheTrashIsLookedForAndConfirmWaitsForTheAnswer)
{
    test::TempHome home;
    const auto entry = Trash::homeTrash() / "files/old";
    const auto plain = home.scratch() / "plain.txt";
    test::writeFile(entry, "x");
    test::writeFile(plain, "x");
    // The look waits here, as one over thousands of folders or a network mount that stopped answering
    // would, until the test lets it go.
    std::atomic<bool> release = false;
    std::atomic<bool> looking = false;
    // The hook runs inside the look. It sets looking, then waits for release, a stop request or 60
    // seconds, whichever comes first.
    CleanupReviewView::setTrashLookHookForTesting([&](const std::stop_token& stop) {
        looking = true;
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!release && !stop.stop_requested() && std::chrono::steady_clock::now() < giveUp)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    });
    Sheet sheet({row(entry.c_str(), 10), row(plain.c_str(), 40)});
    // Opened directly rather than through Sheet::open, which would wait for the look to end.
    sheet.view.open();
    ASSERT_TRUE(waitUntil([&] { return sheet.loaded && looking; }));
    EXPECT_TRUE(sheet.view.isVisible()) << "shown while the look runs";
    EXPECT_TRUE(sheet.view.isLookingForTrashedRows());
    EXPECT_EQ(sheet.view.rows().rowCount(), 2);
    // While the look runs, no row counts as permanent yet.
    EXPECT_EQ(sheet.view.rows().permanentRowCount(), 0);

    // Confirm pressed meanwhile waits for the answer: nothing is confirmed or asked yet.
    sheet.button("confirmButton")->click();
    // Events are processed so that any reaction to the press would show; none may.
    QApplication::processEvents();
    EXPECT_TRUE(sheet.confirmations.empty());
    EXPECT_EQ(sheet.view.permanentConfirmation(), nullptr);
    EXPECT_TRUE(sheet.view.isVisible());

    // The answer: a row lies in the Trash, so the press goes on to the second confirmation.
    release = true;
    // The look's answer resumes the waiting press, which opens the alert with no second click.
    ASSERT_TRUE(waitUntil([&] { return sheet.view.permanentConfirmation() != nullptr; }));
    EXPECT_EQ(sheet.view.rows().permanentRowCount(), 1);
    EXPECT_EQ(sheet.view.permanentConfirmation()->text(), QStringLiteral("Permanently delete 1 item?"));
    EXPECT_TRUE(sheet.confirmations.empty());
    messageBoxButton(sheet.view.permanentConfirmation(), QStringLiteral("Delete Permanently"))->click();
    EXPECT_EQ(sheet.confirmations, std::vector<bool>{false});
    // The hook is static; clearing it keeps later tests' looks from stalling.
    CleanupReviewView::setTrashLookHookForTesting({});
}

TEST(CleanupReviewView, APressThatWentOnWhileTheLookRanIsNotPressedAgainByItsAnswer)
{
    test::TempHome home;
    const auto plain = home.scratch() / "plain.txt";
    test::writeFile(plain, "x");
    std::atomic<bool> release = false;
    CleanupReviewView::setTrashLookHookForTesting([&](const std::stop_token& stop) {
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!release && !stop.stop_requested() && std::chrono::steady_clock::now() < giveUp)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    });
    Sheet sheet({row(plain.c_str(), 40)});
    sheet.view.open();
    ASSERT_TRUE(waitUntil([&] { return sheet.loaded; }));
    ASSERT_TRUE(sheet.view.isLookingForTrashedRows());

    // Pressed to the Trash, the press waits; then the user turns to a permanent deletion, presses again and
    // cancels its second confirmation, and turns back.
    QPushButton* confirm = sheet.button("confirmButton");
    // The first press waits for the look. The second, with the switch on, opens the alert at once
    // without waiting.
    confirm->click();
    sheet.view.choosePermanentDeletion(true);
    confirm->click();
    ASSERT_NE(sheet.view.permanentConfirmation(), nullptr);
    messageBoxButton(sheet.view.permanentConfirmation(), QStringLiteral("Cancel"))->click();
    ASSERT_TRUE(waitUntil([&] { return sheet.view.permanentConfirmation() == nullptr; }));
    sheet.view.choosePermanentDeletion(false);

    // The look answers: nothing was asked since, so nothing is confirmed and nothing asked again.
    bool found = false;
    // Connected before release so the answer's signal cannot be missed.
    QObject::connect(&sheet.view, &CleanupReviewView::trashedRowsFound, &sheet.view, [&] { found = true; });
    release = true;
    ASSERT_TRUE(waitUntil([&] { return found; }));
    QApplication::processEvents();
    // The waiting Trash press was dropped when the user pressed again. The answer neither confirms
    // it nor reopens the alert.
    EXPECT_TRUE(sheet.confirmations.empty());
    EXPECT_EQ(sheet.view.permanentConfirmation(), nullptr);
    EXPECT_TRUE(sheet.view.isVisible());
    CleanupReviewView::setTrashLookHookForTesting({});
}

// A look a volume that stopped answering holds never ends, whatever its stop token says. Confirm pressed
// meanwhile says that it waits; once the bound has passed, every row counts as removed permanently (any may
// lie in the Trash), the sheet and the rows say why, and the press goes on to the second confirmation, which
// the Trash choice then confirms. A press after the bound asks the same at once.
TEST(CleanupReviewView, AConfirmThatWaitsForALookThatDoesNotAnswerGoesOnToThePermanentConfirmation)
{
    test::TempHome home;
    const auto plain = home.scratch() / "plain.txt";
    const auto folder = home.scratch() / "folder";
    test::writeFile(plain, "x");
    test::writeFile(folder / "inner", "x");
    std::atomic<bool> release = false;
    std::atomic<int> looks = 0;
    // This hook ignores its stop token, so only release ends it; looks counts the looks that
    // started.
    CleanupReviewView::setTrashLookHookForTesting([&](const std::stop_token&) {
        ++looks;
        while (!release)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    });
    // Long enough for a busy machine to reach the press within it, short of the wait for what comes after.
    CleanupReviewView::setTrashLookBoundForTesting(std::chrono::seconds(8));
    // The note expected once the bound passes, for 2 rows whose place is unknown.
    const QString unknownNote = QStringLiteral(
        "Whether these 2 items lie in the Trash could not be told in time: any that do will be "
        "deleted permanently. Permanent deletion cannot be undone.");
    {
        Sheet sheet({row(plain.c_str(), 40), row(folder.c_str(), 80)});
        sheet.view.open();
        ASSERT_TRUE(waitUntil([&] { return sheet.loaded && looks > 0; }));
        ASSERT_TRUE(sheet.view.isLookingForTrashedRows());
        // confirmWaitNote exists from the start but stays hidden until a press has to wait.
        const auto* waiting = sheet.view.findChild<QLabel*>(QStringLiteral("confirmWaitNote"));
        ASSERT_NE(waiting, nullptr);
        EXPECT_FALSE(waiting->isVisible());

        sheet.button("confirmButton")->click();
        EXPECT_TRUE(waiting->isVisible()) << "the press says that it waits";
        EXPECT_EQ(waiting->text(), QStringLiteral("Looking for items already in the Trash…"));
        EXPECT_TRUE(sheet.confirmations.empty());
        EXPECT_EQ(sheet.view.permanentConfirmation(), nullptr);
        brimvale::test::saveScreenshot(sheet.view, QStringLiteral("review-sheet-confirm-waits.png"));

        // The bound passing counts as an answer: both rows are then treated as possibly in the
        // Trash, permanentRowCount becomes 2, and the waiting press opens the alert.
        ASSERT_TRUE(waitUntil([&] { return sheet.view.permanentConfirmation() != nullptr; }))
            << "the bound passed";
        EXPECT_FALSE(sheet.view.isLookingForTrashedRows());
        EXPECT_FALSE(waiting->isVisible());
        EXPECT_EQ(sheet.view.rows().permanentRowCount(), 2);
        EXPECT_EQ(sheet.note(), unknownNote);
        EXPECT_EQ(
            columnTexts(sheet.view.rows(), CleanupReviewModel::NoteRole),
            QStringList(2, QStringLiteral("Not known in time whether it lies in the Trash: if it does, it is "
                                          "deleted permanently.")));
        QMessageBox* confirmation = sheet.view.permanentConfirmation();
        EXPECT_EQ(confirmation->text(), QStringLiteral("Permanently delete 2 items?"));
        EXPECT_EQ(
            confirmation->informativeText(),
            QStringLiteral("Whether they lie in the Trash could not be told in time. Those that do will be "
                           "deleted permanently and cannot be restored from cleanup history."));
        brimvale::test::saveScreenshot(sheet.view, QStringLiteral("review-sheet-look-unanswered.png"));
        brimvale::test::saveScreenshot(*confirmation,
                                       QStringLiteral("review-sheet-look-unanswered-confirmation.png"));
        messageBoxButton(confirmation, QStringLiteral("Delete Permanently"))->click();
        EXPECT_EQ(sheet.confirmations, std::vector<bool>{false}) << "the Trash choice, confirmed";
    }
    {
        // Pressed once the bound has passed: the second confirmation at once.
        Sheet sheet({row(plain.c_str(), 40)});
        // A second sheet starts its own look, which this hook also blocks. After 8 seconds the
        // bound passes with no press waiting.
        sheet.view.open();
        ASSERT_TRUE(waitUntil([&] { return sheet.loaded && !sheet.view.isLookingForTrashedRows(); }));
        // Once the bound has passed, the button already announces a permanent review, though the
        // switch is off.
        EXPECT_EQ(sheet.button("confirmButton")->text(), QStringLiteral("Review permanent deletion…"));
        sheet.button("confirmButton")->click();
        ASSERT_NE(sheet.view.permanentConfirmation(), nullptr);
        EXPECT_EQ(sheet.view.permanentConfirmation()->text(), QStringLiteral("Permanently delete 1 item?"));
    }
    // Releasing lets the blocked looks return. Waiting for the global pool lets running tasks end
    // before release and looks, which the hook captures by reference, go out of scope.
    release = true;
    QThreadPool::globalInstance()->waitForDone();
    // Both static settings are reset for later tests.
    CleanupReviewView::setTrashLookBoundForTesting(std::nullopt);
    CleanupReviewView::setTrashLookHookForTesting({});
}

TEST(CleanupReviewView, AFolderReviewsAtItsSizeOnDiskWithWhatTheScanDidNotShow)
{
    // The scan showed webapp/index.html alone; the hidden .git goes with the folder all the same, and so
    // does a file made since the scan: the count says what the scan did not show, not that all of it is
    // hidden.
    test::TempHome home;
    const auto webapp = home.scratch() / "Projects" / "webapp";
    test::writeFile(webapp / "index.html", std::string(3000, 'h'));
    test::writeFile(webapp / ".git" / "HEAD", "ref: refs/heads/main\n");
    test::writeFile(webapp / ".git" / "objects" / "ab" / "cdef", std::string(50'000, 'o'));
    test::writeFile(webapp / "since-the-scan.txt", "");
    // Allocated size rather than length: lstat's st_blocks counts 512-byte blocks.
    const auto allocated = [](const std::filesystem::path& path) {
        struct stat info
        {};
        EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
        return static_cast<std::int64_t>(info.st_blocks) * 512;
    };
    const auto shown = allocated(webapp / "index.html");
    // As "du -sB1" counts it: the folders' own blocks too.
    const auto onDisk = *test::duBytes(webapp);
    // The size on disk exceeds the three files' blocks because the folders' own blocks count too.
    EXPECT_GT(onDisk, shown + allocated(webapp / ".git" / "HEAD") +
                          allocated(webapp / ".git" / "objects" / "ab" / "cdef"));
    auto folder = row("", shown, "Review");
    folder.url = webapp;
    folder.reason = QStringLiteral("Manually selected in disk analysis");
    // 1 is index.html, the only item the scan listed.
    folder.shownItemCount = 1;
    auto file = row("", 10, "Review");
    file.url = home.scratch() / "notes.txt";

    Sheet sheet({folder, file});
    bool measured = false;
    QObject::connect(&sheet.view, &CleanupReviewView::measurementsLoaded, &sheet.view,
                     [&] { measured = true; });
    sheet.open();
    ASSERT_TRUE(waitUntil([&] { return measured; }));

    // After measuring, the folder shows du's figure. notes.txt is never written, so it cannot be
    // measured and keeps the 10 bytes it was given.
    EXPECT_EQ(columnTexts(sheet.view.rows(), CleanupReviewModel::SizeRole),
              (QStringList{formatByteCount(onDisk), formatByteCount(10)}));
    // The walk finds 7 entries under webapp: .git, HEAD, objects, ab, cdef, index.html and
    // since-the-scan.txt. 7 minus the 1 shown leaves 6.
    EXPECT_EQ(columnTexts(sheet.view.rows(), CleanupReviewModel::ReasonRole).value(0),
              QStringLiteral("Manually selected in disk analysis · includes 6 items the scan did not show"))
        << ".git, HEAD, objects, ab, cdef and the new file";
    EXPECT_EQ(columnTexts(sheet.view.rows(), CleanupReviewModel::ReasonRole).value(1),
              QStringLiteral("Old download"))
        << "a row without a count is taken as the caller gave it";
    // The total uses the measured size in place of the scan's.
    EXPECT_EQ(sheet.subtitle(),
              QStringLiteral("2 items · %1 estimated data").arg(formatByteCount(onDisk + 10)));
    brimvale::test::saveScreenshot(sheet.view, QStringLiteral("review-sheet-hidden-items.png"));
}

TEST(CleanupReviewView, ItsMeasureStopsWhenTheSheetIsCancelledOrReplaced)
{
    test::TempHome home;
    test::writeFile(home.scratch() / "folder" / "file", "x");
    auto folder = row("", 1, "Review");
    folder.url = home.scratch() / "folder";
    folder.shownItemCount = 1;
    // The measure waits here, as a walk of a large folder would take its time, until it is told to stop.
    std::atomic<int> started = 0;
    std::atomic<int> stopped = 0;
    // The hook counts each start, waits for a stop request or 20 seconds, and counts a stop only
    // when one was requested.
    CleanupReviewView::setMeasuringHookForTesting([&](const std::stop_token& stop) {
        ++started;
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!stop.stop_requested() && std::chrono::steady_clock::now() < giveUp)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        if (stop.stop_requested())
            ++stopped;
    });
    {
        Sheet sheet({folder});
        bool measured = false;
        QObject::connect(&sheet.view, &CleanupReviewView::measurementsLoaded, &sheet.view,
                         [&] { measured = true; });
        sheet.open();
        ASSERT_TRUE(waitUntil([&] { return started == 1; }));
        // Cancel must request the stop, and measurementsLoaded must not arrive for the cancelled
        // sheet.
        sheet.button("cancelButton")->click();
        EXPECT_TRUE(waitUntil([&] { return stopped == 1; })) << "Cancel stops the measure";
        EXPECT_FALSE(measured);
    }
    {
        // A review opened again replaces the one before: the old sheet goes, and its measure with it.
        auto first = std::make_unique<Sheet>(std::vector{folder});
        // Held in a unique_ptr so the test can destroy the sheet while its measure is still
        // running.
        first->open();
        ASSERT_TRUE(waitUntil([&] { return started == 2; }));
        first.reset();
        EXPECT_TRUE(waitUntil([&] { return stopped == 2; })) << "a sheet that goes stops its measure";
    }
    // Cleared so later tests measure normally.
    CleanupReviewView::setMeasuringHookForTesting({});
}
