#include "analyzer/ui/SunburstChartView.h"

#include "analyzer/ui/SunburstLegend.h"
#include "base/ByteCountFormatter.h"
#include "base/CountText.h"
#include "widgets/ChartPalette.h"
#include "widgets/SymbolImage.h"
#include "widgets/TextStyle.h"

#include <QFontInfo>
#include <QMouseEvent>
#include <QPainter>
#include <QTextLayout>
#include <QToolButton>
#include <QVariantAnimation>
#include <algorithm>
#include <cmath>

namespace brimvale {
namespace {

constexpr double hoverBrightening = 0.15;
constexpr int legendAnimationMilliseconds = 200;
constexpr double legendStartScale = 0.9;

QColor outlineColor()
{
    QColor white(Qt::white);
    white.setAlphaF(0.3f);
    return white;
}

QFont fontOfPixelSize(const QFont& base, double pixels, QFont::Weight weight)
{
    QFont font = base;
    font.setPixelSize(std::max(1, static_cast<int>(std::lround(pixels))));
    font.setWeight(weight);
    return font;
}

/// `text` broken into at most `maxLines` lines of `width`; the last line ends in an ellipsis when the text
/// goes on.
QStringList wrappedLines(const QString& text, const QFont& font, double width, int maxLines)
{
    QStringList lines;
    QTextLayout layout(text, font);
    QTextOption option(Qt::AlignHCenter);
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        if (lines.size() + 1 == maxLines) {
            const QString rest = text.mid(line.textStart());
            lines.append(QFontMetricsF(font).elidedText(rest, Qt::ElideRight, width));
            break;
        }
        lines.append(text.mid(line.textStart(), line.textLength()).trimmed());
    }
    layout.endLayout();
    return lines;
}

} // namespace

SunburstChartView::SunburstChartView(QWidget* parent)
    : QWidget(parent), m_legend(new SunburstLegend(this)), m_legendButton(new QToolButton(this)),
      m_legendAnimation(new QVariantAnimation(this))
{
    setMouseTracking(true);
    // The cached rings are laid over the window colour, so the chart must stand on it.
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::Window);
    setMinimumSize(100, 100);

    m_resizeTimer.setSingleShot(true);
    m_resizeTimer.setInterval(resizeSettleMilliseconds);
    connect(&m_resizeTimer, &QTimer::timeout, this, [this] {
        rebuildGeometry();
        update();
    });

    m_legend->hide();
    m_legendButton->setAutoRaise(true);
    m_legendButton->setToolTip(tr("Show color legend"));
    m_legendButton->setCursor(Qt::ArrowCursor);
    connect(m_legendButton, &QToolButton::clicked, this, [this] { setLegendShown(!m_legendShown); });

    m_legendAnimation->setDuration(legendAnimationMilliseconds);
    m_legendAnimation->setEasingCurve(QEasingCurve::InOutQuad);
    m_legendAnimation->setStartValue(0.0);
    m_legendAnimation->setEndValue(1.0);
    connect(m_legendAnimation, &QVariantAnimation::valueChanged, this, [this] { update(); });
    connect(m_legendAnimation, &QVariantAnimation::finished, this, [this] {
        m_legendPicture = QPixmap();
        m_legend->setVisible(m_legendShown && m_current);
        update();
    });

    updateLegendButton();
    setCurrentNode(nullptr);
}

SunburstChartView::~SunburstChartView() = default;

void SunburstChartView::setCurrentNode(FileNodePtr node)
{
    m_current = std::move(node);
    m_geometryStale = true;
    // Let go of the old layout at once: it holds the nodes of a tree the model may have released, and a
    // hidden chart does not repaint to rebuild it.
    m_geometry = SunburstGeometry();
    m_rings = QPixmap();
    m_legend->setRoot(m_current);
    m_legendButton->setVisible(m_current != nullptr);
    if (!m_current)
        m_legend->hide();
    else if (m_legendShown && m_legendAnimation->state() != QAbstractAnimation::Running)
        m_legend->show();
    placeOverlays();
    update();
}

