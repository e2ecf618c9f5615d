/*
 * Exercises the running application as a user meets it, each test starting a BrimvaleApp through
 * the fixture's start() in a temporary home and, where a later start must see what an earlier one
 * left, ending it with app.reset() or TearDown() before starting again within the same test. The
 * tests cover the menu commands and their shortcuts, the onboarding gate, access probing, the
 * wording and contrast of every shown text, focus rings and the Tab order, window sizes on each
 * configured screen and scale, restored geometry, what start-up removes or reports after killed
 * scans, store writes and deletions, and the single-instance handshake. Helpers in anonymous
 * namespaces measure what is rendered: ringShown compares two grabs of a window, outside and
 * expectWhole compare geometry, and the Planted widgets give the contrast walk known failures it
 * must find.
 */
#include "app/BrimvaleApp.h"

#include "BrimvaleAppFixture.h"
#include "ai/ui/AIHealthViewModel.h"
#include "analyzer/ui/DiskAnalyzerView.h"
#include "analyzer/ui/DiskScannerViewModel.h"
#include "analyzer/ui/FileListModel.h"
#include "analyzer/ui/FileListView.h"
#include "analyzer/ui/FilePreviewDialog.h"
#include "analyzer/ui/ScanHistoryManager.h"
#include "analyzer/ui/SunburstChartView.h"
#include "app/MainView.h"
#include "app/PermissionPromptBanner.h"
#include "app/SecondStartNotice.h"
#include "app/SidebarView.h"
#include "base/ByteCountFormatter.h"
#include "cleanup/ui/CleanupListView.h"
#include "cleanup/ui/SystemCleanupViewModel.h"
#include "deletion/CleanupHistoryStore.h"
#include "deletion/RemovalJournal.h"
#include "deletion/ui/CleanupReviewView.h"
#include "duplicates/ui/DuplicateFinderViewModel.h"
#include "duplicates/ui/DuplicatesListView.h"
#include "livewatch/ui/LiveDiskWatchViewModel.h"
#include "platform/FileStat.h"
#include "platform/ItemRemoval.h"
#include "platform/SingleInstance.h"
#include "platform/UserDefaults.h"
#include "scan/SavedScanLoader.h"
#include "scan/ScanIndexDatabase.h"
#include "settings/FakeUpdaterController.h"
#include "settings/PackageManagerUpdaterController.h"
#include "settings/Preferences.h"
#include "settings/UpdateManager.h"
#include "settings/ui/OnboardingView.h"
#include "settings/ui/PrivacyPolicyView.h"
#include "settings/ui/SettingsWindow.h"
#include "support/ForkedChild.h"
#include "support/Keyboard.h"
#include "support/Palettes.h"
#include "support/RunAsNobody.h"
#include "support/Screenshot.h"
#include "support/ShownText.h"
#include "support/TempHome.h"
#include "support/Wait.h"
#include "widgets/FocusRing.h"
#include "widgets/FolderChooserDialog.h"
#include "widgets/OverflowScrollArea.h"
#include "widgets/ProminentButton.h"
#include "widgets/ScreenFit.h"
#include "widgets/SymbolImage.h"
#include "widgets/TextStyle.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDeadlineTimer>
#include <QHeaderView>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPainter>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSplitter>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QTest>
#include <QThreadPool>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWindow>
#include <atomic>
#include <csignal>
#include <gtest/gtest.h>
#include <iostream>
#include <optional>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

// The menu titles come from the bar's top-level actions with the '&' mnemonic markers removed, so
// the joined string checks both the names and their order on the bar.
TEST_F(BrimvaleApp, OffersTheMenuCommands)
{
    auto& brimvale = start();
    QStringList menus;
    for (auto* menu : brimvale.mainWindow().menuBar()->actions())
        menus.append(menu->text().remove(QLatin1Char('&')));
    EXPECT_EQ(menus.join(','), "Brimvale,Scan,View,Help");

    // Each notification is checked for its label, its shortcut text and its object name; the
    // object name must equal menuNotificationName for the same notification, which lets an action
    // be found by name.
    const struct
    {
        bv::MenuNotification notification;
        const char* label;
        const char* shortcut;
    } commands[] = {
        {bv::MenuNotification::newScan, "New Scan...", "Ctrl+N"},
        {bv::MenuNotification::cancelScan, "Cancel Scan", "Esc"},
        {bv::MenuNotification::showDiskSpace, "Disk Space", "Ctrl+1"},
        {bv::MenuNotification::showDuplicates, "Duplicates", "Ctrl+2"},
        {bv::MenuNotification::showCleanup, "System Cleanup", "Ctrl+3"},
        {bv::MenuNotification::showAIHealth, "AI Tool Health", "Ctrl+4"},
        {bv::MenuNotification::showLiveDiskWatch, "Live Disk Watch", "Ctrl+5"},
        {bv::MenuNotification::showCleanupHistory, "Cleanup History", "Ctrl+6"},
        {bv::MenuNotification::showVerifyArchive, "Verify Archive", "Ctrl+7"},
    };
    for (const auto& command : commands) {
        auto* action = brimvale.menuAction(command.notification);
        EXPECT_EQ(action->text(), command.label);
        EXPECT_EQ(action->shortcut().toString(), command.shortcut);
        EXPECT_EQ(action->objectName(), bv::menuNotificationName(command.notification));
    }

    // "Check for Updates…" follows the update controller.
    EXPECT_TRUE(brimvale.checkForUpdatesAction()->isVisible());
    EXPECT_TRUE(brimvale.checkForUpdatesAction()->isEnabled());
    // The fake controller's shared state counts checks, so one trigger must reach the controller
    // exactly once.
    brimvale.checkForUpdatesAction()->trigger();
    EXPECT_EQ(updater->checks, 1);
    // Calling every registered can-check handler with false plays the controller reporting that no
    // check is possible; the action's enabled state follows only through the event loop, hence the
    // wait below.
    for (const auto& handler : updater->canCheckHandlers)
        handler(false);
    ASSERT_TRUE(waitUntil([&] { return !brimvale.checkForUpdatesAction()->isEnabled(); }));

    // Help holds only what acts: Privacy Policy presents the sheet over the window.
    const auto helpMenu = brimvale.privacyPolicyAction()->associatedObjects();
    // The privacy action's associated objects include the menu it sits in; the first of them is
    // taken as the Help menu, which must hold this action and nothing else.
    ASSERT_FALSE(helpMenu.isEmpty());
    auto* help = qobject_cast<QMenu*>(helpMenu.front());
    ASSERT_NE(help, nullptr);
    EXPECT_EQ(help->actions(), QList<QAction*>{brimvale.privacyPolicyAction()});
    brimvale.privacyPolicyAction()->trigger();
    auto* sheet = brimvale.mainWindow().findChild<bv::PrivacyPolicyView*>();
    ASSERT_NE(sheet, nullptr);
    EXPECT_TRUE(sheet->isVisible());
    // The sheet is expected at exactly 600 by 700 on the desk screen the fixture selects; on a
    // small scaled screen it must shrink instead, as a later test checks.
    EXPECT_EQ(sheet->size(), QSize(600, 700));
    sheet->close();
}

TEST_F(BrimvaleApp, TheAboutBoxNamesTheProgramItsVersionAndWhatItIsFor)
{
    auto& brimvale = start();
    // The first menu on the bar is the application's own, and About is its first entry.
    auto* menu = brimvale.mainWindow().menuBar()->actions().front()->menu();
    ASSERT_NE(menu, nullptr);
    QAction* about = menu->actions().front();
    ASSERT_EQ(about->text(), "About Brimvale");
    about->trigger();
    // The box is looked up by object name among the main window's children, so it must be parented
    // to the window and named "aboutBox".
    auto* box = brimvale.mainWindow().findChild<QMessageBox*>(QStringLiteral("aboutBox"));
    ASSERT_NE(box, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(box));
    EXPECT_EQ(box->windowTitle(), "About Brimvale");
    EXPECT_EQ(box->text(), "Brimvale");
    // The version comes from the build macro, followed by a blank line, so text placed before it
    // would break this check.
    EXPECT_TRUE(box->informativeText().startsWith(QStringLiteral("Version " BRIMVALE_VERSION "\n\n")));
    EXPECT_TRUE(box->informativeText().contains(QStringLiteral("shows where your disk space goes"),
                                                Qt::CaseInsensitive));

    // Sized to its content: the title fits beside the title bar's buttons, and every label shows its text
    // in full.
    const QFontMetrics titleBar(QApplication::font("QMdiSubWindowTitleBar"));
    // The title bar font measures the window title; the 100 extra pixels leave room for the title
    // bar's own buttons beside it.
    EXPECT_GE(box->width(), titleBar.horizontalAdvance(box->windowTitle()) + 100);
    for (const auto* label : box->findChildren<QLabel*>()) {
        if (label->text().isEmpty())
            continue;
        // A wrapping label must be at least as tall as its text needs at its present width; any
        // other label at least as tall as its size hint, so no line is clipped.
        EXPECT_GE(label->height(), label->hasHeightForWidth() ? label->heightForWidth(label->width())
                                                              : label->sizeHint().height())
            << label->text().toStdString();
        // The smaller of size hint and minimum size hint is the bar, since a wrapping label may
        // rightly sit narrower than its preferred width.
        EXPECT_GE(label->width(), std::min(label->sizeHint().width(), label->minimumSizeHint().width()));
    }
    bv::test::saveScreenshot(*box, QStringLiteral("about-box.png"));

    // Asked for again, the open box comes forward; Return closes it.
    about->trigger();
    // A second trigger must raise the open box, not make another: exactly one child named
    // "aboutBox" remains.
    EXPECT_EQ(brimvale.mainWindow().findChildren<QMessageBox*>(QStringLiteral("aboutBox")).size(), 1);
    QTest::keyClick(box, Qt::Key_Return);
    // Return closes the box, which is then deleted later; delivering deferred deletions here lets
    // the lookup below find nothing.
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(brimvale.mainWindow().findChild<QMessageBox*>(QStringLiteral("aboutBox")), nullptr);
}

TEST_F(BrimvaleApp, OffersNoUpdateCheckWhereUpdatesComeThroughThePackageManager)
{
    // Set on the shared fake state before start, so the application's first look at the controller
    // already sees a package-managed install.
    updater->packageManager = true;
    auto& brimvale = start();
    EXPECT_FALSE(brimvale.checkForUpdatesAction()->isVisible());
    // A second application built beside the fixture's one, with the package-manager controller
    // itself, shows that this controller alone hides the action, not only the fake's flag.
    bv::BrimvaleApp packaged([] { return true; }, std::make_unique<bv::PackageManagerUpdaterController>());
    EXPECT_FALSE(packaged.checkForUpdatesAction()->isVisible()) << "this build's own updater";
}

TEST_F(BrimvaleApp, CancelScanActsOnlyWhileAScanRunsAndIsOnEscape)
{
    // With onboarding not completed there is no main view yet, so no scan exists that the cancel
    // action could follow.
    auto& brimvale = start(false);
    QAction* cancel = brimvale.menuAction(bv::MenuNotification::cancelScan);
    EXPECT_FALSE(cancel->isEnabled()) << "nothing to cancel during the onboarding";
    // completeOnboarding builds the main view later, so the test waits for it before taking a
    // reference.
    brimvale.onboardingView()->completeOnboarding();
    ASSERT_TRUE(waitUntil([&] { return brimvale.mainView() != nullptr; }));
    bv::MainView& main = *brimvale.mainView();
    EXPECT_FALSE(cancel->isEnabled());

    // Each of the scans it stops enables it while it runs.
    auto& ai = main.aiHealthViewModel();
    // Marking the AI health model as scanning stands in for its scan running; the action must
    // follow at once, without the event loop running.
    ai.setScanning(true);
    EXPECT_TRUE(cancel->isEnabled());
    // Escape is sent to the main window itself rather than to a focused control, so the shortcut
    // has to work window-wide.
    QTest::keyClick(&brimvale.mainWindow(), Qt::Key_Escape);
    EXPECT_FALSE(ai.isScanning()) << "Escape cancels it";
    EXPECT_FALSE(cancel->isEnabled());

    const fs::path big = tempHome.scratch() / "big";
    // 200 one-byte files spread over 20 folders (i % 20 picks the folder) make a scan that is
    // still running when checked right after it starts.
    for (int i = 0; i < 200; ++i)
        bv::test::writeFile(big / std::to_string(i % 20) / std::to_string(i), "x");
    auto& scanner = main.scannerViewModel();
    scanner.scanFolder(big);
    // Checked straight after scanFolder returns, so the action must be enabled as the scan starts,
    // not only once progress arrives.
    EXPECT_TRUE(cancel->isEnabled());
    ASSERT_TRUE(waitUntil([&] { return !scanner.isScanning(); }));
    EXPECT_FALSE(cancel->isEnabled());
}

