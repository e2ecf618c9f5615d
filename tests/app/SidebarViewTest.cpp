/*
 * Drives the sidebar widget through GoogleTest cases built on a temporary home. Each fixture keeps
 * a defaults store in that home and a scan history manager that reads it, and every test
 * constructs a sidebar over that history. Scan results come from resultAt, with top-level folders
 * hung on the root by folder(). The tests then check the shown sections, the largest-folder and
 * recent-scan rows, the signals these rows emit, keyboard navigation, tooltips and contrast.
 * Entries recorded after a sidebar exists also show up in it, so a test may record before or after
 * constructing the sidebar.
 */
#include "app/SidebarView.h"

#include "analyzer/ui/ScanHistoryManager.h"
#include "app/ScanHistoryRow.h"
#include "platform/UserDefaults.h"
#include "support/Keyboard.h"
#include "support/Palettes.h"
#include "support/Screenshot.h"
#include "support/ShownText.h"
#include "support/TempHome.h"
#include "widgets/ElidedLabel.h"

#include <QAbstractButton>
#include <QApplication>
#include <QEnterEvent>
#include <QJsonArray>
#include <QJsonDocument>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <gtest/gtest.h>

namespace bv = brimvale;
namespace fs = std::filesystem;

namespace {

// Makes a directory node at the parent's path plus "/" plus name and appends it to parent. The
// size is set as given rather than summed from children, so a test decides each folder's size
// directly.
bv::FileNodePtr folder(bv::FileNode& parent, const std::string& name, std::int64_t size)
{
    auto node = bv::FileNode::makeDirectory(parent.path() + "/" + name);
    node->setSize(size);
    parent.appendChild(node);
    return node;
}

// Builds a scan result whose root is an empty directory node of rootSize bytes. The fresh id keeps
// each recorded entry distinct, and the fixed 12345 files are what the sidebar prints as "12,345
// files".
bv::ScanResult resultAt(const fs::path& root, std::int64_t rootSize)
{
    bv::ScanResult result;
    result.id = QUuid::createUuid();
    result.rootPath = root;
    result.rootNode = bv::FileNode::makeDirectory(root.native());
    result.rootNode->setSize(rootSize);
    result.scanDate = QDateTime::currentDateTimeUtc();
    result.totalSize = rootSize;
    result.totalFiles = 12345;
    result.totalDirectories = 8;
    return result;
}

// Keeps the nodes' order, so a comparison of the result also checks the ranking.
std::vector<std::string> names(const std::vector<bv::FileNodePtr>& nodes)
{
    std::vector<std::string> result;
    for (const auto& node : nodes)
        result.push_back(node->name().toStdString());
    return result;
}

} // namespace

class SidebarView : public bv::test::TempHomeTest
{
protected:
    // Declared before history because members are constructed in declaration order and the history
    // manager is built from this store. The store lives in the temporary config home, so each test
    // starts with no stored history.
    bv::UserDefaults defaults{tempHome.configHome() / "defaults.json"};
    bv::ScanHistoryManager history{defaults};

    // Adds a scan of root with a default size of 1000 bytes; the latest record comes first, both
    // in the manager's list and in the sidebar's rows.
    void record(const fs::path& root, std::int64_t size = 1000)
    {
        history.addEntry(resultAt(root, size), std::nullopt);
    }

    // Returns the manager's entries in stored order, newest first, for comparing with what the
    // sidebar shows.
    std::vector<fs::path> historyPaths() const
    {
        std::vector<fs::path> paths;
        for (const auto& entry : history.history())
            paths.push_back(entry.rootPath);
        return paths;
    }
};

