#include "support/ShownText.h"

#include "widgets/ElidedLabel.h"
#include "widgets/GravitationalScanLoadingView.h"
#include "widgets/MetricCard.h"
#include "widgets/ProminentButton.h"
#include "widgets/SymbolImage.h"
#include "widgets/TextStyle.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFontInfo>
#include <QGroupBox>
#include <QHash>
#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QScrollBar>
#include <QSet>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStyledItemDelegate>
#include <QTabBar>
#include <QTextDocumentFragment>
#include <QTextEdit>
#include <QToolButton>
#include <cstdlib>
#include <cxxabi.h>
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

// What one shown text is drawn in: its colour and font, and the part of the window behind it.
struct DrawnText
{
    QString text;
    QColor color;
    QFont font;
    QRect area; ///< in the window's coordinates
};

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

// The part of `widget` that shows in its window, or nothing.
QRect shownArea(const QWidget& widget)
{
    const QRect visible = widget.visibleRegion().boundingRect();
    if (visible.isEmpty())
        return {};
    return visible.translated(widget.mapTo(widget.window(), QPoint(0, 0)));
}

// The texts `widget` draws in its own colours, with the part of the window each one covers.
std::vector<DrawnText> drawnTexts(const QWidget& widget)
{
    const QRect area = shownArea(widget);
    if (area.isEmpty())
        return {};
    const QColor color = widget.palette().color(widget.foregroundRole());
    if (const auto* label = qobject_cast<const QLabel*>(&widget)) {
        if (label->text().trimmed().isEmpty())
            return {};
        return {{label->text(), color, label->font(), area}};
    }
    if (const auto* button = qobject_cast<const QAbstractButton*>(&widget)) {
        const auto* push = qobject_cast<const QPushButton*>(button);
        // A filled button's label is measured against its fill where it is made.
        if (button->text().trimmed().isEmpty() || (push && filledLook(*push)))
            return {};
        // A bevelled button's text stands on its face, inside the frame.
        const QRect face = push && !push->isFlat() ? area.adjusted(3, 3, -3, -3) : area;
        return {{QString(button->text()).remove(QLatin1Char('&')), color, button->font(), face}};
    }
    if (const auto* edit = qobject_cast<const QLineEdit*>(&widget)) {
        const bool placeholder = edit->text().isEmpty();
        const QString text = placeholder ? edit->placeholderText() : edit->text();
        if (text.trimmed().isEmpty())
            return {};
        const QColor drawn = edit->palette().color(placeholder ? QPalette::PlaceholderText : QPalette::Text);
        // The text stands on the field, inside its frame.
        return {{text, drawn, edit->font(), area.adjusted(2, 2, -2, -2)}};
    }
    if (const auto* elided = dynamic_cast<const ElidedLabel*>(&widget)) {
        if (elided->text().trimmed().isEmpty())
            return {};
        return {{elided->text(), elided->color(), elided->font(), area}};
    }
    return {};
}

// An icon or state mark, and the part of the window it covers. `image`, when it is set, is the picture
// itself, drawn over what the window shows there; otherwise the window's own pixels in `area` are read.
struct DrawnIcon
{
    QString name;
    QRect area; ///< in the window's coordinates
    QImage image;
};

// The name of `widget`'s class as written in the code.
QString className(const QWidget& widget)
{
    int status = 0;
    char* readable = abi::__cxa_demangle(typeid(widget).name(), nullptr, nullptr, &status);
    const QString name = QString::fromLatin1(status == 0 ? readable : typeid(widget).name());
    std::free(readable);
    return name;
}

// A widget that paints one symbol of its own (the kit's symbol view, a symbol on a tile or a badge): small,
// without children, and of a class that adds painting but no Qt type of its own.
bool isPaintedSymbol(const QWidget& widget)
{
    constexpr int largestSymbol = 64;
    if (dynamic_cast<const symbolimage::SymbolView*>(&widget))
        return true;
    return widget.metaObject() == &QWidget::staticMetaObject && typeid(widget) != typeid(QWidget) &&
           widget.width() <= largestSymbol && widget.height() <= largestSymbol &&
           widget.findChildren<QWidget*>(Qt::FindDirectChildrenOnly).isEmpty();
}

