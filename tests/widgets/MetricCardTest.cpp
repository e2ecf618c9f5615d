#include "widgets/MetricCard.h"

#include <QApplication>
#include <gtest/gtest.h>

using brimvale::MetricCard;

TEST(MetricCard, ACutTextIsWholeInTheTooltip)
{
    MetricCard card({100, 8, 0.75, true});
    card.set(QStringLiteral("Watched Folders"), QStringLiteral("3"),
             QStringLiteral("Live events + periodic verification"), QStringLiteral("folder"), Qt::blue);
    card.show();
    // Wide enough: nothing is cut, no tooltip repeats it.
    card.resize(420, card.sizeHint().height());
    EXPECT_FALSE(card.isCut());
    EXPECT_TRUE(card.toolTip().isEmpty());
    // Narrow: the title ends in "…", and the tooltip holds every text whole.
    card.resize(90, card.sizeHint().height());
    EXPECT_TRUE(card.isCut());
    EXPECT_EQ(card.toolTip(), QStringLiteral("Watched Folders\n3\nLive events + periodic verification"));
    // A new text that fits takes the tooltip away again.
    card.set(QStringLiteral("Events"), QStringLiteral("3"), QStringLiteral("Kept"), QStringLiteral("folder"),
             Qt::blue);
    EXPECT_FALSE(card.isCut());
    EXPECT_TRUE(card.toolTip().isEmpty());
}

TEST(MetricCard, TheDetailWrapsWhereItDoesNotFitOneLine)
{
    // No minimum height that would hide the second line's room.
    MetricCard card({0, 8, 0.75, true});
    card.set(QStringLiteral("Watched Folders"), QStringLiteral("3"),
             QStringLiteral("Live events + periodic verification"), QStringLiteral("folder"), Qt::blue);
    const int oneLine = card.heightForWidth(420);
    EXPECT_EQ(card.minimumSizeHint().height(), oneLine);
    // A column of the summary grid: the detail takes a second line, and the card grows by it.
    const int width = 170;
    EXPECT_GT(card.heightForWidth(width), oneLine);
    card.resize(width, card.heightForWidth(width));
    card.show();
    EXPECT_FALSE(card.isCut()) << "every text reads whole";
    EXPECT_TRUE(card.toolTip().isEmpty());
}
