#include "support/ShownText.h"

#include "support/Wait.h"
#include "widgets/ElidedLabel.h"
#include "widgets/GravitationalScanLoadingView.h"
#include "widgets/MetricCard.h"
#include "widgets/ProminentButton.h"
#include "widgets/SymbolImage.h"
#include "widgets/TextStyle.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAbstractSpinBox>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFontInfo>
#include <QGroupBox>
#include <QHash>
#include <QHeaderView>
#include <QImage>
#include <QItemDelegate>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPaintDevice>
#include <QPaintEngine>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QScrollBar>
#include <QSet>
#include <QStyle>
#include <QStyleOption>
#include <QStyledItemDelegate>
#include <QTabBar>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextDocumentFragment>
#include <QTextEdit>
#include <QTextItem>
#include <QToolButton>
#include <algorithm>
#include <cstdlib>
#include <cxxabi.h>
#include <functional>
#include <optional>
#include <typeinfo>

namespace brimvale::test {
namespace {

// Enough of a large list to see how its rows read, without walking a whole disk.
constexpr int maximumRowsPerLevel = 200;
constexpr int maximumDepth = 4;

void add(QStringList& texts, const QString& text)
{
    if (!text.trimmed().isEmpty())
        texts.append(text);
}

void addLabel(QStringList& texts, const QLabel& label)
{
    const QString text = label.text();
    const bool rich = label.textFormat() == Qt::RichText ||
                      (label.textFormat() == Qt::AutoText && Qt::mightBeRichText(text));
    add(texts, rich ? QTextDocumentFragment::fromHtml(text).toPlainText() : text);
}

void addActions(QStringList& texts, const QList<QAction*>& actions, QSet<const QMenu*>& seenMenus)
{
    for (const QAction* action : actions) {
        if (action->isSeparator())
            continue;
        add(texts, QString(action->text()).remove(QLatin1Char('&')));
        if (action->toolTip() != QString(action->text()).remove(QLatin1Char('&')))
            add(texts, action->toolTip());
        if (const QMenu* menu = action->menu(); menu && !seenMenus.contains(menu)) {
            seenMenus.insert(menu);
            add(texts, menu->title());
            addActions(texts, menu->actions(), seenMenus);
        }
    }
}

void addModel(QStringList& texts, const QAbstractItemModel& model, const QModelIndex& parent, int depth)
{
    const int rows = std::min(model.rowCount(parent), maximumRowsPerLevel);
    const int columns = model.columnCount(parent);
    for (int row = 0; row < rows; ++row) {
        for (int column = 0; column < columns; ++column) {
            const QModelIndex index = model.index(row, column, parent);
            for (const int role : {int(Qt::DisplayRole), int(Qt::ToolTipRole)}) {
                const QVariant value = model.data(index, role);
                if (value.typeId() == QMetaType::QString)
                    add(texts, value.toString());
            }
            if (column == 0 && depth < maximumDepth && model.hasChildren(index))
                addModel(texts, model, index, depth + 1);
        }
    }
}

void addWidget(QStringList& texts, const QWidget& widget, QSet<const QMenu*>& seenMenus)
{
    if (widget.isWindow())
        add(texts, widget.windowTitle());
    add(texts, widget.toolTip());
    if (const auto* label = qobject_cast<const QLabel*>(&widget))
        addLabel(texts, *label);
    else if (const auto* button = qobject_cast<const QAbstractButton*>(&widget))
        add(texts, QString(button->text()).remove(QLatin1Char('&')));
    else if (const auto* edit = qobject_cast<const QLineEdit*>(&widget)) {
        add(texts, edit->text());
        add(texts, edit->placeholderText());
    } else if (const auto* rich = qobject_cast<const QTextEdit*>(&widget))
        add(texts, rich->toPlainText());
    else if (const auto* plain = qobject_cast<const QPlainTextEdit*>(&widget))
        add(texts, plain->toPlainText());
    else if (const auto* combo = qobject_cast<const QComboBox*>(&widget)) {
        for (int i = 0; i < combo->count(); ++i)
            add(texts, combo->itemText(i));
    } else if (const auto* tabs = qobject_cast<const QTabBar*>(&widget)) {
        for (int i = 0; i < tabs->count(); ++i) {
            add(texts, tabs->tabText(i));
            add(texts, tabs->tabToolTip(i));
        }
    } else if (const auto* group = qobject_cast<const QGroupBox*>(&widget))
        add(texts, group->title());
    else if (const auto* elided = dynamic_cast<const ElidedLabel*>(&widget))
        add(texts, elided->text());
    else if (const auto* loader = dynamic_cast<const GravitationalScanLoadingView*>(&widget)) {
        add(texts, loader->title());
        add(texts, loader->subtitle());
    } else if (const auto* card = dynamic_cast<const MetricCard*>(&widget)) {
        add(texts, card->title());
        add(texts, card->value());
        add(texts, card->detail());
    }
    if (const auto* view = qobject_cast<const QAbstractItemView*>(&widget); view && view->model()) {
        addModel(texts, *view->model(), view->rootIndex(), 0);
        if (const auto* header = qobject_cast<const QHeaderView*>(&widget)) {
            for (int section = 0; section < header->count(); ++section)
                add(texts, header->model()->headerData(section, header->orientation()).toString());
        }
    }
    addActions(texts, widget.actions(), seenMenus);
    if (const auto* tool = qobject_cast<const QToolButton*>(&widget);
        tool && tool->menu() && !seenMenus.contains(tool->menu())) {
        seenMenus.insert(tool->menu());
        addActions(texts, tool->menu()->actions(), seenMenus);
    }
}

// What a widget's own painting puts on the screen, in the window's coordinates: each text with its font and
// pen, each picture, and each shape (a tick, a dot, a symbol's strokes). Rectangles and lines are left out:
// they are fills, frames and separators, which need not stand out.
struct PaintedItem
{
    enum class Kind
    {
        text,
        picture,
        shape
    };
    Kind kind;
    QRectF area;
    QString text;
    QFont font;
    QColor pen;
};

// A paint engine that draws nothing and keeps what it was asked to draw: rendering a widget onto it tells
// where its texts, pictures and shapes are, whatever paints them (the style, a delegate, a paint event).
class RecordingEngine final : public QPaintEngine
{
public:
    RecordingEngine() : QPaintEngine(AllFeatures) {}

