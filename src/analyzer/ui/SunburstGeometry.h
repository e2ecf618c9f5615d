#pragma once

#include "scan/FileNode.h"

#include <QHash>
#include <QPainterPath>
#include <QPointF>
#include <QSizeF>
#include <array>
#include <cstdint>
#include <vector>

namespace brimvale {

/// The sunburst chart laid out once for one displayed folder and one chart size: the rings, every segment
/// with its angles and colour position, the outline of every segment that is drawn, and hit-testing by ring
/// and angle over the same lists. The chart paints from it and answers the pointer from it; nothing is
/// sorted or measured again until the tree or the size changes.
///
/// Measures (S = the smaller side of the area, C = its centre): hole radius r0 = 0.12 S, ring width
/// w = (0.5 S − r0) / 5, ring k from r0 + k w to r0 + (k + 1) w − 1 (a one-point gap outside every ring).
/// Angles are degrees, 0 at twelve o'clock, growing clockwise on screen.
///
/// Layout: ring 0 is the displayed folder, a full circle. A folder's children fill the next ring inside the
/// folder's angle, clockwise from its start, largest first (children of equal size keep their stored order),
/// each sweeping the folder's span × child size ÷ folder size; children smaller than one byte take no
/// angle, though they still count for the colour positions of the children after them (child i of a
/// segment with colour index c has colour index (c + i) mod 13). Where the children add up to less than the
/// folder, the rest of its angle stays empty. Files and aggregates have no children here.
///
/// Drawing: a segment is drawn only when its sweep exceeds half a degree (ring 0 always, unless the
/// displayed folder is smaller than one byte, in which case nothing is); the children of a segment that is
/// not drawn are not drawn either. Hit-testing ignores that limit: the pointer over an undrawn sliver, or
/// over the rings outside it, finds the sliver or its descendants.
///
/// Ownership: the geometry holds the displayed folder and every segment's node, so a tree patched in place
/// (a deletion) cannot free a node it still points to; such a geometry is stale until it is rebuilt.
/// Threading: a value; built and read on the main thread (nothing stops a worker from building one for a
/// tree nobody changes meanwhile).
class SunburstGeometry
{
public:
    static constexpr int ringCount = 5;
    /// Sweeps of this many degrees or fewer are not drawn.
    static constexpr double minimumDrawnSweep = 0.5;

    struct Segment
    {
        FileNodePtr node;
        double startAngle = 0;
        double endAngle = 0;
        int colorIndex = 0;
        /// The ring the segment lies in, 0 innermost.
        int depth = 0;
        /// Whether the chart draws it (see the class comment).
        bool drawn = false;
        /// The segment's children: `childCount` segments of the next ring from index `firstChild` on, in
        /// clockwise order.
        std::uint32_t firstChild = 0;
        std::uint32_t childCount = 0;
        /// The closed outline of a drawn segment; empty for one that is not drawn.
        QPainterPath path;
    };

    /// A geometry with no displayed folder: no rings, no hits.
    SunburstGeometry() = default;
    /// Lays out `root` (may be null: no displayed folder) in an area of `area` points.
    SunburstGeometry(FileNodePtr root, QSizeF area);
    /// Moves keep the segments in place (the lookup table points into them); copies are not needed.
    SunburstGeometry(SunburstGeometry&&) = default;
    SunburstGeometry& operator=(SunburstGeometry&&) = default;
    SunburstGeometry(const SunburstGeometry&) = delete;
    SunburstGeometry& operator=(const SunburstGeometry&) = delete;

    bool isEmpty() const { return m_root == nullptr; }
    const FileNodePtr& root() const { return m_root; }
    QSizeF area() const { return m_area; }
    QPointF center() const { return m_center; }
    /// S, the smaller side of the area.
    double side() const { return m_side; }
    double holeRadius() const { return m_holeRadius; }
    double ringWidth() const { return m_ringWidth; }
    double innerRadius(int ring) const { return m_holeRadius + ring * m_ringWidth; }
    double outerRadius(int ring) const { return m_holeRadius + (ring + 1) * m_ringWidth - 1; }

    /// The segments of ring `ring` (0 … 4) in clockwise order, drawn or not; ring 0 holds at most the
    /// displayed folder.
    const std::vector<Segment>& ring(int ring) const { return m_rings.at(static_cast<std::size_t>(ring)); }
    /// The drawn segment of `node`'s id, or null (not laid out, or not drawn).
    const Segment* drawnSegment(const QUuid& id) const;

    /// The node under `point` (in the area's coordinates): the displayed folder inside the hole
    /// (distance < r0, the hole's edge belongs to ring 0), nothing at r0 + 5 w or beyond, else the segment
    /// of the ring (d − r0) ÷ w that holds the point's angle, found by descending from the displayed folder
    /// through the children that hold it; nothing where no segment does. Null without a displayed folder.
    FileNodePtr nodeAt(QPointF point) const;

    /// The angle of `point` seen from `center`: 0 straight above, 90 to the right, 180 below, 270 to the
    /// left; always in 0 … 360 (360 excluded).
    static double angleAt(QPointF point, QPointF center);

private:
    void layOut();

    FileNodePtr m_root;
    QSizeF m_area;
    QPointF m_center;
    double m_side = 0;
    double m_holeRadius = 0;
    double m_ringWidth = 0;
    std::array<std::vector<Segment>, ringCount> m_rings;
    /// Drawn segments only (a few hundred per ring at most: each sweeps more than half a degree); the
    /// pointers stay valid because the rings do not change after the layout.
    QHash<QUuid, const Segment*> m_drawnById;
};

} // namespace brimvale
