#include "widgets/FocusRing.h"

#include "widgets/ProminentButton.h"
#include "widgets/TextStyle.h"

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QFocusEvent>
#include <QFocusFrame>
#include <QHash>
#include <QImage>
#include <QPainter>
#include <QPointer>
#include <QRadioButton>
#include <QScopedValueRollback>
#include <QScrollArea>
#include <QStyleOption>
#include <algorithm>
#include <cmath>

namespace brimvale {
namespace {

constexpr qreal ringRadius = 5;
constexpr char ownFocusRingProperty[] = "brimvaleOwnFocusRing";
/// Set on a focus frame that lies just inside its widget's edge rather than outside it.
constexpr char innerRingProperty[] = "brimvaleInnerFocusRing";

/// A page that scrolls (not a list or a text field, which show their own focus): it takes Tab so that the
/// arrows can scroll it, and draws no frame of its own to show that it has the focus.
bool isScrollingPage(const QWidget& widget)
{
    return qobject_cast<const QScrollArea*>(&widget) != nullptr;
}

/// Puts one focus frame around the button that has the keyboard focus, and takes it away when the focus
/// leaves. The frame is a child of the button's window (or of the scroll area or toolbar it sits in), so it
/// may reach past the button's own rectangle.
class FocusFrameFollower : public QObject
{
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // What the user last worked with: a menu item chosen with Return, or a dialog closed with Escape,
        // gives the focus back with the reason "popup" or "window", yet the user is on the keyboard.
        if (event->type() == QEvent::KeyPress)
            m_keyboardLast = true;
        else if (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::TouchBegin)
            m_keyboardLast = false;
        if (event->type() == QEvent::Show && watched->isWidgetType() &&
            opensAsWindow(*static_cast<QWidget*>(watched))) {
            if (!m_opening.contains(static_cast<QWidget*>(watched)))
                m_opening.append(static_cast<QWidget*>(watched));
        } else if (event->type() == QEvent::FocusOut && watched == m_target) {
            drop();
        } else if (event->type() == QEvent::FocusIn && watched->isWidgetType()) {
            auto* widget = static_cast<QWidget*>(watched);
            const auto reason = static_cast<QFocusEvent*>(event)->reason();
            // A window that opens shows where the keyboard is at once, however it was opened: nothing else
            // would tell the user which control takes a key press. Unless a click put the focus there.
            const bool opening = takeOpening(*widget->window()) && reason != Qt::MouseFocusReason;
            // Otherwise only the keyboard (and a program moving the focus for it) brings the ring: after a
            // click, or a window's activation or a closed menu that the pointer brought, it already says
            // where the user is.
            const bool byKeyboard =
                opening || reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason ||
                reason == Qt::ShortcutFocusReason || reason == Qt::OtherFocusReason ||
                (m_keyboardLast && (reason == Qt::PopupFocusReason || reason == Qt::ActiveWindowFocusReason));
            if (byKeyboard && (hasOuterFocusRing(*widget) || isScrollingPage(*widget)) && !widget->isWindow())
                follow(widget);
        } else if (event->type() == QEvent::MouseButtonPress && watched == m_target) {
            drop();
        }
        return false;
    }

private:
    /// A window of its own (the main window, a dialog, a sheet), not a menu, a tooltip or a popup.
    static bool opensAsWindow(const QWidget& widget)
    {
        const Qt::WindowType type = widget.windowType();
        return widget.isWindow() && (type == Qt::Window || type == Qt::Dialog || type == Qt::Sheet);
    }

    /// Whether `window` was shown and has not had the focus in it since; it then no longer counts as opening.
    bool takeOpening(const QWidget& window)
    {
        bool found = false;
        m_opening.removeIf([&](const QPointer<QWidget>& opening) {
            found = found || opening.data() == &window;
            return opening.isNull() || opening.data() == &window;
        });
        return found;
    }

    void follow(QWidget* widget)
    {
        drop();
        m_target = widget;
        m_frame = new QFocusFrame(widget);
        // A page usually fills the space it is in, where a ring outside it would be cut off.
        m_frame->setProperty(innerRingProperty, isScrollingPage(*widget));
        m_frame->setWidget(widget);
        // A button that goes while it has the ring (a toolbar made anew) takes the frame along at once: the
        // frame must not keep drawing around a widget that is gone.
        m_targetGone = connect(widget, &QObject::destroyed, this, [this] {
            delete m_frame;
            m_target = nullptr;
        });
    }