TEST_F(BrimvaleApp, ShortcutsSwitchTabsAndTheChoiceSurvivesARestart)
{
    auto& brimvale = start();
    ASSERT_NE(brimvale.mainView(), nullptr);
    // These minimums are what the main window must keep at its first start on the desk screen.
    EXPECT_GE(brimvale.mainWindow().minimumWidth(), 900);
    EXPECT_GE(brimvale.mainWindow().minimumHeight(), 600);
    // Ctrl+7 down to Ctrl+1 select tabs 6 down to 0; walking downward means every press changes
    // the selection, so a shortcut that did nothing would leave the previous tab and fail.
    for (int digit = 7; digit >= 1; --digit) {
        press(Qt::Key_0 + digit);
        EXPECT_EQ(brimvale.mainView()->selectedTab(), digit - 1);
    }
    press(Qt::Key_4);
    // The stored value is the zero-based index of the last chosen tab: Ctrl+4 stores 3.
    EXPECT_EQ(bv::UserDefaults::standard().integerValue(bv::MainView::selectedTabKey), 3);

    // Ctrl+N: Disk Space and the folder chooser.
    int chooserCalls = 0;
    // A chooser that only counts its calls and returns no folder stands in for the dialog, so
    // Ctrl+N starts no scan and opens no window.
    brimvale.mainView()->scannerViewModel().setFolderChooser([&]() -> std::optional<fs::path> {
        ++chooserCalls;
        return std::nullopt;
    });
    press(Qt::Key_N);
    EXPECT_EQ(brimvale.mainView()->selectedTab(), 0);
    ASSERT_TRUE(waitUntil([&] { return chooserCalls == 1; }));
    // Ctrl+3 makes tab 2 the last choice before the restart below.
    press(Qt::Key_3);

    // The next application reads the stored index at start, so it must open on tab 2 without any
    // key pressed.
    app.reset();
    start();
    EXPECT_EQ(app->mainView()->selectedTab(), 2);
}

TEST_F(BrimvaleApp, ShowsTheOnboardingUntilItIsCompleted)
{
    auto& brimvale = start(false);
    ASSERT_NE(brimvale.onboardingView(), nullptr);
    EXPECT_EQ(brimvale.mainView(), nullptr);
    // Nobody hears the menu commands yet.
    press(Qt::Key_2);
    press(Qt::Key_N);
    // Before onboarding completes no main view hears the tab shortcuts, so nothing is written and
    // the key stays absent.
    EXPECT_EQ(bv::UserDefaults::standard().integerValue(bv::MainView::selectedTabKey), std::nullopt);

    // Completing onboarding here creates the main view synchronously and stores the flag, both
    // checked without waiting.
    brimvale.onboardingView()->completeOnboarding();
    ASSERT_NE(brimvale.mainView(), nullptr);
    EXPECT_TRUE(bv::preferences::hasCompletedOnboarding());
    press(Qt::Key_2);
    EXPECT_EQ(brimvale.mainView()->selectedTab(), 1);
}

TEST_F(BrimvaleApp, ProbesAccessAgainWhenBecomingActive)
{
    // The fixture hands BrimvaleApp a probe that reads this atomic each time it is called, so
    // setting it changes what the next probe returns.
    access = false;
    auto& brimvale = start();
    EXPECT_FALSE(brimvale.permissionManager().hasFullDiskAccess());
    EXPECT_TRUE(brimvale.permissionManager().permissionCheckCompleted());
    access = true;
    // Becoming active makes the application probe again, and the probe now sees access granted.
    Q_EMIT qGuiApp->applicationStateChanged(Qt::ApplicationActive);
    EXPECT_TRUE(brimvale.permissionManager().hasFullDiskAccess());
    access = false;
    // Becoming inactive does not probe: the stored answer stays true although the probe would now
    // return false.
    Q_EMIT qGuiApp->applicationStateChanged(Qt::ApplicationInactive);
    EXPECT_TRUE(brimvale.permissionManager().hasFullDiskAccess());
    // An explicit refresh probes on demand and picks up the withdrawn access.
    brimvale.refreshFullDiskAccess();
    EXPECT_FALSE(brimvale.permissionManager().hasFullDiskAccess());
}

TEST(ShownText, FindsTheWordsAndCountsThatDoNotBelong)
{
    // The good texts mix grouped thousands with numbers that need no grouping (a process ID, a
    // path), singular and plural counts and Linux wording.
    const QStringList good{"1 file, 12,345 folders",
                           "Preview",
                           "PID 123456",
                           "/srv/data/123456",
                           "Computer",
                           "1 error",
                           "Mapping Computer",
                           "3 items (2 folders)"};
    EXPECT_TRUE(bv::test::textProblems(good).isEmpty())
        << bv::test::textProblems(good).join('\n').toStdString();
    const QStringList bad{
        "Open in Finder",  "Quick Look",         "Full Disk Access",        "Mapping Startup Disk",
        "2 item(s)",       "1 files, 0 folders", "Checking 12345 of 20000", "secure access bookmarks",
        "macOS will skip", "Safe Clean Zero KB"};
    // Each bad text must yield a problem; comparing the exact total also catches a text whose
    // problem stopped being reported while another reported twice.
    EXPECT_EQ(bv::test::textProblems(bad).size(), bad.size() + 1) << "one text has two ungrouped numbers";
}

namespace brimvale::test {
namespace {

// What no label shows: a badge that paints its fill and word itself, a symbol on a tinted circle, and rows
// whose fill under the pointer leaves their text faint. Each is readable on the window, not on its own fill.

/// `colour` at three quarters over `background`: a fill close enough to `colour` that it no longer reads on
/// it.
QColor closeFill(const QColor& colour, const QColor& background)
{
    // Composites `colour` at 75 % opacity over `background`, so the fill stays close to the colour
    // and text drawn in that colour on it has little contrast.
    return blendedOver(withOpacity(colour, 0.75), background);
}

// A badge that paints both its fill and its word in paintEvent, with no label: the contrast walk
// can only find its problem by reading what was drawn. The fixed 140 by 20 size keeps the centred
// word inside.
class PlantedBadge : public QWidget
{
public:
    explicit PlantedBadge(const QColor& word) : m_word(word) { setFixedSize(140, 20); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        // The fill is derived from the word's own colour and the palette's window colour, so in
        // the light and dark passes alike the word sits on a fill close to itself.
        painter.fillRect(rect(), closeFill(m_word, palette().color(QPalette::Window)));
        painter.setPen(m_word);
        painter.drawText(rect(), Qt::AlignCenter, QStringLiteral("Planted badge"));
    }

private:
    // The colour of the word, and through closeFill of the fill under it.
    QColor m_word;
};

// A 44 pixel disc with a 22 pixel symbol drawn at 11,11, which centres it: (44 - 22) / 2 = 11.
class PlantedDisc : public QWidget
{
public:
    explicit PlantedDisc(const QColor& symbol) : m_symbol(symbol) { setFixedSize(44, 44); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        // The disc is filled close to the symbol's colour, so the symbol is faint on the disc
        // though readable on the window.
        painter.setBrush(closeFill(m_symbol, palette().color(QPalette::Window)));
        painter.drawEllipse(QRectF(rect()));
        // The pixmap is made at the widget's device pixel ratio so the symbol renders at full
        // resolution on scaled screens.
        painter.drawPixmap(
            11, 11,
            symbolimage::pixmap(QStringLiteral("checkmark.circle.fill"), 22, m_symbol, devicePixelRatioF()));
    }

private:
    // Colour of the symbol, and through closeFill of the disc behind it.
    QColor m_symbol;
};

// A delegate whose rows read normally until the pointer is over them, when it fills the row close
// to its text colour: the walk must report the row as a problem only while hovered.
class PlantedHoverDelegate : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        const QColor text = option.palette.color(QPalette::Text);
        // State_MouseOver is only set when the list's viewport has Qt::WA_Hover, which the test
        // sets on it.
        if (option.state & QStyle::State_MouseOver)
            painter->fillRect(option.rect, closeFill(text, option.palette.color(QPalette::Base)));
        painter->setPen(text);
        // The text is inset 4 pixels from the row's left edge and centred vertically.
        painter->drawText(option.rect.adjusted(4, 0, 0, 0), Qt::AlignVCenter, index.data().toString());
    }
};

} // namespace
} // namespace brimvale::test

TEST(ShownText, MeasuresEachTextAgainstWhatItIsDrawnOn)
{
    // The walk finds what was planted in the light palette and in a dark one alike.
    for (const char* palette : {"light", "dark"}) {
        // The dark palette is held only for the dark pass and released when the iteration ends, so
        // the light pass runs in the platform palette.
        std::optional<bv::test::ScopedPalette> scoped;
        if (std::string(palette) == "dark")
            scoped.emplace(bv::test::darkPalette());
        SCOPED_TRACE(palette);
        QWidget window;
        window.resize(320, 240);
        const QColor background = window.palette().color(QPalette::Window);
        // A grey moved away from the window's own colour just until it stands out by 3:1.
        const QColor faint = bv::readableAgainst(background, background, 3.0);
        // Staying below 3.3 shows the grey landed just past 3:1, so normal-size text in it falls
        // short of 4.5:1 while large text passes.
        ASSERT_LT(bv::contrastRatio(faint, background), 3.3);
        auto* layout = new QVBoxLayout(&window);
        // Adds a label in a given colour and boldness to `to`; a positive `pixels` sets its pixel
        // size, zero keeps the default font size.
        const auto addLabel = [&](QBoxLayout* to, const QString& text, const QColor& colour, bool bold,
                                  int pixels = 0) {
            auto* label = new QLabel(text);
            bv::setTextColor(*label, colour);
            QFont font = label->font();
            font.setBold(bold);
            if (pixels > 0)
                font.setPixelSize(pixels);
            label->setFont(font);
            to->addWidget(label);
            return label;
        };
        // Normal-size text at about 3:1 must be reported.
        addLabel(layout, QStringLiteral("Planted faint"), faint, false);
        // Bold text is large only from 18.66 pixels: below, it needs 4.5:1 like any other.
        addLabel(layout, QStringLiteral("Bold at three to one"), faint, true, 16);
        // 19 pixels bold is past the 18.66 pixel line, so this label counts as large and 3:1
        // passes; it is absent from the expected list.
        addLabel(layout, QStringLiteral("Large bold at three to one"), faint, true, 19);
        // Normal weight at 24 pixels is large text too and passes at 3:1.
        addLabel(layout, QStringLiteral("Large at three to one"), faint, false, 24);
        // Icons need 3:1: a symbol in a grey just short of it is found, a label's picture and a drawn symbol.
        // (Found grey by grey: the readable-colour helper moves in steps too coarse on a dark window.)
        QColor faintIcon = background;
        // Steps the grey one level at a time from the end of the range nearest the window until
        // its contrast reaches 2.6; 256 steps cover every level, so the loop always ends.
        for (int step = 0; step < 256 && bv::contrastRatio(faintIcon, background) < 2.6; ++step) {
            // A window with more contrast against white than black is dark: its grey climbs from
            // 0, a light window's falls from 255.
            const bool dark =
                bv::contrastRatio(background, Qt::white) > bv::contrastRatio(background, Qt::black);
            const int level = dark ? step : 255 - step;
            faintIcon = QColor(level, level, level);
        }
        // Below 2.7, the grey stays short of the 3:1 icons need, so both icons drawn in it must be
        // reported.
        ASSERT_LT(bv::contrastRatio(faintIcon, background), 2.7);
        auto* icons = new QHBoxLayout;
        // folder.fill and trash use the faint grey and are expected by their symbol names;
        // doc.fill uses readableIconColor and must pass.
        icons->addWidget(bv::symbolimage::symbolLabel(QStringLiteral("folder.fill"), 16, faintIcon, nullptr));
        icons->addWidget(new bv::symbolimage::SymbolView(QStringLiteral("trash"), 16, faintIcon));
        icons->addWidget(bv::symbolimage::symbolLabel(
            QStringLiteral("doc.fill"), 16, bv::readableIconColor(bv::systemOrange(), background), nullptr));
        icons->addStretch(1);
        layout->addLayout(icons);
        // Orange made readable by warningTextColor must pass at the default size.
        addLabel(layout, QStringLiteral("Orange made readable"), bv::warningTextColor(background), false);
        // Small text in a colour of 4.6:1 renders lighter than that: its thin stems never show their colour.
        addLabel(layout, QStringLiteral("Small at four point six"),
                 bv::readableAgainst(background, background, 4.6), false, 9);
        // And small text coloured by the helper reads as drawn.
        addLabel(layout, QStringLiteral("Small made readable"),
                 bv::warningTextColor(background,
                                      [&] {
                                          // The 9 pixel font the label itself uses is given to
                                          // warningTextColor, so the colour is chosen for small
                                          // text; this label must pass, unlike "Small at four
                                          // point six".
                                          QFont small = window.font();
                                          small.setPixelSize(9);
                                          return small;
                                      }()),
                 false, 9);
        // Drawn by a paint event and a delegate of their own, which the walk reads from what they draw.
        const QColor strong = bv::readableAgainst(background, background, 7.0);
        // The planted badge and disc use a 7:1 colour, readable on the window, so only their own
        // close fills make them fail.
        auto* painted = new QHBoxLayout;
        painted->addWidget(new bv::test::PlantedBadge(strong));
        auto* disc = new bv::test::PlantedDisc(strong);
        // The disc draws no text: its accessible name is what the walk reports it by.
        disc->setAccessibleName(QStringLiteral("disc symbol"));
        painted->addWidget(disc);
        painted->addStretch(1);
        layout->addLayout(painted);
        // The secondary text colour of the window's palette must pass.
        addLabel(layout, QStringLiteral("Secondary"), bv::secondaryTextColor(window.palette()), false);
        // A readable colour on the window, drawn on a darker card: the background is read where the text is.
        auto* card = new QWidget;
        // Auto-fill makes the card paint its own window colour behind the label, so the label is
        // measured against the card, not the window.
        card->setAutoFillBackground(true);
        QPalette cardPalette = card->palette();
        cardPalette.setColor(QPalette::Window, QColor(0x50, 0x50, 0x50));
        card->setPalette(cardPalette);
        addLabel(new QVBoxLayout(card), QStringLiteral("Dark on a dark card"), QColor(0x22, 0x22, 0x22),
                 false);
        layout->addWidget(card);
        // Below the fold of a scroll area, and a list's cell in a colour of its own.
        auto* scroll = new QScrollArea;
        auto* content = new QWidget;
        auto* column = new QVBoxLayout(content);
        // 600 pixels of spacing put the label far below the 60 pixel viewport; the walk must still
        // reach it, and the last check confirms it did so without moving the scroll bar.
        column->addSpacing(600);
        addLabel(column, QStringLiteral("Faint far below"), faint, false);
        scroll->setWidget(content);
        scroll->setFixedHeight(60);
        layout->addWidget(scroll);
        auto* list = new QListWidget;
        list->addItem(QStringLiteral("Readable cell"));
        list->addItem(QStringLiteral("Faint cell"));
        // The second cell is given a 3:1 colour against the list's base colour, so as normal-size
        // text it must be reported; the first cell keeps the palette's text colour.
        list->item(1)->setForeground(bv::readableAgainst(list->palette().color(QPalette::Base),
                                                         list->palette().color(QPalette::Base), 3.0));
        list->setFixedHeight(60);
        layout->addWidget(list);
        auto* hovered = new QListWidget;
        hovered->setItemDelegate(new bv::test::PlantedHoverDelegate(hovered));
        // Hover tracking on the viewport lets the delegate see the pointer over a row.
        hovered->viewport()->setAttribute(Qt::WA_Hover);
        hovered->addItem(QStringLiteral("Hovered row"));
        hovered->setFixedHeight(40);
        layout->addWidget(hovered);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

        // Filled in by the walk with the lowest text and icon contrasts it met, and the names they
        // belong to.
        bv::test::LowestContrast lowest;
        const QStringList problems = bv::test::contrastProblems(window, &lowest);
        QStringList found;
        // Each problem names its widget between its first pair of double quotes; section 1 of a
        // split on '"' takes that name.
        for (const QString& problem : problems)
            found.append(problem.section(QLatin1Char('"'), 1, 1));
        found.removeDuplicates(); // a faint row is faint under the pointer too
        found.sort();
        // The expected names are sorted like the found ones, so the walk's order does not matter;
        // a missing or an extra name both fail.
        EXPECT_EQ(found, (QStringList{"Bold at three to one", "Dark on a dark card", "Faint cell",
                                      "Faint far below", "Hovered row", "Planted badge", "Planted faint",
                                      "Small at four point six", "disc symbol", "folder.fill", "trash"}))
            << palette << ":\n"
            << problems.join('\n').toStdString();
        EXPECT_TRUE(problems.filter(QStringLiteral("Hovered row")).join(QString()).contains("(hovered)"))
            << "the row is faint only under the pointer";
        // The lowest icon contrast must come out below the graphic threshold, since planted icons
        // fall short of it.
        EXPECT_LT(lowest.icon, bv::readableGraphicContrast) << lowest.iconName.toStdString();
        // The lowest text contrast met must be under 2:1, which some planted text reaches.
        EXPECT_LT(lowest.text, 2.0) << lowest.textName.toStdString();
        EXPECT_EQ(scroll->verticalScrollBar()->value(), 0) << "the scroll area is left where it was";
    }
}

