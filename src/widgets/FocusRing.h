#pragma once

#include <QProxyStyle>

class QApplication;
class QPainter;
class QRect;
class QWidget;

namespace brimvale {

/// The one focus frame of the whole application: a ring two pixels wide in the palette's highlight colour
/// (deepened, or lightened, until it stands out by 3:1 from the window and the fields), so the focused
/// control is plain to see on any fill. Buttons (push, tool and painted ones) get the ring
/// outside their own rectangle, two pixels apart from it, so it stays visible on a button filled with the
/// highlight colour itself; every other control that asks the style for a focus rectangle (check boxes,
/// item views) gets the ring inside it, drawn in the highlighted text colour on a highlighted row; framed
/// text fields, pickers and number fields get it over their frame, and a text field without a frame (a
/// search bar's) round its panel; a page that scrolls (which takes Tab so that the arrows scroll it) gets it
/// just inside its edge.
///
/// Under the Fusion style, also when it is reached through other proxies (a desktop theme's, as qt6ct wraps
/// the style the user chose), the boundaries of boxes, fields and buttons, and the outline Fusion puts on a
/// focused or default one, are drawn readable too (`controlBoundaryColor`, `focusRingColor`). Under another
/// style, a box's, a framed field's, a picker's or a button's boundary that does not stand out by 3:1 on
/// every side as the style renders it (Windows draws some edges in fixed light shades: a field's bottom and
/// right, a button's top and left) gets a line of `controlBoundaryColor` over its outer edge.
///
/// `FocusRingStyle` wraps the platform's style; `installFocusRing` sets it on the application and makes the
/// ring follow the focus. A button focused by a mouse click shows no ring, as on the desktop; a window that
/// opens (the main window, a dialog, a sheet) shows it at once on the control that first takes the focus in
/// it, unless a click put the focus there. Main thread only.
class FocusRingStyle : public QProxyStyle
{
    Q_OBJECT

public:
    /// The ring's width, and its distance from a button's edge.
    static constexpr int ringWidth = 2;
    static constexpr int ringGap = 2;

    using QProxyStyle::QProxyStyle;

    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget = nullptr) const override;
    void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget = nullptr) const override;
    void drawComplexControl(ComplexControl control, const QStyleOptionComplex* option, QPainter* painter,
                            const QWidget* widget = nullptr) const override;
    int pixelMetric(PixelMetric metric, const QStyleOption* option = nullptr,
                    const QWidget* widget = nullptr) const override;
    int styleHint(StyleHint hint, const QStyleOption* option = nullptr, const QWidget* widget = nullptr,
                  QStyleHintReturn* returnData = nullptr) const override;
};

/// Sets `FocusRingStyle` on `application` and lets the ring follow the focused button.
void installFocusRing(QApplication& application);

/// The ring's colour on `palette`: the highlight, deepened (or lightened) until it stands out by 3:1 from
/// the window and the fields.
QColor focusRingColor(const QPalette& palette);
/// The boundary of a check box, a radio button, a text field or a picker on `palette`: a grey that stands out
/// by 3:1 from the window and the fields, whichever it sits on. `FocusRingStyle` has the Fusion style draw
/// those boundaries in it, and their focused or default outline in the ring's colour.
QColor controlBoundaryColor(const QPalette& palette);

/// Gives the focus to the first control of `window` that Tab stops at (shown, enabled), passing over pages
/// that scroll, lists and text views: a window opens on a control, which shows its ring, not on a page the
/// arrows scroll. Call it once the window's controls are made, before it is shown; nothing when it has no
/// such control.
void focusFirstControl(QWidget& window);

/// Draws the ring inside `rect` in `color`; for widgets that paint their own rows (lists of painted rows).
void paintFocusRing(QPainter& painter, const QRect& rect, const QColor& color);

/// Whether `widget` is a button that gets its ring outside its rectangle.
bool hasOuterFocusRing(const QWidget& widget);
/// Marks `widget` as one that paints its own ring (rows that span their whole column, where a ring outside
/// them would be cut off): it gets no focus frame.
void setOwnFocusRing(QWidget& widget);

} // namespace brimvale
