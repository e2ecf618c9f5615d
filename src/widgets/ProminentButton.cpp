#include "widgets/ProminentButton.h"

#include "widgets/SymbolImage.h"

#include <QPalette>
#include <algorithm>
#include <cmath>

namespace brimvale {
namespace {

/// The disabled fill: this share of the tint over the background.
constexpr double disabledFillShare = 0.4;
/// What the disabled label aims for, comfortably above the 3:1 that large, bold text needs.
constexpr double disabledLabelContrast = 4.5;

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

void makeProminent(QPushButton& button)
{
    QPalette palette = button.palette();
    // A shade deeper than the accent, so the light label stays readable where the style lightens the fill.
    // The disabled colours stay the style's, so a button that cannot act does not look as if it could.
    const QColor fill = palette.color(QPalette::Active, QPalette::Highlight).darker(115);
    const QColor label = palette.color(QPalette::Active, QPalette::HighlightedText);
    for (const auto group : {QPalette::Active, QPalette::Inactive}) {
        palette.setColor(group, QPalette::Button, fill);
        palette.setColor(group, QPalette::ButtonText, label);
    }
    button.setPalette(palette);
}

ProminentButton::ProminentButton(const QString& symbol, const QColor& tint, QWidget* parent)
    : QPushButton(parent)
{
    const QColor background = (parent ? parent->palette() : palette()).color(QPalette::Window);
    const DisabledLook disabled = disabledLook(tint, background);
    QIcon icon(symbolimage::cachedPixmap(symbol, 16, Qt::white, 2.0));
    // The style would grey the white symbol into the pale fill; it takes the disabled label's colour.
    icon.addPixmap(symbolimage::cachedPixmap(symbol, 16, disabled.label, 2.0), QIcon::Disabled);
    setIcon(icon);
    setStyleSheet(QStringLiteral("QPushButton { background: %1; color: white; border: none;"
                                 " border-radius: 6px; padding: 0 12px; }"
                                 "QPushButton:disabled { background: %2; color: %3; }")
                      .arg(tint.name(), disabled.fill.name(), disabled.label.name()));
}

ProminentButton::DisabledLook ProminentButton::disabledLook(const QColor& tint, const QColor& background)
{
    DisabledLook look;
    look.fill = mixed(tint, background, disabledFillShare);
    // The tint, deepened step by step until it stands out from the pale fill (lightened on a dark one).
    const QColor towards = relativeLuminance(look.fill) > 0.18 ? QColor(Qt::black) : QColor(Qt::white);
    look.label = tint.toRgb();
    for (int step = 0; step < 32 && contrastRatio(look.label, look.fill) < disabledLabelContrast; ++step)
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