namespace {

/// The main window in the light palette the platform gives, and in a dark one a desktop theme sets.
class BrimvaleAppInPalette : public BrimvaleApp, public ::testing::WithParamInterface<const char*>
{
protected:
    // The dark parameter installs the dark palette before start() creates any window, so the whole
    // test runs in it; it is released when the fixture goes.
    void SetUp() override
    {
        if (std::string(GetParam()) == "dark")
            palette.emplace(bv::test::darkPalette());
    }

    // Held for the test's lifetime; empty in the light pass.
    std::optional<bv::test::ScopedPalette> palette;
};

} // namespace

// The palette name becomes the suffix of each test's name.
INSTANTIATE_TEST_SUITE_P(Palettes, BrimvaleAppInPalette, ::testing::Values("light", "dark"),
                         [](const auto& info) { return std::string(info.param); });

TEST_P(BrimvaleAppInPalette, EveryShownTextSpeaksOfLinuxAndCountsWellAndReads)
{
    // What every screen shows with something in it: a scanned folder with duplicates, caches to clean, a
    // watched folder, a clean-up in the history.
    const fs::path library = tempHome.scratch() / "Library";
    // Three equal 20,000 byte files in separate folders make one duplicate group; notes.txt stands
    // alone.
    for (const char* name : {"a", "b", "c"})
        bv::test::writeFile(library / name / "copy.bin", std::string(20'000, 'd'));
    bv::test::writeFile(library / "notes.txt", "notes");
    // Files under the temporary cache home give System Cleanup something to list.
    for (const char* cache : {"thumbnails/big.png", "pip/wheel.whl", "google-chrome/Default/Cache/data_1"})
        bv::test::writeFile(tempHome.cacheHome() / cache, std::string(50'000, 'c'));
    // A history record appended directly, so Cleanup History shows a row without a deletion being
    // run.
    bv::CleanupOperation operation;
    operation.id = QUuid::createUuid();
    operation.startedAt = operation.finishedAt = QDateTime::currentDateTimeUtc();
    operation.source = QStringLiteral("Duplicate cleanup");
    operation.items.push_back({library / "c" / "copy.bin", std::nullopt, 20'480, std::nullopt});
    bv::CleanupHistoryStore::shared().appendOperation(operation);

    QStringList problems;
    // Walks one root: every problem shownTextProblems finds is kept with where it was found, the
    // lowest contrasts are printed, and each filled button's label is checked against its fill.
    // Problems are gathered across all screens and asserted once at the end, so one failure does
    // not hide the rest.
    const auto walk = [&](const QWidget& root, const QString& where) {
        bv::test::LowestContrast lowest;
        for (const QString& problem : bv::test::shownTextProblems(root, &lowest))
            problems.append(where + QStringLiteral(": ") + problem);
        // The least contrasts met, for the record of how each screen reads.
        std::cout << "lowest contrast, " << GetParam() << ", " << where.toStdString() << ": text "
                  << lowest.text << " (" << lowest.textName.toStdString() << "), icon " << lowest.icon << " ("
                  << lowest.iconName.toStdString() << "), boundary " << lowest.boundary << " ("
                  << lowest.boundaryName.toStdString() << "), focus ring " << lowest.ring << " ("
                  << lowest.ringName.toStdString() << ")\n";
        // And every filled button's label reads on its fill.
        for (const auto* button : root.findChildren<QPushButton*>()) {
            // filledLook gives nothing for a button without a fill; those buttons are not checked
            // here.
            const auto look = bv::filledLook(*button);
            if (look && bv::contrastRatio(look->label, look->fill) < bv::readableLabelContrast)
                problems.append(where + QStringLiteral(": faint label on \"") + button->text() + '"');
        }
    };

    access = false; // the limited-access banner too
    auto& brimvale = start(false);
    ASSERT_NE(brimvale.onboardingView(), nullptr);
    bv::OnboardingView& onboarding = *brimvale.onboardingView();
    // Every onboarding page is walked; goNext starts a page change, and walking waits until it has
    // ended.
    for (int page = 0; page < onboarding.totalPages(); ++page) {
        if (page > 0) {
            onboarding.goNext();
            ASSERT_TRUE(waitUntil([&] { return !onboarding.isChangingPage(); }));
        }
        walk(brimvale.mainWindow(), QStringLiteral("onboarding page %1").arg(page + 1));
    }
    brimvale.onboardingView()->completeOnboarding();
    ASSERT_TRUE(waitUntil([&] { return brimvale.mainView() != nullptr; }));
    bv::MainView& main = *brimvale.mainView();

    // Content for each screen: a scan, a duplicate scan with every duplicate selected, a cleanup
    // scan and a watched folder.
    auto& scanner = main.scannerViewModel();
    scanner.scanFolder(library);
    ASSERT_TRUE(waitUntil([&] { return !scanner.isScanning(); }));
    ASSERT_TRUE(scanner.scanResult());
    main.selectTab(bv::MainView::duplicatesTab);
    main.startDuplicateScan();
    auto& duplicates = main.duplicateViewModel();
    ASSERT_TRUE(waitUntil([&] { return !duplicates.isScanning() && duplicates.hasScanned(); }));
    duplicates.selectAllDuplicates();
    auto& cleanup = main.cleanupViewModel();
    cleanup.scan(true, true);
    ASSERT_TRUE(waitUntil([&] { return !cleanup.isScanning(); }));
    main.liveDiskWatchViewModel().addFolders({library});

    // Every sidebar tab, from 0 up to tabCount, is selected and walked under its title.
    for (int tab = 0; tab < bv::SidebarView::tabCount; ++tab) {
        main.selectTab(tab);
        // Processing events lets the newly shown screen lay out before it is walked.
        QApplication::processEvents();
        // AI Tool Health scans when first shown: its report is what it shows.
        if (tab == bv::MainView::aiHealthTab) {
            auto& ai = main.aiHealthViewModel();
            ASSERT_TRUE(waitUntil([&] { return !ai.isScanning() && ai.report(); }));
            QApplication::processEvents();
        }
        walk(brimvale.mainWindow(), bv::SidebarView::tabTitle(tab));
    }
    // The rows' menus, made when asked for.
    main.selectTab(0);
    // Row menus are built only when asked for, so the first root child's menu is made here and
    // walked on its own.
    auto* files = main.currentScreen()->findChild<bv::FileListView*>();
    ASSERT_NE(files, nullptr);
    auto fileMenu = files->contextMenu({scanner.scanResult()->rootNode->children().front()->id()});
    ASSERT_NE(fileMenu, nullptr);
    walk(*fileMenu, QStringLiteral("file menu"));
    fileMenu.reset(); // while the list it belongs to is there: a tab change lets the list go

    // The `type` argument carries only a list class, through a null pointer of that type; the
    // lambda finds that list on the current screen, opens the menu of its view's first row at
    // 10,10, walks it and closes it.
    const auto walkRowMenu = [&](int tab, const auto* type, const QString& where) {
        main.selectTab(tab);
        QApplication::processEvents();
        using List = std::remove_const_t<std::remove_pointer_t<decltype(type)>>;
        auto* list = main.currentScreen()->findChild<List*>();
        ASSERT_NE(list, nullptr) << where.toStdString();
        // `template` is needed because List depends on the lambda's auto parameter.
        auto* view = list->template findChild<QAbstractItemView*>();
        ASSERT_NE(view, nullptr) << where.toStdString();
        QMenu* menu = list->showRowMenu(view->model()->index(0, 0), QPoint(10, 10));
        ASSERT_NE(menu, nullptr) << where.toStdString();
        walk(*menu, where);
        menu->close();
    };
    walkRowMenu(bv::MainView::duplicatesTab, static_cast<const bv::DuplicatesListView*>(nullptr),
                QStringLiteral("duplicate row menu"));
    walkRowMenu(bv::MainView::cleanupTab, static_cast<const bv::CleanupListView*>(nullptr),
                QStringLiteral("cleanup row menu"));
    // The review sheets over the disk and duplicate lists.
    main.selectTab(0);
    // Marking the first root child for deletion and asking for confirmation opens the review
    // sheet, waited for below.
    scanner.toggleDeletionSelection(scanner.scanResult()->rootNode->children().front());
    scanner.setShowDeleteConfirmation(true);
    ASSERT_TRUE(waitUntil([&] { return main.deletionReviewSheet() != nullptr; }));
    walk(*main.deletionReviewSheet(), QStringLiteral("review sheet"));
    // The sheet is dismissed before the duplicates tab asks for its own.
    scanner.setShowDeleteConfirmation(false);
    main.selectTab(bv::MainView::duplicatesTab);
    duplicates.setShowDeleteConfirmation(true);
    ASSERT_TRUE(waitUntil([&] { return main.duplicatesReviewSheet() != nullptr; }));
    walk(*main.duplicatesReviewSheet(), QStringLiteral("duplicates review sheet"));
    duplicates.setShowDeleteConfirmation(false);
    // Anything still running is cancelled before the Settings window is opened.
    main.cancelRunningScan();

    brimvale.showSettings();
    ASSERT_NE(brimvale.settingsWindow(), nullptr);
    walk(*brimvale.settingsWindow(), QStringLiteral("Settings"));
    brimvale.settingsWindow()->close();
    brimvale.showPrivacyPolicy();
    auto* policy = brimvale.mainWindow().findChild<bv::PrivacyPolicyView*>();
    ASSERT_NE(policy, nullptr);
    walk(*policy, QStringLiteral("privacy policy"));
    policy->close();

    // All screens' problems are reported together, each prefixed with where it was found.
    EXPECT_TRUE(problems.isEmpty()) << problems.join(QLatin1Char('\n')).toStdString();
}

namespace {

/// What `widget` shows of its ring as rendered: how many pixels about it (grown by the reach of a ring
/// outside it) take one of the colours a focus ring has there with the focus on it, and another colour once
/// the focus has left it (as `leave` takes it away).
int ringShown(QWidget& window, QWidget& widget, const std::function<void()>& leave)
{
    // Pending paints are processed first, so the first grab shows the widget with its focus ring
    // drawn.
    QApplication::processEvents();
    // The area reaches past the widget by the ring's width, its gap and one more pixel on every
    // side, so a ring drawn outside the widget is inside the measured area.
    const int reach = bv::FocusRingStyle::ringWidth + bv::FocusRingStyle::ringGap + 1;
    const QRect area =
        QRect(widget.mapTo(&window, QPoint(0, 0)), widget.size()).adjusted(-reach, -reach, reach, reach);
    // The colours a ring may take: the widget palette's ring colour, its active highlighted-text
    // colour, and the parent's ring colour, since a ring drawn outside the widget lies over the
    // parent.
    QList<QColor> colours{bv::focusRingColor(widget.palette()),
                          widget.palette().color(QPalette::Active, QPalette::HighlightedText)};
    if (const QWidget* parent = widget.parentWidget())
        colours.append(bv::focusRingColor(parent->palette()));
    // Grabbed with the focus on, then again after `leave` takes it away; the two images are
    // compared pixel by pixel.
    const QImage focused = window.grab().toImage();
    leave();
    QApplication::processEvents();
    const QImage left = window.grab().toImage();
    // Sum of the three channel differences, 0 to 765; below 30 counts as the same colour.
    const auto distance = [](const QColor& a, const QColor& b) {
        return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue());
    };
    // Grabs are in device pixels: at a ratio of 2, a logical corner at 10,20 becomes 20,40. The
    // area is scaled so and clipped to the image.
    const qreal scale = focused.devicePixelRatio();
    const QRect pixels = QRect(QPoint(qRound(area.left() * scale), qRound(area.top() * scale)),
                               QPoint(qRound(area.right() * scale), qRound(area.bottom() * scale)))
                             .intersected(focused.rect());
    int count = 0;
    for (int y = pixels.top(); y <= pixels.bottom(); ++y)
        for (int x = pixels.left(); x <= pixels.right(); ++x) {
            const QColor seen = focused.pixelColor(x, y);
            // A pixel counts when it changed by at least 30 between the grabs and was close to a
            // ring colour with the focus on: ring pixels that disappear with the focus.
            count += distance(seen, left.pixelColor(x, y)) >= 30 &&
                     std::any_of(colours.begin(), colours.end(),
                                 [&](const QColor& colour) { return distance(seen, colour) < 30; });
        }
    return count;
}

/// A ring at least this many pixels strong shows: a short button's ring has some hundreds.
constexpr int visibleRing = 40;

std::string describe(const QWidget& widget)
{
    // Class name, object name, a button's text and the accessible name, joined for failure
    // messages.
    QString text = widget.metaObject()->className() + QLatin1Char(' ') + widget.objectName();
    if (const auto* button = qobject_cast<const QAbstractButton*>(&widget))
        text += QLatin1Char(' ') + button->text();
    return (text + QLatin1Char(' ') + widget.accessibleName()).toStdString();
}

/// The first stop of Tab in `window`, in its focus chain.
QWidget* firstStop(QWidget& window)
{
    // Follows the focus chain from the window until it comes back round; the first widget taking
    // Tab focus that is visible within the window, enabled and without a focus proxy is the stop.
    // Nullptr when there is none.
    for (QWidget* widget = window.nextInFocusChain(); widget && widget != &window;
         widget = widget->nextInFocusChain())
        if ((widget->focusPolicy() & Qt::TabFocus) && widget->isVisibleTo(&window) && widget->isEnabled() &&
            !widget->focusProxy())
            return widget;
    return nullptr;
}

} // namespace

TEST_F(BrimvaleApp, AWindowOpensWithTheFocusShownOnItsFirstControl)
{
    // The main window at start, and again once the onboarding is done.
    for (const bool onboardingDone : {true, false}) {
        // The true pass starts on the main view; the false pass starts on onboarding and completes
        // it, so both ways of reaching the main window place the first focus.
        auto& brimvale = start(onboardingDone);
        auto& window = brimvale.mainWindow();
        if (!onboardingDone) {
            ASSERT_NE(brimvale.onboardingView(), nullptr);
            brimvale.onboardingView()->completeOnboarding();
        }
        bv::MainView* main = brimvale.mainView();
        ASSERT_NE(main, nullptr);
        // Focus arrives through the event loop, so the test waits for it to land on the first of
        // the main view's Tab stops.
        ASSERT_TRUE(waitUntil([&] {
            return !main->tabStops().isEmpty() && QApplication::focusWidget() == main->tabStops().front();
        })) << "onboarding done before: "
            << onboardingDone;
        // That first stop lies in the main view's toolbar.
        EXPECT_TRUE(main->toolBar().isAncestorOf(QApplication::focusWidget()));
        QWidget& first = *QApplication::focusWidget();
        // Clearing the focus is what ringShown compares against, so the ring must disappear with
        // it.
        EXPECT_GE(ringShown(window, first, [&] { first.clearFocus(); }), visibleRing) << describe(first);
        if (onboardingDone)
            bv::test::saveScreenshot(window, QStringLiteral("main-window-focus-on-open.png"));
        // The window is closed and the application reset so the next pass starts a fresh one.
        window.close();
        app.reset();
    }

    // The Settings window, on its first control: not on the page that scrolls the form, which comes first
    // among the stops of Tab.
    access = false;
    auto& brimvale = start();
    brimvale.showSettings();
    auto* settings = brimvale.settingsWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(settings));
    // The form's scroll area comes first in the focus chain, yet the focus must skip it and land
    // on the skipHiddenFiles check box.
    ASSERT_NE(qobject_cast<QScrollArea*>(firstStop(*settings)), nullptr);
    QWidget* first = settings->findChild<QCheckBox*>(QStringLiteral("skipHiddenFiles"));
    ASSERT_NE(first, nullptr);
    ASSERT_TRUE(waitUntil([&] { return QApplication::focusWidget() == first; })) << describe(*first);
    EXPECT_GE(ringShown(*settings, *first, [&] { first->clearFocus(); }), visibleRing) << describe(*first);
    settings->close();

    // The privacy policy, chosen in the Help menu with the mouse as with the keyboard: on its one control.
    auto& window = brimvale.mainWindow();
    // The main window is activated again after Settings closed, so the menu clicks and keys below
    // reach it.
    ASSERT_TRUE(bv::test::activate(window));
    for (const bool mouse : {true, false}) {
        SCOPED_TRACE(mouse ? "mouse" : "keyboard");
        QMenuBar* bar = window.menuBar();
        // Help is the last menu on the bar.
        QAction* helpItem = bar->actions().back();
        ASSERT_EQ(helpItem->text().remove(QLatin1Char('&')), "Help");
        QMenu* help = helpItem->menu();
        if (mouse) {
            // A click on the Help title opens the menu; a second click at the centre of the
            // privacy entry chooses it.
            QTest::mouseClick(bar, Qt::LeftButton, {}, bar->actionGeometry(helpItem).center());
            ASSERT_TRUE(waitUntil([&] { return help->isVisible(); }));
            QTest::mouseClick(help, Qt::LeftButton, {},
                              help->actionGeometry(brimvale.privacyPolicyAction()).center());
        } else {
            // The keyboard pass pops the menu up under the Help title and chooses the entry by its
            // text.
            help->popup(bar->mapToGlobal(bar->actionGeometry(helpItem).bottomLeft()));
            ASSERT_TRUE(waitUntil([&] { return help->isVisible(); }));
            ASSERT_TRUE(bv::test::chooseMenuEntry(brimvale.privacyPolicyAction()->text()));
        }
        bv::PrivacyPolicyView* policy = nullptr;
        // `policy` is set inside the predicate so the sheet found while waiting is used after it.
        ASSERT_TRUE(waitUntil([&] {
            policy = window.findChild<bv::PrivacyPolicyView*>();
            return policy && policy->isVisible() && QApplication::focusWidget() &&
                   policy->isAncestorOf(QApplication::focusWidget());
        }));
        QWidget& focused = *QApplication::focusWidget();
        EXPECT_EQ(&focused, policy->doneButton()) << describe(focused);
        EXPECT_GE(ringShown(*policy, focused, [&] { focused.clearFocus(); }), visibleRing)
            << describe(focused);
        // Rejecting closes the sheet; flushing deferred deletions makes sure a sheet scheduled for
        // deletion is gone before the next pass looks for one.
        policy->reject();
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

TEST_F(BrimvaleApp, EveryStopOfTabOnDiskSpaceDrawsItsRing)
{
    auto& brimvale = start();
    auto& window = brimvale.mainWindow();
    // A scan gives the chart and the list their content, so their Tab stops exist.
    ASSERT_TRUE(scanThreeFolders("rings"));
    const QList<QWidget*> stops = brimvale.mainView()->tabStops();
    ASSERT_FALSE(stops.isEmpty());
    // Tabbing starts from the first stop the main view names.
    ASSERT_TRUE(bv::test::tabUntil([&](QWidget* widget) { return widget == stops.front(); }));
    QStringList walked;
    QList<QWidget*> reached;
    // At most 80 presses; the walk stops when the focus returns to the first stop, so the Tab
    // order must close into a cycle of fewer than 80 stops.
    for (int step = 0; step < 80; ++step) {
        QWidget* stop = QApplication::focusWidget();
        ASSERT_NE(stop, nullptr);
        walked << QString::fromStdString(describe(*stop));
        reached.append(stop);
        // Pressing Tab both moves the focus away for ringShown's second grab and advances the walk
        // to the next stop.
        EXPECT_GE(ringShown(window, *stop, [] { bv::test::press(Qt::Key_Tab); }), visibleRing)
            << describe(*stop);
        if (QApplication::focusWidget() == stops.front())
            break;
    }
    EXPECT_EQ(QApplication::focusWidget(), stops.front()) << walked.join(QLatin1String(", ")).toStdString();
    // The chart's stop is its legend button; the list's, the table.
    auto* screen = qobject_cast<bv::DiskAnalyzerView*>(brimvale.mainView()->currentScreen());
    ASSERT_NE(screen, nullptr);
    // Each pane's own stop must be among the stops reached.
    EXPECT_TRUE(reached.contains(&screen->chart()->legendButton())) << walked.join(", ").toStdString();
    EXPECT_TRUE(reached.contains(&screen->fileList()->table())) << walked.join(", ").toStdString();
}

TEST_F(BrimvaleApp, SettingsOpensOverTheMainWindow)
{
    auto& brimvale = start();
    brimvale.mainWindow().setGeometry(300, 200, 1100, 720);
    QApplication::processEvents();
    brimvale.showSettings();
    auto* settings = brimvale.settingsWindow();
    ASSERT_NE(settings, nullptr);
    ASSERT_TRUE(waitUntil([&] { return settings->isVisible(); }));
    // The window is placed at a known geometry first; the Settings centre must lie within 4
    // pixels, in Manhattan length, of the main window's centre.
    const QPoint offset = settings->frameGeometry().center() - brimvale.mainWindow().frameGeometry().center();
    EXPECT_LE(offset.manhattanLength(), 4) << offset.x() << "," << offset.y();
    // Moved by the user, it stays where they put it when asked for again.
    settings->move(20, 30);
    settings->close();
    brimvale.showSettings();
    EXPECT_EQ(settings->pos(), QPoint(20, 30));
    settings->close();
}

TEST_F(BrimvaleApp, MainWindowScreenshot)
{
    // Access is refused so the limited-access banner appears in the screenshot.
    access = false;
    auto& brimvale = start();
    brimvale.mainWindow().resize(1100, 720);
    auto& scanner = brimvale.mainView()->scannerViewModel();
    const auto scanAndWait = [&](const fs::path& folder) {
        scanner.scanFolder(folder);
        ASSERT_TRUE(waitUntil([&] { return !scanner.isScanning(); }));
    };
    const auto projects = tempHome.scratch() / "Projects";
    const std::pair<const char*, int> folders[] = {{"brimvale", 900}, {"website", 420}, {"photos-2024", 1600},
                                                   {"notes", 40},     {"archive", 260}, {"tmp", 8}};
    // Each folder gets one file of its size in kilobytes times 1024 bytes, so the chart shows six
    // segments of known proportions.
    for (const auto& [name, kilobytes] : folders)
        bv::test::writeFile(projects / name / "data.bin",
                            std::string(static_cast<std::size_t>(kilobytes) * 1024, 'x'));
    const auto downloads = tempHome.scratch() / "Downloads";
    bv::test::writeFile(downloads / "installer.iso", std::string(300 * 1024, 'x'));
    // Two scans make two history entries, with Projects scanned last and shown.
    scanAndWait(downloads);
    scanAndWait(projects);
    brimvale.mainView()->selectTab(0);
    ASSERT_EQ(brimvale.mainView()->historyManager().history().size(), 2u);
    bv::test::saveScreenshot(brimvale.mainWindow(), QStringLiteral("main-window.png"));
}

namespace {

/// Whether `widget` shows all of its text: at least as wide as it asks to be, and not cut off by the panel.
void expectWhole(const QWidget& widget, const QWidget& panel, const QString& size)
{
    const QString what = widget.metaObject()->className() + QStringLiteral(" ") + widget.accessibleName() +
                         QStringLiteral(" at ") + size;
    // By default a control needs its size hint's width; a line edit needs its minimum width or its
    // placeholder's width, whichever is larger; a label that does not wrap needs its text's width,
    // and a wrapping one is checked by height instead.
    int needed = widget.sizeHint().width();
    if (const auto* field = qobject_cast<const QLineEdit*>(&widget))
        needed =
            std::max(widget.minimumWidth(), field->fontMetrics().horizontalAdvance(field->placeholderText()));
    else if (const auto* label = qobject_cast<const QLabel*>(&widget))
        needed = label->wordWrap() ? 0 : label->fontMetrics().horizontalAdvance(label->text());
    if (widget.hasHeightForWidth()) {
        EXPECT_GE(widget.height(), widget.heightForWidth(widget.width())) << what.toStdString() << " is cut";
    }
    EXPECT_GE(widget.width(), needed) << what.toStdString();
    // The control's rectangle mapped into the panel must lie wholly inside the panel.
    const QRect inPanel(widget.mapTo(&panel, QPoint(0, 0)), widget.size());
    EXPECT_TRUE(panel.rect().contains(inPanel)) << what.toStdString() << " lies outside the filter panel";
}

} // namespace

TEST_F(BrimvaleApp, PanesKeepTheirMinimumsAndFilterLabelsReadWhole)
{
    auto& brimvale = start();
    auto& scanner = brimvale.mainView()->scannerViewModel();
    const auto tree = tempHome.scratch() / "tree";
    // A long file name stresses the Name column.
    bv::test::writeFile(tree / "CHANGELOG-with-a-long-name.md", std::string(90'000, 'x'));
    // Each file is 20,000 bytes times its index plus one: src's seven files run from 20,000 to
    // 140,000 bytes.
    const std::pair<const char*, int> folders[] = {{"src", 7}, {"docs", 4}, {"assets", 3}, {"build", 5}};
    for (const auto& [name, files] : folders) {
        for (int i = 0; i < files; ++i)
            bv::test::writeFile(tree / name / ("part-" + std::to_string(i) + ".bin"),
                                std::string(static_cast<std::size_t>(20'000 * (i + 1)), 'x'));
    }
    scanner.scanFolder(tree);
    ASSERT_TRUE(waitUntil([&] { return !scanner.isScanning() && scanner.scanResult(); }));
    auto& window = brimvale.mainWindow();
    auto* screen = qobject_cast<bv::DiskAnalyzerView*>(brimvale.mainView()->currentScreen());
    ASSERT_NE(screen, nullptr);

    // The window's minimum width is what the sidebar and the two panes need side by side.
    EXPECT_GE(window.minimumWidth(), 200 + 400 + 300);
    EXPECT_EQ(window.minimumHeight(), 600);

    // Checked at the minimum size and at the first-run size of 1100 by 720.
    for (const QSize size : {window.minimumSize(), QSize(1100, 720)}) {
        const QString text = QStringLiteral("%1 x %2").arg(size.width()).arg(size.height());
        window.resize(size);
        QApplication::processEvents();
        // Layout requests are delivered so the layouts apply the new size before anything is
        // measured.
        QApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        QApplication::processEvents();
        ASSERT_EQ(window.size(), size);

        EXPECT_GE(brimvale.mainView()->sidebar().width(), 200) << text.toStdString();
        QSplitter* panes = screen->splitter();
        QWidget* chartPane = panes->widget(0);
        bv::FileListView* list = screen->fileList();
        EXPECT_GE(chartPane->width(), 400) << text.toStdString();
        EXPECT_GE(list->width(), 300) << text.toStdString();
        // The chart's right edge must not pass the list's left edge.
        EXPECT_LE(chartPane->geometry().right(), list->geometry().left()) << "the panes overlap";
        EXPECT_LE(list->mapTo(&window, QPoint(list->width(), 0)).x(), window.width())
            << "the list is cut off";
        // The Name column keeps at least 150 pixels at both sizes.
        EXPECT_GE(list->table().horizontalHeader()->sectionSize(bv::FileListModel::NameColumn), 150)
            << text.toStdString();

        QWidget& panel = list->filterPanel();
        int controls = 0;
        // Visible labels, buttons, combo boxes and line edits are counted and checked; any other
        // widget type is skipped.
        for (QWidget* control : panel.findChildren<QWidget*>()) {
            if (!control->isVisible() ||
                (!qobject_cast<QLabel*>(control) && !qobject_cast<QAbstractButton*>(control) &&
                 !qobject_cast<QComboBox*>(control) && !qobject_cast<QLineEdit*>(control)))
                continue;
            ++controls;
            expectWhole(*control, panel, text);
        }
        EXPECT_EQ(controls, 9) << "two captions, two pickers, two fields, the check box, Reset and the note";
    }

    window.resize(window.minimumSize());
    QApplication::processEvents();
    bv::test::saveScreenshot(window, QStringLiteral("disk-space-minimum-size.png"));
}

TEST_F(BrimvaleApp, AnotherNameReadsWholeAtTheFirstRunSizeAndAtTheMinimum)
{
    auto& brimvale = start();
    auto& window = brimvale.mainWindow();
    // Files with a second name, one with a type and one without, beside plain ones.
    const auto tree = tempHome.scratch() / "linked";
    for (const char* name : {"bundle.js", "README", "photo.jpeg", "notes.txt"})
        bv::test::writeFile(tree / name, std::string(30'000, 'x'));
    // Hard links give two files a second name each; rows for them show "Another name" in the Type
    // column.
    fs::create_hard_link(tree / "bundle.js", tree / "bundle-copy.js");
    fs::create_hard_link(tree / "README", tree / "README-copy");
    ASSERT_TRUE(scanAndWait(tree));
    auto* screen = qobject_cast<bv::DiskAnalyzerView*>(brimvale.mainView()->currentScreen());
    ASSERT_NE(screen, nullptr);
    const bv::FileListView& list = *screen->fileList();
    const QTableView& table = list.table();
    // What the cell shows: the text cut with "…" unless it fits between the cell's margins.
    const int margins = 2 * (table.style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, &table) + 1);
    const auto cutTypes = [&] {
        QStringList cut;
        int marked = 0;
        for (int row = 0; row < list.model().rowCount(); ++row) {
            const QString text = list.model().index(row, bv::FileListModel::TypeColumn).data().toString();
            // Exactly two rows must carry the mark at each size checked.
            marked += text.contains(QStringLiteral("Another name"));
            if (table.fontMetrics().horizontalAdvance(text) >
                table.columnWidth(bv::FileListModel::TypeColumn) - margins)
                cut << text;
        }
        EXPECT_EQ(marked, 2);
        return cut;
    };
    // Checked at the first-run size and at the minimum, where the Type column is narrowest.
    for (const QSize size : {QSize(1100, 720), window.minimumSize()}) {
        window.resize(size);
        QApplication::processEvents();
        ASSERT_EQ(window.size(), size);
        EXPECT_EQ(cutTypes(), QStringList()) << size.width() << " x " << size.height();
        EXPECT_GE(table.columnWidth(bv::FileListModel::NameColumn), 150) << size.width();
    }
    bv::test::saveScreenshot(window, QStringLiteral("another-name-minimum-size.png"));
}

TEST_F(BrimvaleApp, TheWindowComesBackWhereItWasLeft)
{
    auto& first = start();
    first.mainWindow().resize(1234, 765);
    first.mainWindow().move(40, 30);
    QApplication::processEvents();
    // The position is read after events are processed, since the move applies through the event
    // loop.
    const QPoint position = first.mainWindow().pos();
    first.mainWindow().close();
    app.reset();

    auto& second = start();
    EXPECT_EQ(second.mainWindow().size(), QSize(1234, 765));
    EXPECT_EQ(second.mainWindow().pos(), position);
    second.mainWindow().close();
    app.reset();

    // A position on no screen (a monitor since unplugged) is not used; the size still is.
    QJsonObject stored = QJsonDocument::fromJson(
                             *bv::UserDefaults::standard().dataValue(bv::BrimvaleApp::kMainWindowGeometryKey))
                             .object();
    // An x of 50,000 lies on no configured screen, like a position on a monitor since unplugged.
    stored[QStringLiteral("x")] = 50'000;
    bv::UserDefaults::standard().setData(bv::BrimvaleApp::kMainWindowGeometryKey,
                                         QJsonDocument(stored).toJson());
    auto& third = start();
    EXPECT_EQ(third.mainWindow().size(), QSize(1234, 765));
    // Anything under 10,000 shows the window was placed back on a screen rather than at the stored
    // position.
    EXPECT_LT(third.mainWindow().pos().x(), 10'000);

    // A damaged value is ignored.
    third.mainWindow().close();
    app.reset();
    // Text that is not JSON must be ignored, giving the first-run size of 1100 by 720.
    bv::UserDefaults::standard().setData(bv::BrimvaleApp::kMainWindowGeometryKey, "{not json");
    EXPECT_EQ(start().mainWindow().size(), QSize(1100, 720));
}

namespace {

/// The six screens a window must fit: two sizes at 100, 150 and 200 %.
constexpr const char* scaledScreens[] = {"1280x800 at 100 %",  "1280x800 at 150 %",
                                         "1280x800 at 200 %",  "desk",
                                         "1920x1080 at 150 %", "1920x1080 at 200 %"};

/// Where `window`'s frame stands outside `screen`'s available area; empty when it lies within (give or take
/// the pixel by which a fractional scale rounds a position).
std::string outside(const QWidget& window, const QScreen& screen)
{
    const QRect frame = window.frameGeometry();
    // One pixel of slack on every side allows for a fractional scale rounding a position.
    if (screen.availableGeometry().adjusted(-1, -1, 1, 1).contains(frame))
        return {};
    return QStringLiteral("%1 %2,%3 %4x%5 is not within the screen's %6x%7")
        .arg(window.metaObject()->className())
        .arg(frame.x())
        .arg(frame.y())
        .arg(frame.width())
        .arg(frame.height())
        .arg(screen.availableGeometry().width())
        .arg(screen.availableGeometry().height())
        .toStdString();
}

} // namespace

TEST_F(BrimvaleApp, TheWindowsFitEveryScreenAndScaleAndWhatTheyHoldStaysInReach)
{
    auto& brimvale = start();
    auto& window = brimvale.mainWindow();
    ASSERT_TRUE(scanThreeFolders("tree"));
    // What the window asks for where there is room: the Disk Space screen's chart and list beside the
    // sidebar, whole.
    ASSERT_TRUE(moveOnto(window, *screenNamed("desk")));
    const QSize wanted = window.minimumSize();
    EXPECT_GE(wanted.width(), 900);
    EXPECT_GE(wanted.height(), 600);
    // At that size nothing needs the detail column to scroll.
    EXPECT_FALSE(brimvale.mainView()->detailPage().scrolls());

    auto& page = brimvale.mainView()->detailPage();
    QToolBar& toolBar = brimvale.mainView()->toolBar();
    for (const char* name : scaledScreens) {
        SCOPED_TRACE(name);
        QScreen& screen = *screenNamed(name);
        ASSERT_TRUE(moveOnto(window, screen));
        // On a screen smaller than the window wants, the minimum shrinks to the room in each
        // dimension: on the 1280 by 800 screen at 200 %, whose available area is 640 by 400, a
        // wanted 900 by 600 becomes the room itself.
        const QSize room = bv::roomOnScreen(window, screen);
        EXPECT_TRUE(waitUntil([&] { return window.minimumSize() == wanted.boundedTo(room); }))
            << window.minimumWidth() << " x " << window.minimumHeight();
        // At the minimum size the detail column must scroll wherever the screen is short of room.
        window.resize(window.minimumSize());
        // The scroll area shows or hides its bars once control is back in the event loop.
        EXPECT_TRUE(waitUntil([&] {
            return window.size() == window.minimumSize() &&
                   page.horizontalScrollBar()->isVisible() == (page.horizontalScrollBar()->maximum() > 0) &&
                   page.verticalScrollBar()->isVisible() == (page.verticalScrollBar()->maximum() > 0);
        }));
        // The room measured as soon as the window reached the screen is the room once its frame settled.
        EXPECT_EQ(bv::roomOnScreen(window, screen), room);
        EXPECT_EQ(outside(window, screen), "");

        // Nothing out of reach: each toolbar action on the toolbar or behind its extension button, and the
        // far corner of the screen's content reached by scrolling the detail column.
        const auto* extension = toolBar.findChild<QToolButton*>(QStringLiteral("qt_toolbar_ext_button"));
        for (QAction* action : toolBar.actions()) {
            QWidget* button = toolBar.widgetForAction(action);
            // Only visible actions shown as tool buttons are checked; separators and widget
            // actions are skipped.
            if (!action->isVisible() || !qobject_cast<QToolButton*>(button))
                continue;
            // An action is on the toolbar when its button is visible and lies within the toolbar's
            // rectangle; otherwise the extension button must be visible to reach it.
            const bool onToolBar = button->isVisible() && toolBar.rect().contains(button->geometry());
            EXPECT_TRUE(onToolBar || (extension && extension->isVisible())) << action->text().toStdString();
        }
        QWidget& screenContent = *brimvale.mainView()->currentScreen();
        // The screen's content keeps at least 600 by 400 even when the window is smaller: the
        // column scrolls instead of squeezing it.
        EXPECT_GE(screenContent.width(), 600);
        EXPECT_GE(screenContent.height(), 400);
        // Scrolling both bars to their maximum must bring the content's bottom-right corner into
        // the viewport.
        page.horizontalScrollBar()->setValue(page.horizontalScrollBar()->maximum());
        page.verticalScrollBar()->setValue(page.verticalScrollBar()->maximum());
        const QPoint corner = screenContent.mapTo(page.viewport(), screenContent.rect().bottomRight());
        EXPECT_TRUE(page.viewport()->rect().contains(corner));
        // The column is a stop of Tab exactly while it scrolls, so the arrows reach what no control shows.
        EXPECT_EQ(page.scrolls(), room.width() < wanted.width() || room.height() < wanted.height());
        EXPECT_EQ(brimvale.mainView()->tabStops().contains(&page), page.scrolls());
        page.horizontalScrollBar()->setValue(0);
        page.verticalScrollBar()->setValue(0);
    }
    // The windows and sheets opened over it fit the same screen; their content scrolls.
    QScreen& small = *screenNamed("1280x800 at 200 %");
    ASSERT_TRUE(moveOnto(window, small));
    window.resize(window.minimumSize());
    // On the smallest screen the window's size at its minimum equals the room there.
    ASSERT_TRUE(waitUntil([&] { return window.size() == bv::roomOnScreen(window, small); }));
    bv::test::saveScreenshot(window, QStringLiteral("main-window-scale2-small-screen.png"));
    // A window or sheet fits when it is visible, on the small screen and within the room; it must
    // not shrink more than needed, being at least as wide as the smaller of its wanted width and
    // the room, less 4 pixels.
    const auto fits = [&](QWidget& sheet, QSize wanted) {
        EXPECT_TRUE(waitUntil([&] {
            const QSize room = bv::roomOnScreen(sheet, small);
            return sheet.isVisible() && sheet.windowHandle()->screen() == &small &&
                   sheet.width() <= room.width() && sheet.height() <= room.height();
        })) << describe(sheet)
            << " " << sheet.width() << " x " << sheet.height();
        EXPECT_GE(sheet.width(), std::min(wanted.width(), bv::roomOnScreen(sheet, small).width()) - 4);
    };
    brimvale.showSettings();
    auto* settings = brimvale.settingsWindow();
    fits(*settings, QSize(450, 560));
    // Settings wants 450 by 560 and cannot have it, so its form must scroll.
    EXPECT_GT(settings->findChild<QScrollArea*>()->verticalScrollBar()->maximum(), 0);
    settings->close();
    brimvale.privacyPolicyAction()->trigger();
    auto* policy = window.findChild<bv::PrivacyPolicyView*>();
    ASSERT_NE(policy, nullptr);
    fits(*policy, QSize(600, 700));
    // The policy's minimum height must not exceed the room, or the sheet could not fit.
    EXPECT_LE(policy->minimumHeight(), bv::roomOnScreen(*policy, small).height());
    policy->close();
    // A review sheet with an empty list, parented to the window so it opens on the small screen.
    bv::CleanupReviewView review(
        {}, false, true, std::nullopt, [](bool) {}, &window);
    review.open();
    fits(review, QSize(740, 590));
    auto* reviewPage = review.findChild<bv::OverflowScrollArea*>();
    ASSERT_NE(reviewPage, nullptr);
    EXPECT_TRUE(reviewPage->scrolls());
    review.reject();
    // The folder chooser is owned here and opened over the window.
    std::unique_ptr<bv::FolderChooserDialog> chooser(bv::DiskScannerViewModel::makeFolderChooser(&window));
    chooser->open();
    fits(*chooser, QSize(640, 460));
    EXPECT_EQ(outside(*chooser, small), "");
    chooser->reject();
    bv::FilePreviewDialog preview(&window);
    preview.show();
    fits(preview, QSize(720, 560));
    EXPECT_EQ(outside(preview, small), "");
    preview.close();
}

TEST_F(BrimvaleApp, TheResultBannerIsWhollyInViewAfterADeletionAtTheFirstRunSize)
{
    // Duplicates deleted in a dark palette, with other groups still listed: the banner that says what went,
    // with its way to the history, shows whole below the screen in the window at its first-run size on
    // every screen and scale, however much the screen would need; the screen scrolls instead.
    bv::test::ScopedPalette palette(bv::test::darkPalette());
    auto& brimvale = start();
    auto& window = brimvale.mainWindow();
    const auto root = tempHome.scratch() / "home";
    // Twelve groups of two equal files, each group a different size (100,000 plus 1,000 bytes per
    // group) and filled with a different letter, so each pair is a group of its own.
    for (int group = 0; group < 12; ++group) {
        const std::string photo(100'000 + group * 1000, static_cast<char>('a' + group));
        for (const char* copy : {"Photos/%1.jpg", "Photos/%1 copy.jpg"})
            bv::test::writeFile(root / QString::fromLatin1(copy).arg(group).toStdString(), photo);
    }
    ASSERT_TRUE(scanAndWait(root));
    bv::MainView& main = *brimvale.mainView();
    main.selectTab(bv::MainView::duplicatesTab);
    main.startDuplicateScan();
    auto& duplicates = main.duplicateViewModel();
    ASSERT_TRUE(waitUntil([&] { return duplicates.hasScanned() && !duplicates.isScanning(); }));
    ASSERT_EQ(duplicates.duplicateGroups().size(), 12u);
    // The last file of the first group is selected and deleted, leaving eleven groups listed under
    // the result banner.
    duplicates.toggleSelection(duplicates.duplicateGroups().front().files.back());
    duplicates.deleteSelected(false);
    ASSERT_TRUE(waitUntil([&] { return !duplicates.isDeleting() && main.resultBanner(); }));

    // A widget is wholly in view when it is visible, its rectangle mapped into the window lies
    // inside the window, and its visible region covers its whole rectangle, so nothing clips it.
    const auto wholeInView = [&](const QWidget& part) {
        const QRect inWindow(part.mapTo(&window, QPoint(0, 0)), part.size());
        return part.isVisible() && window.rect().contains(inWindow) &&
               part.visibleRegion().boundingRect() == part.rect();
    };
    bool scrolled = false;
    for (const char* name : scaledScreens) {
        SCOPED_TRACE(name);
        QScreen& screen = *screenNamed(name);
        ASSERT_TRUE(moveOnto(window, screen));
        // The first-run size of 1100 by 720, bounded by the room on the screen.
        const QSize firstRun = QSize(1100, 720).boundedTo(bv::roomOnScreen(window, screen));
        window.resize(firstRun);
        ASSERT_TRUE(waitUntil([&] { return window.size() == firstRun; }));
        // Layout requests are delivered so the banner's wrapping settles at the new width before
        // it is measured.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        QApplication::processEvents();
        QWidget* banner = main.resultBanner();
        ASSERT_NE(banner, nullptr);
        EXPECT_TRUE(wholeInView(*banner));
        // The button leading to the history is found by its text.
        QPushButton* history = nullptr;
        for (auto* button : banner->findChildren<QPushButton*>())
            if (button->text() == QStringLiteral("View history"))
                history = button;
        ASSERT_NE(history, nullptr);
        EXPECT_TRUE(wholeInView(*history));
        // Each of its lines is read whole: wrapped where the banner is narrow, never cut off.
        for (const char* line : {"headline", "detail"}) {
            const auto* label = banner->findChild<QLabel*>(QLatin1String(line));
            ASSERT_NE(label, nullptr);
            const QRect room = label->contentsRect();
            // A height of 100,000 never limits the measurement, so the result gives the height the
            // wrapped text needs at the label's width.
            const QRect needed = label->fontMetrics().boundingRect(QRect(0, 0, room.width(), 100'000),
                                                                   Qt::TextWordWrap, label->text());
            EXPECT_TRUE(needed.width() <= room.width() && needed.height() <= room.height())
                << line << " \"" << label->text().toStdString() << "\" needs " << needed.width() << " x "
                << needed.height() << ", has " << room.width() << " x " << room.height();
        }
        // Remembers whether any screen needed the detail column to scroll, asserted after the
        // loop.
        scrolled = scrolled || main.detailPage().scrolls();
        if (QLatin1String(name) == QLatin1String("1920x1080 at 200 %"))
            bv::test::saveScreenshot(window, QStringLiteral("result-banner-first-run-dark.png"));
        if (QLatin1String(name) == QLatin1String("1280x800 at 200 %"))
            bv::test::saveScreenshot(window, QStringLiteral("result-banner-scale2.png"));
    }
    EXPECT_TRUE(scrolled) << "on some screen the screen needs more room than the window has";
}

TEST_F(BrimvaleApp, TheOnboardingScrollsInAWindowASmallScreenHoldsSmaller)
{
    auto& brimvale = start(false);
    auto& window = brimvale.mainWindow();
    QScreen& small = *screenNamed("1280x800 at 200 %");
    ASSERT_TRUE(moveOnto(window, small));
    window.resize(window.minimumSize());
    QApplication::processEvents();
    EXPECT_EQ(outside(window, small), "");
    auto* onboarding = brimvale.onboardingView();
    ASSERT_NE(onboarding, nullptr);
    // The onboarding keeps its 600 by 500 size; the small screen's 640 by 400 is 100 pixels too
    // short, so the page must scroll.
    EXPECT_EQ(onboarding->size(), QSize(600, 500));
    auto* page = qobject_cast<bv::OverflowScrollArea*>(window.centralWidget());
    ASSERT_NE(page, nullptr);
    EXPECT_TRUE(page->scrolls());
    // The way on is reached from the keyboard: the focus brings it into view.
    ASSERT_TRUE(bv::test::tabUntil([&](QWidget* widget) { return widget == onboarding->nextButton(); }));
    QApplication::processEvents();
    const QWidget* next = onboarding->nextButton();
    EXPECT_TRUE(
        page->viewport()->rect().contains(QRect(next->mapTo(page->viewport(), QPoint(0, 0)), next->size())));
}

TEST_F(BrimvaleApp, ARestoredWindowFitsTheScreenItOpensOn)
{
    const QRect laptop = screenNamed("laptop")->availableGeometry();
    // The laptop screen of the test configuration sits right of the desk screen.
    ASSERT_EQ(laptop, QRect(1920, 0, 1280, 720));
    // Writes a stored geometry in the form the application reads at start.
    const auto store = [](QRect frame) {
        const QJsonObject object{{QStringLiteral("x"), frame.x()},
                                 {QStringLiteral("y"), frame.y()},
                                 {QStringLiteral("width"), frame.width()},
                                 {QStringLiteral("height"), frame.height()},
                                 {QStringLiteral("maximized"), false}};
        bv::UserDefaults::standard().setData(bv::BrimvaleApp::kMainWindowGeometryKey,
                                             QJsonDocument(object).toJson(QJsonDocument::Compact));
    };
    // Left on the laptop's screen when it was larger (or scaled less): moved and shrunk into it, frame and
    // all.
    store(QRect(2100, 140, 1500, 900));
    // 1500 by 900 at 2100,140 does not fit the laptop's 1280 by 720, so the window is moved to its
    // top-left and sized to the room there.
    auto& brimvale = start();
    EXPECT_EQ(brimvale.mainWindow().pos(), laptop.topLeft());
    EXPECT_EQ(outside(brimvale.mainWindow(), *screenNamed("laptop")), "");
    EXPECT_EQ(brimvale.mainWindow().size(), bv::roomOnScreen(brimvale.mainWindow(), *screenNamed("laptop")));
    // A window that fits stays where it was.
    brimvale.mainWindow().close();
    app.reset();
    // 2000,60 at 1100 by 640 ends at 3100 and 700, within the laptop's 3200 and 720: it fits and
    // stays.
    store(QRect(2000, 60, 1100, 640));
    auto& again = start();
    EXPECT_EQ(QRect(again.mainWindow().pos(), again.mainWindow().size()), QRect(2000, 60, 1100, 640));
    again.mainWindow().close();
    app.reset();

    // Left on a screen since scaled to 200 %: smaller than the window's minimum there once was, it takes
    // the window whole.
    QScreen& small = *screenNamed("1280x800 at 200 %");
    const QRect area = small.availableGeometry();
    ASSERT_EQ(area.size(), QSize(640, 400));
    // Stored at the full first-run size on a screen whose area is 640 by 400, smaller than the
    // window's minimum was.
    store(QRect(area.topLeft() + QPoint(100, 50), QSize(1100, 720)));
    auto& scaled = start();
    EXPECT_EQ(outside(scaled.mainWindow(), small), "");
    // The minimum shrinks to the room, so the window fits whole.
    EXPECT_EQ(scaled.mainWindow().minimumSize(), bv::roomOnScreen(scaled.mainWindow(), small));
}

TEST_F(BrimvaleApp, AFrameIsMovedAndShrunkIntoTheAreaNeverBelowTheMinimum)
{
    const QSize minimum(900, 600);
    const QRect area(0, 30, 1280, 770);
    struct Case
    {
        QRect frame;
        QRect area;
        QRect fitted;
    };
    // The second case: the frame ends at x 1500 and y 950, past the area's 1280 and 800, so it
    // moves to x 1280 - 1000 = 280 and y 800 - 650 = 150 with its size kept.
    const Case cases[] = {
        {{100, 100, 1000, 650}, area, {100, 100, 1000, 650}}, // fits: unchanged
        {{500, 300, 1000, 650}, area, {280, 150, 1000, 650}}, // past the right and bottom: moved in
        {{-200, 0, 1000, 650}, area, {0, 30, 1000, 650}},     // past the left and the top panel
        {{200, 100, 1500, 900}, area, {0, 30, 1280, 770}},    // larger than the area: shrunk
        {{100, 100, 1000, 650},
         {0, 0, 640, 400},
         {0, 0, 900, 600}}, // smaller than the minimum: top-left kept
        {{1400, 50, 1000, 650}, {1280, 0, 1920, 1080}, {1400, 50, 1000, 650}}, // on a second screen
        {{100, 100, 1000, 650}, {}, {100, 100, 1000, 650}},                    // no area known
    };
    for (const Case& test : cases)
        EXPECT_EQ(bv::BrimvaleApp::fittedFrame(test.frame, test.area, minimum), test.fitted)
            << test.frame.x() << "," << test.frame.y() << " " << test.frame.width() << "x"
            << test.frame.height();
}

TEST_F(BrimvaleApp, RemovesWhatKilledScansLeftWhenItStarts)
{
    const auto folder = tempHome.dataHome() / "Brimvale";
    const std::string uuid = "DEADDEAD-DEAD-4EAD-8EAD-DEADDEADDEAD";
    // A killed scan's database, its journal and a refresh database, all named with the same id.
    const std::vector<fs::path> stale{folder / ("scan-" + uuid + ".sqlite"),
                                      folder / ("scan-" + uuid + ".sqlite-journal"),
                                      folder / ("refresh-" + uuid + ".sqlite")};
    for (const auto& file : stale)
        bv::test::writeFile(file, "stale");
    // The live scan database must keep its content.
    bv::test::writeFile(folder / "latest-scan.sqlite", "live");
    // A user's files whose names only begin like the scan's stay.
    for (const char* name : {"scan-notes.txt", "refresh-plan.md"})
        bv::test::writeFile(folder / name, "mine");
    start();
    // Removal happens after start, so the test waits for it.
    EXPECT_TRUE(waitUntil([&] {
        return std::none_of(stale.begin(), stale.end(),
                            [](const fs::path& file) { return fs::exists(file); });
    }));
    EXPECT_EQ(bv::test::readFile(folder / "latest-scan.sqlite"), "live");
    for (const char* name : {"scan-notes.txt", "refresh-plan.md"})
        EXPECT_EQ(bv::test::readFile(folder / name), "mine") << name;
}

TEST_F(BrimvaleApp, RemovesWhatKilledStoreWritesLeftWhenItStarts)
{
    // Each store's write killed part-way (past the file-size limit) leaves its temporary file beside it.
    const auto data = tempHome.dataHome() / "Brimvale";
    const auto config = tempHome.configHome() / "Brimvale";
    // Each write goes to a different store: the cleanup history, the removal journal, the user
    // defaults.
    const std::vector<std::function<void()>> writes{
        [] { bv::CleanupHistoryStore::shared().clearOperations(); },
        [] {
            bv::RemovalJournal::shared().begin(
                QUuid::createUuid(), QStringLiteral("Disk analysis"),
                {{"/nowhere", "item", std::string(bv::privateRemovalPrefix) + std::string(32, 'a'), {1, 1}}});
        },
        [] {
            bv::UserDefaults::standard().setString(QStringLiteral("killed"), QString(100, QLatin1Char('x')));
        },
    };
    fs::create_directories(data);
    fs::create_directories(config);
    for (const auto& write : writes) {
        const auto killed = bv::test::runForkedChild([&](int) {
            // A one-byte file-size limit makes the first write past it raise SIGXFSZ, killing the
            // child part-way; a zero core limit keeps it from leaving a core file.
            const rlimit small{1, 1};
            const rlimit noCore{0, 0};
            ::setrlimit(RLIMIT_CORE, &noCore);
            ::setrlimit(RLIMIT_FSIZE, &small);
            write();
            ::_exit(0);
        });
        // Only a child killed by SIGXFSZ left a temporary file as this test needs.
        ASSERT_TRUE(killed.forked && WIFSIGNALED(killed.status) && WTERMSIG(killed.status) == SIGXFSZ);
    }
    const auto temporaryFiles = [](const fs::path& folder) {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder))
            if (entry.path().extension() == ".tmp")
                names.push_back(entry.path().filename().native());
        return names;
    };
    std::vector<fs::path> left;
    for (const auto& name : temporaryFiles(data))
        left.push_back(data / name);
    for (const auto& name : temporaryFiles(config))
        left.push_back(config / name);
    // One temporary file per store, found across the data and config folders.
    ASSERT_EQ(left.size(), 3u) << "one temporary file of each write";
    // Names that no store's write makes stay.
    const std::vector<fs::path> others{data / ".cleanup-history.json.not-a-uuid.tmp", data / "notes.tmp",
                                       config / ".other.json.3f2504e0-4f89-11d3-9a0c-0305e82c3301.tmp"};
    for (const auto& other : others)
        bv::test::writeFile(other, "mine");

    start();
    // Removal happens after start, so the test waits for all three to go.
    EXPECT_TRUE(waitUntil([&] {
        return std::none_of(left.begin(), left.end(), [](const fs::path& file) { return fs::exists(file); });
    }));
    for (const auto& other : others)
        EXPECT_EQ(bv::test::readFile(other), "mine") << other;
}

TEST_F(BrimvaleApp, AnInterruptionFinishedAtStartLeavesTheTreeAndTheIndexAndIsRecordedWhole)
{
    const auto folder = tempHome.home() / "Documents";
    const auto big = folder / "big";
    // 300 files of 5,000 bytes spread over ten subfolders (i % 10).
    for (int i = 0; i < 300; ++i)
        bv::test::writeFile(big / std::to_string(i % 10) / std::to_string(i), std::string(5000, 'x'));
    bv::test::writeFile(folder / "keep", "k");
    {
        // The scan's saved index is written before the application ends, so the next start
        // restores a tree that still holds big.
        auto& scanner = start().mainView()->scannerViewModel();
        scanner.scanFolder(folder);
        ASSERT_TRUE(waitUntil([&] { return !scanner.isScanning() && scanner.hasSavedIndex(); }));
        TearDown();
    }
    // A permanent deletion of big, killed just after the item took its private name.
    const auto measured = bv::CleanupOperation::measureSet({big}).items.at(0);
    ASSERT_TRUE(measured.bytes);
    bv::FileStat item;
    bv::FileStat holder;
    // statPath returns false on success, when the identities are filled in.
    ASSERT_FALSE(bv::statPath(big, item));
    ASSERT_FALSE(bv::statPath(folder, holder));
    const std::string privateName = std::string(bv::privateRemovalPrefix) + std::string(32, 'a');
    const bv::RemovalJournal::Entry entry{folder,       "big",           privateName, item.identity,
                                          item.created, holder.identity, measured};
    // The child records the run and exits normally, leaving the run open in the journal; the test
    // then renames the item as the run would have.
    const auto killed = bv::test::runForkedChild([&](int) {
        bv::RemovalJournal::shared().begin(QUuid::createUuid(), QStringLiteral("Disk analysis"), {entry});
        ::_exit(0);
    });
    ASSERT_TRUE(killed.forked && WIFEXITED(killed.status));
    fs::rename(big, folder / privateName);

    auto& scanner = start().mainView()->scannerViewModel();
    // True while no tree is shown, so the wait below goes on until a tree without big appears.
    const auto holdsBig = [&] {
        const auto& result = scanner.scanResult();
        if (!result || !result->rootNode)
            return true;
        const auto& children = result->rootNode->children();
        return std::any_of(children.begin(), children.end(), [](const bv::FileNodePtr& child) {
            return child->name() == QLatin1String("big");
        });
    };
    ASSERT_TRUE(waitUntil([&] { return !scanner.isScanning() && scanner.scanResult() && !holdsBig(); }))
        << "the tree let go of it";
    EXPECT_FALSE(fs::exists(folder / privateName));
    const auto history = bv::CleanupHistoryStore::shared().loadOperations();
    ASSERT_EQ(history.size(), 1u);
    EXPECT_EQ(history[0].source, QStringLiteral("Disk analysis (finished after an interruption)"));
    // The bytes recorded match the measurement taken before the run, not what was left to remove
    // at start.
    EXPECT_EQ(history[0].processedBytes(), *measured.freedBytes) << "the whole item, measured before the run";
    // The saved scan lets go of it too: a restore from it does not bring it back.
    ASSERT_TRUE(waitUntil([&] {
        const auto saved = bv::SavedScanLoader().load(bv::ScanIndexDatabase::defaultIndexPath(), std::nullopt,
                                                      bv::SavedScanLoader::fileLimit);
        const auto& children = saved.rootNode->children();
        return std::none_of(children.begin(), children.end(), [](const bv::FileNodePtr& child) {
            return child->name() == QLatin1String("big");
        });
    }));
}

TEST_F(BrimvaleApp, ADeletionHeldByALiveProcessIsFinishedInTheSameSessionOnceThatProcessEnds)
{
    const auto folder = tempHome.home() / "Documents";
    const auto cache = folder / "cache";
    for (int i = 0; i < 20; ++i)
        bv::test::writeFile(cache / std::to_string(i), std::string(5000, 'x'));
    const auto measured = bv::CleanupOperation::measureSet({cache}).items.at(0);
    bv::FileStat item;
    bv::FileStat holder;
    ASSERT_FALSE(bv::statPath(cache, item));
    ASSERT_FALSE(bv::statPath(folder, holder));
    const std::string privateName = std::string(bv::privateRemovalPrefix) + std::string(32, 'e');
    const bv::RemovalJournal::Entry entry{folder,       "cache",         privateName, item.identity,
                                          item.created, holder.identity, measured};
    // A process that recorded the run, moved the item to its private name, and is still running (a large
    // one still exiting, say).
    const pid_t owner = bv::test::forkUntilReady([&](const auto& ready) {
        bv::RemovalJournal::shared().begin(QUuid::createUuid(), QStringLiteral("Disk analysis"), {entry});
        ::rename(cache.c_str(), (folder / privateName).c_str());
        ready();
        ::pause();
    });
    ASSERT_GT(owner, 0);

    start();
    // The first look finds the run's owner alive, so it leaves the item and records nothing.
    ASSERT_TRUE(waitUntil([&] { return app->interruptedRemovalsLooks() == 1; }));
    EXPECT_TRUE(fs::exists(folder / privateName)) << "its owner's, while it runs";
    EXPECT_TRUE(bv::CleanupHistoryStore::shared().loadOperations().empty());
    const auto waiting = bv::FileDeleter().waitingRemovals();
    ASSERT_EQ(waiting.size(), 1u);
    // The waiting entry names the owner's process ID.
    EXPECT_EQ(waiting[0].heldBy, owner) << "shown as held by it in Cleanup History";

    // The owner ends: the same session finishes what it left.
    ::kill(owner, SIGKILL);
    ::waitpid(owner, nullptr, 0);
    // The owner's end makes the same session look again, and this second look finishes the run.
    ASSERT_TRUE(waitUntil([&] { return app->interruptedRemovalsLooks() == 2; }));
    EXPECT_FALSE(fs::exists(folder / privateName));
    const auto history = bv::CleanupHistoryStore::shared().loadOperations();
    ASSERT_EQ(history.size(), 1u);
    EXPECT_EQ(history[0].processedBytes(), *measured.freedBytes);
    EXPECT_TRUE(bv::FileDeleter().waitingRemovals().empty());
}

TEST_F(BrimvaleApp, NamesWhatADamagedRemovalJournalLeftHiddenWithItsSize)
{
    const auto folder = tempHome.home() / "Documents";
    const std::string hidden = std::string(bv::privateRemovalPrefix) + std::string(32, 'c');
    // Twelve files of 4,096 bytes lie under the private name.
    for (int i = 0; i < 12; ++i)
        bv::test::writeFile(folder / hidden / std::to_string(i), std::string(4096, 'x'));
    bv::RemovalJournal::shared().begin(QUuid::createUuid(), QStringLiteral("Disk analysis"),
                                       {{folder, "cache", hidden, {1, 1}}});
    auto damaged = bv::test::readFile(bv::RemovalJournal::shared().url());
    // Cutting three bytes off the end leaves the journal unreadable as a whole while its text
    // still holds the names.
    damaged.resize(damaged.size() - 3);
    bv::test::writeFile(bv::RemovalJournal::shared().url(), damaged);
    // The size the notice must show is measured on disk beforehand.
    const auto size = bv::CleanupOperation::sizeOnDisk(folder / hidden);
    ASSERT_TRUE(size);

    start();
    ASSERT_TRUE(waitUntil([&] { return app->unfinishedDeletionsNotice() != nullptr; }));
    const QString text = app->unfinishedDeletionsNotice()->informativeText();
    EXPECT_TRUE(text.contains(
        QStringLiteral("cache (%1), hidden as %2")
            .arg(bv::formatByteCount(*size), QString::fromStdString((folder / hidden).native()))))
        << "named by its own name, with its size: " << text.toStdString();
    EXPECT_TRUE(fs::exists(folder / hidden / "0")) << "left as it is";

    // Told once: the next start lists the same, and says nothing.
    TearDown();
    start();
    ASSERT_TRUE(waitUntil([&] { return app->interruptedRemovalsLooks() == 1; }));
    EXPECT_EQ(app->unfinishedDeletionsNotice(), nullptr) << "shown again though nothing it lists changed";
}

TEST_F(BrimvaleApp, NamesWhatOnlyTheNotesOfAnUnjournaledRunLeftHidden)
{
    // A run whose notes were written but whose journal could not be (a full disk), cut short while its item
    // lay under its private name.
    const auto folder = tempHome.home() / "Documents";
    const std::string hidden = std::string(bv::privateRemovalPrefix) + std::string(32, 'f');
    bv::test::writeFile(folder / hidden / "0", std::string(4096, 'x'));
    bv::RemovalJournal::shared().begin(QUuid::createUuid(), QStringLiteral("Disk analysis"),
                                       {{folder, "cache", hidden, {1, 1}}});
    // Removing the journal after begin leaves only the run's notes to tell of it.
    fs::remove(bv::RemovalJournal::shared().url());

    start();
    ASSERT_TRUE(waitUntil([&] { return app->unfinishedDeletionsNotice() != nullptr; }));
    const QString text = app->unfinishedDeletionsNotice()->informativeText();
    EXPECT_TRUE(text.contains(QStringLiteral("cache (")) &&
                text.contains(QString::fromStdString((folder / hidden).native())))
        << text.toStdString();
    // With no damaged journal there is no kept copy to name.
    EXPECT_FALSE(text.contains(QStringLiteral("kept as")))
        << "no damaged record to name: " << text.toStdString();
}

TEST_F(BrimvaleApp, ADamagedRemovalJournalThatNamesNothingStillGivesANotice)
{
    // A journal damaged so that no name can be read, and a hidden folder a deletion cut short left in a
    // folder the saved scan knows.
    const auto folder = tempHome.home() / "Documents";
    bv::test::writeFile(folder / "keep", "k");
    {
        auto& scanner = start().mainView()->scannerViewModel();
        // Scanning the home folder makes the saved scan know Documents, where the hidden folder
        // lies.
        scanner.scanFolder(tempHome.home());
        ASSERT_TRUE(waitUntil([&] { return !scanner.isScanning() && scanner.hasSavedIndex(); }));
        TearDown();
    }
    const std::string hidden = std::string(bv::privateRemovalPrefix) + std::string(32, 'd');
    for (int i = 0; i < 3; ++i)
        bv::test::writeFile(folder / hidden / std::to_string(i), std::string(4096, 'x'));
    // A journal cut off mid-object, from which no name can be read.
    bv::test::writeFile(bv::RemovalJournal::shared().url(), "{\"runs\":[{\"id\":");
    const auto size = bv::CleanupOperation::sizeOnDisk(folder / hidden);
    ASSERT_TRUE(size);

    start();
    ASSERT_TRUE(waitUntil([&] { return app->unfinishedDeletionsNotice() != nullptr; }));
    const QString text = app->unfinishedDeletionsNotice()->informativeText();
    EXPECT_TRUE(text.contains(QStringLiteral("hidden folders named “.brimvale-removing-…” may remain")))
        << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("%1 (%2)").arg(
        QString::fromStdString((folder / hidden).native()), bv::formatByteCount(*size))))
        << text.toStdString();
    // The notice names the kept copy of the unreadable journal.
    EXPECT_TRUE(
        text.contains(QString::fromStdString(bv::RemovalJournal::shared().url().native() + ".unreadable")))
        << text.toStdString();
    EXPECT_TRUE(fs::exists(folder / hidden / "0")) << "left as it is";

    // Once the user took care of it, what the notice lists has changed: it says so, once.
    app->unfinishedDeletionsNotice()->accept();
    TearDown();
    fs::remove_all(folder / hidden);
    start();
    ASSERT_TRUE(waitUntil([&] { return app->unfinishedDeletionsNotice() != nullptr; }));
    EXPECT_TRUE(app->unfinishedDeletionsNotice()->informativeText().contains(
        QStringLiteral("None was found in the folders Brimvale knows.")));
}

TEST_F(BrimvaleApp, SaysOnceWhenTheStoredSettingsCouldNotBeRead)
{
    const auto file = tempHome.configHome() / "Brimvale" / "defaults.json";
    // The stored settings file cut off mid-value.
    bv::test::writeFile(file, "{\"hasCompletedOnboarding\": {\"bool\": tru");
    // Built directly instead of through start(), which would first store the onboarding flag and
    // overwrite the damaged file.
    app = std::make_unique<bv::BrimvaleApp>([this] { return access.load(); },
                                            std::make_unique<bv::test::FakeUpdaterController>(updater));
    app->show();
    ASSERT_NE(app->onboardingView(), nullptr) << "the flag was lost with the damage";
    QMessageBox* notice = app->preferencesNotice();
    ASSERT_NE(notice, nullptr);
    EXPECT_TRUE(notice->informativeText().contains(
        QString::fromStdString(bv::UserDefaults::standard().unreadableCopyFile().string())))
        << notice->informativeText().toStdString();
    // Once accepted, the notice goes and a later show() must not bring it back.
    notice->accept();
    ASSERT_TRUE(waitUntil([&] { return app->preferencesNotice() == nullptr; }));
    app->show();
    EXPECT_EQ(app->preferencesNotice(), nullptr) << "once";
}

TEST_F(BrimvaleApp, ASecondStartBringsTheFirstWindowForwardAndEnds)
{
    // The test process claims the first instance itself, so the program started below finds it.
    auto claim =
        bv::SingleInstance::claim(bv::SingleInstance::guardFolder(), bv::SingleInstance::socketFolder());
    ASSERT_EQ(claim.role, bv::SingleInstance::Role::first) << claim.problem.toStdString();
    ASSERT_NE(claim.instance, nullptr);
    EXPECT_TRUE(claim.problem.isEmpty()) << claim.problem.toStdString();
    auto& brimvale = start();
    QStringList tokens;
    // Each activation request records its token and brings the window forward with it.
    QObject::connect(claim.instance.get(), &bv::SingleInstance::activationRequested, &brimvale,
                     [&](const QString& token) {
                         tokens << token;
                         brimvale.bringForward(token);
                     });
    // Minimised first, so bringing it forward is visible in the window's state.
    brimvale.mainWindow().showMinimized();
    ASSERT_TRUE(waitUntil([&] { return brimvale.mainWindow().isMinimized(); }));

    // The program itself, started again with the same home: it finds the first, asks it forward and ends;
    // also from a session without a runtime folder (an ssh login), since the guard lies beside the stores
    // and names the socket.
    const auto startAgain = [&](const QString& token, bool withRuntimeFolder) {
        QProcess second;
        auto environment = QProcessEnvironment::systemEnvironment();
        // The activation token is passed through the environment; the first instance must receive
        // it unchanged.
        environment.insert(QStringLiteral("XDG_ACTIVATION_TOKEN"), token);
        // Without XDG_RUNTIME_DIR the second start must still find the socket through the guard
        // beside the stores.
        if (!withRuntimeFolder)
            environment.remove(QStringLiteral("XDG_RUNTIME_DIR"));
        second.setProcessEnvironment(environment);
        second.start(QStringLiteral(BRIMVALE_EXECUTABLE), {});
        ASSERT_TRUE(second.waitForStarted());
        // The second start must end by itself within 60 seconds, with exit code 0.
        ASSERT_TRUE(waitUntil([&] { return second.state() == QProcess::NotRunning; }, 60'000));
        EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(second.exitCode(), 0) << second.readAllStandardError().toStdString();
    };
    startAgain(QStringLiteral("token-of-the-second-start"), true);
    EXPECT_EQ(tokens, QStringList{"token-of-the-second-start"});
    EXPECT_FALSE(brimvale.mainWindow().isMinimized());
    EXPECT_TRUE(brimvale.mainWindow().isVisible());
    EXPECT_TRUE(QTest::qWaitForWindowActive(&brimvale.mainWindow()));
    startAgain(QStringLiteral("token-without-a-runtime-folder"), false);
    EXPECT_EQ(tokens, (QStringList{"token-of-the-second-start", "token-without-a-runtime-folder"}));

    // Another user can neither reach the running instance nor claim one in this user's folder.
    EXPECT_TRUE(fs::exists(bv::SingleInstance::guardFolder() / "instance.lock")) << "beside the stores";
    const auto socket = bv::SingleInstance::socketFolder() / "instance.socket";
    // The socket allows only its owner to read and write it.
    EXPECT_EQ(fs::status(socket).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    // Run as another user: claiming in this user's folders must not make it the first, and
    // connecting to the socket must fail.
    bv::test::runAsNobody({}, [&] {
        EXPECT_NE(
            bv::SingleInstance::claim(bv::SingleInstance::guardFolder(), bv::SingleInstance::socketFolder())
                .role,
            bv::SingleInstance::Role::first);
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // The socket path is copied into sun_path; the zero-initialised address supplies the
        // terminating zero.
        std::copy(socket.native().begin(), socket.native().end(), address.sun_path);
        EXPECT_NE(::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
        ::close(fd);
    });
    // Events are processed so any request from the other user's attempt would arrive; none must,
    // leaving two tokens.
    QApplication::processEvents();
    EXPECT_EQ(tokens.size(), 2);

    // Once the first has gone, the next start is the first again: nothing stale stops it.
    claim.instance.reset();
    EXPECT_EQ(
        bv::SingleInstance::claim(bv::SingleInstance::guardFolder(), bv::SingleInstance::socketFolder()).role,
        bv::SingleInstance::Role::first);
}

// The first instance is held (stopped, or busy on its main thread: here the test does not run its event
// loop while the second start waits). The second start gives up after a few seconds and says so where a
// user started from a launcher sees it: which process runs and how to end it.
TEST_F(BrimvaleApp, ASecondStartWhileTheFirstDoesNotAnswerSaysSoAndHowToEndIt)
{
    // The test process holds the first claim and does not run its event loop while the child
    // tries, so the child gets no answer.
    auto claim =
        bv::SingleInstance::claim(bv::SingleInstance::guardFolder(), bv::SingleInstance::socketFolder());
    ASSERT_EQ(claim.role, bv::SingleInstance::Role::first) << claim.problem.toStdString();
    // The child claims in the same folders and writes its role, the holder's process ID and host
    // name, and its problem text on four lines.
    const auto child = bv::test::runForkedChild([](int output) {
        const auto second =
            bv::SingleInstance::claim(bv::SingleInstance::guardFolder(), bv::SingleInstance::socketFolder());
        bv::test::writeAll(output, std::to_string(static_cast<int>(second.role)) + "\n" +
                                       std::to_string(second.holder.processID) + "\n" +
                                       second.holder.hostName.toStdString() + "\n" +
                                       second.problem.toStdString());
        ::_exit(0);
    });
    ASSERT_TRUE(child.forked);
    const QStringList report = QString::fromStdString(child.output).split(QLatin1Char('\n'));
    ASSERT_EQ(report.size(), 4) << child.output;
    EXPECT_EQ(report[0].toInt(), static_cast<int>(bv::SingleInstance::Role::forwarded));
    // The holder named by the lock file is this test process.
    EXPECT_EQ(report[1].toLongLong(), ::getpid()) << "the lock file names the running process";
    EXPECT_EQ(report[2], bv::SingleInstance::hostName());
    EXPECT_EQ(report[3], "Brimvale is already running, but it did not answer.");

    const std::string pid = std::to_string(::getpid());
    struct Case
    {
        const char* name;
        bv::SingleInstance::Holder holder;
        std::vector<std::string> says;
    };
    // Each case gives a holder and the words its notice must contain: on this computer the process
    // ID and both kill commands, on another computer its name and the process, and with no holder
    // named a pointer to the system monitor.
    const Case cases[] = {
        {"on this computer",
         {::getpid(), bv::SingleInstance::hostName(), {}},
         {"process " + pid, "“kill " + pid + "”", "“kill -KILL " + pid + "”"}},
        {"on another computer",
         {4242, QStringLiteral("far-away"), {}},
         {"the computer “far-away” (process 4242)", "“kill 4242”"}},
        {"nobody named", {}, {"system monitor"}},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        // The notice's main text is the same whoever holds the instance, with a single button.
        const auto notice = bv::makeSecondStartNotice(testCase.holder);
        EXPECT_EQ(notice->text(), "Brimvale is already running but does not answer.");
        for (const auto& words : testCase.says)
            EXPECT_TRUE(notice->informativeText().contains(QString::fromStdString(words)))
                << notice->informativeText().toStdString();
        EXPECT_EQ(notice->buttons().size(), 1);
        // Only the case on this computer is shown and saved as a screenshot.
        if (testCase.holder.processID == ::getpid()) {
            notice->show();
            bv::test::saveScreenshot(*notice, QStringLiteral("second-start-not-answering.png"));
        }
    }
}
