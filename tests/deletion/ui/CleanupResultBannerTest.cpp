/*
 * Tests the banner shown after a cleanup. CleanupSummary::of folds one or several CleanupOperation
 * runs into item counts, processed bytes and a free-space change, and CleanupResultBanner's static
 * helpers turn that summary into the symbol name, headline, detail line and done text. Operations
 * are built from trashed, removed or failed items plus per-volume free-space readings; in every
 * case here the change equals the third reading minus the second. The widget tests check that the
 * labels follow setOperation and setOperations, that the history button emits showHistory, and
 * that the unprotected line appears only when a held run carries that text.
 */
#include "deletion/ui/CleanupResultBanner.h"

#include "UiTestHelpers.h"
#include "support/Screenshot.h"

#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QSignalSpy>
#include <QVBoxLayout>
#include <gtest/gtest.h>

using namespace brimvale;
using brimvale::test::failedItem;
using brimvale::test::labelTexts;
using brimvale::test::makeOperation;
using brimvale::test::removedItem;
using brimvale::test::trashedItem;

namespace {

const QString minus(QChar(0x2212));

// A failed item that still reports files and bytes removed; the summary counts it as partly
// deleted and adds its bytes to the data processed.
CleanupOperation::Item partlyRemoved(const char* path, std::int64_t files, std::int64_t bytes)
{
    auto item = failedItem(path, "Input/output error; partly deleted");
    item.removedFiles = files;
    item.removedBytes = bytes;
    return item;
}

} // namespace

