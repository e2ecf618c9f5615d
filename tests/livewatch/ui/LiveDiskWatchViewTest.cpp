/*
 * Tests the live disk watch screen through a fixture that builds the model from whatever its
 * defaults hold, then wraps that model in a shown 1000 × 900 screen whose reveal action is
 * recorded rather than performed. Each test stores events or chooses folders, lets the work finish
 * through settle or waitUntil, and then reads the screen's widgets: summary cards, folder cards,
 * history list, error alert and refresh overlay. The fixture's measurer can be held to keep a
 * measurement pending and released to finish it. The fixture's clock stamps events and checks.
 * Several tests also save screenshots or check contrast in a light or dark palette.
 */
#include "livewatch/ui/LiveDiskWatchView.h"

#include "LiveDiskWatchViewModelFixture.h"
#include "base/AbbreviatedDateTime.h"
#include "base/ByteCountFormatter.h"
#include "livewatch/ui/LiveWatchEventRow.h"
#include "livewatch/ui/LiveWatchFolderCard.h"
#include "livewatch/ui/LiveWatchHistoryList.h"
#include "support/Palettes.h"
#include "support/RunAsNobody.h"
#include "support/Screenshot.h"
#include "support/ShownText.h"
#include "widgets/FolderChooserDialog.h"
#include "widgets/MetricCard.h"
#include "widgets/TextStyle.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <set>
#include <sys/stat.h>

namespace {

// Binary gibibyte (2^30 bytes), used to probe the rapid-growth and orange-tint thresholds at
// exactly the boundary and one byte below it.
constexpr std::int64_t GiB = 1'073'741'824;

} // namespace

/// The screen over the model fixture's model.
class LiveDiskWatchView : public LiveDiskWatchViewModel
{
protected:
    // The screen is given the model by raw pointer, so it is dropped in the destructor body, ahead
    // of the base fixture's teardown.
    ~LiveDiskWatchView() override { view.reset(); }

    /// The model (from what is stored now) and its screen, 1000 × 900 and shown.
    bv::LiveDiskWatchView& make()
    {
        // The old screen goes first, so it is never left holding a model that the base make()
        // rebuilds.
        view.reset();
        LiveDiskWatchViewModel::make();
        view = std::make_unique<bv::LiveDiskWatchView>(model.get());
        // Reveals are only recorded, so "Show in File Manager" can be checked by comparing
        // `revealed` without opening any window.
        view->setRevealer([this](const fs::path& path) { revealed.push_back(path); });
        view->resize(1000, 900);
        view->show();
        // Lets the show and resize lay out before the test reads geometry or visibility.
        QApplication::processEvents();
        return *view;
    }

    // Builds an event with fresh ids, stamped a minute before the test clock's now, so it falls
    // inside the 24-hour window the summary cards count. Growth or reclaim comes from the sign of
    // current − previous, and the path defaults to none.
    bv::LiveDiskGrowthEvent event(std::int64_t previous, std::int64_t current,
                                  std::optional<QString> path = {}, QString name = "Downloads")
    {
        return {QUuid::createUuid(),
                QUuid::createUuid(),
                std::move(name),
                std::move(path),
                clock->now().addSecs(-60),
                previous,
                current};
    }

    // Writes straight into the defaults under the store's key; it takes effect only at the next
    // make(), which loads what is stored, so call it before make().
    void storeEvents(const std::vector<bv::LiveDiskGrowthEvent>& events)
    {
        defaults.setData(bv::LiveDiskWatchStore::eventsKey, bv::LiveDiskWatchStore::encodeEvents(events));
    }

    // Index order, as the first test asserts: 0 watched folders, 1 growth, 2 reclaimed, 3 rapid
    // growth.
    const bv::MetricCard& card(int index) const { return *view->summaryCards().at(index); }

    std::unique_ptr<bv::LiveDiskWatchView> view;
    std::vector<fs::path> revealed;
};

