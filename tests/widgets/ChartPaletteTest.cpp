/*
 * Pins the chart colours: the thirteen sunburst hues at saturation 0.7 and value 0.9, how
 * segmentColor picks an entry and an opacity from a colour index and a depth, and how
 * adjustedBrightness moves only the HSV value.
 */
#include "widgets/ChartPalette.h"

#include <gtest/gtest.h>

using namespace brimvale;

TEST(ChartPalette, ThirteenHuesAtOneSaturationAndBrightness)
{
    const double hues[] = {0.0, 0.08, 0.12, 0.17, 0.25, 0.33, 0.42, 0.5, 0.58, 0.67, 0.75, 0.83, 0.92};
    const auto& palette = sunburstPalette();
    ASSERT_EQ(palette.size(), std::size(hues));
    for (std::size_t i = 0; i < palette.size(); ++i) {
        EXPECT_NEAR(palette[i].hsvHueF(), hues[i], 1e-3) << i;
        EXPECT_NEAR(palette[i].hsvSaturationF(), 0.7, 1e-3) << i;
        EXPECT_NEAR(palette[i].valueF(), 0.9, 1e-3) << i;
        EXPECT_EQ(palette[i].alphaF(), 1.0) << i;
    }
}

TEST(ChartPalette, SegmentColorWrapsTheIndexAndFadesWithDepth)
{
    struct Case
    {
        int colorIndex;
        int depth;
        std::size_t entry;
        double opacity;
    };
    // The index wraps modulo 13, so 13 gives entry 0, 27 gives 1 and -1 gives 12. Opacity falls by
    // 0.08 per level from 1.0 and stops at 0.6, so depths 5 and 9 both give 0.6.
    const Case cases[] = {
        {0, 0, 0, 1.0}, {1, 1, 1, 0.92},  {2, 2, 2, 0.84}, {3, 3, 3, 0.76},  {4, 4, 4, 0.68},
        {5, 5, 5, 0.6}, {12, 9, 12, 0.6}, {13, 0, 0, 1.0}, {27, 1, 1, 0.92}, {-1, 0, 12, 1.0},
    };
    for (const Case& c : cases) {
        const QColor color = segmentColor(c.colorIndex, c.depth);
        EXPECT_EQ(color.rgb(), sunburstPalette()[c.entry].rgb()) << c.colorIndex;
        EXPECT_NEAR(color.alphaF(), c.opacity, 1e-3) << c.colorIndex << " at depth " << c.depth;
    }
}

TEST(ChartPalette, AdjustedBrightnessMovesOnlyTheBrightnessWithinItsRange)
{
    const QColor faded = segmentColor(4, 2);
    struct Case
    {
        double amount;
        double brightness;
    };
    // From the faded colour's value of 0.9, +0.15 would be 1.05 and is held at 1.0, -0.18 gives
    // 0.72, -2.0 is held at 0.0, and 0 leaves it unchanged.
    for (const Case& c : {Case{0.15, 1.0}, Case{-0.18, 0.72}, Case{-2.0, 0.0}, Case{0.0, 0.9}}) {
        const QColor adjusted = adjustedBrightness(faded, c.amount);
        EXPECT_NEAR(adjusted.valueF(), c.brightness, 1e-3) << c.amount;
        EXPECT_NEAR(adjusted.hsvHueF(), faded.hsvHueF(), 1e-3) << c.amount;
        EXPECT_NEAR(adjusted.hsvSaturationF(), faded.hsvSaturationF(), 1e-3) << c.amount;
        EXPECT_NEAR(adjusted.alphaF(), 0.84, 1e-3) << c.amount;
    }
    // An RGB colour is read through its HSV form; an invalid one comes back as it is.
    EXPECT_NEAR(adjustedBrightness(QColor(Qt::black), 0.5).valueF(), 0.5, 1e-3);
    EXPECT_FALSE(adjustedBrightness(QColor(), 0.5).isValid());
}