void SunburstChartView::setMarkedIds(const QSet<QUuid>& ids)
{
    if (ids == m_marked)
        return;
    m_marked = ids;
    m_ringsStale = true;
    update();
}

void SunburstChartView::setHoveredNode(FileNodePtr node)
{
    if (node == m_hoveredNode)
        return;
    m_hoveredNode = std::move(node);
    update();
}

void SunburstChartView::setLegendShown(bool shown)
{
    if (shown == m_legendShown)
        return;
    m_legendShown = shown;
    updateLegendButton();
    if (!m_current)
        return;
    // The card fades and grows from 90 % about its centre (or the reverse); a picture of it is drawn while
    // it moves, so its labels are not laid out again at every step.
    placeOverlays();
    m_legendPicture = m_legend->grab();
    m_legend->hide();
    m_legendAnimation->stop();
    m_legendAnimation->setDirection(shown ? QAbstractAnimation::Forward : QAbstractAnimation::Backward);
    m_legendAnimation->start();
}

bool SunburstChartView::canMark(const FileNode& node) const
{
    if (node.isAggregate() || node.id() == m_rootId)
        return false;
    return !m_canMark || m_canMark(node);
}

QPointF SunburstChartView::layoutOffset() const
{
    const QRectF area = contentsRect();
    return area.center() - m_geometry.center();
}

FileNodePtr SunburstChartView::nodeAt(QPointF point) const
{
    if (!m_current)
        return nullptr;
    if (m_geometryStale) // not painted since the tree changed: answer from the layout the next paint makes
        return SunburstGeometry(m_current, contentsRect().size()).nodeAt(point - contentsRect().topLeft());
    return m_geometry.nodeAt(point - layoutOffset());
}

void SunburstChartView::ensureGeometry()
{
    if (m_geometryStale)
        rebuildGeometry();
}

void SunburstChartView::rebuildGeometry()
{
    m_resizeTimer.stop();
    m_geometry = SunburstGeometry(m_current, contentsRect().size());
    m_geometryStale = false;
    m_ringsStale = true;
}

QColor SunburstChartView::fillColor(const SunburstGeometry::Segment& segment) const
{
    const QColor color = segmentColor(segment.colorIndex, segment.depth);
    return segment.node->id() == m_hoveredSegment ? adjustedBrightness(color, hoverBrightening) : color;
}

QColor SunburstChartView::holeColor() const
{
    return onWindow(withOpacity(accentColor(palette()), 0.8));
}

QColor SunburstChartView::onWindow(const QColor& color) const
{
    const QColor window = palette().color(QPalette::Window);
    const float a = color.alphaF();
    return QColor::fromRgbF(color.redF() * a + window.redF() * (1 - a),
                            color.greenF() * a + window.greenF() * (1 - a),
                            color.blueF() * a + window.blueF() * (1 - a));
}

QRectF SunburstChartView::ringsRect() const
{
    // The square the rings fill, with a point to spare for the antialiased edge.
    const double half = m_geometry.side() / 2 + 1;
    return QRectF(m_geometry.center() - QPointF(half, half), QSizeF(2 * half, 2 * half));
}

void SunburstChartView::renderRings()
{
    // The segments never overlap and the chart stands on the window colour, so each translucent segment
    // colour is laid over the window colour here and filled opaque: the picture looks the same, fills and
    // copies faster, and a hover can paint its colour straight over the segment.
    const qreal ratio = devicePixelRatioF();
    const QRectF square = ringsRect();
    m_rings = QPixmap((square.size() * ratio).toSize());
    m_rings.setDevicePixelRatio(ratio);
    m_rings.fill(palette().color(QPalette::Window));
    QPainter painter(&m_rings);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.translate(-square.topLeft());
    const QPen outline(outlineColor(), 0.5);
    std::vector<const SunburstGeometry::Segment*> marked;
    for (int depth = 0; depth < SunburstGeometry::ringCount; ++depth) {
        for (const auto& segment : m_geometry.ring(depth)) {
            if (!segment.drawn)
                continue;
            // The cached picture shows no hover; the hovered segment is recoloured over it when painting.
            painter.fillPath(segment.path, onWindow(segmentColor(segment.colorIndex, depth)));
            painter.strokePath(segment.path, outline);
            if (m_marked.contains(segment.node->id()))
                marked.push_back(&segment);
        }
    }
    // Marked segments keep their colour under the marked look, drawn last so no neighbour covers it.
    for (const auto* segment : marked)
        paintMarkedForDeletion(painter, segment->path,
                               onWindow(segmentColor(segment->colorIndex, segment->depth)),
                               palette().color(QPalette::WindowText));
    painter.setPen(Qt::NoPen);
    painter.setBrush(holeColor());
    painter.drawEllipse(m_geometry.center(), m_geometry.holeRadius(), m_geometry.holeRadius());
    m_ringsStale = false;
}

