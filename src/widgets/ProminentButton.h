#pragma once

#include <QColor>
#include <QPushButton>
#include <QString>

namespace brimvale {

/// Gives `button` the prominent look: filled with the accent colour, light text. Main thread only.
void makeProminent(QPushButton& button);

/// A prominent button filled with a tint of its own (a green or red clean-up button), its label and symbol
/// light on it, with rounded corners. Disabled, it keeps its label, symbol and size on a paler fill of the
/// tint, with label and symbol in a deep shade of the tint (a light one on a dark background) that stands out
/// from that fill by at least 4.5:1: dimmed, so it does not look as if it could act, yet legible. Main thread
/// only.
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
