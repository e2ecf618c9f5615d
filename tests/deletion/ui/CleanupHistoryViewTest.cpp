#include "deletion/ui/CleanupHistoryView.h"

#include "UiTestHelpers.h"
#include "deletion/CleanupHistoryStore.h"
#include "deletion/RemovalJournal.h"
#include "deletion/ui/CleanupHistoryDelegate.h"
#include "deletion/ui/CleanupHistoryModel.h"
#include "platform/FileStat.h"
#include "platform/ItemRemoval.h"
#include "support/ForkedChild.h"
#include "support/Keyboard.h"
#include "support/Keys.h"
#include "support/Screenshot.h"
#include "support/TempHome.h"

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QTreeView>
#include <csignal>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace brimvale;
using brimvale::test::columnTexts;
using brimvale::test::failedItem;
using brimvale::test::labelTexts;
using brimvale::test::makeOperation;
using brimvale::test::removedItem;
using brimvale::test::trashedItem;
using brimvale::test::waitUntil;
namespace fs = std::filesystem;

namespace {

constexpr std::int64_t MiB = 1024 * 1024;

/// A history screen on the history file of a fresh temporary home.
class CleanupHistoryViewTest : public brimvale::test::TempHomeTest
{
protected:
    CleanupHistoryViewTest()
    {
        view.resize(900, 700);
        view.setRevealFunction([this](const fs::path& path) { revealed.push_back(path); });
    }

    /// Shows the screen in the active window and waits for what that loads: showing it loads the history,
    /// and so does its window becoming active, which the platform may tell later.
    void show()
    {
        ASSERT_TRUE(brimvale::test::activate(view));
        ASSERT_TRUE(loaded());
    }
    /// Waits until the last load started has put its outcome on screen; a load started before it is never
    /// shown. Every check of what a load shows waits here first, so that no load is still on its way.
    bool loaded() const
    {
        return waitUntil([this] { return !view.isLoading(); });
    }

    QPushButton* clearButton() const { return view.findChild<QPushButton*>(QStringLiteral("clearButton")); }
    QWidget* emptyState() const { return view.findChild<QWidget*>(QStringLiteral("emptyState")); }
    QTreeView* tree() const { return view.findChild<QTreeView*>(QStringLiteral("operations")); }
    QModelIndex entry(int row) const { return view.rows().index(row, 0); }
    /// The `role` texts of the item rows below the operation in `row` (the hint row left out).
    QStringList items(int row, int role) const
    {
        QStringList texts;
        const auto& model = view.rows();
        for (int child = 0; child < model.rowCount(entry(row)); ++child) {
            const QModelIndex index = model.index(child, 0, entry(row));
            if (index.data(CleanupHistoryModel::KindRole).value<CleanupHistoryModel::RowKind>() ==
                CleanupHistoryModel::RowKind::Item)
                texts << index.data(role).toString();
        }
        return texts;
    }
    int hints(int row) const
    {
        int count = 0;
        for (int child = 0; child < view.rows().rowCount(entry(row)); ++child)
            count += view.rows()
                         .index(child, 0, entry(row))
                         .data(CleanupHistoryModel::KindRole)
                         .value<CleanupHistoryModel::RowKind>() == CleanupHistoryModel::RowKind::Hint;
        return count;
    }

    CleanupHistoryStore store; // the default location, inside the temporary home
    CleanupHistoryView view{store};
    std::vector<fs::path> revealed;
};

QMessageBox* waitForBox(const CleanupHistoryView& view)
{
    waitUntil([&] { return view.clearConfirmation() != nullptr; });
    return view.clearConfirmation();
}

QAbstractButton* boxButton(QMessageBox* box, const QString& text)
{
    for (QAbstractButton* button : box->buttons()) {
        if (button->text() == text)
            return button;
    }
    return nullptr;
}

} // namespace

TEST(CleanupHistoryView, FreeSpaceChangeText)
{
    struct Case
    {
        std::optional<std::int64_t> change;
        QString text;
    };
    const Case cases[] = {
        {std::nullopt, QStringLiteral("Unavailable")},
        {1'048'576, QStringLiteral("+1 MB")},
        {0, QStringLiteral("0 bytes")},
        {-2'500'000, QString(QChar(0x2212)) + QStringLiteral("2.5 MB")},
        {-1, QString(QChar(0x2212)) + QStringLiteral("1 byte")},
        {std::numeric_limits<std::int64_t>::min(), QString(QChar(0x2212)) + QStringLiteral("9,223.37 PB")},
    };
    for (const auto& c : cases)
        EXPECT_EQ(freeSpaceChangeText(c.change), c.text) << (c.change ? *c.change : -42);
}