// The icons and state marks `widget` draws.
std::vector<DrawnIcon> drawnIcons(const QWidget& widget)
{
    const QRect area = shownArea(widget);
    if (area.isEmpty())
        return {};
    const QString name = widget.accessibleName().isEmpty() ? className(widget) : widget.accessibleName();
    if (const auto* label = qobject_cast<const QLabel*>(&widget)) {
        const QPixmap picture = label->pixmap();
        if (picture.isNull())
            return {};
        return {{name, area, picture.toImage()}};
    }
    if (const auto* box = qobject_cast<const QCheckBox*>(&widget)) {
        if (box->checkState() == Qt::Unchecked)
            return {};
        QStyleOptionButton option;
        option.initFrom(box);
        const QRect indicator = box->style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, box);
        // Inside the box's frame: the tick against the box's fill.
        return {{QStringLiteral("tick of \"%1\"").arg(box->text()),
                 indicator.adjusted(2, 2, -2, -2).translated(widget.mapTo(widget.window(), QPoint(0, 0))),
                 {}}};
    }
    if (const auto* button = qobject_cast<const QAbstractButton*>(&widget)) {
        if (button->icon().isNull())
            return {};
        const auto* push = qobject_cast<const QPushButton*>(button);
        const QPixmap picture =
            button->icon().pixmap(button->iconSize(), widget.devicePixelRatioF(), QIcon::Normal,
                                  button->isChecked() ? QIcon::On : QIcon::Off);
        const QRect face = push && !push->isFlat() ? area.adjusted(3, 3, -3, -3) : area;
        return {{QStringLiteral("icon of \"%1\"")
                     .arg(button->text().isEmpty() ? button->toolTip() : button->text()),
                 face, picture.toImage()}};
    }
    if (isPaintedSymbol(widget))
        return {{name, area, {}}};
    return {};
}

// What an icon in `area` of `shot` stands on: the most common colour of the band of pixels just around it
// (a filled symbol covers most of its own square).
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

// How much the strongest pixel of `icon` stands out from `background`.
double iconContrast(const QImage& shot, const DrawnIcon& icon, const QColor& background)
{
    double strongest = 1;
    const auto weigh = [&](QRgb pixel) {
        const QColor colour = QColor::fromRgba(pixel);
        strongest = std::max(strongest, contrastRatio(blendedOver(colour, background), background));
    };
    if (!icon.image.isNull()) {
        // A picture's colour is that of its most covered pixels (a thin stroke never covers one wholly,
        // yet is drawn in the symbol's colour): the colour the icon was given.
        const QImage image = icon.image.convertToFormat(QImage::Format_ARGB32);
        int most = 0;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x)
                most = std::max(most, qAlpha(image.pixel(x, y)));
        }
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                const QRgb pixel = image.pixel(x, y);
                if (most > 0 && qAlpha(pixel) * 4 >= most * 3)
                    weigh(pixel | 0xff000000u);
            }
        }
        return strongest;
    }
    const QRect inside = icon.area & shot.rect();
    for (int y = inside.top(); y <= inside.bottom(); ++y) {
        for (int x = inside.left(); x <= inside.right(); ++x)
            weigh(shot.pixel(x, y) | 0xff000000u);
    }
    return strongest;
}