TEST_F(LiveDiskWatchView, WithNoFolderShowsTheEmptyCardAndNoHistory)
{
    // One increase of 2 MiB and one decrease of 3 MiB, so growth and reclaimed can be told apart
    // below.
    storeEvents({event(10 * MiB, 12 * MiB), event(5 * MiB, 2 * MiB)});
    auto& screen = make();

    EXPECT_FALSE(screen.refreshButton().isEnabled());
    EXPECT_TRUE(screen.watchFolderButton().isEnabled());
    EXPECT_EQ(screen.watchFolderButton().text(), "Watch Folder");
    EXPECT_TRUE(screen.emptyStateCard().isVisible());
    EXPECT_TRUE(screen.chooseFoldersButton().isVisible());
    // With no folder the sections stay hidden even though the model has loaded two events.
    EXPECT_FALSE(screen.sections().isVisible()) << "no history even with stored events";
    EXPECT_NE(screen.findChild<QWidget*>("privacyNotice"), nullptr);

    ASSERT_EQ(screen.summaryCards().size(), 4);
    const struct
    {
        const char* title;
        const char* detail;
        const char* icon;
    } expected[] = {
        {"Watched Folders", "Monitoring paused", "folder.badge.gearshape"},
        {"Growth \u00b7 24h", "Recorded increases", "arrow.up.right"},
        {"Reclaimed \u00b7 24h", "Recorded decreases", "arrow.down.right"},
        {"Rapid Growth", "1 GB+ changes in 24h", "exclamationmark.triangle.fill"},
    };
    // Checks title, detail and icon of each of the four cards against the table above, in card
    // order.
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(card(i).title(), QString::fromUtf8(expected[i].title));
        EXPECT_EQ(card(i).detail(), expected[i].detail);
        EXPECT_EQ(card(i).icon(), expected[i].icon);
    }
    EXPECT_EQ(card(0).value(), "0");
    EXPECT_EQ(card(0).tint(), bv::systemOrange());
    // 10 → 12 MiB gives the 2 MiB of growth, and 5 → 2 MiB gives the 3 MiB reclaimed on the next
    // line, even with monitoring paused.
    EXPECT_EQ(card(1).value(), bv::formatByteCount(2 * MiB)) << "the stored events still count";
    EXPECT_EQ(card(2).value(), bv::formatByteCount(3 * MiB));
    test::saveScreenshot(screen, "live-watch-empty.png");
}

TEST_F(LiveDiskWatchView, TheHistoryShowsTheNewestHundred)
{
    std::vector<bv::LiveDiskGrowthEvent> events;
    for (int i = 0; i < 101; ++i)
        events.push_back(event(10 * MiB, 10 * MiB + (i + 1) * MiB, std::nullopt, QString("f%1").arg(i)));
    storeEvents(events);
    auto& screen = make();
    // Adding a folder is what makes the sections, and so the history list, visible.
    model->addFolders({folder("a")});
    settle();

    ASSERT_TRUE(screen.historyList().isVisible());
    EXPECT_EQ(screen.historyList().model()->rowCount(), 100);
    // A divider sits between each pair of rows, so 100 rows give 99 dividers.
    EXPECT_EQ(screen.historyList().dividerCount(), 99);
    EXPECT_EQ(screen.historyList().rows().front().folderName, "f0");
    // All events share one timestamp, so they keep their stored order and only f100, the last, is
    // left out.
    EXPECT_EQ(screen.historyList().rows().back().folderName, "f99");
    EXPECT_EQ(model->events().size(), 101u) << "the rest stays in the model";
    // The list is exactly as tall as its rows, 100 × the row height for its font, so it grows with
    // the outer scroll area rather than scrolling by itself.
    EXPECT_EQ(screen.historyList().height(),
              100 * bv::LiveWatchEventRow::height(screen.historyList().font()));

    // Replacing the events rebuilds the list at once; one row has no divider.
    model->setEvents({events.front()});
    EXPECT_EQ(screen.historyList().model()->rowCount(), 1);
    EXPECT_EQ(screen.historyList().dividerCount(), 0);
}

TEST_F(LiveDiskWatchView, ClearHistoryEmptiesTheEventsAndStoresThem)
{
    // 1 → 1 + 6 GiB is an increase of at least 1 GiB and so counts as rapid growth, while the 8 →
    // 2 GiB drop does not, giving card 3 the value "1".
    storeEvents({event(1, 1 + 6 * GiB), event(8 * GiB, 2 * GiB)});
    auto& screen = make();
    model->addFolders({folder("a", 30 * MiB)});
    settle();
    ASSERT_TRUE(screen.clearHistoryButton().isVisible());
    EXPECT_EQ(card(3).value(), "1");
    EXPECT_EQ(card(3).tint(), bv::systemOrange());

    screen.clearHistoryButton().click();
    EXPECT_TRUE(model->events().empty());
    // The store writes in the background; the stored value can only be read once the write has
    // finished.
    model->store().waitForWrites();
    EXPECT_EQ(defaults.dataValue(bv::LiveDiskWatchStore::eventsKey), QByteArray("[]"));
    EXPECT_FALSE(screen.clearHistoryButton().isVisible());
    EXPECT_TRUE(screen.emptyHistoryText().isVisible());
    EXPECT_FALSE(screen.historyList().isVisible());
    // After clearing, the growth and reclaimed cards show zero bytes and the rapid-growth card
    // shows the count "0".
    for (int i = 1; i < 4; ++i)
        EXPECT_EQ(card(i).value(), i == 3 ? "0" : bv::formatByteCount(0));
    EXPECT_EQ(card(3).tint(), bv::systemGreen());
    // Clearing the history leaves the folders and their measured sizes alone.
    EXPECT_EQ(model->folders()[0].currentSize, 30 * MiB) << "the folders keep their sizes";
}