TEST(CleanupResultBanner, LinesSummariseTheOperation)
{
    struct Case
    {
        const char* name;
        CleanupOperation operation;
        QString symbol;
        QString headline;
        QString detail;
    };
    // Sizes read in decimal units. In the first case 1000 + 2000 + 0 bytes make 3 KB, and free
    // space going from 100 to 1,048,676 bytes, a gain of 1,048,576, shows as +1 MB. In the third,
    // 5,000,000 down to 2,500,000 shows as a 2.5 MB drop. A succeeded item with no size marks the
    // byte total as partial; a failed one without a size does not. A missing first reading, or no
    // reading at all, makes the change Unavailable.
    const Case cases[] = {
        {"every item moved to the Trash",
         makeOperation(QStringLiteral("Disk analysis"), false,
                       {trashedItem("/a", "/t/a", 1000), trashedItem("/b", "/t/b", 2000),
                        trashedItem("/c", nullptr, 0)},
                       {{"/", 100, 1'048'676}}),
         QStringLiteral("checkmark.circle"), QStringLiteral("3 items moved to Trash · 0 skipped or failed"),
         QStringLiteral("Data processed: 3 KB · Free-space change: +1 MB")},
        {"a permanent run is deleted",
         makeOperation(QStringLiteral("Duplicate cleanup"), true, {removedItem("/a", 5000)}, {{"/", 10, 10}}),
         QStringLiteral("checkmark.circle"), QStringLiteral("1 item deleted · 0 skipped or failed"),
         QStringLiteral("Data processed: 5 KB · Free-space change: 0 bytes")},
        {"one failure out of four",
         makeOperation(QStringLiteral("System cleanup"), false,
                       {trashedItem("/a", "/t/a", 1000), trashedItem("/b", "/t/b", 1000),
                        trashedItem("/c", "/t/c", 1000), failedItem("/d", "Permission denied")},
                       {{"/", 5'000'000, 2'500'000}}),
         QStringLiteral("exclamationmark.triangle"),
         QStringLiteral("3 items moved to Trash · 1 skipped or failed"),
         QStringLiteral("Data processed: 3 KB · Free-space change: ") + minus + QStringLiteral("2.5 MB")},
        {"a succeeded item without a size makes the measurement partial",
         makeOperation(QStringLiteral("Disk analysis"), false, {trashedItem("/a", "/t/a", std::nullopt)},
                       {{"/", std::nullopt, 10}}),
         QStringLiteral("checkmark.circle"), QStringLiteral("1 item moved to Trash · 0 skipped or failed"),
         QStringLiteral("Data processed: 0 bytes (partial measurement) · Free-space change: Unavailable")},
        {"a failed item without a size does not",
         makeOperation(QStringLiteral("Disk analysis"), false, {failedItem("/a", "no")}, {}),
         QStringLiteral("exclamationmark.triangle"),
         QStringLiteral("0 items moved to Trash · 1 skipped or failed"),
         QStringLiteral("Data processed: 0 bytes · Free-space change: Unavailable")},
        {"an item removed part-way counts what went, apart from the failures",
         makeOperation(
             QStringLiteral("Disk analysis"), true,
             {removedItem("/a", 4000), partlyRemoved("/b", 2, 8000), failedItem("/c", "Permission denied")},
             {{"/", 0, 12'000}}),
         QStringLiteral("exclamationmark.triangle"),
         QStringLiteral("1 item deleted · 1 partly deleted · 1 skipped or failed"),
         QStringLiteral("Data processed: 12 KB · Free-space change: +12 KB")},
    };
    // Any failure, whole or partial, turns the symbol from checkmark.circle to
    // exclamationmark.triangle. In the last case 4000 removed bytes plus 8000 partly removed bytes
    // make 12 KB, and the failed item adds nothing.
    for (const auto& c : cases) {
        const auto summary = CleanupSummary::of(c.operation);
        EXPECT_EQ(CleanupResultBanner::symbolName(summary), c.symbol) << c.name;
        EXPECT_EQ(CleanupResultBanner::headline(summary), c.headline) << c.name;
        EXPECT_EQ(CleanupResultBanner::detailLine(summary), c.detail) << c.name;
    }

    // The widget shows the lines of the operation it holds, and follows a newer one.
    CleanupResultBanner banner(cases[0].operation);
    // The held operation's headline is expected as the only text found under that label name.
    EXPECT_EQ(labelTexts(banner, QStringLiteral("headline")), QStringList{cases[0].headline});
    // Replacing the operation must refresh the detail line as well as the headline.
    banner.setOperation(cases[2].operation);
    EXPECT_EQ(labelTexts(banner, QStringLiteral("headline")), QStringList{cases[2].headline});
    EXPECT_EQ(labelTexts(banner, QStringLiteral("detail")), QStringList{cases[2].detail});
}

TEST(CleanupResultBanner, OneCleanupOfSeveralRunsIsSummedUp)
{
    // Two Safe Clean runs: one of two entries already in the Trash (removed for good, as the run moved the
    // rest), then one of three caches moved.
    auto purgedItem = [](const char* path, std::int64_t bytes) {
        // Items removed from the Trash count as deleted even though their run is not permanent,
        // which is why the headline names two verbs.
        auto item = removedItem(path, bytes);
        item.purgedFromTrash = true;
        return item;
    };
    const auto purge = makeOperation(QStringLiteral("Cursor cache cleanup"), false,
                                     {purgedItem("/t/a", 2'000'000), purgedItem("/t/b", 1'000'000)},
                                     {{"/", 1'000'000'000, 1'003'000'000}});
    // Free space is unchanged by the moves, and the failed item here is the single skipped one.
    const auto moves =
        makeOperation(QStringLiteral("Cursor cache cleanup"), false,
                      {trashedItem("/c/a", "/t/c", 10'000'000), trashedItem("/c/b", "/t/d", 5'000'000),
                       failedItem("/c/c", "Close Firefox before cleaning its files.")},
                      {{"/", 1'003'000'000, 1'003'000'000}});
    // Summed: 2 + 3 = 5 items, 3 MB + 15 MB = 18 MB processed, and a free-space change of +3 MB +
    // 0. The headline joins the two verbs with a comma, and the one failure gives the warning
    // symbol.
    const auto summary = CleanupSummary::of({purge, moves});
    EXPECT_EQ(summary.itemCount, 5);
    EXPECT_EQ(CleanupResultBanner::headline(summary),
              QStringLiteral("2 items deleted, 2 moved to Trash · 1 skipped or failed"));
    EXPECT_EQ(CleanupResultBanner::detailLine(summary),
              QStringLiteral("Data processed: 18 MB · Free-space change: +3 MB"));
    EXPECT_EQ(CleanupResultBanner::symbolName(summary), QStringLiteral("exclamationmark.triangle"));

    // Counts group their digits; a run without a measurement makes the whole change unavailable.
    std::vector<CleanupOperation::Item> many(1'000, trashedItem("/x", "/t/x", 1));
    // A thousand copies of one item are each counted; the summary does not merge repeated paths,
    // so with the other run the headline reads 1,001.
    const auto large = makeOperation(QStringLiteral("AI cache cleanup"), false, many, {{"/", 1, 2}});
    const auto unmeasured = makeOperation(QStringLiteral("AI cache cleanup"), false,
                                          {trashedItem("/y", "/t/y", 1)}, {{"/", std::nullopt, 2}});
    // Only one of the two runs has a first reading. One unmeasured run leaves freeSpaceChange
    // empty rather than summing the known part alone.
    const auto both = CleanupSummary::of({large, unmeasured});
    EXPECT_EQ(CleanupResultBanner::headline(both),
              QStringLiteral("1,001 items moved to Trash · 0 skipped or failed"));
    EXPECT_FALSE(both.freeSpaceChange);
    // The done text is the headline's first part, without the skipped-or-failed count.
    EXPECT_EQ(CleanupResultBanner::doneText(CleanupSummary::of(large)),
              QStringLiteral("1,000 items moved to Trash"));

    // Nothing removed: the verb of the runs. An item already in the Trash that could not be deleted was to
    // be deleted, whatever the run did with the others.
    EXPECT_EQ(CleanupResultBanner::headline(CleanupSummary::of(
                  makeOperation(QStringLiteral("System cleanup"), true, {failedItem("/t/z", "no")}, {}))),
              QStringLiteral("0 items deleted · 1 skipped or failed"));
    // A failed item marked purgedFromTrash makes the verb deleted when it is the only item,
    // although its run is not permanent. Alongside a failed item that was to be moved, the run's
    // own verb returns.
    auto failedPurge = failedItem("/home/u/.local/share/Trash/files/old", "Permission denied");
    failedPurge.purgedFromTrash = true;
    EXPECT_EQ(CleanupResultBanner::headline(CleanupSummary::of(
                  makeOperation(QStringLiteral("Disk analysis"), false, {failedPurge}, {}))),
              QStringLiteral("0 items deleted · 1 skipped or failed"));
    EXPECT_EQ(CleanupResultBanner::headline(CleanupSummary::of(makeOperation(
                  QStringLiteral("Disk analysis"), false, {failedPurge, failedItem("/home/u/a", "no")}, {}))),
              QStringLiteral("0 items moved to Trash · 2 skipped or failed"))
        << "with an item that was to be moved, the run's own verb";

    // Built from several runs at once, the widget shows the same summed headline the static helper
    // gives.
    CleanupResultBanner banner({purge, moves});
    EXPECT_EQ(labelTexts(banner, QStringLiteral("headline")),
              QStringList{CleanupResultBanner::headline(summary)});
}

TEST(CleanupResultBanner, ViewHistoryAsksForTheHistoryTab)
{
    CleanupResultBanner banner(
        makeOperation(QStringLiteral("Disk analysis"), false, {trashedItem("/a", "/t/a", 1)}));
    // Counts emissions of showHistory; one click must give exactly one.
    QSignalSpy showHistory(&banner, &CleanupResultBanner::showHistory);
    // findChild returns null when no button has that object name, so the test depends on the
    // banner naming its button viewHistoryButton.
    banner.findChild<QPushButton*>(QStringLiteral("viewHistoryButton"))->click();
    EXPECT_EQ(showHistory.size(), 1);
}

TEST(CleanupResultBanner, SaysWhenARunWentUnprotectedAgainstAnInterruption)
{
    auto unprotected = makeOperation(QStringLiteral("Disk analysis"), true, {removedItem("/a", 5'000'000)},
                                     {{"/", 100'000'000'000, 100'005'000'000}});
    // Only this run carries the text; while the banner holds protectedRun alone, the line stays
    // hidden.
    unprotected.unprotected = QStringLiteral("This deletion was not protected against an interruption: its "
                                             "journal could not be written (No space left on device).");
    const auto protectedRun =
        makeOperation(QStringLiteral("Duplicate cleanup"), true, {removedItem("/b", 1'000)});

    CleanupResultBanner banner({protectedRun});
    // Showing the banner first makes isVisible report the label's own state; under a hidden parent
    // it would be false either way.
    banner.show();
    const auto* line = banner.findChild<QLabel*>(QStringLiteral("unprotected"));
    ASSERT_NE(line, nullptr);
    EXPECT_FALSE(line->isVisible());
    // One unprotected run among protected ones is enough to show the line, with that run's text.
    banner.setOperations({protectedRun, unprotected});
    EXPECT_TRUE(line->isVisible());
    EXPECT_EQ(line->text(), *unprotected.unprotected);

    // The stretch above pushes the banner to the bottom at its natural height, and the banner is
    // parented to the column so it goes with it.
    QWidget column;
    column.resize(820, 180);
    auto* layout = new QVBoxLayout(&column);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addStretch(1);
    layout->addWidget(new CleanupResultBanner({unprotected}, &column));
    brimvale::test::saveScreenshot(column, QStringLiteral("result-banner-unprotected.png"));
}

TEST(CleanupResultBanner, Screenshot)
{
    // Under a stand-in for the screen above it, as wide as a detail column.
    QWidget column;
    // 820 by 160 pixels with no margins or spacing, so the image is the banner at a detail
    // column's width with empty room above.
    column.resize(820, 160);
    auto* layout = new QVBoxLayout(&column);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addStretch(1);
    // A large trashed item, one of unknown size and one failure give the image a partial
    // measurement and the warning symbol; free space rises by 200,000 bytes.
    layout->addWidget(new CleanupResultBanner(
        makeOperation(QStringLiteral("Disk analysis"), false,
                      {trashedItem("/a", "/t/a", 5'900'000'000), trashedItem("/b", "/t/b", std::nullopt),
                       failedItem("/c", "Close Firefox before cleaning its files.")},
                      {{"/", 100'000'000'000, 100'000'200'000}}),
        &column));
    brimvale::test::saveScreenshot(column, QStringLiteral("result-banner.png"));
}
