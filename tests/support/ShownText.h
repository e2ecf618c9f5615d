#pragma once

#include <QString>
#include <QStringList>
#include <optional>

class QWidget;

namespace brimvale::test {

/// Every text a user can see on `root` and below, hidden parts included (they show in another state):
/// window titles, label, button and line-edit texts and placeholders, tooltips, combo-box items, tab
/// titles, group-box titles, the texts of the kit's painted widgets, action and menu texts (submenus
/// too), and the cells and headers of item views (display and tooltip roles). Rich text is reduced to
/// its plain text.
QStringList shownTexts(const QWidget& root);

/// What is wrong with `texts`, one line per problem naming the text: words of another operating system
/// ("Mac", "macOS", "Finder", "Full Disk Access", "secure access", "bookmark", "Quick Look", "Startup
/// Disk", "Zero KB"), "(s)" after a noun, a number of five or more digits without grouping, and one of a
/// counted noun in its plural ("1 files"). A path (a word with "/") and a process id ("PID 12345") are data,
/// not counts. Empty when all is well.
QStringList textProblems(const QStringList& texts);

/// The least contrast `contrastProblems` measured, of a text, of an icon or state mark, of a control's
/// boundary and of a focus ring, with what it was.
struct LowestContrast
{
    double text = 21;
    QString textName;
    double icon = 21;
    QString iconName;
    double boundary = 21;
    QString boundaryName;
    double ring = 21;
    QString ringName;
};

/// Every text shown on `root` and below that does not stand out from what it is drawn on, as rendered: below
/// 4.5:1, or 3:1 for large text (24 px, or 18.66 px bold), as the accessibility guidelines measure contrast;
/// and every icon or state mark below 3:1. Each widget is rendered onto a recording device, which tells where
/// its texts, pictures and shapes are, whatever paints them (labels and buttons, the style, item delegates,
/// paint events of our own); each is then measured on the window's pixels as drawn: the most common colour
/// behind a text (around an icon or mark) against the colour that stands out most from it on at least two
/// pixels, the core of a glyph or stroke as anti-aliasing leaves it (for an icon, a mark or a boundary, two
/// pixels of exactly that colour, where a glyph's curve is read from its two strongest pixels). An icon is a
/// label's picture, a button's icon, a picture our own drawing paints, and a mark the tick of a check box or
/// a small shape our own drawing paints (a dot, a symbol's stroke). Each scroll area is scrolled through so
/// that its whole content is measured, and the first row of each list, and the first widget of each kind that
/// changes under the pointer, is measured again hovered. The boundary of every check box and radio button
/// (its indicator), of every framed text field, picker and number field, and of the default button (whose
/// outline the style draws as a ring) is measured as a mark is, against what it sits on, at 3:1, on each of
/// its four sides (a style that draws only the top and left edges readable does not pass). Every focus
/// ring too, at 3:1 against what its control sits on: each stop of Tab in `root` is given the focus in turn
/// (brought into view in its scroll area), and the pixels that change from the focus nowhere to the focus on
/// it are its ring; then the focus goes back where it was. Only an active window shows rings: the window is
/// activated first, and where it cannot be, they are not measured. Hidden and disabled widgets are left out
/// (a disabled control need not stand out). One line per faint text, icon, boundary or ring, naming it and
/// its figures; empty when all are readable. `lowest`, when given, is lowered to the least contrasts met.
QStringList contrastProblems(const QWidget& root, LowestContrast* lowest = nullptr);

/// How the ring that `widget` shows when the keyboard gives it the focus stands out from what it sits on, as
/// `contrastProblems` measures each ring (its window active); nothing when giving it the focus changes too
/// few pixels to be a ring, or it cannot take the focus. The focus is left on `widget`.
std::optional<double> focusRingContrast(QWidget& widget);

/// How the boundary of `control`, along the edge of its whole rectangle, stands out from what it sits on at
/// its weakest side, as `contrastProblems` measures a boundary, as its window renders it now; for a control
/// whose boundary that walk leaves out (a plain button, whose label names it).
double boundaryContrastOf(const QWidget& control);

/// What a tooltip set to `toolTip` shows, read as Qt reads it: as rich text where `Qt::mightBeRichText`
/// takes it for such (reduced to the text it shows, its kept spaces as spaces), otherwise as it stands.
/// `images`, when given, is set to how many pictures it would load.
QString shownToolTip(const QString& toolTip, int* images = nullptr);

/// `textProblems(shownTexts(root))` and `contrastProblems(root, lowest)`.
QStringList shownTextProblems(const QWidget& root, LowestContrast* lowest = nullptr);

} // namespace brimvale::test