TEST_F(LiveDiskWatchView, GrowthTurnsOrangeAtFiveGibibytesADay)
{
    // Growth one byte under 5 GiB stays blue; exactly 5 GiB turns orange, so the boundary is
    // inclusive.
    storeEvents({event(1, 1 + 5 * GiB - 1)});
    make();
    EXPECT_EQ(card(1).tint(), bv::systemBlue());
    model->setEvents({event(1, 1 + 5 * GiB)});
    EXPECT_EQ(card(1).tint(), bv::systemOrange());
}

TEST_F(LiveDiskWatchView, AThirteenthFolderShowsTheLimitAndOkClearsIt)
{
    auto& screen = make();
    QStringList twelve;
    for (int i = 0; i < 12; ++i)
        twelve << QString::fromStdString(folder("f" + std::to_string(i)).native());
    // Twelve folders, the most the model accepts, raise no alert.
    screen.chooseFolders(twelve);
    settle();
    ASSERT_EQ(screen.folderCards().size(), 12);
    EXPECT_EQ(screen.errorAlert(), nullptr);

    // The thirteenth folder is refused as a whole: the card count stays at 12 and an alert
    // explains the limit.
    screen.chooseFolders({QString::fromStdString(folder("thirteenth").native())});
    EXPECT_EQ(screen.folderCards().size(), 12);
    QMessageBox* alert = screen.errorAlert();
    ASSERT_NE(alert, nullptr);
    EXPECT_EQ(alert->windowTitle(), "Live Disk Watch");
    EXPECT_EQ(alert->informativeText(),
              "Live Disk Watch supports up to 12 folders. Remove one before adding another.");
    ASSERT_EQ(alert->buttons().size(), 1);
    EXPECT_EQ(alert->buttons()[0]->text(), "OK");
    // Pressing OK clears the model's error; the alert itself goes away only after later event
    // processing, hence the polling below.
    alert->buttons()[0]->click();
    QApplication::processEvents();
    EXPECT_FALSE(model->error());
    EXPECT_TRUE(test::waitUntil([&] { return screen.errorAlert() == nullptr; }));
}