void SunburstChartView::paintEvent(QPaintEvent*)
{
    if (!m_current)
        return;
    ensureGeometry();
    if (m_ringsStale)
        renderRings();

    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.translate(layoutOffset());
    painter.drawPixmap(ringsRect().topLeft(), m_rings);

    if (!m_hoveredSegment.isNull() && !m_marked.contains(m_hoveredSegment)) {
        if (const auto* segment = m_geometry.drawnSegment(m_hoveredSegment)) {
            painter.fillPath(segment->path, onWindow(fillColor(*segment)));
            painter.strokePath(segment->path, QPen(outlineColor(), 0.5));
        }
    }

    paintCenterInfo(painter, m_geometry.center());

    if (!m_legendPicture.isNull()) {
        painter.resetTransform();
        const double progress = m_legendAnimation->currentValue().toDouble();
        const double scale = legendStartScale + (1.0 - legendStartScale) * progress;
        const QPointF centre = QRectF(contentsRect()).center();
        painter.setOpacity(progress);
        painter.translate(centre);
        painter.scale(scale, scale);
        const QSizeF pictureSize = m_legendPicture.deviceIndependentSize();
        painter.drawPixmap(QPointF(-pictureSize.width() / 2, -pictureSize.height() / 2), m_legendPicture);
    }
}

void SunburstChartView::paintCenterInfo(QPainter& painter, QPointF center) const
{
    const FileNodePtr& node = m_hoveredNode ? m_hoveredNode : m_current;
    // The hole's diameter; the text keeps to a square of 90 % of it.
    const double s = 2 * m_geometry.holeRadius();
    const double frame = 0.9 * s;
    if (frame < 1)
        return;
    const QFont nameFont = fontOfPixelSize(font(), 0.12 * s, QFont::Medium);
    const QFont sizeFont = fontOfPixelSize(font(), 0.1 * s, QFont::Normal);
    const QFont countFont = fontOfPixelSize(font(), 0.08 * s, QFont::Normal);

    struct Line
    {
        QString text;
        QFont font;
        QColor color;
        bool startsPart; ///< the first line of the name, the size or the count
    };
    std::vector<Line> lines;
    // The texts stand on the accent of the hole, which may be far from the window they were chosen for.
    const QColor hole = holeColor();
    const QColor primary = readableTextColor(palette().color(QPalette::WindowText), hole, nameFont);
    for (const QString& text : wrappedLines(node->name(), nameFont, frame, 2))
        lines.push_back({text, nameFont, primary, lines.empty()});
    lines.push_back(
        {formatByteCount(node->size()), sizeFont, secondaryTextColorOn(palette(), hole, sizeFont), true});
    if (node->isDirectory()) {
        // Below 9 px a glyph's stems never reach their colour: there the count takes the name's colour.
        constexpr int tinyText = 9;
        const QColor countColor =
            QFontInfo(countFont).pixelSize() < tinyText
                ? readableTextColor(palette().color(QPalette::WindowText), hole, countFont)
                : secondaryTextColorOn(palette(), hole, countFont);
        lines.push_back({countText(node->itemCount(), tr("item"), tr("items")), countFont, countColor, true});
    }

    // The name's lines sit together; the name, the size and the count are 4 points apart.
    constexpr double spacing = 4;
    double height = 0;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        height += QFontMetricsF(lines[i].font).height();
        if (i > 0 && lines[i].startsPart)
            height += spacing;
    }
    double y = center.y() - std::min(height, frame) / 2;
    painter.save();
    painter.setClipRect(QRectF(center.x() - frame / 2, center.y() - frame / 2, frame, frame));
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i > 0 && lines[i].startsPart)
            y += spacing;
        const QFontMetricsF metrics(lines[i].font);
        painter.setFont(lines[i].font);
        painter.setPen(lines[i].color);
        // drawText takes no markup: a name is always shown as the characters it holds.
        const QString text = metrics.elidedText(lines[i].text, Qt::ElideRight, frame);
        painter.drawText(QRectF(center.x() - frame / 2, y, frame, metrics.height()), Qt::AlignCenter, text);
        y += metrics.height();
    }
    painter.restore();
}