    bool begin(QPaintDevice*) override { return true; }
    bool end() override { return true; }
    Type type() const override { return User; }

    void updateState(const QPaintEngineState& state) override
    {
        if (state.state() & DirtyTransform)
            m_transform = state.transform();
        if (state.state() & DirtyPen)
            m_pen = state.pen();
    }

    void drawTextItem(const QPointF& at, const QTextItem& item) override
    {
        const QFontMetricsF metrics(item.font());
        const QRectF box(at.x(), at.y() - metrics.ascent(), item.width(),
                         metrics.ascent() + metrics.descent());
        items.push_back(
            {PaintedItem::Kind::text, m_transform.mapRect(box), item.text(), item.font(), m_pen.color()});
    }
    void drawPixmap(const QRectF& area, const QPixmap&, const QRectF&) override
    {
        add(PaintedItem::Kind::picture, area);
    }
    void drawImage(const QRectF& area, const QImage&, const QRectF&, Qt::ImageConversionFlags) override
    {
        add(PaintedItem::Kind::picture, area);
    }
    void drawPath(const QPainterPath& path) override
    {
        add(PaintedItem::Kind::shape, path.controlPointRect());
    }
    void drawPolygon(const QPointF* points, int count, PolygonDrawMode) override
    {
        add(PaintedItem::Kind::shape, QPolygonF(QList<QPointF>(points, points + count)).boundingRect());
    }
    void drawRects(const QRectF*, int) override {}
    void drawRects(const QRect*, int) override {}
    void drawLines(const QLineF*, int) override {}
    void drawLines(const QLine*, int) override {}
    void drawPoints(const QPointF*, int) override {}
    void drawPoints(const QPoint*, int) override {}
    void drawTiledPixmap(const QRectF&, const QPixmap&, const QPointF&) override {}

    std::vector<PaintedItem> items;

private:
    void add(PaintedItem::Kind kind, const QRectF& area)
    {
        items.push_back({kind, m_transform.mapRect(area), {}, {}, m_pen.color()});
    }