TEST_F(LiveDiskWatchView, EventRowsFollowTheDirectionAndSizeOfTheChange)
{
    const fs::path home = tempHome.home();
    const QString homeText = QString::fromStdString(home.native());
    const struct
    {
        const char* name;
        std::int64_t previous;
        std::int64_t current;
        const char* icon;
        bv::LiveWatchEventRow::Tint tint;
        bool badge;
        QString change;
    } cases[] = {
        {"exactly 1 GiB", 1, 1 + GiB, "arrow.up.right.circle.fill", bv::LiveWatchEventRow::Tint::orange, true,
         "+" + bv::formatByteCount(GiB)},
        {"a byte under 1 GiB", 1, GiB, "arrow.up.right.circle.fill", bv::LiveWatchEventRow::Tint::blue, false,
         "+" + bv::formatByteCount(GiB - 1)},
        {"no change", 5, 5, "arrow.up.right.circle.fill", bv::LiveWatchEventRow::Tint::blue, false,
         "+" + bv::formatByteCount(0)},
        {"6 GiB less", 7 * GiB, GiB, "arrow.down.right.circle.fill", bv::LiveWatchEventRow::Tint::green,
         false, QChar(0x2212) + bv::formatByteCount(6 * GiB)},
    };
    // Each case builds a row straight from an event, with no screen involved; SCOPED_TRACE names
    // the failing case.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto row = bv::LiveWatchEventRow::of(event(c.previous, c.current), home);
        EXPECT_EQ(row.icon, c.icon);
        EXPECT_EQ(row.tint, c.tint);
        EXPECT_EQ(row.rapidGrowth, c.badge);
        EXPECT_EQ(row.changeText, c.change);
    }
    // The row says what measured the change; an event stored before that was kept says what it can.
    using MeasuredBy = bv::LiveDiskGrowthEvent::MeasuredBy;
    // Sets how the event was measured and returns only the row's path line.
    const auto measuredBy = [&](std::optional<QString> path, std::optional<MeasuredBy> by) {
        auto measured = event(1, 2, std::move(path));
        measured.measuredBy = by;
        return bv::LiveWatchEventRow::of(measured, home).pathText;
    };
    // A live change with a path under home shows that path with "~" in place of the home folder.
    EXPECT_EQ(measuredBy(homeText + "/Downloads/x.iso", MeasuredBy::liveChange),
              "Live change \u00B7 ~/Downloads/x.iso");
    // An event with a path but no recorded method is shown as a live change.
    EXPECT_EQ(measuredBy(QString("/srv/x"), std::nullopt), "Live change \u00B7 /srv/x");
    EXPECT_EQ(measuredBy(std::nullopt, MeasuredBy::periodicCheck), "Periodic check");
    EXPECT_EQ(measuredBy(std::nullopt, MeasuredBy::manualRefresh), "Manual refresh");
    // An event with neither a path nor a method falls back to "Manual size refresh".
    EXPECT_EQ(measuredBy(std::nullopt, std::nullopt), "Manual size refresh");
    // The event stores its time in UTC; the row turns it back into local time and writes an
    // abbreviated date in the locale given, then the locale's short time.
    const QDateTime recorded(QDate(2025, 3, 4), QTime(15, 7), Qt::LocalTime);
    auto dated = event(1, 2);
    dated.recordedAt = recorded.toUTC();
    const QLocale english(QLocale::English, QLocale::UnitedStates);
    EXPECT_EQ(bv::LiveWatchEventRow::of(dated, home, english).dateText,
              "Mar 4, 2025 " + english.toString(QTime(15, 7), QLocale::ShortFormat));
}

TEST_F(LiveDiskWatchView, FolderCardsTellMeasuringFromMeasuredAndActOnTheFolder)
{
    auto& screen = make();
    // Holding the measurer keeps the first measurement pending, so the card shows its waiting
    // texts.
    measurer.hold();
    const fs::path a = folder("a", 0);
    screen.chooseFolders({QString::fromStdString(a.native())});
    ASSERT_EQ(screen.folderCards().size(), 1);
    EXPECT_EQ(screen.folderCards()[0]->sizeText(), "Measuring\u2026");
    EXPECT_EQ(screen.folderCards()[0]->checkText(), "Waiting for first measurement");
    measurer.release();
    settle();

    // Measured at 0 bytes: a size and a time, not "Measuring…".
    const auto* measured = screen.folderCards()[0];
    EXPECT_EQ(measured->sizeText(), bv::formatByteCount(0));
    // The check time is the test clock's now, shown as local time in the default locale's short
    // format.
    EXPECT_EQ(measured->checkText(),
              "Checked " + QLocale().toString(clock->now().toLocalTime().time(), QLocale::ShortFormat));
    EXPECT_EQ(measured->pathText(), QString::fromStdString(a.native()));

    // The card's menu holds reveal, a separator and stop watching, in that order.
    const auto actions = measured->menuButton().menu()->actions();
    ASSERT_EQ(actions.size(), 3);
    EXPECT_EQ(actions[0]->text(), "Show in File Manager");
    EXPECT_TRUE(actions[1]->isSeparator());
    EXPECT_EQ(actions[2]->text(), "Stop Watching");
    // Reveal passes the folder's path to the revealer set in make().
    actions[0]->trigger();
    EXPECT_EQ(revealed, std::vector<fs::path>{a});
    // Stopping the watch takes effect later, so the test polls for the model's folder list to
    // empty before the empty-state card returns.
    actions[2]->trigger();
    EXPECT_TRUE(test::waitUntil([&] { return model->folders().empty(); }));
    EXPECT_TRUE(screen.emptyStateCard().isVisible());
}

TEST_F(LiveDiskWatchView, AFolderUnderHomeShowsATilde)
{
    fs::create_directories(tempHome.home() / "Projects/app");
    // The fake size is keyed by the canonical form of the folder's path.
    measurer.setSize(fs::canonical(tempHome.home() / "Projects/app"), MiB);
    auto& screen = make();
    screen.chooseFolders({QString::fromStdString((tempHome.home() / "Projects/app").native())});
    ASSERT_EQ(screen.folderCards().size(), 1);
    // A folder under the home folder shows its path with "~" in place of the home folder.
    EXPECT_EQ(screen.folderCards()[0]->pathText(), "~/Projects/app");
}