TEST_F(SidebarView, ShowsTheTabsAndSelectsOne)
{
    bv::SidebarView sidebar(history);
    // With neither a scan result nor any history, only the tab section exists.
    EXPECT_EQ(sidebar.sectionTitles(), QStringList{"Analysis"});
    const QStringList titles{"Disk Space",      "Duplicates",      "System Cleanup", "AI Tool Health",
                             "Live Disk Watch", "Cleanup History", "Verify Archive"};
    // Row texts follow tab index order, so titles needs an entry for every index below tabCount.
    for (int tab = 0; tab < bv::SidebarView::tabCount; ++tab)
        EXPECT_EQ(sidebar.tabRow(tab)->text(), titles[tab]);

    // Counts selectedTabChanged emissions: one for the click, then one for each arrow press that
    // actually moved.
    QSignalSpy chosen(&sidebar, &bv::SidebarView::selectedTabChanged);
    sidebar.tabRow(5)->click();
    ASSERT_EQ(chosen.count(), 1);
    EXPECT_EQ(chosen[0][0].toInt(), 5);
    EXPECT_TRUE(sidebar.tabRow(5)->isChecked());
    EXPECT_FALSE(sidebar.tabRow(0)->isChecked());

    // The arrow keys move through the tabs.
    QTest::keyClick(sidebar.tabRow(5), Qt::Key_Down);
    // Down on tab 6 goes nowhere, because no rows follow it without a scan or history, and it
    // emits nothing. That is why three signals are expected: click to 5, Down to 6, Up to 5.
    QTest::keyClick(sidebar.tabRow(6), Qt::Key_Down);
    QTest::keyClick(sidebar.tabRow(6), Qt::Key_Up);
    ASSERT_EQ(chosen.count(), 3);
    EXPECT_EQ(chosen[1][0].toInt(), 6);
    EXPECT_EQ(chosen[2][0].toInt(), 5);

    // A stored value outside the tabs selects no row; the main view's own changes are not echoed.
    sidebar.setSelectedTab(9);
    // Index 9 leaves even the previously checked tab 5 unchecked, so an out-of-range value clears
    // the selection rather than keeping the old one.
    for (int tab = 0; tab < bv::SidebarView::tabCount; ++tab)
        EXPECT_FALSE(sidebar.tabRow(tab)->isChecked());
    EXPECT_EQ(chosen.count(), 3);
}

TEST_F(SidebarView, ListsTheRootsFiveLargestFolders)
{
    auto result = resultAt("/data", 1000);
    auto& root = *result.rootNode;
    // Sizes f 400, b 300, c 50, d 50, g 20, a 10 and e 5 rank as f, b, c, d, g. c stays ahead of d
    // on their tie of 50, in the order they were appended, and a and e fall past the fifth place.
    for (const auto& [name, size] : std::vector<std::pair<std::string, int>>{
             {"a", 10}, {"b", 300}, {"c", 50}, {"d", 50}, {"e", 5}, {"f", 400}, {"g", 20}})
        folder(root, name, size);
    // The 900-byte file and the 800-byte aggregate both outrank every folder, yet neither is
    // listed, so only directory children are ranked.
    root.appendChild(bv::FileNode::makeFile("/data/big.iso", 900, 900, std::nullopt));
    root.appendChild(bv::FileNode::makeAggregate("/data", "120 smaller files", 800, 120));
    // A folder deeper down never counts, however large.
    folder(*root.children()[1], "nested", 290);

    // children()[1] is b, so its 290-byte child would have ranked third if deeper folders counted.
    EXPECT_EQ(names(bv::SidebarView::largestFolders(result)),
              (std::vector<std::string>{"f", "b", "c", "d", "g"}));

    bv::SidebarView sidebar(history);
    sidebar.setScanResult(result);
    EXPECT_EQ(sidebar.sectionTitles(), (QStringList{"Analysis", "Current Scan", "Largest Folders"}));
    // 1000 bytes print as "1 KB", and the root shows as its last path component.
    EXPECT_EQ(sidebar.currentScanLines(), (QStringList{"data", "1 KB", "12,345 files"}));
    ASSERT_EQ(sidebar.largestFolderRows().size(), 5u);

    // Chosen while another tab shows: Disk Space first, then into the folder.
    sidebar.setSelectedTab(3);
    // The events vector records both signals in firing order, so the test can see the tab switch
    // come before the navigation.
    std::vector<QString> events;
    QObject::connect(&sidebar, &bv::SidebarView::selectedTabChanged, &sidebar,
                     [&](int tab) { events.push_back(QStringLiteral("tab %1").arg(tab)); });
    QObject::connect(&sidebar, &bv::SidebarView::navigateIntoRequested, &sidebar,
                     [&](const bv::FileNodePtr& node) { events.push_back(node->name()); });
    // Row 1 is b in the f, b, c, d, g order.
    sidebar.largestFolderRows()[1]->click();
    EXPECT_EQ(events, (std::vector<QString>{"tab 0", "b"}));
    // Tab 0 is already selected by now, so only the navigation fires and the total is 3 events
    // rather than 4.
    sidebar.largestFolderRows()[0]->click();
    EXPECT_EQ(events.back(), "f");
    EXPECT_EQ(events.size(), 3u);

    // A root without subfolders lists none; no result hides both sections.
    sidebar.setScanResult(resultAt("/", 0));
    // A "/" root with no children yields no rows, and its name stays the whole "/".
    EXPECT_TRUE(sidebar.largestFolderRows().empty());
    EXPECT_EQ(sidebar.currentScanLines().front(), "/");
    sidebar.setScanResult(std::nullopt);
    // Clearing the result removes both scan sections and leaves only the tabs.
    EXPECT_EQ(sidebar.sectionTitles(), QStringList{"Analysis"});
}