    QTransform m_transform;
    QPen m_pen;
};

class RecordingDevice final : public QPaintDevice
{
public:
    explicit RecordingDevice(const QWidget& like) : m_like(like) {}
    QPaintEngine* paintEngine() const override { return &engine; }
    mutable RecordingEngine engine;

protected:
    int metric(PaintDeviceMetric metric) const override
    {
        switch (metric) {
        case PdmWidth:
            return m_like.window()->width();
        case PdmHeight:
            return m_like.window()->height();
        case PdmDevicePixelRatio:
            return 1;
        case PdmDevicePixelRatioScaled:
            return int(devicePixelRatioFScale());
        case PdmDpiX:
        case PdmDpiY:
            return m_like.logicalDpiY();
        case PdmPhysicalDpiX:
        case PdmPhysicalDpiY:
            return m_like.physicalDpiY();
        case PdmDepth:
            return m_like.depth();
        case PdmNumColors:
            return m_like.colorCount();
        default:
            return QPaintDevice::metric(metric);
        }
    }

private:
    const QWidget& m_like;
};

// The part of `widget` that shows in its window, or nothing.
QRect shownArea(const QWidget& widget)
{
    const QRect visible = widget.visibleRegion().boundingRect();
    if (visible.isEmpty())
        return {};
    return visible.translated(widget.mapTo(widget.window(), QPoint(0, 0)));
}

// What `widget` paints itself (its children left out), in the window's coordinates.
std::vector<PaintedItem> paintedItems(const QWidget& widget)
{
    RecordingDevice device(widget);
    const_cast<QWidget&>(widget).render(&device, widget.mapTo(widget.window(), QPoint(0, 0)), QRegion(),
                                        QWidget::RenderFlags());
    return std::move(device.engine.items);
}

// The name of a class as written in the code.
QString className(const std::type_info& type)
{
    int status = 0;
    char* readable = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status);
    const QString name = QString::fromLatin1(status == 0 ? readable : type.name());
    std::free(readable);
    return name;
}

// Whether what `widget` paints is the program's own drawing (a paint event or an item delegate of ours),
// whose every picture and small shape is an icon or a mark; Qt's own widgets draw frames, arrows and
// bevels, of which only a label's picture, a button's icon and a check box's tick carry a meaning.
bool paintsOwnDrawing(const QWidget& widget)
{
    const QWidget* owner = &widget;
    if (const auto* area = qobject_cast<const QAbstractScrollArea*>(widget.parentWidget());
        area && area->viewport() == &widget)
        owner = area;
    if (const auto* view = qobject_cast<const QAbstractItemView*>(owner)) {
        const QAbstractItemDelegate* delegate = view->itemDelegate();
        if (delegate && typeid(*delegate) != typeid(QStyledItemDelegate) &&
            typeid(*delegate) != typeid(QItemDelegate))
            return true;
    }
    return className(typeid(*owner)).startsWith(QLatin1String("brimvale::"));
}

// What the text of `color` stands on in `area` of `shot`: the most common colour there, leaving out the
// glyphs (pixels close to the text colour; none left out when `color` is invalid). Nearby shades count as
// one, so that a button's gradient face outweighs its one-pixel frame; the shade's pixels are averaged.
QColor backgroundIn(const QImage& shot, const QRect& area, const QColor& color)
{
    struct Shade
    {
        int count = 0;
        qint64 red = 0, green = 0, blue = 0;
    };
    QHash<QRgb, Shade> shades;
    const QRect inside = area & shot.rect();
    for (int y = inside.top(); y <= inside.bottom(); ++y) {
        for (int x = inside.left(); x <= inside.right(); ++x) {
            const QRgb pixel = shot.pixel(x, y);
            Shade& shade = shades[pixel & 0xf8f8f8u];
            ++shade.count;
            shade.red += qRed(pixel);
            shade.green += qGreen(pixel);
            shade.blue += qBlue(pixel);
        }
    }
    QColor common;
    int most = -1;
    for (const Shade& shade : std::as_const(shades)) {
        const QColor average(int(shade.red / shade.count), int(shade.green / shade.count),
                             int(shade.blue / shade.count));
        const bool glyph = color.isValid() && contrastRatio(average, blendedOver(color, average)) <= 1.3;
        if (shade.count > most && !glyph) {
            most = shade.count;
            common = average;
        }
    }
    return common.isValid() ? common : blendedOver(color, Qt::white);
}

// What an icon or mark in `area` of `shot` stands on: the most common colour of the band of pixels just
// around it (a filled symbol covers most of its own square).
QColor surroundingColor(const QImage& shot, const QRect& area)
{
    constexpr int band = 3;
    QHash<QRgb, int> counts;
    const QRect around = area.adjusted(-band, -band, band, band) & shot.rect();
    for (int y = around.top(); y <= around.bottom(); ++y) {
        for (int x = around.left(); x <= around.right(); ++x) {
            if (!area.contains(x, y))
                ++counts[shot.pixel(x, y) | 0xff000000u];
        }
    }
    QRgb common = 0xffffffffu;
    int most = 0;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
        if (it.value() > most) {
            most = it.value();
            common = it.key();
        }
    }
    return QColor::fromRgb(common);
}

