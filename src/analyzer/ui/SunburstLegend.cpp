/*
 * Builds and paints the sunburst's legend card: a column of labels inside a rounded, shadowed
 * rectangle. All content goes through rebuild, which discards the previous layout and child
 * widgets and makes them again from m_root, the current font and the palette. The constructor,
 * setRoot and palette or font changes all call it. m_rows and m_markedSwatch point at labels of
 * the latest build only, so pointers kept from an earlier build name deleted widgets. paintEvent
 * draws just the card and its shadow; the labels paint themselves over it.
 */
#include "analyzer/ui/SunburstLegend.h"

#include "base/ByteCountFormatter.h"
#include "widgets/ChartPalette.h"
#include "widgets/TextStyle.h"

#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>
#include <algorithm>

namespace brimvale {
namespace {

constexpr int cardWidth = 200;
constexpr int cardPadding = 12;
constexpr int shadowRadius = 4;
constexpr int swatchSide = 16;

QPixmap swatch(const QColor& color, qreal devicePixelRatio)
{
    // The pixmap is sized in device pixels and then tagged with the ratio, so it shows as 16
    // points but stays sharp on high-density screens; the transparent fill leaves the rounded
    // corners clear.
    QPixmap pixmap(QSize(swatchSide, swatchSide) * devicePixelRatio);
    pixmap.setDevicePixelRatio(devicePixelRatio);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(color);
    painter.drawRoundedRect(QRectF(0, 0, swatchSide, swatchSide), 3, 3);
    return pixmap;
}

QLabel* plainLabel(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    // File names are shown literally, never read as rich text.
    label->setTextFormat(Qt::PlainText);
    return label;
}

} // namespace

SunburstLegend::SunburstLegend(QWidget* parent) : QWidget(parent)
{
    // 200 + 2 × 4 = 208 points: the card plus the shadow margin on both sides.
    setFixedWidth(cardWidth + 2 * shadowRadius);
    rebuild();
}

std::vector<FileNodePtr> SunburstLegend::legendItems(const FileNode& root)
{
    // Copies the child list and sorts it by size, largest first; stable_sort keeps equal sizes in
    // their stored order. The list is then cut to the first eight.
    std::vector<FileNodePtr> items = root.children();
    std::stable_sort(items.begin(), items.end(),
                     [](const FileNodePtr& a, const FileNodePtr& b) { return a->size() > b->size(); });
    if (items.size() > static_cast<std::size_t>(maximumItems))
        items.resize(static_cast<std::size_t>(maximumItems));
    return items;
}

void SunburstLegend::setRoot(const FileNodePtr& root)
{
    m_root = root;
    // Rebuilds even when `root` is the shown root, which is how a tree changed in place gets new
    // rows.
    rebuild();
}

void SunburstLegend::rebuild()
{
    // The card is small and rebuilt only when the folder, the palette or the font changes, so it is simply
    // made again from scratch.
    m_rows.clear();
    // Deleting the old layout and every direct child first lets the new QVBoxLayout be installed
    // on this widget.
    delete layout();
    for (QWidget* child : findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        delete child;

    const QFont base = font();
    const QFont caption = textStyleFont(TextStyle::Caption, base);
    const QColor secondary = secondaryTextColor(palette());
    const qreal ratio = devicePixelRatioF();

    auto* layout = new QVBoxLayout(this);
    // 4 + 12 = 16 points, so the content starts inside the painted card rather than in the shadow
    // margin.
    const int margin = shadowRadius + cardPadding;
    layout->setContentsMargins(margin, margin, margin, margin);
    layout->setSpacing(8);

    auto* title = plainLabel(tr("Legend"), this);
    title->setFont(textStyleFont(TextStyle::Headline, base));
    title->setContentsMargins(0, 0, 0, 4);
    layout->addWidget(title);

    const int contentWidth = cardWidth - 2 * cardPadding;
    if (m_root) {
        const auto items = legendItems(*m_root);
        for (std::size_t i = 0; i < items.size(); ++i) {
            const FileNode& item = *items[i];
            auto* row = new QHBoxLayout;
            row->setSpacing(8);
            auto* colour = new QLabel(this);
            // Row i gets its colour from its position in the sorted list, not from the node.
            colour->setPixmap(swatch(segmentColor(static_cast<int>(i), 0), ratio));
            auto* size = plainLabel(formatByteCount(item.size()), this);
            size->setFont(caption);
            setTextColor(*size, secondary);
            // One line: a long name is cut short with an ellipsis in the room the swatch and size leave.
            const int nameWidth =
                std::max(0, contentWidth - swatchSide - 2 * row->spacing() - size->sizeHint().width());
            auto* name =
                plainLabel(QFontMetrics(caption).elidedText(item.name(), Qt::ElideRight, nameWidth), this);
            name->setFont(caption);
            row->addWidget(colour);
            row->addWidget(name);
            row->addStretch(1);
            row->addWidget(size);
            layout->addLayout(row);
            m_rows.push_back({name, size});
        }
    }

    auto* divider = new QFrame(this);
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Plain);
    divider->setContentsMargins(0, 4, 0, 4);
    // A 1-point line plus the 4-point margins above and below.
    divider->setFixedHeight(1 + 2 * 4);
    QPalette dividerPalette = divider->palette();
    QColor line = palette().color(QPalette::WindowText);
    line.setAlphaF(0.15f); // a hairline like a separator, not a black rule
    dividerPalette.setColor(QPalette::WindowText, line);
    divider->setPalette(dividerPalette);
    layout->addWidget(divider);

    auto* deletionRow = new QHBoxLayout;
    deletionRow->setSpacing(8);
    m_markedSwatch = new QLabel(this);
    m_markedSwatch->setPixmap(markedSwatch(swatchSide, palette().color(QPalette::WindowText), ratio));
    auto* deletionText = plainLabel(tr("Selected for deletion"), this);
    deletionText->setFont(caption);
    deletionRow->addWidget(m_markedSwatch);
    deletionRow->addWidget(deletionText);
    deletionRow->addStretch(1);
    layout->addLayout(deletionRow);

    auto* hint = plainLabel(tr("Click to navigate, Ctrl+click to select"), this);
    hint->setFont(textStyleFont(TextStyle::Caption2, base));
    hint->setContentsMargins(0, 4, 0, 0);
    setTextColor(*hint, secondary);
    layout->addWidget(hint);

    // Resizes the widget to the new layout, whose height depends on how many rows were made.
    adjustSize();
}

void SunburstLegend::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF card = QRectF(rect()).adjusted(shadowRadius, shadowRadius, -shadowRadius, -shadowRadius);
    QPainterPath cardPath;
    cardPath.addRoundedRect(card, 8, 8);
    // A soft shadow with no offset: rings of falling opacity around the card, about a third black at the
    // card's edge. The card itself is left out so its translucent face shows the chart, not the shadow.
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0, 0, 0, 22));
    // Rings overlap, so the band next to the card is covered four times and the outermost band
    // only once, at 22/255, about 9 % black.
    for (int step = shadowRadius; step >= 1; --step) {
        QPainterPath ring;
        ring.addRoundedRect(card.adjusted(-step, -step, step, step), 8 + step, 8 + step);
        painter.drawPath(ring.subtracted(cardPath));
    }
    QColor background = palette().color(QPalette::Window);
    background.setAlphaF(0.95f);
    painter.setBrush(background);
    painter.drawPath(cardPath);
}

void SunburstLegend::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    // Fonts, colours and swatch pixmaps are fixed when the labels are made, so they must be
    // rebuilt to follow the change.
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::FontChange)
        rebuild();
}

} // namespace brimvale