    void drop()
    {
        disconnect(m_targetGone);
        if (m_frame) {
            m_frame->setWidget(nullptr);
            m_frame->hide();
            m_frame->deleteLater();
        }
        m_frame = nullptr;
        m_target = nullptr;
    }

    QPointer<QWidget> m_target;
    QPointer<QFocusFrame> m_frame;
    bool m_keyboardLast = false;
    QList<QPointer<QWidget>> m_opening; ///< windows shown that have not had the focus in them since
    QMetaObject::Connection m_targetGone;
};

/// The style that draws in the end: `style` itself, or the one its chain of proxies leads to (ours, and a
/// desktop theme's: qt6ct hands the application the style the user chose wrapped in a proxy of its own).
const QStyle* drawingStyle(const QStyle* style)
{
    while (const auto* proxy = qobject_cast<const QProxyStyle*>(style))
        style = proxy->baseStyle();
    return style;
}

/// Whether `style`, or the style its proxies lead to, is Fusion, whose boundaries and focus outlines are
/// shades it derives from the palette.
bool isFusion(const QStyle* style)
{
    style = drawingStyle(style);
    return style && style->name().compare(QLatin1String("fusion"), Qt::CaseInsensitive) == 0;
}

/// The controls whose boundary tells where they are and what they take (the program shows no radio
/// buttons).
enum class Boundary
{
    box,
    field,
    picker,
    button,
};

/// Set while a style's own boundary is being measured: what the style then draws through this proxy is
/// drawn as the style has it, without our outline (which would measure itself).
bool measuringBoundary = false;

/// How `image` (`control` drawn on `surface`) stands out at its weakest side: on each side, the strongest
/// of the outer three pixels across the middle of that side against the surface.
double weakestSide(const QImage& image, const QColor& surface)
{
    const int width = image.width();
    const int height = image.height();
    const auto strongest = [&](auto pixel) {
        double best = 1;
        for (int depth = 0; depth < 3; ++depth)
            best = std::max(best, contrastRatio(QColor::fromRgb(pixel(depth)), surface));
        return best;
    };
    const int midX = width / 2;
    const int midY = height / 2;
    return std::min({strongest([&](int d) { return image.pixel(d, midY); }),
                     strongest([&](int d) { return image.pixel(width - 1 - d, midY); }),
                     strongest([&](int d) { return image.pixel(midX, d); }),
                     strongest([&](int d) { return image.pixel(midX, height - 1 - d); })});
}

/// Whether `style` draws the boundary of `control` so that it stands out by 3:1 on every side, on the
/// window and on the fields of `palette`, as it renders. A style such as Windows draws a field's or a box's
/// bottom and right edges, and a button's top and left, in fixed light shades that vanish on a light
/// surface. Measured once per style, control and colours, in the palette's current group (an inactive
/// window may have other shades than an active one).
bool drawsReadableBoundary(const QStyle& style, Boundary control, const QPalette& palette)
{
    // The style draws in the current group's colours: the answer is theirs, and so is the surface.
    const QPalette::ColorGroup group = palette.currentColorGroup();
    QString key = style.name() + QLatin1Char(':') + QString::number(quintptr(&style)) + QLatin1Char(':') +
                  QString::number(int(control));
    for (const auto role : {QPalette::Window, QPalette::Base, QPalette::Button, QPalette::Light,
                            QPalette::Midlight, QPalette::Mid, QPalette::Dark, QPalette::Shadow,
                            QPalette::Text, QPalette::WindowText, QPalette::Highlight})
        key += QLatin1Char(':') + QString::number(palette.color(group, role).rgba(), 16);
    static QHash<QString, bool> measured;
    if (const auto known = measured.constFind(key); known != measured.constEnd())
        return *known;

    const QScopedValueRollback measuring(measuringBoundary, true);
    QSize size(64, 26);
    if (control == Boundary::box)
        size = {style.pixelMetric(QStyle::PM_IndicatorWidth), style.pixelMetric(QStyle::PM_IndicatorHeight)};
    bool reads = true;
    for (const auto surface : {QPalette::Window, QPalette::Base}) {
        const QColor fill = palette.color(group, surface);
        QImage image(size.expandedTo(QSize(6, 6)), QImage::Format_RGB32);
        image.fill(fill);
        QPainter painter(&image);
        const QRect rect(QPoint(0, 0), size);
        if (control == Boundary::picker) {
            QStyleOptionComboBox option;
            option.rect = rect;
            option.palette = palette;
            option.state = QStyle::State_Enabled | QStyle::State_Active;
            option.frame = true;
            option.subControls = QStyle::SC_All;
            style.drawComplexControl(QStyle::CC_ComboBox, &option, &painter);
        } else if (control == Boundary::field) {
            QStyleOptionFrame option;
            option.rect = rect;
            option.palette = palette;
            option.state = QStyle::State_Enabled | QStyle::State_Active | QStyle::State_Sunken;
            option.lineWidth = style.pixelMetric(QStyle::PM_DefaultFrameWidth);
            style.drawPrimitive(QStyle::PE_FrameLineEdit, &option, &painter);
        } else {
            QStyleOptionButton option;
            option.rect = rect;
            option.palette = palette;
            option.state = QStyle::State_Enabled | QStyle::State_Active |
                           (control == Boundary::box ? QStyle::State_Off : QStyle::State_Raised);
            style.drawPrimitive(control == Boundary::box ? QStyle::PE_IndicatorCheckBox
                                                         : QStyle::PE_PanelButtonCommand,
                                &option, &painter);
        }
        painter.end();
        reads = reads && weakestSide(image, fill) >= readableGraphicContrast;
    }
    measured.insert(key, reads);
    return reads;
}

/// Draws our own boundary of `control` over the one `style` drew in the option's rectangle where that one
/// does not stand out on every side: a line of `controlBoundaryColor` along its outer edge.
void outlineWhereFaint(const QStyle& style, Boundary control, const QStyleOption& option, QPainter& painter)
{
    if (measuringBoundary || !(option.state & QStyle::State_Enabled) ||
        drawsReadableBoundary(style, control, option.palette))
        return;
    painter.save();
    painter.setPen(QPen(controlBoundaryColor(option.palette), 1));
    painter.setBrush(Qt::NoBrush);
    // Exactly over the outermost pixels, at any scale.
    painter.setRenderHint(QPainter::Antialiasing);
    painter.drawRect(QRectF(option.rect).adjusted(0.5, 0.5, -0.5, -0.5));
    painter.restore();
}

/// `colour` with its value multiplied by `percent` / 100 (at most 255): the colour that Fusion's
/// `darker(percent)` turns back into `colour`.
QColor undarkened(const QColor& colour, int percent)
{
    const QColor hsv = colour.toHsv();
    const int value = std::min(255, static_cast<int>(std::lround(hsv.value() * percent / 100.0)));
    return QColor::fromHsv(hsv.hsvHue(), hsv.hsvSaturation(), value);
}

/// The outline Fusion derives from `highlight` for a focused or default control: 25 % darker, and no
/// lighter than an HSL lightness of 160.
QColor fusionFocusOutline(const QColor& highlight)
{
    QColor outline = highlight.darker(125);
    if (outline.value() > 160)
        outline.setHsl(outline.hue(), outline.saturation(), 160);
    return outline;
}

/// A highlight from which Fusion derives a focus outline that stands out as the ring does: the ring's own
/// colour where Fusion can make it; where its cap on lightness stands in the way, the highlight moved towards
/// black (on light surfaces) or white (on dark ones) until what Fusion makes of it stands out as much.
QColor highlightForFocusOutline(const QPalette& palette)
{
    const QColor window = palette.color(QPalette::Active, QPalette::Window);
    const QColor base = palette.color(QPalette::Active, QPalette::Base);
    const auto reads = [&](const QColor& highlight) {
        const QColor outline = fusionFocusOutline(highlight);
        return contrastRatio(outline, window) >= readableSymbolContrast &&
               contrastRatio(outline, base) >= readableSymbolContrast;
    };
    const QColor towards = contrastRatio(window, Qt::black) > contrastRatio(window, Qt::white)
                               ? QColor(Qt::black)
                               : QColor(Qt::white);
    QColor highlight = undarkened(focusRingColor(palette), 125);
    constexpr double step = 0.05;
    for (int steps = 0; steps < 40 && !reads(highlight); ++steps)
        highlight = QColor::fromRgbF(highlight.redF() + (towards.redF() - highlight.redF()) * step,
                                     highlight.greenF() + (towards.greenF() - highlight.greenF()) * step,
                                     highlight.blueF() + (towards.blueF() - highlight.blueF()) * step);
    return highlight;
}

/// The palette Fusion is given for a box, a radio button, a field or a button. Fusion draws their boundary
/// in the window darkened by 40 % (a radio button's by 50 %, a box's then lightened by 10 %), and a focused
/// or default one in the accent darkened by 25 %: on a dark card or sheet neither stands out. Here the window
/// and the accent are such that what Fusion derives from them is a grey that stands out by 3:1 from the
/// window and the fields (`controlBoundaryColor`) and an outline that stands out as the ring does
/// (`highlightForFocusOutline`).
QPalette readableOutlinePalette(const QPalette& palette, QStyle::PrimitiveElement element)
{
    QPalette readable = palette;
    QColor boundary = controlBoundaryColor(palette);
    int darkening = 140;
    if (element == QStyle::PE_IndicatorCheckBox)
        boundary = boundary.darker(110);
    else if (element == QStyle::PE_IndicatorRadioButton)
        darkening = 150;
    const QColor highlight = highlightForFocusOutline(palette);
    for (const auto group : {QPalette::Active, QPalette::Inactive}) {
        readable.setColor(group, QPalette::Window, undarkened(boundary, darkening));
        readable.setColor(group, QPalette::Highlight, highlight);
    }
    return readable;
}

/// Draws `element` with the base style on a copy of `option` of its own type that carries `palette`.
template <typename Option>
void drawWithPalette(const QProxyStyle& style, QStyle::PrimitiveElement element, const QStyleOption* option,
                     const QPalette& palette, QPainter* painter, const QWidget* widget)
{
    if (const auto* typed = qstyleoption_cast<const Option*>(option)) {
        Option copy(*typed);
        copy.palette = palette;
        style.baseStyle()->drawPrimitive(element, &copy, painter, widget);
        return;
    }
    style.baseStyle()->drawPrimitive(element, option, painter, widget);
}

} // namespace