// The colour of `area` in `shot` that stands out most from `background` on at least two pixels: the core
// of a glyph or of an icon's stroke as rendered (one stray pixel is an edge, not what the eye reads). The
// pixels of a glyph's curve rarely share a colour: the second strongest pixel is taken.
QColor inkIn(const QImage& shot, const QRect& area, const QColor& background)
{
    QColor strongest = background;
    QColor second = background;
    double strongestRatio = 1;
    double secondRatio = 1;
    const QRect inside = area & shot.rect();
    for (int y = inside.top(); y <= inside.bottom(); ++y) {
        for (int x = inside.left(); x <= inside.right(); ++x) {
            const QColor colour = QColor::fromRgb(shot.pixel(x, y) | 0xff000000u);
            const double ratio = contrastRatio(colour, background);
            if (ratio > strongestRatio) {
                second = strongest;
                secondRatio = strongestRatio;
                strongest = colour;
                strongestRatio = ratio;
            } else if (ratio > secondRatio) {
                second = colour;
                secondRatio = ratio;
            }
        }
    }
    return second;
}

// The colour of `area` in `shot` (the pixels `inside` says belong to it) that stands out most from
// `background` on at least two pixels of exactly that colour, as an icon or a line is measured: its core,
// where a stroke of one coverage takes one colour (one stray pixel is an edge, not what the eye reads).
QColor sharedInkIn(const QImage& shot, const QRect& area, const QColor& background,
                   const std::function<bool(int, int)>& inside = {})
{
    QHash<QRgb, int> counts;
    const QRect within = area & shot.rect();
    for (int y = within.top(); y <= within.bottom(); ++y) {
        for (int x = within.left(); x <= within.right(); ++x) {
            if (!inside || inside(x, y))
                ++counts[shot.pixel(x, y) | 0xff000000u];
        }
    }
    QColor ink = background;
    double best = 1;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
        const QColor colour = QColor::fromRgb(it.key());
        if (it.value() >= 2 && contrastRatio(colour, background) > best) {
            best = contrastRatio(colour, background);
            ink = colour;
        }
    }
    return ink;
}

// The widgets of `root` (itself included) that Tab stops at, in the order of the focus chain: shown,
// enabled, taking the focus themselves; a list only with a current row.
QList<QWidget*> focusStops(const QWidget& root)
{
    QList<QWidget*> stops;
    QWidget* window = root.window();
    for (QWidget* widget = window->nextInFocusChain(); widget && widget != window;
         widget = widget->nextInFocusChain()) {
        // A list without a current row would take its first row as current with the focus: a change of
        // state (a sidebar would switch screens), not a look.
        const auto* view = qobject_cast<const QAbstractItemView*>(widget);
        if ((widget->focusPolicy() & Qt::TabFocus) && widget->isVisible() && widget->isEnabled() &&
            !widget->focusProxy() && (widget == &root || root.isAncestorOf(widget)) &&
            !(view && !view->currentIndex().isValid()))
            stops.append(widget);
    }
    return stops;
}

// What a picture or shape of `widget` is called in a report.
QString markName(const QWidget& widget, PaintedItem::Kind kind)
{
    if (const auto* box = qobject_cast<const QCheckBox*>(&widget))
        return QStringLiteral("tick of \"%1\"").arg(box->text());
    if (const auto* button = qobject_cast<const QAbstractButton*>(&widget))
        return QStringLiteral("icon of \"%1\"")
            .arg(button->text().isEmpty() ? button->toolTip() : button->text());
    if (!widget.accessibleName().isEmpty())
        return widget.accessibleName();
    return kind == PaintedItem::Kind::picture ? QStringLiteral("icon") : QStringLiteral("mark");
}

// Whether a picture or shape `widget` paints in `area` is an icon or a state mark.
bool isMark(const QWidget& widget, bool ownDrawing, PaintedItem::Kind kind, const QRect& area)
{
    constexpr int largestIcon = 64;
    constexpr int largestMark = 16;
    constexpr int smallestMark = 5; // narrower: a stripe or a rule, not a mark
    if (area.width() < smallestMark || area.height() < smallestMark)
        return false;
    if (kind == PaintedItem::Kind::picture) {
        if (qobject_cast<const QLabel*>(&widget))
            return true;
        // A button's icon beside its text only repeats what the text says; an icon alone names the button.
        if (const auto* button = qobject_cast<const QAbstractButton*>(&widget))
            return !button->icon().isNull() && button->text().isEmpty() && area.size() == button->iconSize();
        // Below 10 px a symbol is a bullet beside its word (a chip's), too thin to carry a meaning alone.
        constexpr int smallestIcon = 10;
        return ownDrawing && area.width() <= largestIcon && area.height() <= largestIcon &&
               std::max(area.width(), area.height()) >= smallestIcon;
    }
    if (qobject_cast<const QCheckBox*>(&widget) || qobject_cast<const QRadioButton*>(&widget))
        return area.width() <= largestMark && area.height() <= largestMark;
    return ownDrawing && area.width() <= largestMark && area.height() <= largestMark;
}