void SunburstChartView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    placeOverlays();
    if (m_geometry.isEmpty() || m_geometryStale)
        return; // laid out on the next paint anyway
    if (m_geometry.area() != QSizeF(contentsRect().size()))
        m_resizeTimer.start();
}

void SunburstChartView::placeOverlays()
{
    // The button sits 8 points inside the top right corner of the chart's area; the card in the middle.
    const QRect area = contentsRect();
    m_legendButton->adjustSize();
    m_legendButton->move(area.right() + 1 - 8 - m_legendButton->width(), area.top() + 8);
    m_legend->adjustSize();
    m_legend->move(area.left() + (area.width() - m_legend->width()) / 2,
                   area.top() + (area.height() - m_legend->height()) / 2);
}

void SunburstChartView::updateLegendButton()
{
    const QFont title2 = textStyleFont(TextStyle::Title2, font());
    const int side = QFontMetrics(title2).height();
    m_legendButton->setIcon(
        symbolimage::icon(m_legendShown ? QStringLiteral("info.circle.fill") : QStringLiteral("info.circle"),
                          side, secondaryTextColor(palette())));
    m_legendButton->setIconSize(QSize(side, side));
    placeOverlays();
}

void SunburstChartView::mouseMoveEvent(QMouseEvent* event)
{
    handleHover(event->position());
}

void SunburstChartView::mousePressEvent(QMouseEvent* event)
{
    m_pressed = event->button() == Qt::LeftButton;
    handleHover(event->position());
}

void SunburstChartView::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton || !m_pressed)
        return;
    m_pressed = false;
    if (rect().contains(event->position().toPoint()))
        handleTap(event->position(), event->modifiers());
}

void SunburstChartView::leaveEvent(QEvent* event)
{
    QWidget::leaveEvent(event);
    setHover(nullptr);
}

bool SunburstChartView::event(QEvent* event)
{
    // New contents margins move the chart's area: lay it out again at once (no resize pause to wait for).
    if (event->type() == QEvent::ContentsRectChange) {
        m_geometryStale = true;
        placeOverlays();
        update();
    }
    return QWidget::event(event);
}

void SunburstChartView::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::FontChange) {
        m_ringsStale = true;
        updateLegendButton();
        update();
    }
}

void SunburstChartView::handleHover(QPointF point)
{
    if (!m_current)
        return;
    ensureGeometry();
    setHover(nodeAt(point));
}

void SunburstChartView::setHover(const FileNodePtr& node)
{
    const QUuid id = node ? node->id() : QUuid();
    const bool changed = id != m_hoveredSegment || node != m_hoveredNode;
    m_hoveredSegment = id;
    m_hoveredNode = node;
    if (!changed)
        return;
    update();
    Q_EMIT hoveredNodeChanged(node);
}

void SunburstChartView::handleTap(QPointF point, Qt::KeyboardModifiers modifiers)
{
    if (!m_current)
        return;
    ensureGeometry();
    const FileNodePtr hit = nodeAt(point);
    if (!hit)
        return;
    if (modifiers & Qt::ControlModifier) {
        if (canMark(*hit))
            Q_EMIT toggleMarkRequested(hit);
    } else if (hit->isDirectory()) {
        Q_EMIT navigateIntoRequested(hit);
    } else {
        Q_EMIT selectedNodeChanged(hit);
    }
}

} // namespace brimvale
