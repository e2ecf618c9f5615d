#include "analyzer/ui/SunburstGeometry.h"

#include "widgets/ChartPalette.h"

#include <QRectF>
#include <algorithm>
#include <cmath>
#include <numbers>

namespace brimvale {
namespace {

/// The children of `node` in chart order: largest first, equal sizes in their stored order. Scanned trees
/// keep their children in that order already, so the copy is usually all the work.
std::vector<FileNode*> chartOrder(const FileNode& node)
{
    std::vector<FileNode*> children;
    children.reserve(node.children().size());
    for (const auto& child : node.children())
        children.push_back(child.get());
    const auto larger = [](const FileNode* a, const FileNode* b) { return a->size() > b->size(); };
    if (!std::is_sorted(children.begin(), children.end(), larger))
        std::stable_sort(children.begin(), children.end(), larger);
    return children;
}

/// Qt's arcs count degrees counter-clockwise from three o'clock; the chart's count clockwise from twelve.
double qtAngle(double chartAngle)
{
    return 90.0 - chartAngle;
}

QPainterPath segmentPath(QPointF center, double inner, double outer, double start, double end)
{
    const QRectF outerRect(center.x() - outer, center.y() - outer, 2 * outer, 2 * outer);
    const QRectF innerRect(center.x() - inner, center.y() - inner, 2 * inner, 2 * inner);
    QPainterPath path;
    path.arcMoveTo(outerRect, qtAngle(start));
    path.arcTo(outerRect, qtAngle(start), -(end - start));
    path.arcTo(innerRect, qtAngle(end), end - start);
    path.closeSubpath();
    return path;
}

} // namespace

SunburstGeometry::SunburstGeometry(FileNodePtr root, QSizeF area) : m_root(std::move(root)), m_area(area)
{
    m_side = std::max(0.0, std::min(area.width(), area.height()));
    m_center = QPointF(area.width() / 2, area.height() / 2);
    m_holeRadius = 0.12 * m_side;
    m_ringWidth = (0.5 * m_side - m_holeRadius) / ringCount;
    if (m_root)
        layOut();
}

void SunburstGeometry::layOut()
{
    Segment rootSegment;
    rootSegment.node = m_root;
    rootSegment.startAngle = 0;
    rootSegment.endAngle = 360;
    rootSegment.drawn = m_root->size() >= 1;
    m_rings[0].push_back(std::move(rootSegment));

    // Ring by ring, parents in clockwise order: each parent's children land next to each other in the next
    // ring, so a parent can name them by a range, and every ring comes out sorted by angle.
    for (int depth = 0; depth + 1 < ringCount; ++depth) {
        auto& parents = m_rings[static_cast<std::size_t>(depth)];
        auto& children = m_rings[static_cast<std::size_t>(depth + 1)];
        for (auto& parent : parents) {
            parent.firstChild = static_cast<std::uint32_t>(children.size());
            const FileNode& node = *parent.node;
            if (!node.isDirectory() || node.children().empty() || node.size() < 1)
                continue;
            const double span = parent.endAngle - parent.startAngle;
            const double total = static_cast<double>(node.size());
            double cursor = parent.startAngle;
            const auto ordered = chartOrder(node);
            for (std::size_t i = 0; i < ordered.size(); ++i) {
                FileNode* child = ordered[i];
                // Another name of a file counted elsewhere adds nothing to this folder, so it takes no room.
                if (child->countedSize() < 1)
                    continue; // takes no angle, but keeps its colour position
                const double sweep = span * static_cast<double>(child->countedSize()) / total;
                Segment segment;
                segment.node = child->shared_from_this();
                segment.startAngle = cursor;
                segment.endAngle = cursor + sweep;
                segment.colorIndex = static_cast<int>((static_cast<std::size_t>(parent.colorIndex) + i) %
                                                      static_cast<std::size_t>(chartPaletteSize));
                segment.depth = depth + 1;
                segment.drawn = parent.drawn && sweep > minimumDrawnSweep;
                children.push_back(std::move(segment));
                cursor += sweep;
            }
            parent.childCount = static_cast<std::uint32_t>(children.size()) - parent.firstChild;
        }
    }

    for (int depth = 0; depth < ringCount; ++depth) {
        for (auto& segment : m_rings[static_cast<std::size_t>(depth)]) {
            if (!segment.drawn)
                continue;
            segment.path = segmentPath(m_center, innerRadius(depth), outerRadius(depth), segment.startAngle,
                                       segment.endAngle);
            // The rings are complete, so the segment stays where it is.
            m_drawnById.insert(segment.node->id(), &segment);
        }
    }
}

const SunburstGeometry::Segment* SunburstGeometry::drawnSegment(const QUuid& id) const
{
    return m_drawnById.value(id, nullptr);
}

double SunburstGeometry::angleAt(QPointF point, QPointF center)
{
    double angle =
        std::atan2(point.y() - center.y(), point.x() - center.x()) * 180.0 / std::numbers::pi + 90.0;
    if (angle < 0)
        angle += 360.0;
    return angle;
}

FileNodePtr SunburstGeometry::nodeAt(QPointF point) const
{
    if (!m_root)
        return nullptr;
    const double distance = std::hypot(point.x() - m_center.x(), point.y() - m_center.y());
    if (distance < m_holeRadius)
        return m_root;
    if (m_ringWidth <= 0)
        return nullptr;
    const double ring = std::floor((distance - m_holeRadius) / m_ringWidth);
    if (ring >= ringCount)
        return nullptr;
    const double angle = angleAt(point, m_center);

    const Segment* segment = &m_rings[0].front();
    if (!(segment->startAngle <= angle && angle < segment->endAngle))
        return nullptr;
    for (int depth = 1; depth <= static_cast<int>(ring); ++depth) {
        const auto& candidates = m_rings[static_cast<std::size_t>(depth)];
        const auto first = candidates.begin() + segment->firstChild;
        const auto last = first + segment->childCount;
        // The last child that starts at or before the angle is the only one that can hold it.
        auto after = std::upper_bound(first, last, angle,
                                      [](double value, const Segment& s) { return value < s.startAngle; });
        if (after == first)
            return nullptr;
        const Segment& child = *(after - 1);
        if (!(angle < child.endAngle))
            return nullptr;
        segment = &child;
    }
    return segment->node;
}

} // namespace brimvale