// The boundary that tells a control's place: a check box's or radio button's indicator, the frame of a
// text field, a picker or a number field, or the outline a style gives the default button (which reads as
// a focus ring), in the widget's own coordinates; empty for any other widget.
QRect boundaryRect(const QWidget& widget)
{
    if (const auto* push = qobject_cast<const QPushButton*>(&widget);
        push && push->isDefault() && !push->isFlat())
        return widget.rect();
    QStyleOptionButton option;
    option.initFrom(&widget);
    if (qobject_cast<const QCheckBox*>(&widget))
        return widget.style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, &widget);
    if (qobject_cast<const QRadioButton*>(&widget))
        return widget.style()->subElementRect(QStyle::SE_RadioButtonIndicator, &option, &widget);
    if (const auto* edit = qobject_cast<const QLineEdit*>(&widget);
        edit && edit->hasFrame() && !qobject_cast<const QComboBox*>(widget.parentWidget()) &&
        !qobject_cast<const QAbstractSpinBox*>(widget.parentWidget()))
        return widget.rect();
    if (const auto* combo = qobject_cast<const QComboBox*>(&widget); combo && combo->hasFrame())
        return widget.rect();
    if (const auto* spin = qobject_cast<const QAbstractSpinBox*>(&widget); spin && spin->hasFrame())
        return widget.rect();
    return {};
}

// How a boundary in `area` of `shot` stands out from what it sits on (`background`, the band just around
// it), at its weakest side: on each side, what its outermost two rows or columns of pixels (the corners left
// out, which a rounded boundary leaves open) reach on at least two pixels, as the eye reads a line one pixel
// wide, straight or curved (a radio button's circle, whose pixels rarely share a colour). A boundary drawn
// on two sides only does not tell where the control ends.
double boundaryContrast(const QImage& shot, const QRect& area, QColor& background)
{
    background = surroundingColor(shot, area);
    constexpr int corner = 3;
    const QRect sides[] = {
        QRect(area.left() + corner, area.top(), area.width() - 2 * corner, 2),
        QRect(area.left() + corner, area.bottom() - 1, area.width() - 2 * corner, 2),
        QRect(area.left(), area.top() + corner, 2, area.height() - 2 * corner),
        QRect(area.right() - 1, area.top() + corner, 2, area.height() - 2 * corner),
    };
    double weakest = 21;
    for (const QRect& side : sides)
        weakest = std::min(weakest, contrastRatio(inkIn(shot, side, background), background));
    return weakest;
}

// A name for `widget` in a report.
QString controlName(const QWidget& widget)
{
    QString name = className(typeid(widget));
    if (const auto* button = qobject_cast<const QAbstractButton*>(&widget))
        name += QStringLiteral(" \"%1\"").arg(button->text().isEmpty() ? button->toolTip() : button->text());
    else if (!widget.accessibleName().isEmpty())
        name += QStringLiteral(" \"%1\"").arg(widget.accessibleName());
    else if (!widget.objectName().isEmpty())
        name += QLatin1Char(' ') + widget.objectName();
    return name;
}

// How the ring that giving `widget` the focus by the keyboard shows stands out from what the widget sits on
// (the most common colour just around it), as rendered: the pixels that change with the focus are the
// ring, and its core reaches this contrast on a third of them (its anti-aliased edges fade the rest).
// Nothing when fewer pixels change than the least ring has, or the widget cannot take the focus now.
std::optional<double> ringContrast(QWidget& window, QWidget& widget)
{
    constexpr int reach = 6;         // a ring outside a button lies within this
    constexpr int distinct = 30;     // a change smaller than this is noise of the rendering
    constexpr std::size_t ring = 24; // the least number of changed pixels a ring has
    const QRect own(widget.mapTo(&window, QPoint(0, 0)), widget.size());
    const QRect area = own.adjusted(-reach, -reach, reach, reach) & window.rect();
    if (QWidget* focused = QApplication::focusWidget())
        focused->clearFocus();
    QApplication::processEvents();
    const QImage before = window.grab(area).toImage();
    widget.setFocus(Qt::TabFocusReason);
    QApplication::processEvents();
    if (!widget.hasFocus())
        return std::nullopt;
    const QImage after = window.grab(area).toImage();
    const int width = std::min(before.width(), after.width());
    const int height = std::min(before.height(), after.height());
    // What it sits on: the most common colour around it without the focus.
    QHash<QRgb, int> around;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            if (!own.contains(area.topLeft() + QPoint(x, y)))
                ++around[before.pixel(x, y) | 0xff000000u];
        }
    }
    QRgb common = 0;
    int most = 0;
    for (auto it = around.cbegin(); it != around.cend(); ++it) {
        if (it.value() > most) {
            most = it.value();
            common = it.key();
        }
    }
    const QColor background = QColor::fromRgb(common);
    std::vector<double> ratios;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const QColor was = before.pixelColor(x, y);
            const QColor is = after.pixelColor(x, y);
            if (std::abs(was.red() - is.red()) + std::abs(was.green() - is.green()) +
                    std::abs(was.blue() - is.blue()) >=
                distinct)
                ratios.push_back(contrastRatio(is, background));
        }
    }
    if (ratios.size() < ring)
        return std::nullopt;
    std::sort(ratios.begin(), ratios.end(), std::greater<>());
    return ratios[ratios.size() / 3];
}

} // namespace

