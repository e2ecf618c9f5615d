#include "widgets/ProminentButton.h"

#include "widgets/SymbolImage.h"
#include "widgets/TextStyle.h"

#include <QApplication>
#include <QPalette>
#include <QVariantList>
#include <algorithm>
#include <cmath>

namespace brimvale {
namespace {

/// The disabled fill: this share of the tint over the background.
constexpr double disabledFillShare = 0.4;
/// What the disabled label of a filled button aims for, comfortably above the 3:1 a disabled label needs.
constexpr double disabledFilledLabelContrast = 4.5;

double relativeLuminance(const QColor& colour)
{
    const auto linear = [](double channel) {
        return channel <= 0.04045 ? channel / 12.92 : std::pow((channel + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * linear(colour.redF()) + 0.7152 * linear(colour.greenF()) +
           0.0722 * linear(colour.blueF());
}

QColor mixed(const QColor& top, const QColor& bottom, double share)
{
    const auto channel = [share](int a, int b) {
        return static_cast<int>(std::lround(a * share + b * (1 - share)));
    };
    return QColor(channel(top.red(), bottom.red()), channel(top.green(), bottom.green()),
                  channel(top.blue(), bottom.blue()));
}

} // namespace

QColor readableAgainst(const QColor& colour, const QColor& against, double ratio, double stepShare,
                       double coverage)
{
    // Towards black on a light background, towards white on a dark one; finer steps take as many more, so
    // any step size reaches as far.
    const QColor towards = relativeLuminance(against) > 0.18 ? QColor(Qt::black) : QColor(Qt::white);
    const int steps = static_cast<int>(std::ceil(48 * 0.08 / stepShare));
    QColor result = colour.toRgb();
    const auto reads = [&] {
        return contrastRatio(blendedOver(withOpacity(result, coverage), against), against) >= ratio;
    };
    for (int step = 0; step < steps && !reads(); ++step)
        result = mixed(towards, result, stepShare);
    return result;
}

ButtonLook prominentLook(const QPalette& palette)
{
    const QColor label = palette.color(QPalette::Active, QPalette::HighlightedText);
    // The accent is the fill; where the label does not stand out from it enough, the fill is deepened (or
    // lightened under a dark label), so the button keeps the desktop's hue. The label's thin stems show
    // lighter than its colour: the fill goes as far as the label needs as it renders.
    const QColor accent = palette.color(QPalette::Active, QPalette::Highlight);
    constexpr double step = 0.25;
    QColor fill = readableAgainst(accent, label, readableLabelContrast);
    for (double ratio = readableLabelContrast + step;
         ratio < 21 && contrastRatio(blendedOver(withOpacity(label, smallTextCoverage), fill), fill) <
                           readableLabelContrast;
         ratio += step)
        fill = readableAgainst(accent, label, ratio);
    return {fill, label};
}

ButtonLook disabledFilledLook(const QColor& fill, const QColor& background)
{
    const ProminentButton::DisabledLook look = ProminentButton::disabledLook(fill, background);
    return {look.fill, look.label};
}

void applyFilledLook(QPushButton& button, const ButtonLook& look)
{
    const QWidget* host = button.parentWidget() ? button.parentWidget() : &button;
    const ButtonLook disabled = disabledFilledLook(look.fill, host->palette().color(QPalette::Window));
    // The style's own painting lightens and desaturates a button's fill (a gradient), which took the
    // light label below a readable contrast: the look is painted flat, as the colours say.
    QPushButton plain;
    plain.setFont(button.font());
    plain.setText(QStringLiteral("X"));
    const int height = plain.sizeHint().height();
    button.setStyleSheet(QStringLiteral("QPushButton { background: %1; color: %2; border: none;"
                                        " border-radius: 6px; padding: 3px 14px; }"
                                        "QPushButton:pressed { background: %3; }"
                                        "QPushButton:disabled { background: %4; color: %5; }")
                             .arg(look.fill.name(), look.label.name(), look.fill.darker(115).name(),
                                  disabled.fill.name(), disabled.label.name()));
    button.setMinimumHeight(height);
    // The palette says the same, for what draws in the label's colour (a symbol beside it).
    QPalette palette = button.palette();
    for (const auto group : {QPalette::Active, QPalette::Inactive}) {
        palette.setColor(group, QPalette::Button, look.fill);
        palette.setColor(group, QPalette::ButtonText, look.label);
    }
    button.setPalette(palette);
    button.setProperty("filledLook", QVariantList{look.fill, look.label});
}

std::optional<ButtonLook> filledLook(const QPushButton& button)
{
    const QVariantList colours = button.property("filledLook").toList();
    if (colours.size() != 2)
        return std::nullopt;
    return ButtonLook{colours[0].value<QColor>(), colours[1].value<QColor>()};
}

void makeProminent(QPushButton& button)
{
    applyFilledLook(button, prominentLook(button.palette()));
}

void clearProminent(QPushButton& button)
{
    button.setStyleSheet(QString());
    button.setPalette(QPalette());
    button.setMinimumHeight(0);
    button.setProperty("filledLook", QVariant());
}

void installReadableDisabledColours(QApplication& application)
{
    Q_UNUSED(application);
    QPalette palette = QApplication::palette();
    const QColor enabledFill = palette.color(QPalette::Active, QPalette::Button);
    QColor disabledFill = palette.color(QPalette::Disabled, QPalette::Button);
    // A disabled button that looks like an enabled one invites a click that does nothing: its fill moves
    // halfway towards the field colour.
    if (contrastRatio(disabledFill, enabledFill) < 1.05)
        disabledFill = mixed(palette.color(QPalette::Active, QPalette::Base), enabledFill, 0.5);
    palette.setColor(QPalette::Disabled, QPalette::Button, disabledFill);
    // The style paints a button's fill as a gradient up to about a quarter lighter: the label must read
    // against both ends.
    const auto readableOnButton = [&](QColor label) {
        for (const QColor& end : {disabledFill, disabledFill.lighter(124)})
            label = readableAgainst(label, end, disabledLabelContrast);
        return label;
    };
    palette.setColor(QPalette::Disabled, QPalette::ButtonText,
                     readableOnButton(palette.color(QPalette::Disabled, QPalette::ButtonText)));
    palette.setColor(QPalette::Disabled, QPalette::WindowText,
                     readableAgainst(palette.color(QPalette::Disabled, QPalette::WindowText),
                                     palette.color(QPalette::Disabled, QPalette::Window),
                                     disabledLabelContrast));
    palette.setColor(QPalette::Disabled, QPalette::Text,
                     readableAgainst(palette.color(QPalette::Disabled, QPalette::Text),
                                     palette.color(QPalette::Disabled, QPalette::Base),
                                     disabledLabelContrast));
    // A theme's placeholder is often half its text colour, too faint to read on the field: it takes the
    // secondary text colour of rows, which is readable there.
    for (const auto group : {QPalette::Active, QPalette::Inactive})
        palette.setColor(group, QPalette::PlaceholderText, secondaryTextColor(palette, QPalette::Text));
    QApplication::setPalette(palette);
}

ProminentButton::ProminentButton(const QString& symbol, const QColor& tint, QWidget* parent)
    : QPushButton(parent)
{
    const QColor background = (parent ? parent->palette() : palette()).color(QPalette::Window);
    const DisabledLook disabled = disabledLook(tint, background);
    // The tint as the desktop names it is often too light under a white label (a green reaches about 3:1):
    // deepened until the label reads.
    const QColor fill = readableAgainst(tint, Qt::white, readableLabelContrast);
    QIcon icon(symbolimage::cachedPixmap(symbol, 16, Qt::white, 2.0));
    // The style would grey the white symbol into the pale fill; it takes the disabled label's colour.
    icon.addPixmap(symbolimage::cachedPixmap(symbol, 16, disabled.label, 2.0), QIcon::Disabled);
    setIcon(icon);
    setStyleSheet(QStringLiteral("QPushButton { background: %1; color: white; border: none;"
                                 " border-radius: 6px; padding: 0 12px; }"
                                 "QPushButton:disabled { background: %2; color: %3; }")
                      .arg(fill.name(), disabled.fill.name(), disabled.label.name()));
    setProperty("filledLook", QVariantList{fill, QColor(Qt::white)});
}

ProminentButton::DisabledLook ProminentButton::disabledLook(const QColor& tint, const QColor& background)
{
    DisabledLook look;
    look.fill = mixed(tint, background, disabledFillShare);
    // The tint, deepened step by step until it stands out from the pale fill (lightened on a dark one).
    const QColor towards = relativeLuminance(look.fill) > 0.18 ? QColor(Qt::black) : QColor(Qt::white);
    look.label = tint.toRgb();
    for (int step = 0; step < 32 && contrastRatio(look.label, look.fill) < disabledFilledLabelContrast;
         ++step)
        look.label = mixed(towards, look.label, 0.12);
    return look;
}

double contrastRatio(const QColor& first, const QColor& second)
{
    const double a = relativeLuminance(first);
    const double b = relativeLuminance(second);
    return (std::max(a, b) + 0.05) / (std::min(a, b) + 0.05);
}

} // namespace brimvale
