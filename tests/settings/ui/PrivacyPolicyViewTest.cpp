/*
 * Tests the privacy policy sheet. It checks the sections and their order, what the text says and
 * never says, its size against its minimum and the screen, and that every section's text shows in
 * full inside the scroll area. It also checks that Done accepts and closes a window-modal sheet,
 * so that a fresh one can be opened after it.
 */
#include "settings/ui/PrivacyPolicyView.h"

#include "settings/ui/PolicySection.h"
#include "support/Screenshot.h"
#include "support/TempHome.h"
#include "widgets/ScreenFit.h"

#include <QApplication>
#include <QLabel>
#include <QMainWindow>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

namespace test = brimvale::test;

// Each test gets a temporary home.
class PrivacyPolicyView : public test::TempHomeTest
{};

TEST_F(PrivacyPolicyView, ListsTheEightSectionsInOrder)
{
    brimvale::PrivacyPolicyView view;
    // Sections in display order, which the expected list follows.
    const auto sections = view.sections();
    const std::vector<std::pair<QString, QString>> expected = {
        {"Data Collection", "hand.raised.fill"},
        {"File System Access", "folder.fill"},
        {"Folder Permissions", "lock.shield.fill"},
        {"AI Tool Health Inspection", "waveform.path.ecg.rectangle"},
        {"Local Data Storage", "internaldrive.fill"},
        {"Third-Party Services", "person.3.fill"},
        {"Your Rights", "person.fill.checkmark"},
        {"Contact", "envelope.fill"},
    };
    ASSERT_EQ(sections.size(), qsizetype(expected.size()));
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(sections[i]->title(), expected[i].first);
        EXPECT_EQ(sections[i]->icon(), expected[i].second);
    }
    // The first section opens with a bulleted list of what is not collected, each item on its own
    // line.
    EXPECT_TRUE(sections[0]->content().startsWith(
        QStringLiteral("Brimvale does NOT collect:\n• Personal information\n• File contents or names\n")));
    EXPECT_TRUE(
        sections[0]->content().contains(QStringLiteral("\n\nAll scanning and analysis happens locally")));
    for (const auto* section : sections)
        EXPECT_FALSE(section->content().contains(QStringLiteral("Mac"))) << section->title().toStdString();
}

TEST_F(PrivacyPolicyView, SaysWhatThisProgramDoes)
{
    brimvale::PrivacyPolicyView view;
    // Joins the text of every label with newlines, so each phrase below must occur within a single
    // label.
    QString whole;
    for (const auto* label : view.findChildren<QLabel*>())
        whole += label->text() + QLatin1Char('\n');
    // Tool detection reads command lines: the policy says so, and never that they are ignored.
    EXPECT_TRUE(whole.contains(QStringLiteral("command-line arguments only to tell which AI tool")));
    EXPECT_FALSE(whole.contains(QStringLiteral("arguments are ignored")));
    // What is read, and that it stays here: names, sizes and dates; transcripts for AI Tool Health; contents
    // hashed by Duplicates and Verify Archive. Never that contents go unread.
    for (const char* said :
         {"reads the names, sizes and dates of files", "Duplicates hashes files",
          "Verify Archive hashes the archived files",
          "reads the session transcripts of Codex and Claude Code", "What is read stays on this computer"})
        EXPECT_TRUE(whole.contains(QLatin1String(said))) << said;
    EXPECT_FALSE(whole.contains(QStringLiteral("not inspected")));
    // It never goes online, so it promises no notice of changes.
    EXPECT_FALSE(whole.contains(QStringLiteral("notify")));
    EXPECT_TRUE(whole.contains(QStringLiteral("opens no network connection")));
}

TEST_F(PrivacyPolicyView, NeverSmallerThanItsMinimumAndScrollsWithEveryLineInFull)
{
    brimvale::PrivacyPolicyView view;
    // Both as far as the screen has room for them (the test's screen is 800 × 600).
    const auto room = [&] { return brimvale::roomOnScreen(view, *brimvale::screenOf(view)); };
    EXPECT_EQ(view.size(), QSize(600, 700).boundedTo(room()));
    // Asks for less than the 500 × 600 minimum. Showing must bring the sheet back up to that
    // minimum, within room().
    view.resize(300, 300);
    view.show();
    // Lets the show and the layout finish before sizes are read.
    QApplication::processEvents();
    EXPECT_EQ(view.size(), QSize(500, 600).boundedTo(room()));
    EXPECT_GE(view.width(), 500);
    EXPECT_GT(view.scrollArea()->verticalScrollBar()->maximum(), 0)
        << "content taller than the sheet scrolls";

    for (const auto* section : view.sections()) {
        // The text is the section's label named "content".
        const auto* content = section->findChild<QLabel*>(QStringLiteral("content"));
        ASSERT_NE(content, nullptr);
        EXPECT_TRUE(content->wordWrap());
        // A label shorter than its wrapped text needs at its width would clip the last lines.
        EXPECT_GE(content->height(), content->heightForWidth(content->width()))
            << "cut off: " << section->title().toStdString();
        // No section reaches past the viewport's right edge, so nothing needs horizontal
        // scrolling.
        EXPECT_LE(section->geometry().right(), view.scrollArea()->viewport()->width());
    }
}

TEST_F(PrivacyPolicyView, DoneClosesTheSheetAndANewOneCanBeOpened)
{
    QMainWindow window;
    window.resize(900, 700);
    window.show();
    // The second round proves that a new sheet opens after the first has closed and been deleted.
    for (int round = 0; round < 2; ++round) {
        auto* sheet = new brimvale::PrivacyPolicyView(&window);
        // Closing schedules the sheet's deletion rather than only hiding it.
        sheet->setAttribute(Qt::WA_DeleteOnClose);
        QSignalSpy finished(sheet, &QDialog::finished);
        // open() shows the sheet window-modal, blocking only its parent window.
        sheet->open();
        EXPECT_TRUE(sheet->isVisible());
        EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
        QTest::mouseClick(sheet->doneButton(), Qt::LeftButton);
        EXPECT_EQ(finished.count(), 1);
        // The finished signal carries the result code, which must be Accepted.
        EXPECT_EQ(finished.value(0).value(0).toInt(), int(QDialog::Accepted));
        // Runs the deferred deletion, so the closed sheet is gone before the next round and before
        // the final check.
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    // No sheet remains as a child of the window after both rounds.
    EXPECT_TRUE(window.findChildren<brimvale::PrivacyPolicyView*>().isEmpty());
}

TEST_F(PrivacyPolicyView, Screenshot)
{
    brimvale::PrivacyPolicyView view;
    test::saveScreenshot(view, QStringLiteral("privacy-policy.png"));
}
