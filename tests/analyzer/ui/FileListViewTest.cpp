/*
 * Exercises FileListView, the widget that puts a FileListModel in a table under filter controls
 * for minimum size, modification age, extension, location, subfolders and search. It also has a
 * reset button, a context menu, a preview dialog, and two notes: one for filters that leave no row
 * and one for summary rows a search skipped. Tests drive the widgets as a user would, by setting
 * picker indices, typing into fields, clicking and pressing keys. They then read the model's rows,
 * the emitted signals or the widget geometry. Selection goes out through selectedNodeChanged and
 * comes back through setSelectedNode, which the Owner helper mirrors, and several tests show the
 * view and save screenshots.
 */
#include "analyzer/ui/FileListView.h"

#include "analyzer/ui/FileListModel.h"
#include "analyzer/ui/FilePreviewDialog.h"
#include "support/Keyboard.h"
#include "support/Screenshot.h"
#include "support/TempHome.h"
#include "support/TreeBuilders.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QStyle>
#include <QTableView>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>
#include <string>
#include <vector>

using namespace brimvale;
using brimvale::test::file;
using brimvale::test::folder;

namespace {

// Names come from the model's nodes rather than the display text, so row order is checked apart
// from any formatting.
std::vector<std::string> names(const FileListView& view)
{
    std::vector<std::string> result;
    for (int row = 0; row < view.model().rowCount(); ++row)
        result.push_back(view.model().nodeAt(row)->name().toStdString());
    return result;
}

// Lists the menu's entries in order, writing "--" for separators, so the whole layout of the menu
// compares as one vector.
std::vector<std::string> actionTexts(const QMenu& menu)
{
    std::vector<std::string> texts;
    for (const QAction* action : menu.actions())
        texts.push_back(action->isSeparator() ? "--" : action->text().toStdString());
    return texts;
}

// Finds an action by its exact text. nullptr means the menu has no such entry, which tests use to
// check that an entry is left out.
QAction* action(const QMenu& menu, const char* text)
{
    for (QAction* candidate : menu.actions()) {
        if (candidate->text() == QLatin1String(text))
            return candidate;
    }
    return nullptr;
}

/// The list's selected node as its owner sees it, fed back like the disk model does.
struct Owner
{
    // Every reported selection is stored, counted and passed back through setSelectedNode, closing
    // the loop as the owner does; the count lets a test prove that a change was not reported.
    explicit Owner(FileListView& view) : view(view)
    {
        QObject::connect(&view, &FileListView::selectedNodeChanged, &view, [this](const FileNodePtr& node) {
            selected = node;
            ++selectionReports;
            this->view.setSelectedNode(node);
        });
    }

    // Held by reference, so the view must outlive the Owner.
    FileListView& view;
    FileNodePtr selected;
    int selectionReports = 0;
};

} // namespace