// The cells of `view` that the plain delegate draws, in the colour their model gives.
std::vector<DrawnText> drawnCells(const QAbstractItemView& view)
{
    const QAbstractItemModel* model = view.model();
    const QAbstractItemDelegate* delegate = view.itemDelegate();
    if (!model || !delegate || typeid(*delegate) != typeid(QStyledItemDelegate))
        return {};
    std::vector<DrawnText> cells;
    const QWidget& viewport = *view.viewport();
    const QRect shown = viewport.visibleRegion().boundingRect();
    const QPoint offset = viewport.mapTo(viewport.window(), QPoint(0, 0));
    const int rows = std::min(model->rowCount(view.rootIndex()), maximumRowsPerLevel);
    for (int row = 0; row < rows; ++row) {
        for (int column = 0; column < model->columnCount(view.rootIndex()); ++column) {
            const QModelIndex index = model->index(row, column, view.rootIndex());
            const QString text = index.data(Qt::DisplayRole).toString();
            const QRect cell = view.visualRect(index) & shown;
            if (text.trimmed().isEmpty() || cell.isEmpty() || view.selectionModel()->isSelected(index))
                continue;
            const QVariant foreground = index.data(Qt::ForegroundRole);
            const QColor color =
                foreground.canConvert<QBrush>() && foreground.value<QBrush>().style() != Qt::NoBrush
                    ? foreground.value<QBrush>().color()
                    : view.palette().color(QPalette::Text);
            const QVariant font = index.data(Qt::FontRole);
            cells.push_back({text, color, font.canConvert<QFont>() ? font.value<QFont>() : view.font(),
                             cell.translated(offset)});
        }
    }
    return cells;
}

} // namespace

QStringList contrastProblems(const QWidget& root, LowestContrast* lowest)
{
    if (!root.isVisible())
        return {};
    QStringList problems;
    QSet<const QWidget*> measured;
    const auto measure = [&] {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        const QImage shot = root.window()->grab().toImage();
        if (qEnvironmentVariableIsSet("CONTRAST_DEBUG")) {
            static int shots = 0;
            shot.save(QStringLiteral("/tmp/shot-%1-%2.png").arg(root.window()->windowTitle()).arg(++shots));
        }
        QList<const QWidget*> widgets{&root};
        for (const QWidget* widget : root.findChildren<QWidget*>())
            widgets.append(widget);
        for (const QWidget* widget : widgets) {
            if (measured.contains(widget) || !widget->isVisible() || !widget->isEnabled())
                continue;
            std::vector<DrawnText> texts = drawnTexts(*widget);
            if (const auto* view = qobject_cast<const QAbstractItemView*>(widget))
                texts = drawnCells(*view);
            if (texts.empty() && shownArea(*widget).isEmpty())
                continue; // scrolled out of sight: measured when it comes into view
            if (widget->visibleRegion().boundingRect() == widget->rect() || !texts.empty())
                measured.insert(widget);
            for (const DrawnText& drawn : texts) {
                const QColor background = backgroundIn(shot, drawn.area, drawn.color);
                const QColor text = blendedOver(drawn.color, background);
                const double ratio = contrastRatio(text, background);
                const double needed =
                    isLargeText(drawn.font) ? readableLargeTextContrast : readableTextContrast;
                if (lowest && ratio < lowest->text) {
                    lowest->text = ratio;
                    lowest->textName = drawn.text.left(60);
                }
                if (ratio + 0.005 < needed)
                    problems.append(QStringLiteral("faint text \"%1\": %2 on %3 is %4 : 1, below %5 : 1")
                                        .arg(drawn.text.left(60), text.name(), background.name(),
                                             QString::number(ratio, 'f', 2),
                                             QString::number(needed, 'f', 1)));
            }
            // An icon is measured once it is wholly in view: a cut one may show only its margin.
            const bool whole = widget->visibleRegion().boundingRect() == widget->rect();
            for (const DrawnIcon& icon : whole ? drawnIcons(*widget) : std::vector<DrawnIcon>{}) {
                const QColor background = surroundingColor(shot, icon.area);
                const double ratio = iconContrast(shot, icon, background);
                if (lowest && ratio < lowest->icon) {
                    lowest->icon = ratio;
                    lowest->iconName = icon.name;
                }
                if (ratio + 0.005 < readableGraphicContrast)
                    problems.append(
                        QStringLiteral("faint icon \"%1\" on %2 is %3 : 1, below %4 : 1 (at %5,%6)")
                            .arg(icon.name, background.name(), QString::number(ratio, 'f', 2),
                                 QString::number(readableGraphicContrast, 'f', 1))
                            .arg(icon.area.x())
                            .arg(icon.area.y()));
            }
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