double boundaryContrastOf(const QWidget& control)
{
    QWidget& window = *control.window();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    const QImage shot = window.grab().toImage();
    QColor background;
    return boundaryContrast(shot, QRect(control.mapTo(&window, QPoint(0, 0)), control.size()), background);
}

QString shownToolTip(const QString& toolTip, int* images)
{
    if (images)
        *images = 0;
    if (!Qt::mightBeRichText(toolTip))
        return toolTip;
    QTextDocument document;
    document.setHtml(toolTip);
    if (images)
        for (QTextBlock block = document.begin(); block.isValid(); block = block.next())
            for (auto fragment = block.begin(); !fragment.atEnd(); ++fragment)
                *images += fragment.fragment().charFormat().isImageFormat();
    QString shown = document.toPlainText();
    shown.replace(QChar::Nbsp, QLatin1Char(' '));
    shown.replace(QChar::LineSeparator, QLatin1Char('\n'));
    return shown;
}

std::optional<double> focusRingContrast(QWidget& widget)
{
    return ringContrast(*widget.window(), widget);
}

QStringList contrastProblems(const QWidget& root, LowestContrast* lowest)
{
    if (!root.isVisible())
        return {};
    QStringList problems;
    QSet<const QWidget*> measured;
    QWidget& window = *root.window();

    // Measures what each of `widgets` paints, as `shot` shows it; `state` tells how it was shown.
    const auto measureIn = [&](const QImage& shot, const QList<const QWidget*>& widgets,
                               const QString& state) {
        for (const QWidget* widget : widgets) {
            const QRect shown = shownArea(*widget);
            if (shown.isEmpty())
                continue;
            const bool own = paintsOwnDrawing(*widget);
            const QPoint origin = widget->mapTo(&window, QPoint(0, 0));
            if (const QRect boundary = boundaryRect(*widget).translated(origin);
                !boundary.isEmpty() && shown.contains(boundary)) {
                QColor background;
                const double ratio = boundaryContrast(shot, boundary, background);
                const QString name = QStringLiteral("boundary of ") + controlName(*widget);
                if (lowest && ratio < lowest->boundary) {
                    lowest->boundary = ratio;
                    lowest->boundaryName = name + state;
                }
                if (ratio + 0.005 < readableGraphicContrast)
                    problems.append(QStringLiteral("faint %1%2 on %3 is %4 : 1, below %5 : 1")
                                        .arg(name, state, background.name(), QString::number(ratio, 'f', 2),
                                             QString::number(readableGraphicContrast, 'f', 1)));
            }
            for (const PaintedItem& item : paintedItems(*widget)) {
                const QRect area = item.area.toAlignedRect();
                // Where it is, in the widget's own coordinates: the same while its page scrolls.
                const QString where = QStringLiteral(" (%1 at %2,%3)")
                                          .arg(className(typeid(*widget)))
                                          .arg(area.x() - origin.x())
                                          .arg(area.y() - origin.y());
                if (item.kind == PaintedItem::Kind::text) {
                    const QRect inView = area & shown;
                    // A text mostly out of view is measured when it scrolls in.
                    if (item.text.trimmed().isEmpty() || qint64(inView.width()) * inView.height() * 5 <
                                                             qint64(area.width()) * area.height() * 3)
                        continue;
                    const QColor background = backgroundIn(shot, inView, item.pen);
                    const QColor ink = inkIn(shot, inView, background);
                    const double ratio = contrastRatio(ink, background);
                    const double needed =
                        isLargeText(item.font) ? readableLargeTextContrast : readableTextContrast;
                    if (lowest && ratio < lowest->text) {
                        lowest->text = ratio;
                        lowest->textName = item.text.left(60) + state;
                    }
                    if (ratio + 0.005 < needed)
                        problems.append(
                            QStringLiteral("faint text \"%1\"%2%3: %4 on %5 is %6 : 1, below %7 : 1")
                                .arg(item.text.left(60), state, where, ink.name(), background.name(),
                                     QString::number(ratio, 'f', 2), QString::number(needed, 'f', 1)));
                    continue;
                }
                // An icon is measured once it is wholly in view: a cut one may show only its margin.
                if (!shown.contains(area) || !isMark(*widget, own, item.kind, area))
                    continue;
                const QColor background = surroundingColor(shot, area);
                const double ratio = contrastRatio(sharedInkIn(shot, area, background), background);
                const QString name = markName(*widget, item.kind);
                if (lowest && ratio < lowest->icon) {
                    lowest->icon = ratio;
                    lowest->iconName = name + state + where;
                }
                if (ratio + 0.005 < readableGraphicContrast)
                    problems.append(QStringLiteral("faint icon \"%1\"%2%3 on %4 is %5 : 1, below %6 : 1")
                                        .arg(name, state, where, background.name(),
                                             QString::number(ratio, 'f', 2),
                                             QString::number(readableGraphicContrast, 'f', 1)));
            }
        }
    };
    const auto shoot = [&] {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        QImage shot = window.grab().toImage();
        if (qEnvironmentVariableIsSet("CONTRAST_DEBUG")) {
            static int shots = 0;
            shot.save(QStringLiteral("/tmp/shot-%1-%2.png").arg(window.windowTitle()).arg(++shots));
        }
        return shot;
    };
    const auto measure = [&] {
        QList<const QWidget*> widgets;
        for (const QWidget* widget : QList<const QWidget*>{&root} + root.findChildren<const QWidget*>()) {
            if (widget->isVisible() && widget->isEnabled() && !measured.contains(widget))
                widgets.append(widget);
        }
        const QImage shot = shoot();
        measureIn(shot, widgets, {});
        for (const QWidget* widget : widgets) {
            if (widget->visibleRegion().boundingRect() == widget->rect())
                measured.insert(widget);
        }
    };
    measure();
    // Each scroll area's content, a page at a time.
    for (QScrollArea* area : root.findChildren<QScrollArea*>()) {
        QScrollBar* bar = area->verticalScrollBar();
        if (!area->isVisible() || bar->maximum() == 0)
            continue;
        const int original = bar->value();
        for (int value = bar->minimum(), pages = 0; pages < 40;
             value += std::max(1, bar->pageStep()), ++pages) {
            bar->setValue(std::min(value, bar->maximum()));
            measure();
            if (value >= bar->maximum())
                break;
        }
        bar->setValue(original);
    }
    // A row under the pointer takes another look: the first row of each list, and the first of each kind of
    // widget that changes as the pointer enters it.
    QList<std::pair<QWidget*, QPoint>> hovered;
    QSet<QString> hoveredKinds;
    for (QWidget* widget : root.findChildren<QWidget*>()) {
        if (!widget->isVisible() || !widget->isEnabled())
            continue;
        if (auto* view = qobject_cast<QAbstractItemView*>(widget); view && view->model()) {
            const QRect row = view->visualRect(view->model()->index(0, 0, view->rootIndex()));
            if (row.isValid() && view->viewport()->rect().contains(row))
                hovered.append({view->viewport(), row.center()});
        } else if (widget->testAttribute(Qt::WA_Hover) && paintsOwnDrawing(*widget) &&
                   !qobject_cast<QAbstractScrollArea*>(widget->parentWidget()) &&
                   !hoveredKinds.contains(className(typeid(*widget))) &&
                   widget->visibleRegion().boundingRect() == widget->rect()) {
            hoveredKinds.insert(className(typeid(*widget)));
            hovered.append({widget, widget->rect().center()});
        }
    }
    for (const auto& [widget, at] : hovered) {
        QTest::mouseMove(widget, at);
        QApplication::processEvents();
        QList<const QWidget*> under{widget};
        for (const QWidget* child : widget->findChildren<QWidget*>()) {
            if (child->isVisible())
                under.append(child);
        }
        measureIn(shoot(), under, QStringLiteral(" (hovered)"));
    }
    if (!hovered.isEmpty()) {
        QTest::mouseMove(&window, QPoint(window.width() - 1, window.height() - 1));
        QApplication::processEvents();
    }
    // Every focus ring, one stop of Tab after another, in view (a scroll area brings each into view, and is
    // put back where it was); the focus goes back where it was. Only the active window shows one: a shown
    // window (not a menu) is activated first, and waited for however long the machine takes.
    const Qt::WindowType type = window.windowType();
    const bool takesFocus =
        window.isVisible() && (type == Qt::Window || type == Qt::Dialog || type == Qt::Sheet); // not a menu
    if (takesFocus && !window.isActiveWindow()) {
        window.activateWindow();
        if (!waitUntil([&] { return window.isActiveWindow(); }))
            problems.append(QStringLiteral("the window never became active: its focus rings were not seen"));
    }
    if (takesFocus && window.isActiveWindow()) {
        QWidget* focused = QApplication::focusWidget();
        QHash<QScrollBar*, int> scrolled;
        for (QWidget* stop : focusStops(root)) {
            for (QWidget* up = stop->parentWidget(); up && up != &window; up = up->parentWidget()) {
                if (auto* area = qobject_cast<QScrollArea*>(up);
                    area && area->widget() && area->widget()->isAncestorOf(stop)) {
                    if (!scrolled.contains(area->verticalScrollBar()))
                        scrolled.insert(area->verticalScrollBar(), area->verticalScrollBar()->value());
                    area->ensureWidgetVisible(stop, 0, 8);
                }
            }
            QApplication::processEvents();
            if (shownArea(*stop) != QRect(stop->mapTo(&window, QPoint(0, 0)), stop->size()))
                continue;
            const auto ratio = ringContrast(window, *stop);
            if (!ratio)
                continue;
            const QString name = QStringLiteral("focus ring of ") + controlName(*stop);
            if (lowest && *ratio < lowest->ring) {
                lowest->ring = *ratio;
                lowest->ringName = name;
            }
            if (*ratio + 0.005 < readableGraphicContrast)
                problems.append(QStringLiteral("faint %1 is %2 : 1, below %3 : 1")
                                    .arg(name, QString::number(*ratio, 'f', 2),
                                         QString::number(readableGraphicContrast, 'f', 1)));
        }
        for (auto it = scrolled.cbegin(); it != scrolled.cend(); ++it)
            it.key()->setValue(it.value());
        if (QWidget* now = QApplication::focusWidget())
            now->clearFocus();
        if (focused)
            focused->setFocus(Qt::OtherFocusReason);
        QApplication::processEvents();
    }
    problems.removeDuplicates();
    return problems;
}

