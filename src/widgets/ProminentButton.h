#pragma once

#include <QColor>
#include <QPushButton>
#include <QString>
#include <optional>

class QApplication;
class QPalette;

namespace brimvale {

/// The contrast a button's label keeps against its fill: 4.5:1 for an enabled prominent or default button,
/// 3:1 for a disabled one (readable, yet plainly not the active look).
inline constexpr double readableLabelContrast = 4.5;
inline constexpr double disabledLabelContrast = 3.0;

/// The two colours of a filled button, painted flat (no gradient that would lighten the fill).
struct ButtonLook
{
    QColor fill;
    QColor label;
};

/// `colour`, darkened (or lightened, when `against` is dark) step by step until it stands out from
/// `against` by `ratio`; as it is when it already does. Each step mixes in `stepShare` of black (or white).
/// With a `coverage` below 1, what must stand out is `colour` at that share over `against`: the strongest
/// pixels of strokes thinner than a pixel, which anti-aliasing never paints in the full colour.
QColor readableAgainst(const QColor& colour, const QColor& against, double ratio, double stepShare = 0.08,
                       double coverage = 1);

/// The prominent look on `palette`: its accent (highlight) as the fill, deepened until the highlighted-text
/// colour on it reaches `readableLabelContrast`.
ButtonLook prominentLook(const QPalette& palette);

/// The disabled form of a button filled with `fill`, standing on `background`: a paler fill (the tint mixed
/// into the background), visibly not the enabled one, with a label in a deep shade of the tint that reaches
/// 4.5:1 on it.
ButtonLook disabledFilledLook(const QColor& fill, const QColor& background);

/// Paints `button` in `look` while enabled and in `disabledFilledLook` when disabled, flat, with rounded
/// corners and at least the height the style gives a plain button. The look is kept in the button's
/// "filledLook" property (a QVariantList of fill and label) for tests that check every filled button.
void applyFilledLook(QPushButton& button, const ButtonLook& look);
/// The enabled look `applyFilledLook` gave `button`; nothing for a button it never styled.
std::optional<ButtonLook> filledLook(const QPushButton& button);

/// Gives `button` the prominent look (`prominentLook` of its palette). Main thread only.
void makeProminent(QPushButton& button);
/// Takes the prominent look away again (a segment that is no longer the chosen one).
void clearProminent(QPushButton& button);

/// Makes the disabled colours of `application`'s palette readable where the theme leaves them faint: a
/// disabled label reaches `disabledLabelContrast` on the disabled button fill, and that fill is not the
/// enabled one. Colours that already do are kept. The placeholder of a text field takes the secondary text
/// colour of rows, readable on the field.
void installReadableDisabledColours(QApplication& application);

/// A prominent button filled with a tint of its own (a green or red clean-up button), deepened until its
/// light label and symbol reach 4.5:1 on it, with rounded corners. Disabled, it keeps its label, symbol and
/// size on a paler fill of the tint, with label and symbol in a deep shade of the tint (a light one on a dark
/// background) that stands out from that fill by at least 4.5:1: dimmed, so it does not look as if it could
/// act, yet legible. Main thread only.
class ProminentButton : public QPushButton
{
public:
    /// The look of a disabled button on a given background.
    struct DisabledLook
    {
        QColor fill;
        QColor label;
    };

    /// The symbol `symbol` (a name of the shared symbol images) before the label, filled with `tint`.
    ProminentButton(const QString& symbol, const QColor& tint, QWidget* parent = nullptr);

    /// The disabled look of a button of `tint` standing on `background`.
    static DisabledLook disabledLook(const QColor& tint, const QColor& background);
};

/// The contrast ratio between two opaque colours, from 1 (the same) to 21 (black on white), as the
/// accessibility guidelines define it.
double contrastRatio(const QColor& first, const QColor& second);

} // namespace brimvale
