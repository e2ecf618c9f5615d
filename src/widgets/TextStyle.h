#pragma once

#include <QColor>
#include <QFont>
#include <QFontMetrics>
#include <QPalette>
#include <QString>

class QMessageBox;
class QWidget;

namespace brimvale {

/// The text styles every screen uses, each a size relative to a body font (normally the application font),
/// so the screens follow the user's font settings.
enum class TextStyle
{
    LargeTitle, ///< twice the body size, bold
    Title2,     ///< 17/13 of the body size
    Title3,     ///< 15/13 of the body size
    Headline,   ///< body size, bold
    Body,
    Callout,     ///< 12/13 of the body size
    Subheadline, ///< 11/13 of the body size
    Footnote,    ///< 10.5/13 of the body size: the captions of the Settings window and the onboarding
    Caption,     ///< 10/13 of the body size
    Caption2,    ///< 10/13 of the body size
};

/// `base` resized for `style`; LargeTitle and Headline are also made bold. Main thread only.
QFont textStyleFont(TextStyle style, const QFont& base);
/// `base` resized for `style`, in exactly `weight` (the style's own weight does not apply). Main thread only.
QFont textStyleFont(TextStyle style, const QFont& base, QFont::Weight weight);

/// The colour of secondary text: the window text colour at 60 % opacity (list rows pass QPalette::Text,
/// the colour of text on the rows' base, and a selected row QPalette::HighlightedText), or more opaque
/// where the palette's surfaces for that text (window and base, the alternate base of rows, the highlight
/// of a selected row) would leave it below `readableTextContrast` as small text renders: captions are small
/// text (see `smallTextCoverage`). Taken
/// from the enabled colours whatever the widget's state.
QColor secondaryTextColor(const QPalette& palette, QPalette::ColorRole role = QPalette::WindowText);

/// The application's accent colour: the palette's highlight (its enabled colour).
QColor accentColor(const QPalette& palette);

/// Named system colours, chosen by meaning; the same on light and dark windows.
QColor systemBlue();
QColor systemPurple();
/// The orange of warnings: limited access, scan errors, a nearly full disk.
QColor systemOrange();
/// The darker of the two usual greens, so that green text stays readable on a light background.
QColor systemGreen();
QColor systemIndigo();
/// The red of destructive actions and critical states.
QColor systemRed();
QColor systemTeal();
QColor systemCyan();
QColor systemPink();
QColor systemBrown();
QColor systemMint();
/// Darker than the usual yellow, so that a tinted symbol stays visible on a light card.
QColor systemYellow();

/// `color` with its opacity multiplied by `opacity` (0 to 1; the result is kept within 0 to 1).
QColor withOpacity(QColor color, qreal opacity);

/// `color` as it shows when drawn over the opaque `background` (its opacity blended in); opaque.
QColor blendedOver(const QColor& color, const QColor& background);

/// The contrast text keeps against what it is drawn on: 4.5:1, and 3:1 for large or bold text.
inline constexpr double readableTextContrast = 4.5;
inline constexpr double readableLargeTextContrast = 3.0;
/// Text below `smallTextPixelSize` (body text and smaller) has stems about a pixel wide or thinner, which
/// anti-aliasing never paints wholly in the text's colour: the strongest pixels of 8 to 13 px text carry from
/// about 75 % of its colour (blended over what it is drawn on) upwards, with the usual sans fonts and
/// renderings. Such text is coloured so that even at `smallTextCoverage` it stands out by 4.5:1: it reads as
/// readable on screen, not only in its colour.
inline constexpr int smallTextPixelSize = 16;
inline constexpr double smallTextCoverage = 0.75;

/// Icons, and the marks of controls that carry a state (a tick, the fill of the selected row, a focus ring),
/// stand out from what is next to them by 3:1. A line symbol of 16 px has strokes of about a pixel, which
/// anti-aliasing paints lighter than their colour: symbols aim a fifth higher to show 3:1 on screen.
inline constexpr double readableGraphicContrast = 3.0;
inline constexpr double readableSymbolContrast = 3.6;

/// Whether `font` is large text as the accessibility guidelines count it (24 px and more, or bold from
/// 18.66 px), which needs only `readableLargeTextContrast`. Main thread only.
bool isLargeText(const QFont& font);

/// The faintest that small text in `color` shows on `background`: its colour at `smallTextCoverage` over it.
QColor renderedSmallTextColor(const QColor& color, const QColor& background);

/// Whether `font` is small text in the above sense (its pixel size on the screen below
/// `smallTextPixelSize`). Main thread only.
bool isSmallText(const QFont& font);

/// `tint` as the colour of text drawn on `background`: the same hue, darkened (lightened on a dark
/// background) just until it stands out by `readableTextContrast`, or by `readableLargeTextContrast` when the
/// text is `large` or bold. A tint with some opacity is first blended over the background. Opaque.
QColor readableTextColor(const QColor& tint, const QColor& background, bool large = false);
/// The same for text drawn in `font`: small text is chosen so that `renderedSmallTextColor` stands out by
/// `readableTextContrast`. Main thread only.
QColor readableTextColor(const QColor& tint, const QColor& background, const QFont& font);

/// `tint` as the colour of an icon or a state mark drawn on `background`: the same hue, darkened (lightened
/// on a dark background) just until it stands out by `readableSymbolContrast`. A tint with some opacity is
/// first blended over the background. Opaque.
QColor readableIconColor(const QColor& tint, const QColor& background);
/// The accent as the colour of an icon or a state mark on `background`.
QColor accentIconColor(const QPalette& palette, const QColor& background);
/// The accent as the colour of text drawn in `font` on `background` (a headline figure, a link).
QColor accentTextColor(const QPalette& palette, const QColor& background, const QFont& font);
/// The colour of text drawn in `font` on `background` in the palette's own text colour for that surface
/// (`role`), at the opacity `secondaryTextColor` gives, made readable there: for what is drawn on a surface
/// of its own (a card's fill, a tinted badge). Opaque.
QColor secondaryTextColorOn(const QPalette& palette, const QColor& background, const QFont& font,
                            QPalette::ColorRole role = QPalette::WindowText);

/// Texts that carry a meaning, each in its hue and readable on `background`: the green of what went well,
/// the orange of warnings, the red of destructive actions and failures, and the accent of links. Given the
/// `font` the text is drawn in, small text gets the higher contrast it needs.
QColor successTextColor(const QColor& background);
QColor successTextColor(const QColor& background, const QFont& font);
QColor warningTextColor(const QColor& background);
QColor warningTextColor(const QColor& background, const QFont& font);
QColor destructiveTextColor(const QColor& background);
QColor destructiveTextColor(const QColor& background, const QFont& font);
QColor linkTextColor(const QPalette& palette, const QColor& background);
QColor linkTextColor(const QPalette& palette, const QColor& background, const QFont& font);

/// `text` as it fits in `width` pixels of `metrics`: whole when its advance fits (elidedText alone may cut a
/// text that fits exactly), otherwise elided in `mode`.
QString fittedText(const QFontMetrics& metrics, const QString& text, int width,
                   Qt::TextElideMode mode = Qt::ElideRight);

/// `text` (a name, a path, or lines that hold one) as a tooltip shows it: as it stands, never read as
/// markup. A tooltip is shown as rich text whenever `Qt::mightBeRichText` takes it for such, as it takes a
/// folder named "<b>x</b>": that text comes back escaped, on a paragraph that keeps its spaces and line
/// breaks; any other text comes back as it is, which a tooltip already shows as plain text.
QString plainToolTip(const QString& text);

/// Gives `widget` the text colour `color` (the window text and text roles of its palette) while it is
/// enabled; disabled, it shows the palette's disabled text colour.
void setTextColor(QWidget& widget, const QColor& color);

/// Widens `alert` to the width its title needs in the window's title bar: a short message makes a narrow
/// alert, whose title bar would cut the title. Call it once the alert is complete, since setting its texts
/// or icon lays it out anew.
void fitAlertToTitle(QMessageBox& alert);

} // namespace brimvale