QStringList shownTexts(const QWidget& root)
{
    QStringList texts;
    QSet<const QMenu*> seenMenus;
    addWidget(texts, root, seenMenus);
    for (const QWidget* widget : root.findChildren<QWidget*>())
        addWidget(texts, *widget, seenMenus);
    return texts;
}

QStringList textProblems(const QStringList& texts)
{
    static const QRegularExpression foreign(
        QStringLiteral(R"(\bMac\b|macOS|\bFinder\b|Full Disk Access|secure access|bookmark|Quick Look|)"
                       R"(startup disk|\bZero KB\b)"),
        QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression maybePlural(QStringLiteral(R"(\w\(s\))"));
    static const QRegularExpression oneOfMany(QStringLiteral(
        R"((?<![\d.,])\b1 (files|folders|items|errors|entries|sessions|projects|locations|processes|changes|)"
        R"(findings|copies|groups|tools|records|warnings|bytes|days|months|years)\b)"));
    static const QRegularExpression longNumber(QStringLiteral(R"(^\D{0,2}\d{5,}\D{0,2}$)"));
    static const QRegularExpression space(QStringLiteral(R"(\s+)"));

    QStringList problems;
    for (const QString& text : texts) {
        const QString quoted = QLatin1Char('"') + text + QLatin1Char('"');
        if (const auto match = foreign.match(text); match.hasMatch())
            problems.append(
                QStringLiteral("another system's word \"%1\" in %2").arg(match.captured(), quoted));
        if (maybePlural.match(text).hasMatch())
            problems.append(QStringLiteral("\"(s)\" in ") + quoted);
        if (const auto match = oneOfMany.match(text); match.hasMatch())
            problems.append(QStringLiteral("plural after one (\"%1\") in %2").arg(match.captured(), quoted));
        const QStringList words = text.split(space, Qt::SkipEmptyParts);
        for (qsizetype i = 0; i < words.size(); ++i) {
            const QString& word = words[i];
            if (word.contains(QLatin1Char('/')) || (i > 0 && words[i - 1] == QLatin1String("PID")))
                continue;
            if (longNumber.match(word).hasMatch())
                problems.append(QStringLiteral("ungrouped number \"%1\" in %2").arg(word, quoted));
        }
    }
    problems.removeDuplicates();
    return problems;
}

QStringList shownTextProblems(const QWidget& root, LowestContrast* lowest)
{
    return textProblems(shownTexts(root)) + contrastProblems(root, lowest);
}

} // namespace brimvale::test