TEST(FileListView, TenMegabytesPlusKeepsEveryFileShownAsTenMegabytesOrMore)
{
    FileListView view;
    // "10 MB+" counts in the units the sizes are shown in: 10,000,000 bytes and more.
    view.setCurrentNode(folder("/m", {file("/m/big", 20'000'000), file("/m/mebibytes", 10'485'760),
                                      file("/m/exactly", 10'000'000), file("/m/one-less", 9'999'999)}));
    // Index 1 of the minimum size picker is the 10 MB choice.
    ASSERT_EQ(view.minimumSizePicker().itemText(1), "10 MB+");
    view.minimumSizePicker().setCurrentIndex(1);
    // The threshold is 10,000,000 bytes, so the 10,485,760-byte file and the one of exactly
    // 10,000,000 stay, and 9,999,999 goes.
    EXPECT_EQ(names(view), (std::vector<std::string>{"big", "mebibytes", "exactly"}));
    view.minimumSizePicker().setCurrentIndex(2);
    EXPECT_EQ(view.model().rowCount(), 0) << "100 MB+ is 100,000,000 bytes";
    // The picker stores each threshold as item data; index 3 holds 1,000,000,000.
    EXPECT_EQ(view.minimumSizePicker().itemData(3).toLongLong(), 1'000'000'000);
}

TEST(FileListView, ResetClearsFiltersAndSearchButKeepsTheSort)
{
    FileListView view;
    view.setCurrentNode(folder(
        "/r", {folder("/r/sub", {file("/r/sub/deep.txt", 3)}), file("/r/a b.txt", 2), file("/r/c.pdf", 1)}));
    // Setting the header's indicator sorts the model by Name descending, the sort the reset must
    // leave alone.
    view.table().horizontalHeader()->setSortIndicator(FileListModel::NameColumn, Qt::DescendingOrder);
    view.minimumSizePicker().setCurrentIndex(1);
    view.modifiedPicker().setCurrentIndex(2);
    view.extensionField().setText(QStringLiteral("pdf"));
    view.locationField().setText(QStringLiteral("/r"));
    view.includeSubfoldersBox().setChecked(true);
    view.searchField().setText(QStringLiteral("x"));
    // The clear button appears once the search field holds text.
    EXPECT_FALSE(view.clearSearchButton().isHidden());
    // With every filter set at once, including the search "x" that no name contains, no row is
    // left.
    EXPECT_EQ(view.model().rowCount(), 0);

    view.resetButton().click();
    EXPECT_EQ(view.minimumSizePicker().currentIndex(), 0);
    EXPECT_EQ(view.modifiedPicker().currentIndex(), 0);
    EXPECT_TRUE(view.extensionField().text().isEmpty());
    EXPECT_TRUE(view.locationField().text().isEmpty());
    EXPECT_FALSE(view.includeSubfoldersBox().isChecked());
    EXPECT_TRUE(view.searchField().text().isEmpty());
    EXPECT_TRUE(view.clearSearchButton().isHidden());
    EXPECT_EQ(view.model().sortColumn(), FileListModel::NameColumn);
    EXPECT_EQ(view.model().sortOrder(), Qt::DescendingOrder);
    // Name descending with every filter gone gives all three direct entries; the file inside sub
    // is not listed because subfolders are off again.
    EXPECT_EQ(names(view), (std::vector<std::string>{"sub", "c.pdf", "a b.txt"}));

    // A search of one space; the clear button empties it.
    view.searchField().setText(QStringLiteral(" "));
    // Only "a b.txt" contains the space.
    EXPECT_EQ(names(view), (std::vector<std::string>{"a b.txt"}));
    view.clearSearchButton().click();
    EXPECT_EQ(view.model().rowCount(), 3);
    EXPECT_TRUE(view.clearSearchButton().isHidden());
}

TEST(FileListView, ItemsAndTypeHeadersDoNotSort)
{
    FileListView view;
    view.setCurrentNode(folder("/h", {file("/h/b", 2), file("/h/a", 1)}));
    QHeaderView& header = *view.table().horizontalHeader();
    // Items cannot sort, so the indicator goes back to the starting Size descending.
    header.setSortIndicator(FileListModel::ItemsColumn, Qt::AscendingOrder);
    EXPECT_EQ(header.sortIndicatorSection(), FileListModel::SizeColumn);
    EXPECT_EQ(header.sortIndicatorOrder(), Qt::DescendingOrder);
    header.setSortIndicator(FileListModel::NameColumn, Qt::AscendingOrder);
    EXPECT_EQ(names(view), (std::vector<std::string>{"a", "b"}));
    // Type cannot sort either; the indicator returns to Name and the rows keep their order.
    header.setSortIndicator(FileListModel::TypeColumn, Qt::DescendingOrder);
    EXPECT_EQ(header.sortIndicatorSection(), FileListModel::NameColumn);
    EXPECT_EQ(names(view), (std::vector<std::string>{"a", "b"}));
}

TEST(FileListView, SelectionFollowsTheOwnerAndSurvivesAFilter)
{
    FileListView view;
    Owner owner(view);
    auto root = folder("/s", {file("/s/large.iso", 30), file("/s/small.txt", 10)});
    view.setCurrentNode(root);

    // Row 1 is small.txt because the list starts largest first; selecting it reports exactly once.
    view.table().selectRow(1);
    ASSERT_NE(owner.selected, nullptr);
    EXPECT_EQ(owner.selected->name(), "small.txt");
    EXPECT_EQ(owner.selectionReports, 1);

    // A filter that hides the row: the owner's node stays selected, the table shows no selected row.
    view.extensionField().setText(QStringLiteral("iso"));
    EXPECT_EQ(owner.selectionReports, 1);
    EXPECT_TRUE(view.table().selectionModel()->selectedRows().isEmpty());
    view.extensionField().clear();
    // Clearing the filter brings small.txt back at row 1, and the table selects it again.
    ASSERT_EQ(view.table().selectionModel()->selectedRows().size(), 1);
    EXPECT_EQ(view.table().selectionModel()->selectedRows().first().row(), 1);

    // The owner clears it (a navigation): no row is selected and nothing is reported back.
    view.setSelectedNode(nullptr);
    EXPECT_TRUE(view.table().selectionModel()->selectedRows().isEmpty());
    // The count stays at one, so a selection cleared by the owner is not reported back.
    EXPECT_EQ(owner.selectionReports, 1);
}

TEST(FileListView, ContextMenuOffersWhatTheRowAllows)
{
    FileListView view;
    auto aggregate = FileNode::makeAggregate("/c", QStringLiteral("9 files"), 5, 9);
    auto root = folder("/c", {folder("/c/sub", {file("/c/sub/f", 20)}), file("/c/movie.mkv", 10), aggregate});
    view.setCurrentNode(root);
    view.setRootId(root->id());
    QSignalSpy marks(&view, &FileListView::markRequested);
    QSignalSpy unmarks(&view, &FileListView::unmarkRequested);

    EXPECT_EQ(view.contextMenu({}), nullptr) << "below the last row: no items";

    // Children keep the order given to folder, so index 1 is movie.mkv.
    auto fileMenu = view.contextMenu({root->children()[1]->id()});
    ASSERT_NE(fileMenu, nullptr);
    EXPECT_EQ(actionTexts(*fileMenu), (std::vector<std::string>{"Add to Deletion Queue", "Remove from Queue",
                                                                "--", "Preview", "Show in File Manager"}));
    EXPECT_TRUE(action(*fileMenu, "Add to Deletion Queue")->isEnabled());
    EXPECT_FALSE(action(*fileMenu, "Remove from Queue")->isEnabled()) << "nothing of it is queued";
    // Space is shown as the Preview shortcut, the key the preview test below presses.
    EXPECT_EQ(action(*fileMenu, "Preview")->shortcut(), QKeySequence(Qt::Key_Space));
    action(*fileMenu, "Add to Deletion Queue")->trigger();
    ASSERT_EQ(marks.size(), 1);
    // markRequested carries the nodes to queue as a QList of FileNodePtr.
    const auto marked = marks.front().front().value<QList<FileNodePtr>>();
    ASSERT_EQ(marked.size(), 1);
    EXPECT_EQ(marked.front()->name(), "movie.mkv");

    // A summary row gets only the two queue actions and the separator, both disabled.
    auto aggregateMenu = view.contextMenu({aggregate->id()});
    EXPECT_EQ(actionTexts(*aggregateMenu),
              (std::vector<std::string>{"Add to Deletion Queue", "Remove from Queue", "--"}));
    EXPECT_FALSE(action(*aggregateMenu, "Add to Deletion Queue")->isEnabled());
    EXPECT_FALSE(action(*aggregateMenu, "Remove from Queue")->isEnabled());

    // With the movie queued, a menu over it and the summary row can take it out again.
    view.model().setMarkedIds({root->children()[1]->id()});
    // A menu over two rows: the movie is queued, so Remove is enabled even though the summary row
    // is not.
    auto bothMenu = view.contextMenu({root->children()[1]->id(), aggregate->id()});
    ASSERT_TRUE(action(*bothMenu, "Remove from Queue")->isEnabled());
    action(*bothMenu, "Remove from Queue")->trigger();
    ASSERT_EQ(unmarks.size(), 1);
    // unmarkRequested carries the id of every row the menu was opened over, in the order given,
    // the summary's id included.
    EXPECT_EQ(unmarks.front().front().value<QList<QUuid>>(),
              (QList<QUuid>{root->children()[1]->id(), aggregate->id()}));

    // The owner's rule refuses the folder: it may not be added, yet it can be previewed and shown.
    view.setCanMark([](const FileNode& node) { return !node.isDirectory(); });
    auto folderMenu = view.contextMenu({root->children()[0]->id()});
    EXPECT_FALSE(action(*folderMenu, "Add to Deletion Queue")->isEnabled());
    EXPECT_NE(action(*folderMenu, "Preview"), nullptr);

    // An id no row shows (filtered away meanwhile) leads to nothing to add.
    auto goneMenu = view.contextMenu({QUuid::createUuid()});
    EXPECT_FALSE(action(*goneMenu, "Add to Deletion Queue")->isEnabled());
    EXPECT_EQ(action(*goneMenu, "Preview"), nullptr);
}

TEST(FileListView, DoubleClickOpensFoldersOnly)
{
    FileListView view;
    // Shown and sized so the rows have geometry that visualRect and mouse events can use.
    view.resize(600, 400);
    view.show();
    QSignalSpy opened(&view, &FileListView::navigateIntoRequested);
    auto root = folder("/d", {folder("/d/sub", {file("/d/sub/f", 20)}), file("/d/file", 10)});
    view.setCurrentNode(root);
    // Clicks first, then double-clicks, at the centre of the Size cell of the given row.
    auto doubleClickRow = [&](int row) {
        const QRect rect = view.table().visualRect(view.model().index(row, FileListModel::SizeColumn));
        QTest::mouseClick(view.table().viewport(), Qt::LeftButton, Qt::NoModifier, rect.center());
        QTest::mouseDClick(view.table().viewport(), Qt::LeftButton, Qt::NoModifier, rect.center());
    };
    // Row 1 is the file, and a double click on it emits nothing.
    doubleClickRow(1);
    EXPECT_EQ(opened.size(), 0);
    doubleClickRow(0);
    ASSERT_EQ(opened.size(), 1);
    // navigateIntoRequested carries the folder's node.
    EXPECT_EQ(opened.front().front().value<FileNodePtr>()->name(), "sub");
}

TEST(FileListView, SpaceBarPreviewsTheSelectedFileAgainAndAgain)
{
    test::TempHome home;
    // A real file whose name holds markup characters, to check that the dialog shows it literally.
    const auto notes = home.scratch() / "<i>notes & more.txt";
    test::writeFile(notes, "first line\nsecond line\n");
    FileListView view;
    view.resize(600, 400);
    view.show();
    // The node says 4,096 bytes, while the text checked below is the file's content as written.
    view.setCurrentNode(
        folder(home.scratch().native(),
               {file(notes.native(), 4096),
                FileNode::makeAggregate(home.scratch().native(), QStringLiteral("3 files"), 1, 3)}));
    // Focus and selection must be on the table for the Space key to act on row 0.
    view.table().setFocus();
    view.table().selectRow(0);
    QTest::keyClick(&view.table(), Qt::Key_Space);
    // The dialog exists after the key press and is reached through the view.
    FilePreviewDialog* preview = view.previewDialog();
    ASSERT_NE(preview, nullptr);
    // The content arrives after the dialog opens, so the test waits up to five seconds for
    // contentShown.
    QSignalSpy shown(preview, &FilePreviewDialog::contentShown);
    ASSERT_TRUE(shown.wait(5000));
    EXPECT_TRUE(preview->isVisible());
    EXPECT_EQ(preview->shownKind(), FilePreviewContent::Kind::text);
    EXPECT_EQ(preview->textView().toPlainText(), "first line\nsecond line\n");
    EXPECT_EQ(preview->nameLabel().text(), "<i>notes & more.txt");
    // Both labels use plain text, so the "<i>" and "&" in the name appear as typed.
    EXPECT_EQ(preview->nameLabel().textFormat(), Qt::PlainText);
    EXPECT_EQ(preview->detailsLabel().textFormat(), Qt::PlainText);
    brimvale::test::saveScreenshot(*preview, QStringLiteral("file-preview.png"));

    // The space bar closes it, wherever its focus is; asked again for the same file, it shows again.
    auto* text = const_cast<QPlainTextEdit*>(&preview->textView());
    text->setFocus();
    QTest::keyClick(text, Qt::Key_Space);
    EXPECT_FALSE(preview->isVisible());
    // The same file again: the dialog reopens and reports its content once more.
    QTest::keyClick(&view.table(), Qt::Key_Space);
    ASSERT_TRUE(shown.wait(5000));
    EXPECT_TRUE(preview->isVisible());

    // An aggregate has no preview.
    preview->close();
    view.table().selectRow(1);
    QTest::keyClick(&view.table(), Qt::Key_Space);
    EXPECT_FALSE(preview->isVisible());
}

TEST(FileListView, TheNameGetsTheRoomTheOtherColumnsDoNotNeedAndShowsItsPathWhole)
{
    FileListView view;
    view.resize(520, 400);
    view.show();
    const std::string longName =
        "/m/a-report-with-a-very-long-name-that-no-narrow-column-could-ever-show-whole-2024-final.pdf";
    view.setCurrentNode(folder("/m", {file(longName, 2'000), file("/m/b.txt", 1)}));
    // Lets the shown view lay out so the column widths below are final.
    QApplication::processEvents();
    auto& table = view.table();
    // One-digit counts ("-") and short types need less than the columns' ideal widths; "Name" takes it.
    EXPECT_LT(table.columnWidth(FileListModel::ItemsColumn), 60);
    EXPECT_LT(table.columnWidth(FileListModel::TypeColumn), 70);
    EXPECT_GE(table.columnWidth(FileListModel::ItemsColumn), 40);
    EXPECT_EQ(table.columnWidth(FileListModel::SizeColumn), 80);
    const int name = table.columnWidth(FileListModel::NameColumn);
    // The four widths add up to the viewport's width, so Name holds all the room the other columns
    // leave.
    EXPECT_EQ(name + table.columnWidth(FileListModel::ItemsColumn) +
                  table.columnWidth(FileListModel::TypeColumn) + 80,
              table.viewport()->width());
    // What the column cuts, the tooltip shows whole.
    const auto row = view.model().rowOf(view.model().nodeAt(0)->id());
    // The name's tooltip is the whole path, so a name the column cuts can still be read.
    EXPECT_EQ(
        view.model().index(row, FileListModel::NameColumn).data(Qt::ToolTipRole).toString().toStdString(),
        view.model().nodeAt(0)->path());
    // Size cells have no tooltip.
    EXPECT_FALSE(view.model().index(row, FileListModel::SizeColumn).data(Qt::ToolTipRole).isValid());
    // Focus given as if by Tab, plus a selected row, so the screenshot shows both.
    table.setFocus(Qt::TabFocusReason);
    table.selectRow(1);
    brimvale::test::saveScreenshot(view, QStringLiteral("keyboard-file-list.png"));
}

TEST(FileListView, TypesAndFiguresReadWholeAtTheDefaultWidthAndAtTheMinimum)
{
    FileListView view;
    // Two files counted elsewhere put "Another name", the longest type text, in the Type column.
    auto copy = file("/t/bundle.js", 2'000);
    copy->setCountedElsewhere(true);
    auto bare = file("/t/README", 1'000);
    bare->setCountedElsewhere(true);
    // The large sizes and the summary of 176,781 files give the widest figures the Size and Items
    // columns must show.
    view.setCurrentNode(folder("/t", {file("/t/disk.img", 999'990'000'000), file("/t/movie.mkv", 327'100'000),
                                      file("/t/tiny", 999), copy, bare,
                                      FileNode::makeAggregate("/t", QStringLiteral("176781 files"), 5, 176'781)}));
    QTableView& table = view.table();
    const QFontMetrics metrics(table.font());
    // What the cell shows: the text cut with "…" unless it fits between the cell's margins.
    const int margins = 2 * (table.style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, &table) + 1);
    // Returns the texts of a column that are wider than that room; an empty list means every cell
    // in the column reads whole.
    const auto whole = [&](int column) {
        QStringList cut;
        for (int row = 0; row < view.model().rowCount(); ++row) {
            const QString text = view.model().index(row, column).data().toString();
            if (metrics.horizontalAdvance(text) > table.columnWidth(column) - margins)
                cut << text;
        }
        return cut;
    };
    // The list's width in the window at its default size.
    view.resize(420, 400);
    view.show();
    QApplication::processEvents();
    EXPECT_EQ(whole(FileListModel::TypeColumn), QStringList()) << "\"Another name\" reads whole";
    for (const int column : {FileListModel::SizeColumn, FileListModel::ItemsColumn})
        EXPECT_EQ(whole(column), QStringList()) << column;
    brimvale::test::saveScreenshot(view, QStringLiteral("file-list-another-name.png"));

    // At the least width the window gives it, neither the mark of another name nor a figure is cut.
    view.resize(view.minimumSizeHint().width(), 400);
    QApplication::processEvents();
    for (const int column :
         {FileListModel::TypeColumn, FileListModel::SizeColumn, FileListModel::ItemsColumn})
        EXPECT_EQ(whole(column), QStringList()) << column;
    EXPECT_GE(table.columnWidth(FileListModel::NameColumn), 150);
}

TEST(FileListView, SaysSoWhenTheFiltersLeaveNoRow)
{
    FileListView view;
    view.resize(520, 400);
    view.show();
    const QLabel& note = view.emptyFilterNote();
    EXPECT_FALSE(note.isVisible()) << "no folder";
    view.setCurrentNode(folder("/e", {file("/e/a.txt", 10), folder("/e/sub", {file("/e/sub/b.txt", 5)})}));
    // A folder with rows and no filter shows no note.
    EXPECT_FALSE(note.isVisible());
    view.searchField().setText(QStringLiteral("nothing like it"));
    // A search that matches nothing brings up the note.
    EXPECT_TRUE(note.isVisible());
    EXPECT_EQ(note.text(), QStringLiteral("No items match the filters"));
    EXPECT_TRUE(view.table().viewport()->rect().contains(note.geometry())) << "where the rows would be";
    view.resetButton().click();
    EXPECT_FALSE(note.isVisible());
    // No file here ends in pdf, so the extension filter alone also empties the list.
    view.extensionField().setText(QStringLiteral("pdf"));
    EXPECT_TRUE(note.isVisible());
    brimvale::test::saveScreenshot(view, QStringLiteral("file-list-no-match.png"));
    view.resetButton().click();

    // A folder with nothing in it is empty, not filtered; one with folders only, seen as files below, is.
    view.setCurrentNode(folder("/f", {folder("/f/empty", {})}));
    // The empty folder is itself a row, so nothing has been filtered away.
    EXPECT_FALSE(note.isVisible());
    view.includeSubfoldersBox().setChecked(true);
    // With subfolders included only files are listed and there are none, so the filter has emptied
    // the list.
    EXPECT_TRUE(note.isVisible());
    view.setCurrentNode(folder("/g", {}));
    // An empty folder has no rows to hide, so no note.
    EXPECT_FALSE(note.isVisible());
}

TEST(FileListView, TheSearchFieldShowsWhenItHasTheFocus)
{
    FileListView view;
    view.resize(520, 400);
    view.setCurrentNode(folder("/m", {file("/m/a.txt", 1)}));
    // The window is activated so the focus ring is drawn with the active palette.
    ASSERT_TRUE(brimvale::test::activate(view));
    QLineEdit& search = view.searchField();
    const QColor highlight = view.palette().color(QPalette::Active, QPalette::Highlight);
    // Whether the highlight colour runs along the field's top and bottom edges.
    const auto ringShown = [&] {
        const QImage image = view.grab().toImage();
        const QRect field(search.mapTo(&view, QPoint(0, 0)), search.size());
        int edges = 0;
        // Scans one pixel inside the field's top and bottom edges, skipping 8 pixels at each end.
        // A pixel counts when its red, green and blue differ from the highlight by less than 40 in
        // total, and both edges must have one.
        for (const int y : {field.top() + 1, field.bottom() - 1}) {
            for (int x = field.left() + 8; x < field.right() - 8; ++x) {
                const QColor seen = image.pixelColor(x, y);
                if (std::abs(seen.red() - highlight.red()) + std::abs(seen.green() - highlight.green()) +
                        std::abs(seen.blue() - highlight.blue()) <
                    40) {
                    ++edges;
                    break;
                }
            }
        }
        return edges == 2;
    };
    // With the table focused first, the field must show no ring.
    view.table().setFocus(Qt::TabFocusReason);
    EXPECT_FALSE(ringShown());
    search.setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(search.hasFocus());
    EXPECT_TRUE(ringShown()) << "the field has no frame of its own; the focus ring shows where typing goes";
    brimvale::test::saveScreenshot(view, QStringLiteral("disk-space-search-focus.png"));
}

TEST(FileListView, OutsideTextIsPlain)
{
    FileListView view;
    // A name with tags and an entity, text a rich-text label would interpret.
    view.setCurrentNode(folder("/p", {file("/p/<b>bold &amp; <i>more", 1)}));
    // The model returns the name as is, entity included.
    EXPECT_EQ(view.model().index(0, FileListModel::NameColumn).data().toString(), "<b>bold &amp; <i>more");
    // Every label showing text uses plain text, so a name copied into any of them is shown
    // literally.
    for (QLabel* label : view.findChildren<QLabel*>()) {
        if (!label->text().isEmpty()) {
            EXPECT_EQ(label->textFormat(), Qt::PlainText) << label->text().toStdString();
        }
    }
}

TEST(FileListView, ASearchOverSummaryRowsSaysWhatItDidNotLookAt)
{
    // Two files and one summary standing for 250,000 files.
    auto root = folder("/big", {file("/big/large.iso", 900), file("/big/notes.txt", 10),
                                FileNode::makeAggregate("/big", "250,000 files", 400, 250'000)});
    root->sortChildrenBySize();
    FileListView view;
    view.resize(620, 420);
    view.setCurrentNode(root);
    view.show();
    // Without a search no file is skipped, so the note stays hidden.
    EXPECT_TRUE(view.unsearchedNote().isHidden());
    view.searchField().setText("notes");
    // The search finds notes.txt and cannot look into the summary row, so the note appears.
    EXPECT_EQ(names(view), std::vector<std::string>{"notes.txt"});
    EXPECT_FALSE(view.unsearchedNote().isHidden());
    EXPECT_EQ(view.unsearchedNote().text(), "250,000 files in summary rows were not searched");
    EXPECT_EQ(view.unsearchedNote().textFormat(), Qt::PlainText);
    brimvale::test::saveScreenshot(view, QStringLiteral("file-list-unsearched.png"));
    // reset() clears the search, and the note hides with it.
    view.reset();
    EXPECT_TRUE(view.unsearchedNote().isHidden());
}

TEST(FileListView, Screenshot)
{
    auto photos = folder("/home/user/Pictures/Holiday 2025",
                         {file("/home/user/Pictures/Holiday 2025/beach.jpg", 4'200'000),
                          file("/home/user/Pictures/Holiday 2025/sunset.heic", 3'100'000)});
    auto root =
        folder("/home/user",
               {folder("/home/user/Videos", {file("/home/user/Videos/talk-recording.mkv", 2'800'000'000)}),
                file("/home/user/ubuntu-24.04-desktop-amd64.iso", 6'100'000'000),
                folder("/home/user/Pictures", {photos}), file("/home/user/backup-2024.tar.gz", 1'250'000'000),
                FileNode::makeAggregate("/home/user", QStringLiteral("1,204 more files"), 640'000'000, 1204),
                file("/home/user/thesis-final.pdf", 18'400'000), file("/home/user/budget.ods", 84'000),
                file("/home/user/notes.md", 12'000), file("/home/user/song demo.flac", 41'000'000),
                file("/home/user/main.cpp", 9'000), file("/home/user/README", 2'000)});
    // Sorted so that children()[2] and children()[3] are the third and fourth largest entries.
    root->sortChildrenBySize();
    FileListView view;
    view.resize(620, 560);
    view.setCurrentNode(root);
    // One marked row and one selected row, so the screenshot shows both states.
    view.setMarkedIds({root->children()[2]->id()});
    view.setSelectedNode(root->children()[3]);
    brimvale::test::saveScreenshot(view, QStringLiteral("file-list.png"));
}
