/*
 * Checks how SunburstGeometry turns a folder tree and a widget size into concentric rings of
 * angular segments, and how it maps a point back to a node. Each geometry is built once from a
 * tree made with the file and folder builders, and is then queried through ring, nodeAt,
 * drawnSegment and the radius accessors. The cases cover the measures derived from the smaller
 * side, hit testing in the hole, the rings and the gaps between rings, slivers too thin to draw,
 * zero-size children, colour indices, empty arcs and missing trees.
 */
#include "analyzer/ui/SunburstGeometry.h"

#include "support/TreeBuilders.h"

#include <cmath>
#include <gtest/gtest.h>
#include <numbers>
#include <string>

using namespace brimvale;
using brimvale::test::file;
using brimvale::test::folder;

namespace {

// Every geometry here lies in a 1000 × 1000 area: S = 1000, centre (500, 500), hole radius 120, ring
// width 76.
constexpr double side = 1000;
constexpr double holeRadius = 120;
constexpr double ringWidth = 76;

/// The point at `angle` degrees (0 up, clockwise) and `distance` from the centre.
QPointF pointAt(double angle, double distance)
{
    // Subtracting 90 turns "0 up" into the maths angle where 0 points right; because screen y
    // grows downward, larger angles then turn clockwise. For example, angle 90 gives radians 0 and
    // the point (500 + distance, 500).
    const double radians = (angle - 90) * std::numbers::pi / 180;
    return {side / 2 + distance * std::cos(radians), side / 2 + distance * std::sin(radians)};
}

/// Halfway across ring `ring`.
double middleOf(int ring)
{
    // For example, ring 1 gives 120 + 1.5 × 76 = 234.
    return holeRadius + (ring + 0.5) * ringWidth;
}

std::string nameAt(const SunburstGeometry& geometry, QPointF point)
{
    const auto node = geometry.nodeAt(point);
    // A null node becomes "(none)" so that every expectation can be compared as a plain string.
    return node ? node->name().toStdString() : "(none)";
}

// Returns the first segment in `ring` whose node has this name, or nullptr so that callers can
// ASSERT before dereferencing it.
const SunburstGeometry::Segment* segmentOf(const SunburstGeometry& geometry, int ring, const QString& name)
{
    for (const auto& segment : geometry.ring(ring)) {
        if (segment.node->name() == name)
            return &segment;
    }
    return nullptr;
}

} // namespace

// With a 1200 × 800 size, everything scales from the 800 side: hole 0.12 × 800 = 96 and ring width
// 0.076 × 800 = 60.8. The outer radius of a ring stops one point short of the next ring's inner
// radius.
TEST(SunburstGeometry, MeasuresFollowTheSmallerSide)
{
    const SunburstGeometry geometry(folder("/r"), QSizeF(1200, 800));
    EXPECT_EQ(geometry.side(), 800);
    EXPECT_EQ(geometry.center(), QPointF(600, 400));
    EXPECT_DOUBLE_EQ(geometry.holeRadius(), 96);
    EXPECT_DOUBLE_EQ(geometry.ringWidth(), 60.8);
    EXPECT_DOUBLE_EQ(geometry.innerRadius(2), 96 + 2 * 60.8);
    EXPECT_DOUBLE_EQ(geometry.outerRadius(2), 96 + 3 * 60.8 - 1);
}