TEST_F(LiveDiskWatchView, TheFolderGridReflowsWithTheWidth)
{
    auto& screen = make();
    screen.chooseFolders({QString::fromStdString(folder("a").native()),
                          QString::fromStdString(folder("b").native()),
                          QString::fromStdString(folder("c").native())});
    settle();
    // Counts columns as the number of distinct left edges among the folder cards, after letting
    // the layout run.
    const auto columns = [&] {
        QApplication::processEvents();
        std::set<int> lefts;
        for (const auto* card : screen.folderCards())
            lefts.insert(card->x());
        return lefts.size();
    };
    screen.resize(1000, 900);
    // Three cards fit in a row at 1000 wide, two at 700, and one at 560.
    EXPECT_EQ(columns(), 3u);
    screen.resize(700, 900);
    EXPECT_EQ(columns(), 2u);
    screen.resize(560, 900);
    EXPECT_EQ(columns(), 1u);
    for (const auto* card : screen.folderCards())
        EXPECT_GE(card->width(), 280 - 40) << "one column fills the width";
}

TEST_F(LiveDiskWatchView, TheSummaryCardsReadWholeAtEveryWidthTheirDetailWrapping)
{
    auto& screen = make();
    screen.chooseFolders({QString::fromStdString(folder("a").native())});
    settle();
    // A watched folder gives card 0 its longer detail, the text most likely to wrap.
    ASSERT_EQ(card(0).detail(), "Live events + periodic verification");
    // The screen's width in the first-run window and in the window at its minimum, and wider.
    for (const int width : {1000, 850, 600}) {
        screen.resize(width, 900);
        settle();
        for (const auto* summary : screen.summaryCards()) {
            // At each width no card may be cut, and each must be at least as tall as its
            // height-for-width, so a wrapped detail still fits whole.
            EXPECT_FALSE(summary->isCut()) << summary->title().toStdString() << " at " << width;
            EXPECT_GE(summary->height(), summary->heightForWidth(summary->width()))
                << summary->title().toStdString() << " at " << width;
        }
        // The cards of a row stand as tall as each other.
        EXPECT_EQ(card(0).height(), card(1).height()) << width;
    }
    test::saveScreenshot(screen, "live-watch-summary-narrow.png");
}

TEST_F(LiveDiskWatchView, ARefreshShowsTheOverlayAndTheFolderBeingMeasured)
{
    auto& screen = make();
    screen.chooseFolders({QString::fromStdString(folder("Downloads").native())});
    settle();
    EXPECT_EQ(screen.watchedLocationsSubtitle().text(),
              "Folder sizes are measured after grouped file-system events");
    EXPECT_FALSE(screen.refreshOverlay().isVisible());
    ASSERT_TRUE(screen.refreshButton().isEnabled());

    // Holding the measurer keeps the refresh running long enough to see the overlay.
    measurer.hold();
    screen.refreshButton().click();
    ASSERT_TRUE(model->isRefreshing());
    QApplication::processEvents();
    // While refreshing, the overlay shows, Refresh is disabled, and both the overlay and the
    // subtitle name the folder being measured.
    EXPECT_TRUE(screen.refreshOverlay().isVisible());
    EXPECT_FALSE(screen.refreshButton().isEnabled());
    EXPECT_EQ(screen.refreshOverlayStatus().text(), "Measuring Downloads");
    EXPECT_EQ(screen.watchedLocationsSubtitle().text(), "Measuring Downloads");
    test::saveScreenshot(screen, "live-watch-refreshing.png");

    measurer.release();
    settle();
    // Once the measurement finishes, the overlay hides, Refresh is enabled again, and the subtitle
    // returns to its resting text.
    EXPECT_FALSE(screen.refreshOverlay().isVisible());
    EXPECT_TRUE(screen.refreshButton().isEnabled());
    EXPECT_EQ(screen.watchedLocationsSubtitle().text(),
              "Folder sizes are measured after grouped file-system events");
}