QColor controlBoundaryColor(const QPalette& palette)
{
    // Fusion's own shade of the window, deepened (or lightened) until it stands out from the window and the
    // fields, as the ring does.
    const QColor window = palette.color(QPalette::Active, QPalette::Window);
    QColor boundary = window.darker(140);
    for (const auto surface : {QPalette::Window, QPalette::Base})
        boundary = readableIconColor(boundary, palette.color(QPalette::Active, surface));
    return boundary;
}

QColor focusRingColor(const QPalette& palette)
{
    // The accent, deepened (or lightened) where it would not stand out from the window or a field.
    QColor ring = accentColor(palette);
    for (const auto surface : {QPalette::Window, QPalette::Base})
        ring = readableIconColor(ring, palette.color(QPalette::Active, surface));
    return ring;
}

bool hasOuterFocusRing(const QWidget& widget)
{
    // Check boxes and radio buttons have the style's focus rectangle around their label.
    return qobject_cast<const QAbstractButton*>(&widget) && !qobject_cast<const QCheckBox*>(&widget) &&
           !qobject_cast<const QRadioButton*>(&widget) && !widget.property(ownFocusRingProperty).toBool();
}

void setOwnFocusRing(QWidget& widget)
{
    widget.setProperty(ownFocusRingProperty, true);
}

