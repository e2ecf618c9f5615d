// The screens' failure texts, for a few failures and for thousands, and the alerts that show them and other
// outside text on a small screen.

#include "BrimvaleAppFixture.h"
#include "ai/ui/AIHealthMessages.h"
#include "base/ByteCountFormatter.h"
#include "cleanup/ui/SystemCleanupViewModel.h"
#include "deletion/ui/FailureListText.h"
#include "duplicates/ui/DuplicateFinderViewModel.h"
#include "support/Keyboard.h"
#include "support/Palettes.h"
#include "support/Screenshot.h"
#include "support/ShownText.h"
#include "widgets/ScreenFit.h"

#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>

namespace {

/// `count` files named log.txt, each in a folder of its own.
std::vector<fs::path> logFiles(int count)
{
    // Each path differs only in its numbered folder, so every file is named log.txt and any text
    // that lists names repeats "log.txt", while the paths themselves stay distinct.
    std::vector<fs::path> files;
    for (int i = 0; i < count; ++i)
        files.push_back(fs::path("/home/ada/logs") / std::to_string(i) / "log.txt");
    return files;
}

QString repeated(const QString& text, int count, const QString& separator)
{
    // QStringList(count, text) holds count copies of text; joined, repeated("log.txt", 3, ", ")
    // gives "log.txt, log.txt, log.txt", and a count of 0 gives an empty string.
    return QStringList(count, text).join(separator);
}

} // namespace