TEST_F(LiveDiskWatchView, TheFolderChooserTakesSeveralFolders)
{
    auto& screen = make();
    // A QPointer so the test can see when the chooser deletes itself after it is accepted.
    const QPointer<bv::FolderChooserDialog> chooser = screen.openFolderChooser();
    ASSERT_NE(chooser, nullptr);
    EXPECT_EQ(chooser->windowTitle(), "Choose Folders to Watch");
    EXPECT_EQ(chooser->acceptButton()->text(), "Watch Folders");
    EXPECT_EQ(chooser->newFolderButton(), nullptr) << "no new folders from here";
    // The chooser is not modal, opens in the home folder, has no new-folder button, and allows
    // extended selection so several folders can be picked at once.
    EXPECT_EQ(chooser->windowModality(), Qt::NonModal);
    EXPECT_EQ(chooser->folder(), tempHome.home());
    const auto* message = chooser->findChild<QLabel*>("chooserMessage");
    ASSERT_NE(message, nullptr);
    EXPECT_TRUE(message->text().startsWith("Brimvale remembers the chosen folders’ paths"));
    EXPECT_EQ(chooser->listView()->selectionMode(), QAbstractItemView::ExtendedSelection);

    // Confirmed, the chosen folders go to the model; the chooser goes.
    chooser->selectFolder(folder("zeta"));
    chooser->accept();
    // Accepting hands the chosen folders to the model and deletes the chooser later, so the
    // guarded pointer is polled until it becomes null.
    ASSERT_TRUE(test::waitUntil([&] { return !chooser; }));
    ASSERT_EQ(screen.folderCards().size(), 1);
    EXPECT_EQ(screen.folderCards()[0]->folder().displayName, "zeta");

    // Several folders in one call, shown sorted by name.
    screen.chooseFolders({QString::fromStdString(folder("Alpha").native())});
    ASSERT_EQ(screen.folderCards().size(), 2);
    EXPECT_EQ(screen.folderCards()[0]->folder().displayName, "Alpha");
    EXPECT_EQ(screen.folderCards()[1]->folder().displayName, "zeta");
}