TEST(SunburstGeometry, HitTestsByRingAndAngle)
{
    // Four quarters in ring 1; the first quarter is a chain of folders down to ring 4.
    const auto root = folder(
        "/r", {folder("/r/a", {folder("/r/a/a1", {folder("/r/a/a1/a2", {file("/r/a/a1/a2/a3", 100)})})}),
               file("/r/b", 100), file("/r/c", 100), file("/r/d", 100)});
    const SunburstGeometry geometry(root, QSizeF(side, side));

    struct Case
    {
        const char* what;
        QPointF point;
        const char* expected;
    };
    // Ring 1 is split into four 90-degree quarters, a to d, in stored order. The gap case uses 120
    // + 152 − 0.5 = 271.5, which lies past ring 1's outer radius of 271 but before ring 2 starts
    // at 272. Ring 4 ends at 120 + 5 × 76 = 500, so 499.99 still hits a3 while 500 hits nothing.
    // Angle 135 in ring 2 lies under file b, which has no children.
    const Case cases[] = {
        {"straight above: angle 0", pointAt(0, middleOf(1)), "a"},
        {"straight right: angle 90", pointAt(90, middleOf(1)), "b"},
        {"straight below: angle 180", pointAt(180, middleOf(1)), "c"},
        {"straight left: angle 270", pointAt(270, middleOf(1)), "d"},
        {"just before a quarter ends", pointAt(89.9, middleOf(1)), "a"},
        {"the centre", QPointF(500, 500), "r"},
        {"just inside the hole", pointAt(30, holeRadius - 0.01), "r"},
        {"exactly on the hole's edge: ring 0", pointAt(0, holeRadius), "r"},
        {"ring 0 at any angle", pointAt(200, middleOf(0)), "r"},
        {"the one-point gap outside ring 1 belongs to ring 1", pointAt(0, holeRadius + 2 * ringWidth - 0.5),
         "a"},
        {"ring 4 of the chain", pointAt(45, middleOf(4)), "a3"},
        {"just inside the outer edge", pointAt(45, holeRadius + 5 * ringWidth - 0.01), "a3"},
        {"on the outer edge: beyond ring 4", pointAt(45, holeRadius + 5 * ringWidth), "(none)"},
        {"far outside", QPointF(999, 999), "(none)"},
        {"outside a file's segment: nothing below a file", pointAt(135, middleOf(2)), "(none)"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(nameAt(geometry, c.point), c.expected) << c.what;
}

// With centre (10, 10), the point (9, 0) is offset by (−1, −10). That is atan(0.1) ≈ 5.71 degrees
// anticlockwise from straight up, so 360 − 5.71 = 354.29.
TEST(SunburstGeometry, AnglesGrowClockwiseFromTwelve)
{
    const QPointF centre(10, 10);
    EXPECT_DOUBLE_EQ(SunburstGeometry::angleAt(QPointF(10, 0), centre), 0);
    EXPECT_DOUBLE_EQ(SunburstGeometry::angleAt(QPointF(20, 10), centre), 90);
    EXPECT_DOUBLE_EQ(SunburstGeometry::angleAt(QPointF(10, 20), centre), 180);
    EXPECT_DOUBLE_EQ(SunburstGeometry::angleAt(QPointF(0, 10), centre), 270);
    EXPECT_NEAR(SunburstGeometry::angleAt(QPointF(9, 0), centre), 354.29, 0.01);
}

// Sorted largest first, "big" covers 0 to 359.5 and the sliver covers 359.5 to 360, so 359.75 is
// the middle of its arc. An arc of 0.5 degree is left undrawn while 0.51 is drawn, and
// drawnSegment returns nullptr only for the undrawn one.
TEST(SunburstGeometry, SliversOfHalfADegreeAreNotDrawnButStillHit)
{
    // 360 × 1 / 720 is exactly 0.5 degree; 360 × 51 / 36,000 is 0.51.
    const auto half = folder("/h", {file("/h/big", 719), folder("/h/sliver", {file("/h/sliver/inner", 1)})});
    const SunburstGeometry halfGeometry(half, QSizeF(side, side));
    const auto* sliver = segmentOf(halfGeometry, 1, QStringLiteral("sliver"));
    ASSERT_NE(sliver, nullptr);
    EXPECT_DOUBLE_EQ(sliver->endAngle - sliver->startAngle, 0.5);
    EXPECT_FALSE(sliver->drawn);
    // Below an undrawn segment nothing is drawn either, but the pointer finds it and what lies outside it.
    const auto* inner = segmentOf(halfGeometry, 2, QStringLiteral("inner"));
    ASSERT_NE(inner, nullptr);
    EXPECT_FALSE(inner->drawn);
    EXPECT_EQ(nameAt(halfGeometry, pointAt(359.75, middleOf(1))), "sliver");
    EXPECT_EQ(nameAt(halfGeometry, pointAt(359.75, middleOf(2))), "inner");
    EXPECT_EQ(halfGeometry.drawnSegment(sliver->node->id()), nullptr);

    const auto wider = folder("/w", {file("/w/big", 35949), file("/w/sliver", 51)});
    const SunburstGeometry widerGeometry(wider, QSizeF(side, side));
    const auto* drawn = segmentOf(widerGeometry, 1, QStringLiteral("sliver"));
    ASSERT_NE(drawn, nullptr);
    EXPECT_NEAR(drawn->endAngle - drawn->startAngle, 0.51, 1e-12);
    EXPECT_TRUE(drawn->drawn);
    EXPECT_FALSE(drawn->path.isEmpty());
    EXPECT_EQ(widerGeometry.drawnSegment(drawn->node->id()), drawn);
}

// With a total of 360, sizes equal degrees here: large covers 0 to 300 and small covers 300 to
// 360. In the nested case, x and sub are equal (50 each) and keep their stored order, so sub is at
// position 1. Its children then take 1 + 0 = 1 and 1 + 1 = 2.
TEST(SunburstGeometry, ZeroSizeChildrenTakeNoAngleButKeepTheirColourPositions)
{
    // Stored order: the empty file first. In chart order (largest first) it comes last: the others take
    // colours 0 and 1, it takes no angle and gets no segment.
    const auto root = folder("/z", {file("/z/empty", 0), file("/z/large", 300), file("/z/small", 60)});
    const SunburstGeometry geometry(root, QSizeF(side, side));
    ASSERT_EQ(geometry.ring(1).size(), 2u);
    EXPECT_EQ(geometry.ring(1)[0].node->name(), "large");
    EXPECT_EQ(geometry.ring(1)[0].colorIndex, 0);
    EXPECT_DOUBLE_EQ(geometry.ring(1)[0].endAngle, 300);
    EXPECT_EQ(geometry.ring(1)[1].node->name(), "small");
    EXPECT_EQ(geometry.ring(1)[1].colorIndex, 1);
    EXPECT_DOUBLE_EQ(geometry.ring(1)[1].startAngle, 300);
    EXPECT_DOUBLE_EQ(geometry.ring(1)[1].endAngle, 360);

    // Colours go by position in chart order, one step per child, and a grandchild adds its own position to
    // its parent's index.
    const auto parent =
        folder("/p", {file("/p/x", 50), folder("/p/sub", {file("/p/sub/one", 30), file("/p/sub/two", 20)})});
    const SunburstGeometry nested(parent, QSizeF(side, side));
    const auto* sub = segmentOf(nested, 1, QStringLiteral("sub"));
    ASSERT_NE(sub, nullptr);
    EXPECT_EQ(sub->colorIndex, 1);
    EXPECT_EQ(segmentOf(nested, 2, QStringLiteral("one"))->colorIndex, 1);
    EXPECT_EQ(segmentOf(nested, 2, QStringLiteral("two"))->colorIndex, 2);
}

// Equal sizes keep stored order, and the colour index wraps after 13, so child 13 gets index 0
// again.
TEST(SunburstGeometry, FourteenEqualChildrenWrapThePalette)
{
    std::vector<FileNodePtr> children;
    for (int i = 0; i < 14; ++i)
        children.push_back(file("/f/" + std::to_string(i), 1000));
    const SunburstGeometry geometry(folder("/f", children), QSizeF(side, side));
    ASSERT_EQ(geometry.ring(1).size(), 14u);
    for (int i = 0; i < 14; ++i) {
        const auto& segment = geometry.ring(1)[static_cast<std::size_t>(i)];
        EXPECT_EQ(segment.node->name().toStdString(), std::to_string(i))
            << "stored order kept for equal sizes";
        EXPECT_NEAR(segment.endAngle - segment.startAngle, 360.0 / 14, 1e-9);
        EXPECT_EQ(segment.colorIndex, i % 13);
    }
}

// The child takes 300 / 400 of the circle, that is 0 to 270 degrees. Angle 300 falls in the empty
// remainder of ring 1, while ring 0 at the same angle still finds the parent.
TEST(SunburstGeometry, EmptyArcWhereChildrenFallShortOfTheirParent)
{
    // A parent that is larger than its children (a size patched in place): the rest of its angle is empty.
    const auto root = folder("/e", {file("/e/only", 300)});
    root->setSize(400);
    const SunburstGeometry geometry(root, QSizeF(side, side));
    EXPECT_EQ(nameAt(geometry, pointAt(100, middleOf(1))), "only");
    EXPECT_EQ(nameAt(geometry, pointAt(300, middleOf(1))), "(none)");
    EXPECT_EQ(nameAt(geometry, pointAt(300, middleOf(0))), "e");
}

TEST(SunburstGeometry, OneChildOfTheSameSizeIsAFullRing)
{
    const SunburstGeometry geometry(folder("/o", {file("/o/all", 500)}), QSizeF(side, side));
    ASSERT_EQ(geometry.ring(1).size(), 1u);
    const auto& segment = geometry.ring(1).front();
    EXPECT_DOUBLE_EQ(segment.startAngle, 0);
    EXPECT_DOUBLE_EQ(segment.endAngle, 360);
    EXPECT_EQ(segment.colorIndex, 0);
    EXPECT_TRUE(segment.drawn);
}

// A zero-size folder still gets one undrawn ring-0 segment, so the centre finds it. Both a
// default-constructed geometry and one built from nullptr hit nothing.
TEST(SunburstGeometry, EmptyFolderOrNoFolder)
{
    // A folder of size 0 draws no ring at all, yet the centre and ring 0 still find it.
    const SunburstGeometry empty(folder("/empty", {file("/empty/nothing", 0)}), QSizeF(side, side));
    ASSERT_EQ(empty.ring(0).size(), 1u);
    EXPECT_FALSE(empty.ring(0).front().drawn);
    EXPECT_TRUE(empty.ring(1).empty());
    EXPECT_EQ(nameAt(empty, QPointF(500, 500)), "empty");
    EXPECT_EQ(nameAt(empty, pointAt(10, middleOf(0))), "empty");

    const SunburstGeometry none;
    EXPECT_TRUE(none.isEmpty());
    EXPECT_EQ(none.nodeAt(QPointF(0, 0)), nullptr);
    const SunburstGeometry noFolder(nullptr, QSizeF(side, side));
    EXPECT_EQ(noFolder.nodeAt(QPointF(500, 500)), nullptr);
}