void focusFirstControl(QWidget& window)
{
    for (QWidget* widget = window.nextInFocusChain(); widget && widget != &window;
         widget = widget->nextInFocusChain()) {
        if ((widget->focusPolicy() & Qt::TabFocus) && widget->isEnabled() && widget->isVisibleTo(&window) &&
            !widget->focusProxy() && !qobject_cast<QAbstractScrollArea*>(widget)) {
            widget->setFocus(Qt::OtherFocusReason);
            return;
        }
    }
}

void paintFocusRing(QPainter& painter, const QRect& rect, const QColor& color)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(color, FocusRingStyle::ringWidth));
    painter.setBrush(Qt::NoBrush);
    const qreal inset = FocusRingStyle::ringWidth / 2.0;
    painter.drawRoundedRect(QRectF(rect).adjusted(inset, inset, -inset, -inset), ringRadius, ringRadius);
    painter.restore();
}

void FocusRingStyle::drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                                   const QWidget* widget) const
{
    // Fusion's boundaries readable (a disabled control keeps its faint one: it need not stand out); a framed
    // text field with the ring over its frame while it has the focus.
    const bool boundary = element == PE_IndicatorCheckBox || element == PE_IndicatorRadioButton ||
                          element == PE_FrameLineEdit || element == PE_PanelButtonCommand;
    if (boundary && isFusion(baseStyle()) && (option->state & State_Enabled)) {
        const QPalette palette = readableOutlinePalette(option->palette, element);
        if (element == PE_FrameLineEdit)
            drawWithPalette<QStyleOptionFrame>(*this, element, option, palette, painter, widget);
        else
            drawWithPalette<QStyleOptionButton>(*this, element, option, palette, painter, widget);
    } else if (boundary) {
        QProxyStyle::drawPrimitive(element, option, painter, widget);
        // Another style's boundary, where it does not stand out on every side, gets our own over it.
        if (element == PE_IndicatorCheckBox)
            outlineWhereFaint(*baseStyle(), Boundary::box, *option, *painter);
        else if (element == PE_FrameLineEdit)
            outlineWhereFaint(*baseStyle(), Boundary::field, *option, *painter);
        else if (element == PE_PanelButtonCommand)
            outlineWhereFaint(*baseStyle(), Boundary::button, *option, *painter);
    }
    if (boundary) {
        if (element == PE_FrameLineEdit && (option->state & State_HasFocus))
            paintFocusRing(*painter, option->rect, focusRingColor(option->palette));
        return;
    }
    // A text field without a frame (a search bar's) draws no frame to put the ring over: the ring goes
    // round its panel. Inside a picker or a number field the control's own ring already shows.
    if (element == PE_PanelLineEdit) {
        QProxyStyle::drawPrimitive(element, option, painter, widget);
        const auto* frame = qstyleoption_cast<const QStyleOptionFrame*>(option);
        const bool insideControl = widget && (qobject_cast<const QComboBox*>(widget->parentWidget()) ||
                                              qobject_cast<const QAbstractSpinBox*>(widget->parentWidget()));
        if (frame && frame->lineWidth == 0 && (option->state & State_HasFocus) && !insideControl)
            paintFocusRing(*painter, option->rect, focusRingColor(option->palette));
        return;
    }
    if (element != PE_FrameFocusRect) {
        QProxyStyle::drawPrimitive(element, option, painter, widget);
        return;
    }
    // A button's ring is drawn outside it by its focus frame.
    if (widget && hasOuterFocusRing(*widget))
        return;
    // On a highlighted row the highlight colour would vanish; the text colour of that row does not.
    const bool onHighlight = option->state & State_Selected;
    paintFocusRing(*painter, option->rect,
                   onHighlight ? option->palette.color(QPalette::Active, QPalette::HighlightedText)
                               : focusRingColor(option->palette));
}