TEST_F(LiveDiskWatchView, APopulatedScreen)
{
    // Three measured folders and a dozen events of each kind.
    std::vector<bv::LiveDiskGrowthEvent> events;
    const QString home = QString::fromStdString(tempHome.home().native());
    for (int i = 0; i < 12; ++i) {
        // Each render event grows by 1 GiB + i × 97 MiB, always at least 1 GiB, so all twelve
        // count as rapid growth (card 3 reads "12").
        events.push_back(event(3 * GiB, 3 * GiB + GiB + i * 97 * MiB,
                               home + "/Projects/render/cache/frame" + QString::number(i) + ".exr",
                               "render"));
        // Downloads growth is (i + 2) × 13 MiB, from 26 to 169 MiB, always under the rapid
        // threshold.
        events.push_back(event(400 * MiB, 400 * MiB + (i + 2) * 13 * MiB,
                               home + "/Downloads/installer-" + QString::number(i) + ".tar.gz", "Downloads"));
        // node_modules shrinks, with no path, and alternates between periodic check and manual
        // refresh so both labels appear.
        events.push_back(event(2 * GiB, 2 * GiB - (i + 1) * 37 * MiB, std::nullopt, "node_modules"));
        events.back().measuredBy = i % 2 == 0 ? bv::LiveDiskGrowthEvent::MeasuredBy::periodicCheck
                                              : bv::LiveDiskGrowthEvent::MeasuredBy::manualRefresh;
    }
    storeEvents(events);
    auto& screen = make();
    fs::create_directories(tempHome.home() / "Downloads");
    fs::create_directories(tempHome.home() / "Projects/render");
    // Sizes are set under canonical paths before the folders are chosen, so the first measurement
    // reports them.
    measurer.setSize(fs::canonical(tempHome.home() / "Downloads"), 3'400 * MiB);
    measurer.setSize(fs::canonical(tempHome.home() / "Projects/render"), 18 * GiB);
    screen.chooseFolders({QString::fromStdString((tempHome.home() / "Downloads").native()),
                          QString::fromStdString((tempHome.home() / "Projects/render").native()),
                          QString::fromStdString(folder("node_modules", 812 * MiB).native())});
    settle();
    ASSERT_EQ(screen.folderCards().size(), 3);
    EXPECT_EQ(card(0).value(), "3");
    EXPECT_EQ(card(0).detail(), "Live events + periodic verification");
    // Three watched folders make the watch active, tinting card 0 green.
    EXPECT_EQ(card(0).tint(), bv::systemGreen());
    EXPECT_EQ(card(3).value(), "12");
    screen.resize(1000, 1400);
    test::saveScreenshot(screen, "live-watch-populated.png");
    // The summary and folder cards, their symbols on their tiles, in the light palette.
    screen.resize(1000, 700);
    // Lists every element whose contrast is too low; the screen is shrunk to 700 high first to
    // keep the check to the cards.
    const QStringList faint = test::contrastProblems(screen);
    EXPECT_TRUE(faint.isEmpty()) << faint.join('\n').toStdString();
    test::saveScreenshot(screen, "live-watch-cards-light.png");
}

TEST_F(LiveDiskWatchView, TheWatchedScreenReadsInADarkPalette)
{
    // Folders watched: the summary cards' symbols in their tints (the green of an active watch among them)
    // on the cards of a dark palette a desktop theme sets.
    const test::ScopedPalette dark(test::darkPalette());
    storeEvents({event(400 * MiB, 600 * MiB, std::nullopt, "Downloads"), event(2 * GiB, GiB, std::nullopt)});
    auto& screen = make();
    screen.chooseFolders({QString::fromStdString(folder("Downloads", 812 * MiB).native())});
    settle();
    ASSERT_EQ(card(0).tint(), bv::systemGreen()) << "the watch is active";
    screen.resize(1000, 700);
    test::LowestContrast lowest;
    // The lowest contrast found is also reported, so the weakest icon can be checked against the
    // graphic threshold by name.
    const QStringList faint = test::contrastProblems(screen, &lowest);
    EXPECT_TRUE(faint.isEmpty()) << faint.join('\n').toStdString();
    EXPECT_GE(lowest.icon, bv::readableGraphicContrast) << lowest.iconName.toStdString();
    test::saveScreenshot(screen, "live-watch-cards-dark.png");
}

// Root reads every folder, so the screen runs as the unprivileged user: a folder it may not read is marked on
// its card with its last good size, and every Refresh says so again.
TEST_F(LiveDiskWatchView, AnUnreadableFolderIsMarkedAndRefreshSaysSoAgain)
{
    // The measuring command runs with the null device as standard error; where that is a plain file of
    // root's, no unprivileged command can start.
    struct stat null
    {};
    // The test is skipped where /dev/null is not a character device, since no unprivileged
    // measuring command could start there.
    if (::stat("/dev/null", &null) != 0 || !S_ISCHR(null.st_mode))
        GTEST_SKIP() << "/dev/null is not a device on this machine";
    const fs::path locked = fs::canonical(tempHome.scratch()) / "locked";
    // A 200,000-byte file inside the folder makes its first measured size greater than zero.
    test::writeFile(locked / "inner/data.bin", std::string(200'000, 'd'));

    // The model and screen are built inside the callback, under the unprivileged user, instead of
    // through make().
    test::runAsNobody({tempHome.root()}, [&] {
        bv::LiveDiskWatchViewModel watch(defaults, true, {}, 60s, nullptr,
                                         {std::make_unique<test::FakeEventSource>(source), clock});
        bv::LiveDiskWatchView screen(&watch);
        screen.resize(1000, 900);
        screen.show();
        watch.addFolders({locked});
        // Waits for a first good measurement, whose size must later survive the failure.
        ASSERT_TRUE(test::waitUntil([&] { return watch.folders()[0].lastMeasuredAt.has_value(); }));
        const std::int64_t size = watch.folders()[0].currentSize;
        ASSERT_GT(size, 0);

        // With no permissions the unprivileged user can no longer read the folder, so the next
        // refresh fails.
        fs::permissions(locked, fs::perms::none);
        screen.refreshButton().click();
        // Waits for both the error and the end of the refresh, so the card is read in its final
        // state.
        ASSERT_TRUE(test::waitUntil([&] { return watch.error().has_value() && !watch.isRefreshing(); }));
        const QString message = "Brimvale could not measure locked. The folder may have moved or its "
                                "permission may have changed.";
        EXPECT_EQ(watch.error(), message);
        ASSERT_EQ(screen.folderCards().size(), 1);
        const auto* card = screen.folderCards()[0];
        EXPECT_EQ(card->problem(), bv::LiveDiskFolderProblem::unmeasurable);
        EXPECT_EQ(card->markText(), "Could not be measured");
        // The clock has not moved since the good measurement, so the last-measured time is the
        // clock's now.
        EXPECT_EQ(card->lastMeasuredText(),
                  "Last measured " + bv::abbreviatedDateTime(clock->now(), QLocale()));
        EXPECT_EQ(card->sizeText(), bv::formatByteCount(size)) << "the last good size, marked";
        EXPECT_EQ(card->toolTip(), message);

        // OK clears the alert; the next Refresh says it again.
        ASSERT_TRUE(screen.errorAlert());
        // OK clears the error, and a second refresh of the still-locked folder sets the same
        // message again.
        screen.errorAlert()->buttons().at(0)->click();
        ASSERT_TRUE(test::waitUntil([&] { return !watch.error(); }));
        screen.refreshButton().click();
        ASSERT_TRUE(test::waitUntil([&] { return watch.error().has_value() && !watch.isRefreshing(); }));
        EXPECT_EQ(watch.error(), message);

        // With permissions restored and the error cleared by hand, a refresh clears the folder's
        // problem and leaves no error.
        fs::permissions(locked, fs::perms::owner_all);
        watch.setError(std::nullopt);
        screen.refreshButton().click();
        ASSERT_TRUE(
            test::waitUntil([&] { return watch.folderProblems().isEmpty() && !watch.isRefreshing(); }));
        EXPECT_FALSE(screen.folderCards()[0]->problem());
        EXPECT_FALSE(watch.error());
    });
}

TEST_F(LiveDiskWatchView, FoldersThatAreGoneOrUnmeasurableAreMarked)
{
    // A history that could not be read, too: the one line above the cards says where it is kept.
    defaults.setString(bv::LiveDiskWatchStore::eventsKey, "damaged");
    auto& screen = make();
    const fs::path modules = folder("node_modules", 812 * MiB);
    const fs::path archive = folder("Archive", 46 * GiB);
    const fs::path downloads = folder("Downloads", 3'400 * MiB);
    screen.chooseFolders({QString::fromStdString(modules.native()), QString::fromStdString(archive.native()),
                          QString::fromStdString(downloads.native())});
    settle();
    // isVisibleTo checks against the screen itself, regardless of whether any scroll area shows
    // the notice.
    EXPECT_TRUE(screen.storageNotice().isVisibleTo(&screen));
    EXPECT_EQ(screen.storageNotice().text(), model->storageNotice());

    // The minute's check passes on, then one folder goes and another cannot be measured.
    clock->advance(60s);
    settle();
    const QDateTime measured = clock->now();
    fs::remove_all(modules);
    // A size of none makes the measurer fail for Archive, while node_modules is removed outright.
    measurer.setSize(archive, std::nullopt);
    model->refreshAll(true);
    settle();
    // The failed refresh raises an alert; it is dismissed before the cards are read.
    screen.errorAlert()->buttons().at(0)->click();
    QApplication::processEvents();

    const auto cards = screen.folderCards();
    ASSERT_EQ(cards.size(), 3);
    // The last good measurement was on another day than today (the test's clock): its date is said too.
    const QString earlier = bv::abbreviatedDateTime(measured, QLocale());
    // Cards are sorted by name: Archive, Downloads, node_modules.
    EXPECT_EQ(cards[0]->folder().path, archive);
    EXPECT_EQ(cards[0]->markText(), "Could not be measured");
    EXPECT_EQ(cards[0]->lastMeasuredText(), "Last measured " + earlier);
    EXPECT_FALSE(cards[1]->problem());
    EXPECT_TRUE(cards[1]->checkText().startsWith("Checked "));
    EXPECT_EQ(cards[2]->folder().path, modules);
    // A folder that is gone waits for its return and keeps its last size.
    EXPECT_EQ(cards[2]->markText(), "Waiting for the folder to return");
    EXPECT_EQ(cards[2]->lastMeasuredText(), "Last measured " + earlier);
    EXPECT_EQ(cards[2]->sizeText(), bv::formatByteCount(812 * MiB));
    test::saveScreenshot(screen, "live-watch-unavailable.png");

    // Problems are set directly on the card to show the volume marks; the size shown is still the
    // last one measured.
    cards[1]->setProblem(bv::LiveDiskFolderProblem::volumeNotMounted);
    EXPECT_EQ(cards[1]->markText(), "Unavailable: the volume is not mounted");
    EXPECT_EQ(cards[1]->sizeText(), bv::formatByteCount(3'400 * MiB)) << "the size it had";
    test::saveScreenshot(*cards[1], "live-watch-volume-not-mounted.png");
    cards[1]->setProblem(bv::LiveDiskFolderProblem::volumeNotConnected);
    EXPECT_EQ(cards[1]->markText(), "Unavailable: the volume is not connected");
    test::saveScreenshot(*cards[1], "live-watch-volume-not-connected.png");
}
