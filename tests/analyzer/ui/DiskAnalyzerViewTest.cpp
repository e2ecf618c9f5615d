/*
 * Tests the disk analyzer screen over a real DiskScannerViewModel and real scans of a small photo
 * tree in a temporary home: the screen's welcome, scanning and result states, keyboard and mouse
 * navigation, Tab order, the navigation and status bars, the scan error menu, hidden-item and
 * watch-coverage notices, scans restored from the on-disk index, and several screenshots. Each
 * test builds a model and a View over it; scans run while the model reports isScanning, so tests
 * wait with waitUntil for it to turn false before reading results. The status bar tests also call
 * its static text helpers directly on hand-made results.
 */
#include "analyzer/ui/DiskAnalyzerView.h"

#include "analyzer/ui/DiskScannerViewModel.h"
#include "analyzer/ui/FileListModel.h"
#include "analyzer/ui/FileListView.h"
#include "analyzer/ui/NavigationBar.h"
#include "analyzer/ui/StatusBar.h"
#include "analyzer/ui/SunburstChartView.h"
#include "analyzer/ui/SunburstLegend.h"
#include "analyzer/ui/WelcomeView.h"
#include "platform/InotifyWatchBudget.h"
#include "platform/UserDefaults.h"
#include "scan/IndexInspection.h"
#include "scan/ScanChangeTracker.h"
#include "scan/ScanIndexDatabase.h"
#include "support/MountNamespaceCopy.h"
#include "support/Palettes.h"
#include "support/RunAsNobody.h"
#include "support/Screenshot.h"
#include "support/TempHome.h"
#include "support/Wait.h"
#include "widgets/ElidedLabel.h"
#include "widgets/ProminentButton.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMenu>
#include <QPushButton>
#include <QScreen>
#include <QTableView>
#include <QTest>
#include <QThread>
#include <QThreadPool>
#include <QToolButton>
#include <QToolTip>
#include <QVBoxLayout>
#include <algorithm>
#include <cstring>
#include <gtest/gtest.h>
#include <optional>
#include <set>
#include <sys/mount.h>

using brimvale::contrastRatio;
using brimvale::DiskScannerViewModel;
using brimvale::FileNode;
using brimvale::FileNodePtr;
using brimvale::NavigationBar;
using brimvale::ScanError;
using brimvale::ScanIndexDatabase;
using brimvale::ScanResult;
using brimvale::StatusBar;
using brimvale::SystemError;
using View = brimvale::DiskAnalyzerView;
namespace test = brimvale::test;
namespace fs = std::filesystem;

using brimvale::test::waitUntil;