TEST_F(CleanupHistoryViewTest, AMissingHistoryShowsTheEmptyState)
{
    show();
    EXPECT_TRUE(view.operations().empty());
    EXPECT_EQ(view.error(), std::nullopt);
    EXPECT_TRUE(emptyState()->isVisible());
    EXPECT_FALSE(clearButton()->isEnabled());
}

TEST_F(CleanupHistoryViewTest, SummariesAndDetailsTellWhatBecameOfEachItem)
{
    // Still in the Trash, so the row offers "Locate in Trash".
    const fs::path iso = tempHome.dataHome() / "Trash/files/a.iso";
    brimvale::test::writeFile(iso, "iso");
    const auto trash =
        makeOperation(QStringLiteral("Disk analysis"), false,
                      {trashedItem("/s/a.iso", iso.c_str(), 2'000'000), trashedItem("/s/b", nullptr, 3'000),
                       failedItem("/s/c", "Close Firefox before cleaning its files.")},
                      {{"/", 10 * MiB, 11 * MiB}});
    const auto permanent = makeOperation(QStringLiteral("System cleanup"), true,
                                         {removedItem("/s/d", std::nullopt), removedItem("/s/e", 12'000),
                                          failedItem("/s/f", "Permission denied")},
                                         {{"/", std::nullopt, 5}});
    store.save({permanent, trash});
    show();

    ASSERT_EQ(view.operations().size(), 2u);
    EXPECT_TRUE(tree()->isVisible());
    EXPECT_FALSE(emptyState()->isVisible());
    EXPECT_TRUE(clearButton()->isEnabled());
    const auto& rows = view.rows();
    EXPECT_EQ(columnTexts(rows, CleanupHistoryModel::SourceRole),
              (QStringList{QStringLiteral("System cleanup"), QStringLiteral("Disk analysis")}));
    EXPECT_EQ(columnTexts(rows, CleanupHistoryModel::SummaryRole),
              (QStringList{QStringLiteral("2 succeeded · 1 failed · Data 12 KB (partial measurement) · Free "
                                          "space Unavailable"),
                           QStringLiteral("2 succeeded · 1 failed · Data 2 MB · Free space +1 MB")}));
    EXPECT_TRUE(
        entry(0).data(CleanupHistoryModel::DateRole).toString().startsWith(QStringLiteral("Mar 4, 2025 ")))
        << entry(0).data(CleanupHistoryModel::DateRole).toString().toStdString();
    EXPECT_FALSE(tree()->isExpanded(entry(0)));
    EXPECT_FALSE(tree()->isExpanded(entry(1)));

    // The permanent run: a note under each removed item, the failure alone, no Put Back hint.
    EXPECT_EQ(items(0, CleanupHistoryModel::PathRole),
              (QStringList{QStringLiteral("/s/d"), QStringLiteral("/s/e"), QStringLiteral("/s/f")}));
    EXPECT_EQ(items(0, CleanupHistoryModel::DetailRole),
              (QStringList{QStringLiteral("Permanently deleted — no Trash copy"),
                           QStringLiteral("Permanently deleted — no Trash copy"),
                           QStringLiteral("Not deleted: Permission denied")}));
    EXPECT_EQ(rows.index(2, 0, entry(0))
                  .data(CleanupHistoryModel::DetailKindRole)
                  .value<CleanupHistoryModel::DetailKind>(),
              CleanupHistoryModel::DetailKind::Error);
    EXPECT_EQ(hints(0), 0);
    // The Trash run: the location where one was recorded, nothing for an item without one, then the hint.
    EXPECT_EQ(
        items(1, CleanupHistoryModel::DetailRole),
        (QStringList{QStringLiteral("Trash location: ") + QString::fromStdString(iso), QString(),
                     QStringLiteral("Not moved to the Trash: Close Firefox before cleaning its files.")}));
    EXPECT_EQ(rows.trashPath(rows.index(0, 0, entry(1))), iso);
    EXPECT_EQ(rows.trashPath(rows.index(1, 0, entry(1))), std::nullopt);
    EXPECT_EQ(hints(1), 1);

    view.setExpanded(permanent.id, true);
    EXPECT_TRUE(tree()->isExpanded(entry(0)));
    tree()->expand(entry(1)); // as the disclosure triangle does
    EXPECT_EQ(view.expanded(), (QSet<QUuid>{permanent.id, trash.id}));
    tree()->collapse(entry(1));
    EXPECT_EQ(view.expanded(), QSet<QUuid>{permanent.id});
}

TEST_F(CleanupHistoryViewTest, EachItemShowsTheSymbolOfItsFileTypeOrOfAFolder)
{
    // The record does not say what an item was: a folder is known by what its Trash location holds, and
    // every other item, gone from the Trash or never in it, by its name's type.
    const fs::path trash = tempHome.dataHome() / "Trash/files";
    brimvale::test::writeFile(trash / "thumbnails/a.png", "png");
    brimvale::test::writeFile(trash / "movie.mkv", "mkv");
    const auto moved = makeOperation(QStringLiteral("System cleanup"), false,
                                     {trashedItem("/s/thumbnails", (trash / "thumbnails").c_str(), 3),
                                      trashedItem("/s/movie.mkv", (trash / "movie.mkv").c_str(), 3),
                                      trashedItem("/s/photo.jpg", (trash / "photo.jpg").c_str(), 3),
                                      failedItem("/s/notes", "Permission denied")},
                                     {{"/", 1, 1}});
    const auto removed = makeOperation(QStringLiteral("Duplicate cleanup"), true,
                                       {removedItem("/s/song.mp3", 1)}, {{"/", 1, 1}});
    store.save({moved, removed});
    show();
    EXPECT_EQ(items(0, CleanupHistoryModel::SymbolRole),
              (QStringList{"folder", "film", "photo", "doc.text"}));
    EXPECT_EQ(items(1, CleanupHistoryModel::SymbolRole), QStringList{"music.note"});

    // Another look at the Trash, when the window comes back, finds a file where the folder was: that row
    // alone changes.
    ASSERT_TRUE(brimvale::test::activate(view));
    QWidget elsewhere;
    elsewhere.show();
    ASSERT_TRUE(brimvale::test::activate(elsewhere));
    fs::remove_all(trash / "thumbnails");
    brimvale::test::writeFile(trash / "thumbnails", "file");
    QSignalSpy changed(&view.rows(), &QAbstractItemModel::dataChanged);
    ASSERT_TRUE(brimvale::test::activate(view));
    ASSERT_TRUE(view.isLoading());
    ASSERT_TRUE(loaded());
    EXPECT_EQ(changed.size(), 1);
    EXPECT_EQ(items(0, CleanupHistoryModel::SymbolRole).front(), QStringLiteral("doc.text"));
}

TEST_F(CleanupHistoryViewTest, RestoreAdviceOnlyWhileTheTrashHoldsAnItemAndAFailureSaysWhatFailed)
{
    const fs::path trashed = tempHome.dataHome() / "Trash/files/movie.mkv";
    brimvale::test::writeFile(trashed, "mkv");
    const auto failed = makeOperation(QStringLiteral("Disk analysis"), false,
                                      {failedItem("/s/big.iso", "No space left on device")});
    // An item that lay in the Trash already went for good in the same run: it says so, and alone it would
    // need no advice.
    auto purged = removedItem("/h/.local/share/Trash/files/old.iso", 5);
    purged.purgedFromTrash = true;
    // A file inside a folder of the Trash leaves the folder's record, which still lists the rest of it.
    auto inside = removedItem("/h/.local/share/Trash/files/photos/1.jpg", 1);
    inside.purgedFromTrash = true;
    inside.insideTrashedItem = true;
    const auto moved = makeOperation(QStringLiteral("System cleanup"), false,
                                     {trashedItem("/s/movie.mkv", trashed.c_str(), 3), purged});
    store.save({failed, moved, makeOperation(QStringLiteral("Disk analysis"), false, {inside})});
    show();
    EXPECT_EQ(items(1, CleanupHistoryModel::DetailRole).value(1),
              QStringLiteral("Already in the Trash: permanently deleted, with its Trash record"));
    EXPECT_EQ(items(2, CleanupHistoryModel::DetailRole),
              QStringList{QStringLiteral(
                  "Inside a folder in the Trash: permanently deleted; the folder's Trash record stays")});

    // A move that failed put nothing in the Trash: no advice on restoring it, and its line says what did not
    // happen, not only why.
    EXPECT_EQ(hints(0), 0);
    EXPECT_EQ(items(0, CleanupHistoryModel::DetailRole),
              QStringList{QStringLiteral("Not moved to the Trash: No space left on device")});
    EXPECT_EQ(hints(1), 1);

    // The item leaves the Trash (put back, or the Trash emptied) while the user is elsewhere: coming back
    // takes the advice away, in place; the user's row stays current. It returns with the item.
    view.setExpanded(failed.id, true);
    view.setExpanded(moved.id, true);
    const QModelIndex place = view.rows().index(0, 0, entry(0));
    tree()->setCurrentIndex(place);
    QWidget elsewhere;
    elsewhere.show();
    const auto comeBack = [&] {
        ASSERT_TRUE(brimvale::test::activate(elsewhere));
        ASSERT_TRUE(brimvale::test::activate(view));
        ASSERT_TRUE(view.isLoading());
        ASSERT_TRUE(loaded());
    };
    fs::remove(trashed);
    comeBack();
    EXPECT_EQ(hints(1), 0);
    EXPECT_EQ(view.rows().rowCount(entry(1)), 2);
    EXPECT_EQ(tree()->currentIndex(), place);
    brimvale::test::writeFile(trashed, "mkv");
    comeBack();
    EXPECT_EQ(hints(1), 1);
    EXPECT_TRUE(tree()->isExpanded(entry(1)));
    EXPECT_EQ(tree()->currentIndex(), place);
}

TEST_F(CleanupHistoryViewTest, AHistoryChangeReloadsAndKeepsOpenEntries)
{
    const auto first =
        makeOperation(QStringLiteral("Disk analysis"), false, {trashedItem("/s/a", "/t/a", 1)});
    store.save({first});
    show();
    view.setExpanded(first.id, true);

    const auto second =
        makeOperation(QStringLiteral("Duplicate cleanup"), false, {trashedItem("/s/b", "/t/b", 1)});
    store.appendOperation(second); // announces the change, as every deletion does
    ASSERT_TRUE(view.isLoading());
    ASSERT_TRUE(loaded());

    ASSERT_EQ(view.operations().size(), 2u);
    EXPECT_EQ(view.operations()[0].id, second.id);
    EXPECT_EQ(view.expanded(), QSet<QUuid>{first.id});
    EXPECT_FALSE(tree()->isExpanded(entry(0)));
    EXPECT_TRUE(tree()->isExpanded(entry(1)));

    // A hidden screen does not follow the history; showing it again loads it.
    view.hide();
    store.clearOperations();
    EXPECT_FALSE(view.isLoading());
    EXPECT_EQ(view.operations().size(), 2u);
    show();
    EXPECT_TRUE(view.operations().empty());
}

TEST_F(CleanupHistoryViewTest, LocateInTrashRevealsOnlyWhatIsStillThere)
{
    const fs::path trashed = tempHome.dataHome() / "Trash/files/report.pdf";
    brimvale::test::writeFile(trashed, "pdf");
    const fs::path link = tempHome.dataHome() / "Trash/files/dangling";
    fs::create_symlink("/nonexistent/target", link);
    const fs::path emptied = tempHome.dataHome() / "Trash/files/gone.txt";
    store.save({makeOperation(
        QStringLiteral("Disk analysis"), false,
        {trashedItem("/s/report.pdf", trashed.c_str(), 3), trashedItem("/s/gone.txt", emptied.c_str(), 3)})});
    show();
    view.setExpanded(view.operations()[0].id, true);
    QSignalSpy answered(&view, &CleanupHistoryView::locateFinished);
    // A click on the painted button of a row.
    const auto clickLocate = [&](int row) {
        const QModelIndex index = view.rows().index(row, 0, entry(0));
        tree()->scrollTo(index);
        const auto* delegate = static_cast<CleanupHistoryDelegate*>(tree()->itemDelegate());
        const QRect button = delegate->locateButtonRect(tree()->visualRect(index), index);
        ASSERT_FALSE(button.isEmpty());
        QTest::mouseClick(tree()->viewport(), Qt::LeftButton, {}, button.center());
    };

    clickLocate(0);
    ASSERT_TRUE(waitUntil([&] { return answered.size() == 1; }));
    EXPECT_EQ(revealed, std::vector<fs::path>{trashed});
    EXPECT_EQ(view.error(), std::nullopt);

    view.locateInTrash(link); // a trashed link is there even when its target is not
    ASSERT_TRUE(waitUntil([&] { return answered.size() == 2; }));
    EXPECT_EQ(revealed.size(), 2u);

    // An item no longer in the Trash when the history was read offers no button, only where it was.
    const QModelIndex goneRow = view.rows().index(1, 0, entry(0));
    EXPECT_EQ(goneRow.data(CleanupHistoryModel::DetailKindRole).value<CleanupHistoryModel::DetailKind>(),
              CleanupHistoryModel::DetailKind::TrashLocationGone);
    EXPECT_EQ(goneRow.data(CleanupHistoryModel::DetailRole).toString(),
              QStringLiteral("No longer in the Trash (was at %1)").arg(QString::fromStdString(emptied)));
    const auto* delegate = static_cast<CleanupHistoryDelegate*>(tree()->itemDelegate());
    EXPECT_TRUE(delegate->locateButtonRect(tree()->visualRect(goneRow), goneRow).isEmpty());
    EXPECT_EQ(view.rows().trashPath(goneRow), std::nullopt);

    // Emptied while the screen is shown: the press finds nothing and says so.
    fs::remove(trashed);
    clickLocate(0);
    ASSERT_TRUE(waitUntil([&] { return answered.size() == 3; }));
    EXPECT_EQ(revealed.size(), 2u);
    EXPECT_EQ(view.error(),
              QStringLiteral("This item is no longer at its recorded Trash location. It may have been "
                             "restored or Trash may have been emptied."));
    EXPECT_EQ(labelTexts(view, QStringLiteral("error")), QStringList{*view.error()});
}

TEST_F(CleanupHistoryViewTest, ClearingAsksFirstAndEmptiesOnlyTheRecord)
{
    const fs::path trashed = tempHome.dataHome() / "Trash/files/kept.txt";
    brimvale::test::writeFile(trashed, "still here");
    store.save({makeOperation(QStringLiteral("Disk analysis"), false,
                              {trashedItem("/s/kept.txt", trashed.c_str(), 10)})});
    show();

    clearButton()->click();
    QMessageBox* box = waitForBox(view);
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->text(), QStringLiteral("Clear cleanup history?"));
    // A title the title bar shows whole.
    EXPECT_EQ(box->windowTitle(), QStringLiteral("Clear History"));
    EXPECT_GT(
        box->sizeHint().width(),
        QFontMetrics(QApplication::font("QMdiSubWindowTitleBar")).horizontalAdvance(box->windowTitle()) +
            100);
    EXPECT_EQ(box->informativeText(),
              QStringLiteral(
                  "Recorded paths and operation results will be removed. Files in Trash will remain there."));
    boxButton(box, QStringLiteral("Cancel"))->click();
    QApplication::processEvents();
    EXPECT_EQ(view.operations().size(), 1u);
    EXPECT_EQ(store.loadOperations().size(), 1u);

    // Return where the alert opens cancels too.
    clearButton()->click();
    box = waitForBox(view);
    ASSERT_NE(box, nullptr);
    const QPointer<QMessageBox> returned = box;
    brimvale::test::pressReturn(*box);
    ASSERT_TRUE(waitUntil([&] { return !returned; }));
    QApplication::processEvents();
    EXPECT_EQ(store.loadOperations().size(), 1u);

    // With the focus on "Clear history", Return presses it.
    clearButton()->click();
    box = waitForBox(view);
    ASSERT_NE(box, nullptr);
    QAbstractButton* confirm = boxButton(box, QStringLiteral("Clear history"));
    confirm->setFocus();
    brimvale::test::pressReturn(*box, confirm);
    ASSERT_TRUE(waitUntil([&] { return view.operations().empty() && !view.isLoading(); }));
    EXPECT_TRUE(emptyState()->isVisible());
    EXPECT_FALSE(clearButton()->isEnabled());
    EXPECT_EQ(brimvale::test::readFile(store.url()), "[]");
    EXPECT_TRUE(fs::exists(trashed));
}

TEST_F(CleanupHistoryViewTest, ADamagedHistoryIsSetAsideAndANewOneRecordsAndClears)
{
    brimvale::test::writeFile(store.url(), "not a history");
    show();
    // Kept beside the new history, and the notice names where.
    ASSERT_TRUE(view.error().has_value());
    EXPECT_TRUE(view.error()->contains(QString::fromStdString(store.unreadableCopyFile().native())))
        << view.error()->toStdString();
    EXPECT_EQ(brimvale::test::readFile(store.unreadableCopyFile()), "not a history");
    EXPECT_TRUE(emptyState()->isVisible());

    // The next clean-up is recorded, and "Clear history" empties the new record.
    store.appendOperation(
        makeOperation(QStringLiteral("System cleanup"), false, {trashedItem("/s/a", "/t/a", 1)}));
    ASSERT_TRUE(loaded());
    ASSERT_EQ(view.operations().size(), 1u);
    ASSERT_TRUE(clearButton()->isEnabled());
    clearButton()->click();
    QMessageBox* box = waitForBox(view);
    ASSERT_NE(box, nullptr);
    boxButton(box, QStringLiteral("Clear history"))->click();
    ASSERT_TRUE(waitUntil([&] { return view.operations().empty() && !view.isLoading(); }));
    EXPECT_EQ(brimvale::test::readFile(store.url()), "[]");
    EXPECT_EQ(brimvale::test::readFile(store.unreadableCopyFile()), "not a history");
}

TEST_F(CleanupHistoryViewTest, ReadAndClearFailuresAreShownAndKeepTheList)
{
    const auto operation =
        makeOperation(QStringLiteral("Disk analysis"), false, {trashedItem("/s/a", "/t/a", 1)});
    store.save({operation});
    show();
    ASSERT_EQ(view.operations().size(), 1u);

    // The history file turned into a folder: it cannot be read, nor can the clear replace it, and each
    // says why; the list stays.
    fs::remove(store.url());
    fs::create_directory(store.url());
    brimvale::test::writeFile(store.url() / "keep", "x"); // a folder that is not empty cannot be renamed over
    view.reload();
    ASSERT_TRUE(loaded());
    ASSERT_TRUE(view.error().has_value());
    EXPECT_TRUE(view.error()->startsWith(QStringLiteral("History could not be read: ")))
        << view.error()->toStdString();
    EXPECT_EQ(view.operations().size(), 1u);

    clearButton()->click();
    QMessageBox* box = waitForBox(view);
    ASSERT_NE(box, nullptr);
    boxButton(box, QStringLiteral("Clear history"))->click();
    ASSERT_TRUE(waitUntil([&] {
        return view.error().has_value() &&
               !view.error()->startsWith(QStringLiteral("History could not be read"));
    }));
    EXPECT_EQ(view.operations().size(), 1u);

    // A good file again: the next load clears the message.
    fs::remove_all(store.url());
    store.save({operation});
    ASSERT_TRUE(loaded());
    EXPECT_EQ(view.error(), std::nullopt);
    EXPECT_EQ(view.operations().size(), 1u);
}

namespace {

/// Records, as a run killed since would have, that `name` in `folder` was being removed for good.
void journalInterruptedRemoval(const fs::path& folder, const std::string& name,
                               std::optional<fs::path> mountPoint = std::nullopt)
{
    RemovalJournal::Entry entry{
        folder, name, std::string(privateRemovalPrefix) + std::string(32, 'a'), {7, 7}};
    entry.mountPoint = std::move(mountPoint);
    const auto begun = brimvale::test::runForkedChild([&](int) {
        RemovalJournal::shared().begin(QUuid::createUuid(), QStringLiteral("Disk analysis"), {entry});
        ::_exit(0);
    });
    ASSERT_TRUE(begun.forked && WIFEXITED(begun.status) && WEXITSTATUS(begun.status) == 0);
}

} // namespace

TEST_F(CleanupHistoryViewTest, AnInterruptedDeletionWaitingForItsFolderIsShownUntilItCanBeFinished)
{
    const auto disk = tempHome.scratch() / "Backup disk" / "Old builds";
    journalInterruptedRemoval(disk, "cache");
    show();
    const auto* line = view.findChild<QLabel*>(QStringLiteral("waitingRemovals"));
    ASSERT_NE(line, nullptr);
    EXPECT_EQ(view.waitingRemovals(),
              QStringList{QStringLiteral("An interrupted deletion of cache will be finished when %1 is back")
                              .arg(QString::fromStdString(disk.native()))});
    EXPECT_TRUE(line->isVisible());
    EXPECT_TRUE(emptyState()->isVisible()) << "the history itself is still empty";

    // Once nothing waits, the line goes.
    fs::remove(RemovalJournal::shared().url());
    view.reload();
    ASSERT_TRUE(loaded());
    EXPECT_TRUE(view.waitingRemovals().isEmpty());
    EXPECT_FALSE(line->isVisible());

    // A run another process still holds waits for that process, and says so until it has ended.
    const pid_t holder = brimvale::test::forkUntilReady([&](const auto& ready) {
        brimvale::FileStat folder;
        brimvale::statPath(tempHome.home(), folder);
        const RemovalJournal::Entry entry{
            tempHome.home(), "build", std::string(privateRemovalPrefix) + std::string(32, 'b'),
            {7, 8},          {},      folder.identity};
        RemovalJournal::shared().begin(QUuid::createUuid(), QStringLiteral("Disk analysis"), {entry});
        ready();
        ::pause();
    });
    ASSERT_GT(holder, 0);
    view.reload();
    ASSERT_TRUE(loaded());
    EXPECT_EQ(
        view.waitingRemovals(),
        QStringList{QStringLiteral("A deletion of build is held by process %1, which is still running; what "
                                   "it leaves unfinished will be finished once it has ended")
                        .arg(holder)});
    EXPECT_TRUE(line->isVisible());
    ::kill(holder, SIGKILL);
    ::waitpid(holder, nullptr, 0);
    view.reload();
    ASSERT_TRUE(loaded());
    EXPECT_TRUE(view.waitingRemovals().isEmpty()) << "its item lies nowhere: nothing waits any more";
}

TEST_F(CleanupHistoryViewTest, AnItemRemovedInPartSaysPartlyDeletedAsItsHeaderDoes)
{
    auto partly =
        failedItem("/s/big", "Permission denied: /s/big/locked cannot be removed; partly deleted: 172 "
                             "files, 3.5 MB removed; /s/big remains.");
    partly.removedFiles = 172;
    partly.removedBytes = 3'500'000;
    store.save({makeOperation(QStringLiteral("Disk analysis"), true, {partly, failedItem("/s/c", "Busy")},
                              {{"/", 1, 2}})});
    show();
    ASSERT_EQ(view.operations().size(), 1u);
    EXPECT_EQ(items(0, CleanupHistoryModel::DetailRole),
              (QStringList{QStringLiteral("Partly deleted: ") + *partly.error,
                           QStringLiteral("Not deleted: Busy")}));
}

TEST_F(CleanupHistoryViewTest, AWaitingDeletionNamesWhatIsMissingAndWhy)
{
    using Removal = brimvale::FileDeleter::WaitingRemoval;
    const struct
    {
        Removal removal;
        QString text;
    } cases[] = {
        {{"/media/ada/usb/builds/cache", "/media/ada/usb/builds", std::nullopt, Removal::Reason::folderAway,
          "/media/ada/usb"},
         QStringLiteral("An interrupted deletion of cache will be finished when the disk that held it is "
                        "mounted at /media/ada/usb again")},
        {{"/srv/builds/cache", "/srv/builds"},
         QStringLiteral("An interrupted deletion of cache will be finished when /srv/builds is back")},
        {{"/mnt/share/cache", "/mnt/share", std::nullopt, Removal::Reason::notAnswering, "/mnt/share"},
         QStringLiteral("An interrupted deletion of cache waits: /mnt/share does not answer; it will be "
                        "finished once it does")},
        {{"/home/u/cache", "/home/u", std::nullopt, Removal::Reason::finishLocked, "/"},
         QStringLiteral("An interrupted deletion of cache waits: another finish holds its lock, or the lock "
                        "cannot be opened")},
        {{"/home/u/cache", "/home/u", std::nullopt, Removal::Reason::historyUnreadable, "/"},
         QStringLiteral("An interrupted deletion of cache waits: the cleanup history cannot be read; it will "
                        "be finished once it can")},
        {{"/media/ada/usb/photos", "/media/ada/usb", std::nullopt, Removal::Reason::foundOther,
          "/media/ada/usb"},
         QStringLiteral("An interrupted deletion of photos waits for its own item: what lay under its hidden "
                        "name in /media/ada/usb was something else and was put back")},
        // A name that holds the markers of the text stays the name, and the process stays the process.
        {{"/home/u/report %2 %1", "/home/u", 4242, Removal::Reason::held},
         QStringLiteral("A deletion of report %2 %1 is held by process 4242, which is still running; what it "
                        "leaves unfinished will be finished once it has ended")},
    };
    for (const auto& [removal, text] : cases)
        EXPECT_EQ(brimvale::waitingRemovalText(removal), text);
}

TEST_F(CleanupHistoryViewTest, Screenshot)
{
    journalInterruptedRemoval("/media/ada/Backup/Old builds", "node_modules", "/media/ada/Backup");
    // One item still in the Trash, so the advice on restoring shows; one the Trash no longer holds.
    const fs::path iso = tempHome.dataHome() / "Trash/files/ubuntu-24.04-desktop-amd64.iso";
    brimvale::test::writeFile(iso, "iso");
    const auto disk = makeOperation(
        QStringLiteral("Disk analysis"), false,
        {trashedItem("/home/ada/Downloads/ubuntu-24.04-desktop-amd64.iso", iso.c_str(), 5'900'000'000),
         trashedItem("/home/ada/Videos/screen recording 2024-11-02.mkv",
                     "/home/ada/.local/share/Trash/files/screen recording 2024-11-02.mkv", 812'000'000),
         failedItem("/home/ada/.mozilla/firefox/k2x9.default-release/storage",
                    "Close Firefox before cleaning its files.")},
        {{"/", 100'000'000'000, 100'000'000'000}});
    const auto duplicates =
        makeOperation(QStringLiteral("Duplicate cleanup"), true,
                      {removedItem("/home/ada/Pictures/Holiday 2023/IMG_2041 copy.jpg", 4'200'000),
                       removedItem("/home/ada/Pictures/Holiday 2023/IMG_2042 copy.jpg", 3'900'000)},
                      {{"/", 50'000'000'000, 50'008'100'000}});
    const auto system =
        makeOperation(QStringLiteral("System cleanup"), false,
                      {trashedItem("/home/ada/.cache/thumbnails",
                                   "/home/ada/.local/share/Trash/files/thumbnails", 96'000'000)},
                      {{"/", std::nullopt, 1}});
    store.save({disk, duplicates, system});
    show();
    view.setExpanded(disk.id, true);
    brimvale::test::saveScreenshot(view, QStringLiteral("cleanup-history.png"));
}

TEST_F(CleanupHistoryViewTest, ComingBackToTheWindowLooksAtTheTrashAgainAndKeepsThePlace)
{
    // Enough items to scroll; the user's place is on the 31st, whose item is still in the Trash.
    std::vector<CleanupOperation::Item> items;
    std::vector<fs::path> trashed;
    for (int i = 0; i < 40; ++i) {
        trashed.push_back(tempHome.dataHome() / "Trash/files" / ("report-" + std::to_string(i) + ".pdf"));
        brimvale::test::writeFile(trashed.back(), "pdf");
        items.push_back(
            trashedItem(("/s/report-" + std::to_string(i) + ".pdf").c_str(), trashed.back().c_str(), 3));
    }
    store.save({makeOperation(QStringLiteral("Duplicate cleanup"), false, items)});
    show();
    view.setExpanded(view.operations()[0].id, true);
    const QModelIndex kept = view.rows().index(30, 0, entry(0));
    tree()->setCurrentIndex(kept);
    tree()->scrollTo(kept, QAbstractItemView::PositionAtTop);
    const int scroll = tree()->verticalScrollBar()->value();
    ASSERT_GT(scroll, 0);
    QAction* locate = nullptr;
    for (QAction* action : tree()->actions())
        if (action->text() == QStringLiteral("Locate in Trash"))
            locate = action;
    ASSERT_NE(locate, nullptr);
    EXPECT_TRUE(locate->isEnabled());

    // The Trash is partly emptied elsewhere while the user is in another window.
    QWidget elsewhere;
    elsewhere.show();
    ASSERT_TRUE(brimvale::test::activate(elsewhere));
    fs::remove(trashed[31]);
    ASSERT_TRUE(brimvale::test::activate(view));
    ASSERT_TRUE(view.isLoading());
    ASSERT_TRUE(loaded());

    const QModelIndex gone = view.rows().index(31, 0, entry(0));
    EXPECT_EQ(view.rows().trashPath(gone), std::nullopt) << "no Locate in Trash for what is gone";
    EXPECT_EQ(gone.data(CleanupHistoryModel::DetailKindRole).value<CleanupHistoryModel::DetailKind>(),
              CleanupHistoryModel::DetailKind::TrashLocationGone);
    EXPECT_TRUE(view.expanded().contains(view.operations()[0].id));
    // The place is kept: the same current row, still selected, the same scroll, and its item can still be
    // located.
    EXPECT_EQ(tree()->currentIndex(), kept);
    EXPECT_TRUE(tree()->selectionModel()->isSelected(kept));
    EXPECT_EQ(tree()->verticalScrollBar()->value(), scroll);
    EXPECT_EQ(view.rows().trashPath(kept), trashed[30]);
    EXPECT_TRUE(locate->isEnabled());

    // On the row whose item went, "Locate in Trash" is not offered.
    tree()->setCurrentIndex(gone);
    EXPECT_FALSE(locate->isEnabled());
}