TEST_F(SidebarView, ReadsInADarkPalette)
{
    const bv::test::ScopedPalette dark(bv::test::darkPalette());
    // Three history entries, four folders and a selected tab 2 put every kind of row on screen for
    // the contrast check.
    for (const char* root : {"/data/one", "/data/two", "/data"})
        record(root);
    auto result = resultAt("/data", 1000);
    for (const auto& [name, size] : std::vector<std::pair<std::string, int>>{
             {"Projects", 400}, {"Downloads", 300}, {"Pictures", 50}, {"Music", 20}})
        folder(*result.rootNode, name, size);
    bv::SidebarView sidebar(history);
    sidebar.setScanResult(result);
    sidebar.setSelectedTab(2);
    sidebar.resize(260, 640);
    sidebar.show();
    // Contrast is judged on a shown, exposed window, so the test waits for exposure before
    // measuring.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&sidebar));
    // Any text the helper finds too faint is listed, and the list goes into the failure message
    // one line per problem.
    const QStringList faint = bv::test::contrastProblems(sidebar);
    EXPECT_TRUE(faint.isEmpty()) << faint.join('\n').toStdString();
    bv::test::saveScreenshot(sidebar, QStringLiteral("sidebar-dark.png"));
}

TEST_F(SidebarView, TooltipsShowNamesWithMarkupAsTheyStand)
{
    // Names are data: a folder named as markup shows its name, in bold no more than with a picture loaded,
    // on the largest folders, the recent scans and their cut names alike.
    const std::vector<std::string> named = {"<b>x</b>", "<img src=\"/tmp/pic.png\">", "a <i>b</i> &amp; c",
                                            "plain & simple"};
    // Recorded in this order, the entries show newest first, which is the reverse of named.
    for (const auto& name : named)
        record(fs::path("/data") / name);
    auto result = resultAt("/data", 1000);
    // Sizes 500, 400, 300 and 200 keep the folder rows in the order of named.
    for (std::size_t index = 0; index < named.size(); ++index)
        folder(*result.rootNode, named[index], static_cast<std::int64_t>(500 - index * 100));
    bv::SidebarView sidebar(history);
    sidebar.setScanResult(result);
    std::vector<std::pair<const QWidget*, QString>> tips;
    for (const QWidget* row : sidebar.largestFolderRows())
        tips.emplace_back(row, row->toolTip());
    for (const QWidget* row : sidebar.historyRows())
        tips.emplace_back(row, row->toolTip());
    // Four folder rows plus four history rows.
    ASSERT_EQ(tips.size(), 2 * named.size());
    QStringList expected;
    // Round 0 expects the folder rows in named order, and round 1 the history rows reversed. Each
    // tooltip is the full path "/data/" plus the name.
    for (int round = 0; round < 2; ++round)
        for (std::size_t index = 0; index < named.size(); ++index)
            expected << QString::fromStdString("/data/" +
                                               named[round == 0 ? index : named.size() - 1 - index]);
    for (std::size_t index = 0; index < tips.size(); ++index) {
        // shownToolTip returns the text a reader would see and stores the number of rendered
        // pictures in images; starting at -1 proves the value was really written.
        int images = -1;
        EXPECT_EQ(bv::test::shownToolTip(tips[index].second, &images), expected[static_cast<int>(index)]);
        EXPECT_EQ(images, 0);
        // The names the rows cut show whole in their own tooltips, as they stand too.
        for (const auto* label : tips[index].first->findChildren<const bv::ElidedLabel*>()) {
            EXPECT_EQ(bv::test::shownToolTip(label->toolTip(), &images), label->text());
            EXPECT_EQ(images, 0);
        }
    }
}