namespace {

// A result rooted at /data with no children and count permission-denied errors on /data/locked0,
// /data/locked1 and so on, for the status bar tests.
ScanResult resultWithErrors(int count)
{
    ScanResult result;
    result.rootNode = FileNode::makeDirectory("/data");
    result.rootPath = "/data";
    for (int i = 0; i < count; ++i)
        result.errors.push_back(
            ScanError::make("/data/locked" + std::to_string(i), std::make_shared<SystemError>(EACCES)));
    return result;
}

class DiskAnalyzerViewTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Four files under photos: 400 kB and 250 kB in 2024, 120 kB in 2025, and a 9 kB file at
        // the top whose name holds an ampersand and spaces.
        root = home.home() / "photos";
        test::writeFile(root / "2024" / "beach.jpg", std::string(400'000, 'b'));
        test::writeFile(root / "2024" / "city.jpg", std::string(250'000, 'c'));
        test::writeFile(root / "2025" / "snow.png", std::string(120'000, 's'));
        test::writeFile(root / "notes & plans.txt", std::string(9'000, 'n'));
    }

    /// Shows `view` as the active window, for keys and focus, with the model's scan of the tree.
    void showScanned(View& view, DiskScannerViewModel& model)
    {
        // The window is made active before the scan, so the key presses and focus changes of the
        // tests reach the view.
        view.resize(1100, 700);
        view.show();
        view.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&view));
        model.scanFolder(root);
        ASSERT_TRUE(waitUntil([&] { return !model.isScanning(); }));
    }

    test::TempHome home;
    fs::path root;
};

} // namespace

// The suite is named after the type under test; the fixture prepares a home with a small tree.
class DiskAnalyzerView : public DiskAnalyzerViewTest
{};

TEST_F(DiskAnalyzerView, StatesFollowThePrecedenceScanningResultWelcome)
{
    DiskScannerViewModel model;
    View view(&model, {});
    EXPECT_EQ(view.state(), View::State::welcome);

    // Emitting the welcome view's signal stands for a folder dropped on the start screen.
    Q_EMIT view.welcomeView()->folderDropped(root); // a dropped folder starts one scan
    EXPECT_EQ(view.state(), View::State::scanning);
    ASSERT_TRUE(waitUntil([&] { return !model.isScanning(); }));
    EXPECT_EQ(view.state(), View::State::result);
    EXPECT_EQ(model.scanResult()->rootPath, root);

    // A refresh keeps the result on screen, its progress in the status bar; when it fails, the tree stays.
    const auto shownTree = model.scanResult()->rootNode;
    // With the index file gone the refresh cannot finish; the checks below expect the same root
    // pointer and a "Refresh did not finish" error.
    fs::remove(ScanIndexDatabase::defaultIndexPath());
    model.refreshChangedFolders(true);
    EXPECT_EQ(view.state(), View::State::result);
    EXPECT_TRUE(view.statusBar()->durationLabel()->text().startsWith(QStringLiteral("Refreshing")));
    ASSERT_TRUE(waitUntil([&] { return !model.isScanning(); }));
    EXPECT_TRUE(view.statusBar()->durationLabel()->text().startsWith(QStringLiteral("Scanned in")));
    EXPECT_EQ(view.state(), View::State::result);
    EXPECT_EQ(model.scanResult()->rootNode, shownTree);
    ASSERT_TRUE(model.error().has_value());
    EXPECT_TRUE(model.error()->startsWith(QStringLiteral("Refresh did not finish: ")));

    // A new scan empties the result while it runs; a cancelled one brings back the result shown before.
    model.setError(std::nullopt);
    model.scanFolder(root);
    EXPECT_EQ(view.state(), View::State::scanning);
    model.cancelScan();
    ASSERT_TRUE(waitUntil([&] { return !model.isScanning(); }));
    EXPECT_EQ(view.state(), View::State::result);
    EXPECT_EQ(model.error(), QStringLiteral("Scan was cancelled"));
}

TEST_F(DiskAnalyzerView, WelcomeActionsReachTheModelAndTheMainWindow)
{
    DiskScannerViewModel model;
    int chooserCalls = 0;
    // The chooser returns no folder, as a dismissed dialog would.
    model.setFolderChooser([&] {
        ++chooserCalls;
        return std::optional<fs::path>();
    });
    int fullDiskScans = 0;
    View view(&model, [&] { ++fullDiskScans; });
    // The full-disk request goes to the view's callback, not to the model; the folder request goes
    // to the model's chooser.
    Q_EMIT view.welcomeView()->scanEntireDiskRequested();
    Q_EMIT view.welcomeView()->scanFolderRequested();
    EXPECT_EQ(fullDiskScans, 1);
    EXPECT_EQ(chooserCalls, 1);
    EXPECT_FALSE(model.isScanning()) << "a cancelled chooser scans nothing";
}

TEST_F(DiskAnalyzerView, TheStartScreenSaysWhyASavedScanOfAnEarlierFormatDidNotComeBack)
{
    ScanIndexDatabase(ScanIndexDatabase::defaultIndexPath(),
                      true); // the file, then what an earlier version wrote in it
    {
        // This scope closes its database before the model opens the same path, so the schema
        // written here is what the model reads.
        ScanIndexDatabase database(ScanIndexDatabase::defaultIndexPath(), false);
        database.exec("DROP TABLE IF EXISTS nodes; DROP TABLE IF EXISTS meta; "
                      "PRAGMA user_version=0; CREATE TABLE nodes(path TEXT PRIMARY KEY,parent TEXT,name TEXT,"
                      "directory INTEGER,size INTEGER,logical INTEGER,modified REAL);");
    }
    DiskScannerViewModel model;
    View view(&model, {});
    view.resize(960, 720);
    view.show();
    // The start screen has no notice before anything is restored.
    EXPECT_TRUE(view.welcomeView()->notice().isEmpty());
    model.restoreSavedScan();
    ASSERT_TRUE(waitUntil([&] { return !model.isScanning(); }));
    EXPECT_EQ(view.state(), View::State::welcome);
    EXPECT_EQ(view.welcomeView()->notice(), QStringLiteral("The saved scan was made by an earlier version of "
                                                           "Brimvale. Scan again to replace it."));
    QApplication::processEvents();
    test::saveScreenshot(view, QStringLiteral("disk-space-welcome-earlier-format.png"));

    // A scan replaces it; the start screen has nothing to say after that.
    Q_EMIT view.welcomeView()->folderDropped(root);
    ASSERT_TRUE(waitUntil([&] { return !model.isScanning(); }));
    EXPECT_EQ(view.state(), View::State::result);
    EXPECT_TRUE(view.welcomeView()->notice().isEmpty());
}

TEST_F(DiskAnalyzerView, ReturnOpensAFolderAndTheDesktopKeysGoBackAndHome)
{
    // A third level, so that going back one step, Alt+Left and Alt+Home can be told apart.
    test::writeFile(root / "2024" / "trip" / "map.pdf", std::string(30'000, 'm'));
    DiskScannerViewModel model;
    View view(&model, {});
    ASSERT_NO_FATAL_FAILURE(showScanned(view, model));
    QTableView& table = view.fileList()->table();
    table.setFocus();
    // Selects the row whose node has that name in the list's current rows; false when absent, so
    // the caller's ASSERT stops the test.
    const auto select = [&](const char* name) {
        const auto& rows = view.fileList()->model();
        for (int row = 0; row < rows.rowCount(); ++row) {
            if (rows.nodeAt(row)->name() == QLatin1String(name)) {
                table.selectRow(row);
                return true;
            }
        }
        return false;
    };
    const auto shown = [&] { return model.currentNode()->name().toStdString(); };

    ASSERT_TRUE(select("2024"));
    QTest::keyClick(&table, Qt::Key_Return);
    EXPECT_EQ(shown(), "2024");
    ASSERT_TRUE(select("beach.jpg"));
    // Keypad Enter on a file leaves the shown folder as it is.
    QTest::keyClick(&table, Qt::Key_Enter, Qt::KeypadModifier);
    EXPECT_EQ(shown(), "2024") << "Return on a file opens nothing";
    ASSERT_TRUE(select("trip"));
    QTest::keyClick(&table, Qt::Key_Return);
    EXPECT_EQ(shown(), "trip");

    // Going back selects the folder it came from, in the model and in the list, so Return goes in again.
    const auto selectedRow = [&] {
        const auto rows = table.selectionModel()->selectedRows();
        return rows.isEmpty() ? std::string()
                              : view.fileList()->model().nodeAt(rows.front().row())->name().toStdString();
    };
    QTest::keyClick(&table, Qt::Key_Backspace);
    EXPECT_EQ(shown(), "2024");
    ASSERT_NE(model.selectedNode(), nullptr);
    EXPECT_EQ(model.selectedNode()->name(), "trip");
    EXPECT_EQ(selectedRow(), "trip");
    // The current index sits on the selected row, so the next key acts on that row.
    EXPECT_EQ(table.currentIndex().row(), table.selectionModel()->selectedRows().front().row());
    // Alt+Left goes back one level like Backspace; here it reaches the root, emptying the stack
    // and selecting 2024.
    QTest::keyClick(&table, Qt::Key_Left, Qt::AltModifier);
    EXPECT_EQ(shown(), "photos");
    EXPECT_TRUE(model.navigationStack().empty());
    EXPECT_EQ(selectedRow(), "2024");
    QTest::keyClick(&table, Qt::Key_Return);
    EXPECT_EQ(shown(), "2024");
    QTest::keyClick(&table, Qt::Key_Backspace);

    ASSERT_TRUE(select("2024"));
    QTest::keyClick(&table, Qt::Key_Return);
    ASSERT_TRUE(select("trip"));
    QTest::keyClick(&table, Qt::Key_Return);
    ASSERT_TRUE(select("map.pdf"));
    // Alt+Home from two levels down.
    QTest::keyClick(&table, Qt::Key_Home, Qt::AltModifier);
    EXPECT_TRUE(model.navigationStack().empty()) << "Alt+Home goes to the scan's root in one step";
    ASSERT_NE(model.selectedNode(), nullptr);
    EXPECT_EQ(model.selectedNode()->name(), "2024") << "the folder below the root that led there";

    // In a text field Backspace deletes a character and goes nowhere.
    ASSERT_TRUE(select("2024"));
    QTest::keyClick(&table, Qt::Key_Return);
    // Keys typed into the list's search field: Backspace is checked to edit the text there.
    QLineEdit& search = view.fileList()->searchField();
    search.setFocus();
    QTest::keyClicks(&search, QStringLiteral("ab"));
    QTest::keyClick(&search, Qt::Key_Backspace);
    EXPECT_EQ(search.text(), QStringLiteral("a"));
    EXPECT_EQ(shown(), "2024");
}

TEST_F(DiskAnalyzerView, AFolderHoldingASummaryOpensFromTheListByDoubleClickAndByReturn)
{
    // Opening a folder rebuilds the list's rows, and a folder holding a summary is then reloaded from the
    // index: the list's request must outlive its own row.
    writeIndexWithSummary(root, 50'100);
    DiskScannerViewModel model;
    View view(&model, {});
    view.resize(1100, 700);
    view.show();
    // Restores from the index written above instead of scanning.
    model.restoreSavedScan();
    ASSERT_TRUE(waitUntil([&] { return !model.isScanning(); }));
    ASSERT_TRUE(model.scanResult().has_value()) << model.error().value_or(QString()).toStdString();
    // A scan read back took no time to scan: the bar says how old it is instead.
    EXPECT_EQ(view.statusBar()->durationLabel()->text(),
              StatusBar::savedScanText(model.scanResult()->scanDate));
    EXPECT_TRUE(view.statusBar()->durationLabel()->text().startsWith(QStringLiteral("Saved scan of ")))
        << view.statusBar()->durationLabel()->text().toStdString();
    QTableView& table = view.fileList()->table();
    // Row of the folder named big in the list's current rows, or −1 when it is not listed.
    const auto rowOfBig = [&] {
        const auto& rows = view.fileList()->model();
        for (int row = 0; row < rows.rowCount(); ++row)
            if (rows.nodeAt(row)->name() == QLatin1String("big"))
                return row;
        return -1;
    };
    // True when the model shows big, the list shows that same node, and at least one listed row is
    // an aggregate node.
    const auto showsBigWithItsSummary = [&] {
        const auto current = model.currentNode();
        const auto& listed = view.fileList()->model();
        bool summaryListed = false;
        for (int row = 0; row < listed.rowCount(); ++row)
            summaryListed = summaryListed || listed.nodeAt(row)->isAggregate();
        return current->name() == QLatin1String("big") && listed.currentNode() == current && summaryListed;
    };
    // Waits for every task in Qt's global thread pool, then processes events, so any result posted
    // back is applied before the next check.
    const auto reloaded = [] {
        QThreadPool::globalInstance()->waitForDone();
        QCoreApplication::processEvents();
    };

    const int row = rowOfBig();
    ASSERT_GE(row, 0);
    const QRect rect = table.visualRect(view.fileList()->model().index(row, 0));
    // A single click selects the row, then a double click at the same point opens it.
    QTest::mouseClick(table.viewport(), Qt::LeftButton, Qt::NoModifier, rect.center());
    QTest::mouseDClick(table.viewport(), Qt::LeftButton, Qt::NoModifier, rect.center());
    EXPECT_TRUE(showsBigWithItsSummary());
    reloaded();
    EXPECT_TRUE(showsBigWithItsSummary()) << "the reload keeps the folder and its summary";

    // Back to the root; the rows were rebuilt, so big is looked up and selected again before
    // Return.
    QTest::keyClick(&table, Qt::Key_Backspace);
    ASSERT_TRUE(model.navigationStack().empty());
    table.setFocus();
    table.selectRow(rowOfBig());
    QTest::keyClick(&table, Qt::Key_Return);
    EXPECT_TRUE(showsBigWithItsSummary());
    reloaded();
    EXPECT_TRUE(showsBigWithItsSummary());
}

TEST_F(DiskAnalyzerView, TabReachesEveryControl)
{
    DiskScannerViewModel model;
    View view(&model, {});
    ASSERT_NO_FATAL_FAILURE(showScanned(view, model));
    // Every control on screen: Home, Back and Clear enabled, the search's clear button shown.
    const auto& children = model.scanResult()->rootNode->children();
    // Going into the first folder enables Home and Back, marking its first child shows Clear, and
    // text in the search shows its clear button.
    model.navigateInto(*std::find_if(children.begin(), children.end(),
                                     [](const FileNodePtr& node) { return node->isDirectory(); }));
    model.toggleDeletionSelection(model.currentNode()->children().front());
    view.fileList()->searchField().setText(QStringLiteral("j"));
    QApplication::processEvents();

    std::set<QWidget*> controls;
    // Buttons, combo boxes, line edits and item views count as controls, except table headers and
    // any widget whose parent is a line edit; only visible and enabled ones are kept.
    for (QWidget* widget : view.findChildren<QWidget*>()) {
        // A table's header is worked with the pointer, as everywhere on the desktop.
        const bool control =
            qobject_cast<QAbstractButton*>(widget) || qobject_cast<QComboBox*>(widget) ||
            qobject_cast<QLineEdit*>(widget) ||
            (qobject_cast<QAbstractItemView*>(widget) && !qobject_cast<QHeaderView*>(widget));
        if (control && widget->isVisible() && widget->isEnabled() &&
            !qobject_cast<QLineEdit*>(widget->parent()))
            controls.insert(widget);
    }
    // At least 13 controls, so the loop below cannot pass on a screen that lost most of them.
    ASSERT_GE(controls.size(), 13u);
    view.navigationBar()->homeButton()->setFocus();
    std::set<QWidget*> reached;
    // Tab is pressed 60 times starting from Home, and each widget that held focus on the way is
    // recorded.
    for (int step = 0; step < 60; ++step) {
        reached.insert(QApplication::focusWidget());
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    }
    for (QWidget* control : controls) {
        EXPECT_TRUE(reached.count(control))
            << control->metaObject()->className() << " \"" << control->accessibleName().toStdString()
            << "\" is never reached by Tab";
    }
}

TEST_F(DiskAnalyzerView, NavigationBarFollowsTheStackAndTheMarks)
{
    DiskScannerViewModel model;
    View view(&model, {});
    model.scanFolder(root);
    ASSERT_TRUE(waitUntil([&] { return !model.isScanning(); }));
    auto* bar = view.navigationBar();
    // At the scan's root Home and Back are disabled, no selection count is shown, and the title is
    // the root's name.
    EXPECT_FALSE(bar->homeButton()->isEnabled());
    EXPECT_FALSE(bar->backButton()->isEnabled());
    EXPECT_TRUE(bar->selectionLabel()->isHidden());
    EXPECT_EQ(bar->titleLabel()->text(), QStringLiteral("photos"));

    FileNodePtr folder2024;
    for (const auto& child : model.scanResult()->rootNode->children())
        if (child->name() == QStringLiteral("2024"))
            folder2024 = child;
    ASSERT_NE(folder2024, nullptr);
    model.navigateInto(folder2024);
    EXPECT_TRUE(bar->homeButton()->isEnabled());
    EXPECT_EQ(bar->titleLabel()->text(), QStringLiteral("2024"));
    // Marking one child of 2024 shows "1 selected".
    model.toggleDeletionSelection(folder2024->children().front());
    EXPECT_FALSE(bar->selectionLabel()->isHidden());
    EXPECT_EQ(bar->selectionLabel()->text(), QStringLiteral("1 selected"));

    // Home empties the stack and selects the folder it came from; Clear empties the marks and then
    // hides itself.
    bar->homeButton()->click();
    EXPECT_TRUE(model.navigationStack().empty());
    EXPECT_EQ(model.selectedNode(), folder2024) << "the folder it came from";
    bar->clearButton()->click();
    EXPECT_TRUE(model.selectedForDeletion().isEmpty());
    EXPECT_TRUE(bar->clearButton()->isHidden());
}

TEST(NavigationBar, DisabledHomeAndBackLookDisabledInEveryPalette)
{
    test::TempHome home;
    // The symbol as drawn: the pixel amid the button that stands out most from its fill.
    const auto ink = [](QToolButton& button) {
        const QImage image = button.grab().toImage();
        const QColor fill = image.pixelColor(4, image.height() / 2);
        QColor strongest = fill;
        const QRect middle(image.width() / 2 - 7, image.height() / 2 - 7, 14, 14);
        for (int y = middle.top(); y <= middle.bottom(); ++y)
            for (int x = middle.left(); x <= middle.right(); ++x)
                if (contrastRatio(image.pixelColor(x, y), fill) > contrastRatio(strongest, fill))
                    strongest = image.pixelColor(x, y);
        return strongest;
    };
    // Light first, then dark; the palette sits in an optional, so only the dark pass installs one
    // and it ends with that pass.
    for (const bool dark : {false, true}) {
        std::optional<test::ScopedPalette> palette;
        if (dark)
            palette.emplace(test::darkPalette());
        DiskScannerViewModel model;
        NavigationBar bar(&model);
        bar.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&bar));
        for (QToolButton* button : {bar.homeButton(), bar.backButton()}) {
            ASSERT_FALSE(button->isEnabled()) << "at the root";
            const QColor disabled = ink(*button);
            // The button is enabled just to grab its enabled look and disabled again; the two inks
            // must differ by a contrast ratio above 1.8.
            button->setEnabled(true);
            const QColor enabled = ink(*button);
            button->setEnabled(false);
            EXPECT_GT(contrastRatio(enabled, disabled), 1.8)
                << (dark ? "dark " : "light ") << button->toolTip().toStdString() << ": "
                << enabled.name().toStdString() << " enabled, " << disabled.name().toStdString()
                << " disabled";
        }
    }
}

TEST_F(DiskAnalyzerView, ChartAndListActionsReachTheModel)
{
    DiskScannerViewModel model;
    View view(&model, {});
    model.scanFolder(root);
    ASSERT_TRUE(waitUntil([&] { return !model.isScanning(); }));
    const auto rootNode = model.scanResult()->rootNode;
    FileNodePtr folder2025;
    for (const auto& child : rootNode->children())
        if (child->name() == QStringLiteral("2025"))
            folder2025 = child;
    ASSERT_NE(folder2025, nullptr);

    // Signals from the chart and the list are emitted directly, and each is checked to change the
    // model.
    Q_EMIT view.chart()->navigateIntoRequested(folder2025);
    EXPECT_EQ(model.currentNode(), folder2025);
    const auto snow = folder2025->children().front();
    Q_EMIT view.chart()->toggleMarkRequested(snow);
    EXPECT_TRUE(model.selectedForDeletion().contains(snow->id()));
    Q_EMIT view.fileList()->unmarkRequested({snow->id()});
    EXPECT_TRUE(model.selectedForDeletion().isEmpty());
    // The list's "Add to Deletion Queue" keeps only what may be marked: never the scanned root.
    Q_EMIT view.fileList()->markRequested({rootNode, snow});
    // Of the scanned root and snow, only snow is marked.
    EXPECT_EQ(model.selectedForDeletion(), QSet<QUuid>{snow->id()});
    Q_EMIT view.chart()->hoveredNodeChanged(snow);
    EXPECT_EQ(model.hoveredNode(), snow);
}

TEST_F(DiskAnalyzerView, ATreeTheModelLetsGoIsNotKeptByTheScreen)
{
    // A whole-disk tree is large: the screen must not hold the old one through the next scan.
    DiskScannerViewModel model;
    View view(&model, {});
    model.scanFolder(root);
    ASSERT_TRUE(waitUntil([&] { return !model.isScanning(); }));
    // A weak pointer watches the first tree without keeping it alive.
    std::weak_ptr<FileNode> shown = model.scanResult()->rootNode;
    model.scanFolder(root);
    EXPECT_TRUE(waitUntil([&] { return shown.expired(); }))
        << "the tree stays alive while the next scan runs";
    model.cancelScan();
    ASSERT_TRUE(waitUntil([&] { return !model.isScanning(); }));
    // The cancelled scan still ends on a result, yet the old tree stays released, so what is shown
    // is a new tree.
    EXPECT_EQ(view.state(), View::State::result) << "read back from the index the scan left as it was";
    EXPECT_TRUE(shown.expired());
}

// A folder the scan could not enter is marked in the list and says why. Root enters every folder, so the
// scan runs as an unprivileged user.
TEST_F(DiskAnalyzerView, AFolderTheScanCouldNotReadIsMarkedInTheList)
{
    // The folder that will be unreadable, with one file in it.
    test::writeFile(root / "private" / "diary.txt", std::string(3'000, 'd'));
    // The scan runs inside this callback; the folder's permissions are taken away before it and
    // given back after it.
    test::runAsNobody({home.root()}, [&] {
        fs::permissions(root / "private", fs::perms::none);
        DiskScannerViewModel model;
        View view(&model, {});
        showScanned(view, model);
        // Access is given back once the scan is done; the mark below comes from the scan's result,
        // not from the folder as it is now.
        fs::permissions(root / "private", fs::perms::owner_all);
        auto* table = view.fileList()->findChild<QTableView*>();
        ASSERT_NE(table, nullptr);
        const auto* rows = table->model();
        int row = 0;
        // Finds the row whose first column shows the name private.
        while (row < rows->rowCount() && rows->index(row, 0).data().toString() != QStringLiteral("private"))
            ++row;
        ASSERT_LT(row, rows->rowCount());
        const auto name = rows->index(row, 0);
        EXPECT_EQ(name.data(brimvale::FileListModel::SymbolRole).toString(),
                  QStringLiteral("exclamationmark.triangle.fill"));
        // The tooltip ends with a new line, "Could not be read: " and the permission-denied
        // message.
        EXPECT_TRUE(name.data(Qt::ToolTipRole)
                        .toString()
                        .endsWith(QStringLiteral("\nCould not be read: ") + SystemError(EACCES).message()));
        EXPECT_EQ(rows->index(0, 0).data(brimvale::FileListModel::SymbolRole).toString(),
                  QStringLiteral("folder.fill"))
            << "a folder that was read has no mark";
        // This user cannot write the screenshot folder: the picture is handed out through the home.
        EXPECT_TRUE(view.grab().save(QString::fromStdString((home.scratch() / "shot.png").native())));
    });
    // Back as the normal user, the picture is copied from the scratch folder into the screenshot
    // folder.
    fs::create_directories(BRIMVALE_SCREENSHOT_DIR);
    fs::copy_file(home.scratch() / "shot.png",
                  fs::path(BRIMVALE_SCREENSHOT_DIR) / "disk-space-unreadable-folder.png",
                  fs::copy_options::overwrite_existing);
}

TEST(StatusBar, ErrorMenuListsThirtyThenCountsTheRest)
{
    struct Case
    {
        int errors;
        int lines;
        const char* last;
    };
    const Case cases[] = {{1, 1, nullptr},
                          {30, 30, nullptr},
                          {31, 31, "Additional errors: 1"},
                          {45, 31, "Additional errors: 15"}};
    for (const auto& test : cases) {
        const auto lines = StatusBar::errorMenuLines(resultWithErrors(test.errors));
        EXPECT_EQ(lines.size(), test.lines) << test.errors;
        // With no count line, the last line is one of the listed paths.
        if (test.last)
            EXPECT_EQ(lines.last(), QString::fromLatin1(test.last));
        else
            EXPECT_TRUE(lines.last().startsWith(QStringLiteral("/data/locked")))
                << lines.last().toStdString();
    }

    test::TempHome home;
    DiskScannerViewModel model;
    StatusBar bar(&model);
    // One error shows "Partial scan: 1 error" with one menu entry; no errors hide the button.
    bar.setResult(resultWithErrors(1));
    EXPECT_EQ(bar.errorsButton()->text(), QStringLiteral("Partial scan: 1 error"));
    EXPECT_EQ(bar.errorsButton()->menu()->actions().size(), 1);
    bar.setResult(resultWithErrors(0));
    EXPECT_TRUE(bar.errorsButton()->isHidden());
}

// A folder deep in a chain fails with "Too many open files": its path is thousands of characters long. The
// menu stays within the screen, each line shortened in the middle of its path, keeping its start, the name
// at its end and the reason; the whole line is the entry's tooltip.
TEST(StatusBar, TheErrorMenuFitsTheScreenAndKeepsEachWholePathInItsTooltip)
{
    test::TempHome home;
    ScanResult result = resultWithErrors(2);
    std::string deep = "/data/chain";
    // 3,000 "/level" components make the path over 18,000 characters long.
    for (int level = 0; level < 3'000; ++level)
        deep += "/level";
    deep += "/last-folder";
    // Put first, so it becomes the menu's first entry.
    result.errors.insert(result.errors.begin(), ScanError::make(deep, std::make_shared<SystemError>(EMFILE)));
    DiskScannerViewModel model;
    QWidget window;
    window.resize(900, 240);
    auto* layout = new QVBoxLayout(&window);
    auto* bar = new StatusBar(&model);
    layout->addWidget(bar);
    layout->addStretch();
    bar->setResult(result);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

    QMenu* menu = bar->errorsButton()->menu();
    ASSERT_EQ(menu->actions().size(), 3);
    const QStringList lines = StatusBar::errorMenuLines(result);
    const QAction* first = menu->actions().first();
    EXPECT_EQ(first->toolTip(), lines.first()) << "the whole line";
    EXPECT_TRUE(first->text().startsWith(QStringLiteral("/data/chain/level"))) << first->text().toStdString();
    EXPECT_TRUE(first->text().contains(QStringLiteral("…")));
    EXPECT_TRUE(first->text().endsWith(QStringLiteral("last-folder: ") + SystemError(EMFILE).message()))
        << first->text().toStdString();
    EXPECT_EQ(menu->actions()[1]->text(), lines[1]) << "a line that fits stays whole";
    EXPECT_TRUE(menu->toolTipsVisible());

    const QRect screen = window.screen()->availableGeometry();
    menu->popup(bar->errorsButton()->mapToGlobal(QPoint(0, bar->errorsButton()->height())));
    ASSERT_TRUE(test::waitUntil([&] { return menu->isVisible(); }));
    // At most three fifths of the screen's width, with 60 pixels of slack.
    EXPECT_LE(menu->width(), screen.width() * 3 / 5 + 60) << "at most three fifths of the screen";
    EXPECT_TRUE(screen.contains(menu->geometry())) << "on the screen";
    test::saveScreenshot(window, QStringLiteral("disk-space-scan-errors.png"));
    menu->hide();
}

TEST(StatusBar, DurationKeepsAFullStopAndDiskUsedNeverGoesBelowZero)
{
    // The default locale is saved and put back after the German checks.
    const QLocale saved;
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    // The German locale would write a decimal comma; the duration keeps a full stop, with one
    // decimal: 12.44 shows as 12.4s and 0.05 as 0.1s.
    EXPECT_EQ(StatusBar::durationText(12.44), QStringLiteral("Scanned in 12.4s"));
    EXPECT_EQ(StatusBar::durationText(0.05), QStringLiteral("Scanned in 0.1s"));
    QLocale::setDefault(saved);

    ScanResult result;
    result.volumeCapacity = 1'000;
    result.volumeAvailable = 400;
    // Used space is capacity minus available, 1,000 − 400 = 600; with more available than capacity
    // it stays at 0.
    EXPECT_EQ(StatusBar::usedSpace(result), 600);
    result.volumeAvailable = 5'000;
    EXPECT_EQ(StatusBar::usedSpace(result), 0);
    // The file system's own used figure wins: the blocks reserved for root are neither used nor available.
    result.volumeCapacity = 270'000;
    result.volumeAvailable = 82'000;
    result.volumeUsed = 20'500;
    // Without the used figure this would be 270,000 − 82,000 = 188,000.
    EXPECT_EQ(StatusBar::usedSpace(result), 20'500);
    result.volumeAvailable.reset();
    // With no available figure the used space is unknown, even though a used figure is still set.
    EXPECT_EQ(StatusBar::usedSpace(result), std::nullopt);
}

TEST(StatusBar, ASavedScanSaysWhenItWasMade)
{
    // A fixed moment in UTC; the text shows it in local time, in the current locale's short
    // format.
    const QDateTime made(QDate(2026, 3, 4), QTime(15, 7), Qt::UTC);
    EXPECT_EQ(StatusBar::savedScanText(made),
              QStringLiteral("Saved scan of ") +
                  QLocale().toString(made.toLocalTime(), QLocale::ShortFormat));
    // An index whose date could not be read comes back at the start of 1970.
    EXPECT_EQ(StatusBar::savedScanText(QDateTime::fromSecsSinceEpoch(0, Qt::UTC)),
              QStringLiteral("Saved scan"));
    // An invalid date gives the same bare text as the start of 1970.
    EXPECT_EQ(StatusBar::savedScanText(QDateTime()), QStringLiteral("Saved scan"));

    test::TempHome home;
    DiskScannerViewModel model;
    StatusBar bar(&model);
    auto result = resultWithErrors(0);
    result.scanDate = made;
    // A duration of zero shows the saved-scan text; any other duration is shown as the time the
    // scan took.
    result.scanDuration = 0;
    bar.setResult(result);
    EXPECT_EQ(bar.durationLabel()->text(), StatusBar::savedScanText(made));
    result.scanDuration = 2.34;
    bar.setResult(result);
    EXPECT_EQ(bar.durationLabel()->text(), QStringLiteral("Scanned in 2.3s"));
}

TEST(StatusBar, AFolderResultSaysTotalWithoutDiskUsed)
{
    test::TempHome home;
    DiskScannerViewModel model;
    StatusBar bar(&model);
    auto result = resultWithErrors(0);
    // A folder result: counts with group separators, a "Current scan" tooltip and the total size,
    // while the disk-used and startup-disk labels stay hidden even though volume figures are set.
    result.totalFiles = 1234;
    result.totalDirectories = 5;
    result.totalSize = 1'500'000;
    result.volumeCapacity = 10;
    result.volumeAvailable = 5;
    bar.setResult(result);
    EXPECT_EQ(bar.countLabel()->text(), QStringLiteral("1,234 files, 5 folders"));
    EXPECT_EQ(bar.countLabel()->toolTip(), QStringLiteral("Current scan"));
    EXPECT_EQ(bar.sizeLabel()->text(), QStringLiteral("Total: 1.5 MB"));
    EXPECT_TRUE(bar.diskUsedLabel()->isHidden());
    EXPECT_TRUE(bar.startupDiskLabel()->isHidden());
}

TEST_F(DiskAnalyzerView, AScanWithoutHiddenItemsSaysSoAndCountsOnlyItsOwnFolders)
{
    // Hidden folders under the scanned root, with a 90 kB file in one of them; by default they are
    // skipped.
    for (const char* folder : {".cache/a/b", ".cache/c", ".local/share"})
        fs::create_directories(root / folder);
    test::writeFile(root / ".cache/a/blob", std::string(90'000, 'h'));
    DiskScannerViewModel model;
    View view(&model, {});
    showScanned(view, model);
    auto* bar = view.findChild<StatusBar*>();
    ASSERT_NE(bar, nullptr);
    ASSERT_TRUE(model.hiddenItemsSkipped());
    EXPECT_TRUE(bar->hiddenItemsLabel()->isVisible());
    EXPECT_EQ(bar->hiddenItemsLabel()->text(), QStringLiteral("Hidden items not included"));
    EXPECT_TRUE(bar->hiddenItemsLabel()->toolTip().contains(
        QStringLiteral("\u201cSkip hidden files\u201d in Settings")));
    // The live updates count the folders this scan holds: the hidden ones are neither counted nor watched.
    ASSERT_TRUE(waitUntil([&] { return model.watchCoverage().totalFolders > 0; }));
    EXPECT_EQ(static_cast<std::int64_t>(model.watchCoverage().totalFolders),
              model.scanResult()->totalDirectories);
    test::writeFile(root / ".cache/a/more", "x");
    test::writeFile(root / ".hidden-note", "x");
    // Waits a second and a half for change events from the two writes among hidden items.
    QTest::qWait(1500);
    EXPECT_EQ(model.changedFolderCount(), 0) << "a change among hidden items is no change of this scan";

    // With hidden items included, the notice goes and the hidden folders count.
    brimvale::UserDefaults::standard().setBool(QStringLiteral("skipHiddenFiles"), false);
    model.scanFolder(root);
    ASSERT_TRUE(waitUntil([&] { return !model.isScanning(); }));
    EXPECT_FALSE(model.hiddenItemsSkipped());
    EXPECT_TRUE(bar->hiddenItemsLabel()->isHidden());
    ASSERT_TRUE(waitUntil([&] {
        return static_cast<std::int64_t>(model.watchCoverage().totalFolders) ==
               model.scanResult()->totalDirectories;
    }));
    // With hidden items the scan counts nine folders: photos, 2024, 2025, .cache, .cache/a,
    // .cache/a/b, .cache/c, .local and .local/share.
    EXPECT_EQ(model.scanResult()->totalDirectories, 9);
}

TEST_F(DiskAnalyzerView, ResultScreenshot)
{
    DiskScannerViewModel model;
    View view(&model, {});
    view.resize(1100, 700);
    model.scanFolder(root);
    ASSERT_TRUE(waitUntil([&] { return !model.isScanning(); }));
    // An ordinary folder scan shows no capacity note.
    EXPECT_TRUE(view.capacityNote()->isHidden());
    test::saveScreenshot(view, QStringLiteral("disk-space-result.png"));
}

TEST_F(DiskAnalyzerView, ARestoredScanSaysAboveItsTreeWhenAnotherVolumeIsAtItsPlace)
{
    // The test goes on only where rerunInPrivateMountNamespace returns false; the mounts below
    // need a private mount namespace.
    if (test::rerunInPrivateMountNamespace())
        return;
    // A disk mounted in the home, scanned, and another one mounted in its place before the next start.
    const fs::path disk = fs::canonical(home.home()) / "Disk";
    ASSERT_TRUE(test::mountTmpfs(disk)) << std::strerror(errno);
    test::writeFile(disk / "photos" / "beach.jpg", std::string(400'000, 'b'));
    {
        DiskScannerViewModel scanned;
        scanned.scanFolder(disk / "photos");
        ASSERT_TRUE(waitUntil([&] { return !scanned.isScanning(); }));
        ASSERT_TRUE(scanned.scanResult().has_value());
    }
    // Detaches the first disk and mounts a fresh one at the same path: the same path on a
    // different volume.
    ASSERT_EQ(::umount2(disk.c_str(), MNT_DETACH), 0);
    ASSERT_TRUE(test::mountTmpfs(disk));
    test::writeFile(disk / "photos" / "other.jpg", std::string(8'000, 'o'));

    // A new model restores the saved scan of the first disk while the second one is mounted.
    DiskScannerViewModel model;
    View view(&model, {});
    view.resize(1100, 700);
    view.show();
    model.restoreSavedScan();
    ASSERT_TRUE(waitUntil([&] { return !model.isScanning(); }));
    ASSERT_EQ(view.state(), View::State::result);
    const auto expected =
        QStringLiteral("The volume now at “%1” is not the one this scan was made on. Scan it "
                       "again to replace this scan.")
            .arg(QString::fromStdString(disk.native()));
    EXPECT_EQ(model.scanVolumeNotice(), expected);
    EXPECT_TRUE(view.capacityNote()->isVisible()) << "said above the tree, not only in a tooltip";
    EXPECT_EQ(view.capacityNoteLabel()->text(), expected);
    EXPECT_EQ(model.changedFolderCount(), 0) << "nothing a Refresh could bring in is offered";
    QApplication::processEvents();
    test::saveScreenshot(view, QStringLiteral("disk-space-volume-replaced.png"));

    // A new scan of what is there now replaces the saved one, and the note goes.
    model.scanFolder(disk / "photos");
    ASSERT_TRUE(waitUntil([&] { return !model.isScanning(); }));
    // The new scan clears the notice and the note above the tree.
    EXPECT_FALSE(model.scanVolumeNotice().has_value());
    EXPECT_TRUE(view.capacityNote()->isHidden());
    ::umount2(disk.c_str(), MNT_DETACH);
}

// The scanned tree has more folders than the watch budget: the status bar says how many live updates cover,
// and its explanation is there for the mouse (a tooltip) and the keyboard (Space on the focused item).
TEST_F(DiskAnalyzerView, PartialWatchScreenshot)
{
    // Five more folders under photos make nine in all: photos, 2024, 2024/raw, 2024/edited, 2025,
    // 2025/raw, albums, albums/summer and albums/winter.
    for (const char* folder : {"2024/raw", "2024/edited", "2025/raw", "albums/summer", "albums/winter"})
        fs::create_directories(root / folder);
    DiskScannerViewModel model;
    // Inside a user namespace whose own limit is the lower one.
    using Source = brimvale::InotifyWatchBudget::LimitSource;
    // The budget reads a limit of 16 and 0 in use, and names the user namespace as the source of
    // the limit.
    model.changeTracker().setWatchBudget(std::make_shared<brimvale::InotifyWatchBudget>(
        brimvale::InotifyWatchBudget::Readings{[] { return std::optional<std::size_t>(16); },
                                               [] { return std::optional<std::size_t>(0); },
                                               [] { return std::optional<Source>(Source::userNamespace); }}));
    View view(&model, {});
    showScanned(view, model);
    auto* bar = view.findChild<StatusBar*>();
    ASSERT_NE(bar, nullptr);
    QToolButton* coverage = bar->liveCoverageButton();
    ASSERT_TRUE(waitUntil([&] { return coverage->isVisible(); }));
    EXPECT_EQ(coverage->text(), QStringLiteral("Live updates cover 4 of 9 folders"));
    // The limit that binds is the one to raise: the namespace's, not the system's.
    EXPECT_TRUE(coverage->toolTip().contains(QStringLiteral("sysctl user.max_inotify_watches=")));
    EXPECT_TRUE(coverage->toolTip().contains(QStringLiteral("/proc/sys/user/max_inotify_watches")));
    EXPECT_FALSE(coverage->toolTip().contains(QStringLiteral("sysctl fs.inotify.max_user_watches")));
    EXPECT_TRUE(StatusBar::liveCoverageExplanation(Source::userWatches)
                    .contains(QStringLiteral("sysctl fs.inotify.max_user_watches=524288")));
    EXPECT_TRUE(coverage->toolTip().contains(QStringLiteral("Refresh \u2192 Entire scan")));
    // The coverage item takes Tab focus, so its explanation is reachable without a mouse.
    EXPECT_TRUE(coverage->focusPolicy() & Qt::TabFocus);
    coverage->setFocus();
    QTest::keyClick(coverage, Qt::Key_Space);
    EXPECT_TRUE(waitUntil([] { return QToolTip::isVisible(); }));
    EXPECT_EQ(QToolTip::text(), StatusBar::liveCoverageExplanation(Source::userNamespace));
    QToolTip::hideText();
    test::saveScreenshot(view, QStringLiteral("disk-space-partial-watch.png"));

    // Without a budget to speak of reached, the item is not there.
    model.changeTracker().setWatchBudget(
        std::make_shared<brimvale::InotifyWatchBudget>(brimvale::InotifyWatchBudget::Readings{
            [] { return std::optional<std::size_t>(400); }, [] { return std::optional<std::size_t>(0); }}));
    model.scanFolder(root);
    // Waiting for all nine folders to be counted, so the check sees the coverage under the new
    // budget.
    ASSERT_TRUE(waitUntil([&] { return !model.isScanning() && model.watchCoverage().totalFolders == 9; }));
    EXPECT_TRUE(coverage->isHidden());
}

TEST_F(DiskAnalyzerView, MarkedScreenshot)
{
    // Eleven entries take the first eleven hues; three far apart on the palette (red, yellow, green) are
    // marked, where the open legend leaves them in sight.
    const char* names[] = {"Movies", "Music",     "Photos",  "Projects", "Downloads",
                           "Games",  "Documents", "Backups", "Books",    "notes.txt"};
    for (int i = 0; i < 10; ++i) {
        // Sizes fall by 40,000 bytes per entry, from 440,000 for Movies to 80,000 for notes.txt,
        // the one plain file; each of the others is a folder holding one file.
        const auto size = static_cast<std::size_t>((11 - i) * 40'000);
        if (i == 9)
            test::writeFile(root / names[i], std::string(size, 'x'));
        else
            test::writeFile(root / names[i] / "a.bin", std::string(size, 'x'));
    }
    DiskScannerViewModel model;
    View view(&model, {});
    view.resize(1400, 860);
    view.show();
    model.scanFolder(root);
    ASSERT_TRUE(waitUntil([&] { return !model.isScanning(); }));
    const auto& children = model.scanResult()->rootNode->children();
    // Marks 2024 from the shared tree and two of the new folders.
    for (const auto& name : {"2024", "Photos", "Downloads"}) {
        const auto found = std::find_if(children.begin(), children.end(),
                                        [&](const FileNodePtr& node) { return node->name() == name; });
        ASSERT_NE(found, children.end());
        model.toggleDeletionSelection(*found);
    }
    ASSERT_EQ(model.selectedForDeletion().size(), 3);
    // Opens the legend and waits until it is visible before the screenshot.
    view.chart()->setLegendShown(true);
    ASSERT_TRUE(waitUntil([&] { return view.chart()->legend().isVisible(); }));
    test::saveScreenshot(view, QStringLiteral("disk-space-marked.png"));
}