TEST(FailureListText, EachScreenKeepsItsWordsForAFewFailuresAndCountsTheRest)
{
    const QString exists = QStringLiteral("File exists; nothing of log.txt was deleted.");
    // The ten names a Duplicates text lists before it only counts the rest.
    const QString tenNames = repeated(QStringLiteral("log.txt"), 10, QStringLiteral(", "));
    // The Disk Space form: one "name: reason" line per failure, ten of them, separated by
    // newlines.
    const QString tenLines = repeated(QStringLiteral("log.txt: ") + exists, 10, QStringLiteral("\n"));
    std::vector<std::pair<fs::path, QString>> manyLines;
    // 10,000 failures for the Disk Space text, all with the same reason.
    for (const auto& file : logFiles(10'000))
        manyLines.emplace_back(file, exists);
    // Two items moved (4,096 bytes) and one left behind: the short Safe Clean summary.
    bv::AICleanupTally few;
    few.movedCount = 2;
    few.movedBytes = 4096;
    few.notMoved = {QStringLiteral("~/.cache/tool")};
    bv::AICleanupTally many;
    // Nothing moved and 10,000 items left behind, the long Safe Clean summary.
    many.notMoved = std::vector<QString>(10'000, QStringLiteral("~/.cache/tool/log.txt"));
    // A history that cannot be saved says so after each of the runs of a Safe Clean.
    const QString unsaved = QStringLiteral("Cleanup finished, but its history could not be saved: disk full");
    // Thirty copies of one note; the expected text below carries it once, so a repeated note is
    // told a single time.
    many.notes = std::vector<QString>(30, unsaved);

    // One expectation: a label for the trace, the text a screen built, and the exact text it must
    // equal.
    struct Case
    {
        const char* what;
        QString text;
        QString expected;
    };
    // Worked counts: ten names are listed and the rest counted, so 11 files give "and 1 more" and
    // 9,999 give 9,999 − 10 = 9,989; the Disk Space list of 10,000 leaves 9,990. The Cleanup
    // History clause appears only when the boolean argument is true, and System Cleanup gives only
    // a count with its reason, "1 item" in the singular and thousands grouped.
    const Case cases[] = {
        {"Duplicates, two",
         bv::DuplicateFinderViewModel::deletionFailureText({"/d/a.txt", "/d/b c.txt"}, true),
         "Failed to delete: a.txt, b c.txt"},
        {"Duplicates, ten", bv::DuplicateFinderViewModel::deletionFailureText(logFiles(10), true),
         "Failed to delete: " + tenNames},
        {"Duplicates, eleven, not in the history",
         bv::DuplicateFinderViewModel::deletionFailureText(logFiles(11), false),
         "Failed to delete: " + tenNames + ", … and 1 more"},
        {"Duplicates, 9,999", bv::DuplicateFinderViewModel::deletionFailureText(logFiles(9'999), true),
         "Failed to delete: " + tenNames + ", … and 9,989 more; Cleanup History lists them"},
        {"Disk Space, one",
         bv::DiskScannerViewModel::deletionFailureText({{"/d/a", "Permission denied"}}, true),
         "a: Permission denied"},
        {"Disk Space, 10,000", bv::DiskScannerViewModel::deletionFailureText(manyLines, true),
         tenLines + "\n… and 9,990 more; Cleanup History lists them"},
        {"System Cleanup, one",
         bv::SystemCleanupViewModel::deletionFailureText(1, "Close Slack before cleaning its files."),
         "Failed to delete 1 item: Close Slack before cleaning its files."},
        {"System Cleanup, 10,000", bv::SystemCleanupViewModel::deletionFailureText(10'000, exists),
         "Failed to delete 10,000 items: " + exists},
        {"AI Tool Health, one", bv::aihealthmessages::makeSafeCleanupMessage(few),
         "Moved 2 cache/log items, approximately " + bv::formatByteCount(4096) +
             ", to Trash. Empty Trash when you are ready to reclaim the disk space.\n\n1 item could not be "
             "moved due to permissions or active file use."},
        {"AI Tool Health, 10,000", bv::aihealthmessages::makeSafeCleanupMessage(many),
         "No cache or log items were moved.\n\n10,000 items could not be moved due to permissions or active "
         "file use.\n\n" +
             unsaved},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.text.toStdString(), c.expected.toStdString());
        // The length bound is what proves the list is cut: ten entries plus a count stay far below
        // 1,000 characters however many failed.
        EXPECT_LT(c.text.size(), 1000) << "a few lines, however many failed";
    }

    // The failures and a history that could not be saved are both told.
    EXPECT_EQ(bv::deletionMessage(QString(), std::nullopt), std::nullopt);
    // With no failure text only the history note is told; with both, they are joined by a blank
    // line.
    EXPECT_EQ(bv::deletionMessage(QString(), unsaved), unsaved);
    EXPECT_EQ(bv::deletionMessage("Failed to delete: a", unsaved), "Failed to delete: a\n\n" + unsaved);
    // isInHistory decides whether a failure text may point to Cleanup History: a run without
    // items, or one whose history could not be saved, is not in it.
    bv::CleanupOperation run;
    EXPECT_FALSE(bv::isInHistory(run, std::nullopt)) << "a run without items is not recorded";
    // One item whose last field carries the failure reason; the two middle fields stay empty.
    run.items.push_back({"/d/a", std::nullopt, std::nullopt, QStringLiteral("Permission denied")});
    EXPECT_TRUE(bv::isInHistory(run, std::nullopt));
    EXPECT_FALSE(bv::isInHistory(run, unsaved));
}

TEST_F(BrimvaleApp, AFailureAlertFitsTheScreenWithItsButtonInViewAndTheKeyboardAnswersIt)
{
    // Starts the app fixture and reaches into the main view for the two models whose errors raise
    // the alerts tested here.
    auto& brimvale = start();
    auto& window = brimvale.mainWindow();
    bv::MainView& main = *brimvale.mainView();
    auto& duplicates = main.duplicateViewModel();
    auto& scanner = main.scannerViewModel();
    // The Duplicates alert after 10,000 failures, and alerts whose outside text alone would be taller than
    // the screen: 10,000 lines, and one path of 4,000 characters.
    QStringList lines;
    // 10,000 identical lines of outside text, the Disk Space form of a long failure list.
    for (int i = 0; i < 10'000; ++i)
        lines << QStringLiteral("log.txt: File exists; nothing of log.txt was deleted.");
    // One path without line breaks: 9 + 798 × 5 + 8 = 4,007 characters, long enough that the
    // single line must scroll.
    const QString path = QStringLiteral("/home/ada") + QStringLiteral("/deep").repeated(798) + "/log.txt";
    // Each case names the screen to move onto, which tab's alert to raise, the message, the key
    // that answers it, whether the message must overflow its area, and a screenshot file or null.
    struct Case
    {
        const char* screen;
        bool onDuplicates;
        QString message;
        Qt::Key answer;
        bool scrolls;
        const char* screenshot;
    };
    // The Duplicates text for 10,000 failures is cut to ten names and a count, so it fits without
    // scrolling at either scale; both outside texts overflow, and one of them is answered with
    // Return instead of Escape.
    const Case cases[] = {
        {"1280x800 at 100 %", true, bv::DuplicateFinderViewModel::deletionFailureText(logFiles(10'000), true),
         Qt::Key_Escape, false, "failure-alert-many.png"},
        {"1280x800 at 200 %", true, bv::DuplicateFinderViewModel::deletionFailureText(logFiles(10'000), true),
         Qt::Key_Escape, false, "failure-alert-many-scale2.png"},
        {"1280x800 at 100 %", false, lines.join('\n'), Qt::Key_Escape, true, "alert-outside-text-lines.png"},
        {"1280x800 at 200 %", false, lines.join('\n'), Qt::Key_Return, true, nullptr},
        {"1280x800 at 200 %", false, path, Qt::Key_Escape, true, "alert-outside-text-path.png"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.screen + std::string(c.onDuplicates ? ", Duplicates" : ", Disk Space") + ", " +
                     std::to_string(c.message.size()) + " characters");
        QScreen& screen = *screenNamed(c.screen);
        ASSERT_TRUE(moveOnto(window, screen));
        // Disk Space is tab 0; its model's errors come up in the disk access alert.
        main.selectTab(c.onDuplicates ? bv::MainView::duplicatesTab : 0);
        // Read anew on each call: the alert exists only after the error is set and is gone once it
        // is answered, so a pointer kept from earlier would be stale.
        const auto alertNow = [&] {
            return c.onDuplicates ? main.duplicatesAlert() : main.diskAccessIssueAlert();
        };
        if (c.onDuplicates)
            duplicates.setError(c.message);
        else
            scanner.setError(c.message);
        // Waits until the alert is not only created but is the active window, so the keys sent
        // later reach it.
        ASSERT_TRUE(waitUntil([&] { return alertNow() && QApplication::activeWindow() == alertNow(); }));
        QMessageBox& alert = *alertNow();
        // The alert must open on the screen the window was moved to, or the geometry check below
        // would measure it against the wrong screen.
        ASSERT_TRUE(waitUntil([&] { return alert.windowHandle()->screen() == &screen; }));
        QApplication::processEvents();

        // Within the screen, frame and all, with the message whole and its button in view.
        const QRect frame = alert.frameGeometry();
        const QRect available = screen.availableGeometry();
        // One pixel of slack on each side; beyond that the whole frame must lie inside the
        // screen's available area.
        EXPECT_TRUE(available.adjusted(-1, -1, 1, 1).contains(frame))
            << frame.x() << "," << frame.y() << " " << frame.width() << " x " << frame.height() << " on "
            << available.x() << "," << available.y() << " " << available.width() << " x "
            << available.height();
        // The text shown is the message whole, not shortened to fit the screen.
        EXPECT_EQ(alert.informativeText(), c.message);
        ASSERT_EQ(alert.buttons().size(), 1);
        QAbstractButton& ok = *alert.buttons().front();
        // The single button must be visible and wholly inside the alert, so however tall the
        // message it cannot push the button out.
        EXPECT_TRUE(ok.isVisible() &&
                    alert.rect().contains(QRect(ok.mapTo(&alert, QPoint(0, 0)), ok.size())));
        // Measured through every line it scrolls to, the short message is enough; and at 100 %, where the
        // measuring tells an alert's title from its background.
        if (!c.scrolls && std::string(c.screen) == "1280x800 at 100 %") {
            // An empty joined list means no contrast problem was found.
            EXPECT_EQ(bv::test::contrastProblems(alert).join('\n').toStdString(), "");
        }
        auto* area = alert.findChild<QScrollArea*>(QStringLiteral("alertMessageArea"));
        ASSERT_NE(area, nullptr);
        // The scroll range is above zero exactly when the case expects the message to overflow its
        // area.
        EXPECT_EQ(area->verticalScrollBar()->maximum() > 0, c.scrolls);
        if (c.screenshot)
            bv::test::saveScreenshot(alert, QString::fromLatin1(c.screenshot));
        if (c.scrolls) {
            // The message that scrolls is a stop of Tab; the keys scroll it.
            ASSERT_TRUE(bv::test::tabUntil([&](QWidget* widget) { return widget == area; }));
            bv::test::press(Qt::Key_PageDown);
            EXPECT_GT(area->verticalScrollBar()->value(), 0);
            ASSERT_TRUE(bv::test::tabUntil([&](QWidget* widget) { return widget == &ok; }));
        }

        // A click on the main window gives it the keyboard, which it cannot use while the alert waits: the
        // alert takes the keyboard back, and the key answers it.
        window.activateWindow();
        // Activating the main window takes the focus away for a moment; this wait proves the alert
        // takes it back.
        ASSERT_TRUE(waitUntil([&] { return QGuiApplication::focusWindow() == alert.windowHandle(); }));
        EXPECT_EQ(QApplication::focusWidget(), &ok);
        // The key goes to whichever window holds the focus, which by now is the alert.
        QTest::keyClick(QGuiApplication::focusWindow(), c.answer);
        ASSERT_TRUE(waitUntil([&] { return alertNow() == nullptr; }));
        // Answering the alert also clears the error in the model that raised it.
        EXPECT_FALSE(c.onDuplicates ? duplicates.error() : scanner.error());
    }
}