TEST_F(SidebarView, WritesSharesAndRootNames)
{
    // Shares use one decimal place: 1 of 3 gives 33.3%, and 1000 of 1000 gives 100.0%, not 100%.
    EXPECT_EQ(bv::SidebarView::shareText(1, 3), "33.3%");
    EXPECT_EQ(bv::SidebarView::shareText(1000, 1000), "100.0%");
    // A total of zero or less gives a plain "0%" instead of a division.
    EXPECT_EQ(bv::SidebarView::shareText(5, 0), "0%");
    EXPECT_EQ(bv::SidebarView::shareText(5, -10), "0%");
    // A trailing slash is ignored before the last component is taken, while the bare root keeps
    // "/".
    EXPECT_EQ(bv::SidebarView::rootDisplayName("/"), "/");
    EXPECT_EQ(bv::SidebarView::rootDisplayName("/home/me/Projects/"), "Projects");
}

TEST_F(SidebarView, ListsRecentScansWithTheirActions)
{
    record("/data/one");
    bv::SidebarView sidebar(history);
    // One entry brings the Recent Scans section but no Clear button; with three the button exists,
    // so Clear needs more than one entry.
    EXPECT_EQ(sidebar.sectionTitles(), (QStringList{"Analysis", "Recent Scans"}));
    EXPECT_EQ(sidebar.clearButton(), nullptr);

    // These entries are recorded after the sidebar was built, yet their rows appear, so the
    // sidebar follows the manager's changes.
    record("/data/two");
    record("/data/three", 2'500'000);
    ASSERT_EQ(sidebar.historyRows().size(), 3u);
    ASSERT_NE(sidebar.clearButton(), nullptr);
    EXPECT_EQ(sidebar.historyRows()[0]->entry().rootPath, "/data/three");
    // 2,500,000 bytes print as 2.5 MB, and a scan made just now reads as 0 sec. ago.
    EXPECT_EQ(sidebar.historyRows()[0]->detailText(), "2.5 MB 0 sec. ago");
    // The relative date is read again while shown: every minute, and when shown.
    auto* newest = sidebar.historyRows()[0];
    // The refresh timer is off while the row has never been shown.
    EXPECT_FALSE(newest->dateTimer().isActive());
    // Five minutes and ten seconds after the scan reads as 5 min., with the seconds dropped.
    newest->refreshDate(newest->entry().scanDate.addSecs(5 * 60 + 10));
    EXPECT_EQ(newest->detailText(), "2.5 MB 5 min. ago");

    // The entry of the scan on screen is the current one; paths are compared exactly.
    sidebar.setScanResult(resultAt("/data/two/", 10));
    // The scan root "/data/two/", trailing slash and all, marks only the middle row, /data/two, as
    // current.
    std::vector<bool> current;
    for (auto* row : sidebar.historyRows())
        current.push_back(row->isCurrent());
    EXPECT_EQ(current, (std::vector<bool>{false, true, false}));

    // The buttons show only under the pointer; a click elsewhere on the row rescans.
    sidebar.resize(260, 500);
    sidebar.show();
    newest = sidebar.historyRows()[0]; // the rows were made again for the scan on screen
    // Pushing the text five minutes ahead and then hiding and showing the row proves that showing
    // re-reads the clock rather than keeping stale text.
    newest->refreshDate(newest->entry().scanDate.addSecs(5 * 60 + 10));
    newest->hide();
    newest->show();
    EXPECT_EQ(newest->detailText(), "2.5 MB 0 sec. ago") << "showing reads the clock again";
    EXPECT_TRUE(newest->dateTimer().isActive());
    // While shown, the date is refreshed once a minute.
    EXPECT_EQ(newest->dateTimer().interval(), 60'000);
    auto* row = sidebar.historyRows()[1];
    EXPECT_FALSE(row->rescanButton()->isVisible());
    // Synthetic Enter and Leave events play the pointer's part, and the buttons' visibility
    // follows them.
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    QApplication::sendEvent(row, &enter);
    EXPECT_TRUE(row->rescanButton()->isVisible());
    EXPECT_TRUE(row->removeButton()->isVisible());
    bv::test::saveScreenshot(sidebar, QStringLiteral("sidebar-recent-scans.png"));
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(row, &leave);
    EXPECT_FALSE(row->rescanButton()->isVisible());

    std::vector<fs::path> rescans;
    QObject::connect(&sidebar, &bv::SidebarView::rescanRequested, &sidebar,
                     [&](const bv::ScanHistoryEntry& entry) { rescans.push_back(entry.rootPath); });
    // x = 5 at mid-height lands on the row away from its buttons, which are hidden after Leave
    // anyway, and asks for a rescan.
    QTest::mouseClick(row, Qt::LeftButton, {}, QPoint(5, row->height() / 2));
    // Entering again makes the rescan button visible, so its click gives the second /data/two
    // request.
    QApplication::sendEvent(row, &enter);
    row->rescanButton()->click();
    EXPECT_EQ(rescans, (std::vector<fs::path>{"/data/two", "/data/two"}));
    EXPECT_EQ(history.history().size(), 3u); // a rescan changes nothing by itself

    // Removing keeps the others in order, in the list and in the store.
    row->removeButton()->click();
    EXPECT_EQ(historyPaths(), (std::vector<fs::path>{"/data/three", "/data/one"}));
    // A manager freshly built from the same store sees two entries, so the removal was written to
    // the store.
    EXPECT_EQ(bv::ScanHistoryManager(defaults).history().size(), 2u);

    sidebar.clearButton()->click();
    EXPECT_TRUE(history.history().empty());
    EXPECT_TRUE(bv::ScanHistoryManager(defaults).history().empty());
    // With the history empty, Recent Scans goes away. Both scan sections stay, Largest Folders
    // included, even though /data/two/ has no subfolders.
    EXPECT_EQ(sidebar.sectionTitles(), (QStringList{"Analysis", "Current Scan", "Largest Folders"}));
}

TEST_F(SidebarView, RecentScansShowTheBoundedListAndScrollWithinTheSidebar)
{
    // A stored list longer than the history keeps (written by hand, or by an older version).
    QJsonArray stored;
    // Twenty-five entries are written straight into the store under the history key, without
    // addEntry, so only loading can bound them.
    for (int i = 0; i < 25; ++i)
        stored.append(
            bv::ScanHistoryEntry::from(resultAt("/data/folder" + std::to_string(i), 1000), std::nullopt)
                .toJson());
    defaults.setData(bv::ScanHistoryManager::historyKey, QJsonDocument(stored).toJson());
    // Built after the store was filled, so it reads the long list when constructed.
    bv::ScanHistoryManager longHistory(defaults);
    auto result = resultAt("/data", 1000);
    for (const char* name : {"a", "b", "c", "d", "e"})
        folder(*result.rootNode, name, 100);
    bv::SidebarView sidebar(longHistory);
    sidebar.setScanResult(result);
    // Only maxHistoryItems rows appear, taken from the start of the stored order, since the last
    // one is folder19 and not folder24.
    ASSERT_EQ(sidebar.historyRows().size(), std::size_t(bv::ScanHistoryManager::maxHistoryItems));
    EXPECT_EQ(sidebar.historyRows().back()->entry().rootPath, "/data/folder19");

    // At the window's smallest height the rows scroll inside the sidebar, which keeps its height; the last
    // row, reached from the keyboard, comes into view within it.
    sidebar.resize(250, 600);
    ASSERT_TRUE(bv::test::activate(sidebar));
    // The sidebar does not grow to fit its rows; the scroll area takes the overflow, so its scroll
    // range is above zero.
    EXPECT_EQ(sidebar.height(), 600);
    auto* scroll = sidebar.findChild<QScrollArea*>();
    ASSERT_NE(scroll, nullptr);
    EXPECT_GT(scroll->verticalScrollBar()->maximum(), 0);
    sidebar.tabRow(0)->setFocus(Qt::TabFocusReason);
    // End jumps from the first tab to the last row of the whole sidebar, and the scroll area has
    // to bring that row into its viewport.
    QTest::keyClick(sidebar.tabRow(0), Qt::Key_End);
    auto* last = sidebar.historyRows().back();
    ASSERT_TRUE(last->hasFocus());
    EXPECT_TRUE(
        scroll->viewport()->rect().contains(QRect(last->mapTo(scroll->viewport(), QPoint()), last->size())));
    bv::test::saveScreenshot(sidebar, QStringLiteral("sidebar-recent-scans-scrolled.png"));
}

TEST_F(SidebarView, TheArrowsReachEveryRowAndReturnOrDeleteActOnIt)
{
    record("/data/one");
    record("/data/two");
    auto result = resultAt("/data", 1000);
    folder(*result.rootNode, "photos", 600);
    bv::SidebarView sidebar(history);
    sidebar.setScanResult(result);
    sidebar.setSelectedTab(2);
    ASSERT_TRUE(bv::test::activate(sidebar));
    // One stop for Tab: the selected tab; every other row is reached with the arrows.
    for (QWidget* row : sidebar.navigationRows())
        EXPECT_EQ(bool(row->focusPolicy() & Qt::TabFocus), row == sidebar.tabRow(2));
    // Focus starts on tab 2, which as the selected tab is the sidebar's only Tab stop.
    sidebar.tabRow(2)->setFocus(Qt::TabFocusReason);

    std::vector<QString> events;
    QObject::connect(&sidebar, &bv::SidebarView::selectedTabChanged, &sidebar,
                     [&](int tab) { events.push_back(QStringLiteral("tab %1").arg(tab)); });
    QObject::connect(&sidebar, &bv::SidebarView::navigateIntoRequested, &sidebar,
                     [&](const bv::FileNodePtr& node) { events.push_back(node->name()); });
    // A rescan is logged by the entry's rootName, "two" for /data/two.
    QObject::connect(&sidebar, &bv::SidebarView::rescanRequested, &sidebar,
                     [&](const bv::ScanHistoryEntry& entry) { events.push_back(entry.rootName); });

    // Down past the last tab: the folder, chosen with Return (Disk Space first, then into it).
    for (int press = 0; press < bv::SidebarView::tabCount - 2; ++press)
        bv::test::press(Qt::Key_Down);
    // From tab 2, four presses move the selection through tabs 3 to 6, and the fifth moves focus
    // onto the only folder row. The selection stays on tab 6 once focus leaves the tabs.
    EXPECT_EQ(sidebar.selectedTab(), bv::SidebarView::tabCount - 1);
    EXPECT_EQ(QApplication::focusWidget(), sidebar.largestFolderRows()[0]);
    // Drops the tab changes the arrows made, so only the Return's effects are compared.
    events.clear();
    bv::test::press(Qt::Key_Return);
    EXPECT_EQ(events, (std::vector<QString>{"tab 0", "photos"}));

    // "Clear", then the recent scans: Return rescans, the menu offers both actions, Delete removes.
    sidebar.largestFolderRows()[0]->setFocus(Qt::OtherFocusReason);
    // Below the folder row comes Clear, present because there are two entries, and then the newest
    // entry, /data/two.
    bv::test::press(Qt::Key_Down);
    EXPECT_EQ(QApplication::focusWidget(), sidebar.clearButton());
    bv::test::press(Qt::Key_Down);
    auto* row = qobject_cast<bv::ScanHistoryRow*>(QApplication::focusWidget());
    ASSERT_NE(row, nullptr);
    // Keyboard focus alone shows the row's buttons, as the pointer does.
    EXPECT_TRUE(row->removeButton()->isVisible());
    EXPECT_EQ(row->toolTip(), "/data/two");
    events.clear();
    bv::test::press(Qt::Key_Return);
    EXPECT_EQ(events, (std::vector<QString>{"two"}));
    // The menu key opens a popup, and Escape closes it again so that Delete reaches the row.
    bv::test::press(Qt::Key_Menu);
    ASSERT_NE(QApplication::activePopupWidget(), nullptr);
    bv::test::press(Qt::Key_Escape);
    bv::test::press(Qt::Key_Delete);
    ASSERT_EQ(history.history().size(), 1u);
    EXPECT_EQ(history.history()[0].rootPath, "/data/one");
    // The row that takes its place has the focus ("Clear" is gone with the second entry).
    ASSERT_EQ(sidebar.historyRows().size(), 1u);
    // After /data/two is removed, focus lands on the remaining row instead of being lost.
    EXPECT_EQ(QApplication::focusWidget(), sidebar.historyRows()[0]);
}