void FocusRingStyle::drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                                 const QWidget* widget) const
{
    if (element != CE_FocusFrame) {
        QProxyStyle::drawControl(element, option, painter, widget);
        return;
    }
    // The frame's rectangle is the button's, grown by the gap and the ring on every side.
    paintFocusRing(*painter, option->rect, focusRingColor(option->palette));
}

void FocusRingStyle::drawComplexControl(ComplexControl control, const QStyleOptionComplex* option,
                                        QPainter* painter, const QWidget* widget) const
{
    QProxyStyle::drawComplexControl(control, option, painter, widget);
    // Fusion draws a picker's frame as a button, which `drawPrimitive` makes readable; another style's
    // frame gets our own over it where it does not stand out on every side.
    if (const auto* combo = qstyleoption_cast<const QStyleOptionComboBox*>(option);
        combo && control == CC_ComboBox && combo->frame && !isFusion(baseStyle()))
        outlineWhereFaint(*baseStyle(), Boundary::picker, *option, *painter);
    // Pickers and number fields show the same ring as text fields.
    if ((control == CC_ComboBox || control == CC_SpinBox) && (option->state & State_HasFocus))
        paintFocusRing(*painter, option->rect, focusRingColor(option->palette));
}

int FocusRingStyle::pixelMetric(PixelMetric metric, const QStyleOption* option, const QWidget* widget) const
{
    // Only the focus frame: the same metrics set the text margins of item views.
    const QFocusFrame* frame = qobject_cast<const QFocusFrame*>(widget);
    if (!frame && option)
        frame = qobject_cast<const QFocusFrame*>(option->styleObject);
    if ((metric == PM_FocusFrameHMargin || metric == PM_FocusFrameVMargin) && frame)
        return frame->property(innerRingProperty).toBool() ? 0 : ringWidth + ringGap;
    return QProxyStyle::pixelMetric(metric, option, widget);
}

int FocusRingStyle::styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                              QStyleHintReturn* returnData) const
{
    // Above the button, parented where it is not clipped to the button's neighbours.
    if (hint == SH_FocusFrame_AboveWidget)
        return 1;
    return QProxyStyle::styleHint(hint, option, widget, returnData);
}

void installFocusRing(QApplication& application)
{
    if (!qobject_cast<FocusRingStyle*>(QApplication::style()))
        QApplication::setStyle(new FocusRingStyle);
    auto* follower = new FocusFrameFollower(&application);
    application.installEventFilter(follower);
}

} // namespace brimvale
