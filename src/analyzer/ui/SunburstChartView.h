#pragma once

#include "analyzer/ui/SunburstGeometry.h"
#include "scan/FileNode.h"

#include <QPixmap>
#include <QSet>
#include <QTimer>
#include <QUuid>
#include <QWidget>
#include <functional>

class QToolButton;
class QVariantAnimation;

namespace brimvale {

class SunburstLegend;

/// The Disk Space screen's sunburst chart: the displayed folder as ring 0 around a hole and four generations
/// of its descendants outside it (laid out by SunburstGeometry), the name, size and item count of the
/// hovered node (else the displayed folder) in the hole, and a legend card behind a button in the top right
/// corner ("Show color legend").
///
/// Colours: a segment takes palette colour (index, ring) (`segmentColor`); a node marked for deletion keeps
/// it under the marked look (`paintMarkedForDeletion`: dark stripes inside an outline in the text colour);
/// the hovered segment is 0.15 brighter; the mark wins over the hover. Every segment is
/// outlined in white at 30 % opacity, half a point wide; the hole is the accent colour at 80 % opacity.
///
/// Pointer: moving over the chart (with or without a pressed button) makes the node under it the hovered one
/// and emits `hoveredNodeChanged` (null over no segment and when the pointer leaves). A click on a folder
/// emits `navigateIntoRequested` (the hole and ring 0 are the displayed folder itself), on a file or an
/// aggregate `selectedNodeChanged`; a Ctrl-click emits `toggleMarkRequested` for a node that may be marked:
/// never an aggregate, never the scan's root (`setRootId`), and only when the predicate of `setCanMark`
/// accepts it. The chart changes nothing itself: its owner applies the requests and passes the new state
/// back (`setMarkedIds`, `setCurrentNode`).
///
/// The chart fills the widget's contents rectangle (its contents margins are the padding around it).
///
/// Work: the geometry is built once per tree and size and the rings are rendered once into a cached picture;
/// a hover repaints the picture and recolours one segment over it. A resize rebuilds after a short pause
/// (the old picture stays centred meanwhile, and hits follow it).
///
/// Main thread only. The chart holds the displayed folder (and through it the tree) until another is set.
class SunburstChartView : public QWidget
{
    Q_OBJECT

public:
    /// How long a resize waits before the rings are laid out again.
    static constexpr int resizeSettleMilliseconds = 60;

    explicit SunburstChartView(QWidget* parent = nullptr);
    ~SunburstChartView() override;

    /// The displayed folder; null shows nothing and ignores the pointer. Call again with the same folder
    /// after its tree changed in place (a deletion, a reloaded summary folder): the rings are laid out anew.
    void setCurrentNode(FileNodePtr node);
    const FileNodePtr& currentNode() const { return m_current; }
    /// The id of the scan's root, which is never marked.
    void setRootId(const QUuid& rootId) { m_rootId = rootId; }
    /// Whether a node may be marked beyond the chart's own rules (aggregates and the root never); unset
    /// accepts every other node.
    void setCanMark(std::function<bool(const FileNode&)> canMark) { m_canMark = std::move(canMark); }
    /// The ids of the nodes marked for deletion.
    void setMarkedIds(const QSet<QUuid>& ids);
    /// The shared hovered node that the centre shows, for an owner that clears it (null: the displayed
    /// folder is shown). The chart sets it itself on hover.
    void setHoveredNode(FileNodePtr node);
    const FileNodePtr& hoveredNode() const { return m_hoveredNode; }
    /// The id of the segment under the pointer (null when none).
    const QUuid& hoveredSegment() const { return m_hoveredSegment; }

    bool isLegendShown() const { return m_legendShown; }
    void setLegendShown(bool shown);
    SunburstLegend& legend() const { return *m_legend; }
    QToolButton& legendButton() const { return *m_legendButton; }

    /// The layout the chart paints and hit-tests with now (rebuilt on the next paint when stale).
    const SunburstGeometry& geometry() const { return m_geometry; }
    /// The node under `point` in the widget's coordinates, as a click there would find it.
    FileNodePtr nodeAt(QPointF point) const;
    /// Whether a Ctrl-click on `node` may ask to mark it.
    bool canMark(const FileNode& node) const;

Q_SIGNALS:
    void navigateIntoRequested(brimvale::FileNodePtr folder);
    void toggleMarkRequested(brimvale::FileNodePtr node);
    void selectedNodeChanged(brimvale::FileNodePtr node);
    void hoveredNodeChanged(brimvale::FileNodePtr node);

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void handleHover(QPointF point);
    void handleTap(QPointF point, Qt::KeyboardModifiers modifiers);
    void setHover(const FileNodePtr& node);
    void ensureGeometry();
    void rebuildGeometry();
    void renderRings();
    /// `color` laid over the window colour, opaque.
    QColor onWindow(const QColor& color) const;
    /// The centre's fill: the accent at 80 % over the window.
    QColor holeColor() const;
    /// The part of the widget (as laid out) the cached picture of the rings covers.
    QRectF ringsRect() const;
    /// Where the laid-out chart's origin sits in the widget now: zero, except while a resize settles.
    QPointF layoutOffset() const;
    QColor fillColor(const SunburstGeometry::Segment& segment) const;
    void paintCenterInfo(QPainter& painter, QPointF center) const;
    void updateLegendButton();
    void placeOverlays();

    FileNodePtr m_current;
    QUuid m_rootId;
    std::function<bool(const FileNode&)> m_canMark;
    QSet<QUuid> m_marked;
    QUuid m_hoveredSegment;
    FileNodePtr m_hoveredNode;

    SunburstGeometry m_geometry;
    bool m_geometryStale = true;
    QPixmap m_rings; ///< the rings and the hole as laid out in m_geometry, opaque on the window colour
    bool m_ringsStale = true;
    QTimer m_resizeTimer;
    bool m_pressed = false;

    bool m_legendShown = false;
    SunburstLegend* m_legend = nullptr;             ///< owned by the widget tree
    QToolButton* m_legendButton = nullptr;          ///< owned by the widget tree
    QVariantAnimation* m_legendAnimation = nullptr; ///< owned by this widget
    QPixmap m_legendPicture;                        ///< the card while it fades in or out
};

} // namespace brimvale
