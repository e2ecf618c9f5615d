#include "widgets/TextStyle.h"

#include "widgets/ProminentButton.h"

#include <QApplication>
#include <QFontInfo>
#include <QGridLayout>
#include <QMessageBox>
#include <QSpacerItem>
#include <QTextDocument>
#include <QWidget>
#include <algorithm>
#include <vector>

namespace brimvale {

namespace {

/// The style's size in points of a 13-point body, the proportions of the usual desktop text styles.
double pointsOnThirteen(TextStyle style)
{
    switch (style) {
    case TextStyle::LargeTitle:
        return 26;
    case TextStyle::Title2:
        return 17;
    case TextStyle::Title3:
        return 15;
    case TextStyle::Headline:
    case TextStyle::Body:
        return 13;
    case TextStyle::Callout:
        return 12;
    case TextStyle::Subheadline:
        return 11;
    case TextStyle::Footnote:
        return 10.5;
    case TextStyle::Caption:
    case TextStyle::Caption2:
        return 10;
    }
    return 13;
}

/// `base` resized for `style`, its weight untouched.
QFont resized(TextStyle style, const QFont& base)
{
    const double points = pointsOnThirteen(style);
    QFont font = base;
    // A font set in pixels reports -1 points; scale whichever unit it carries.
    if (base.pointSizeF() > 0)
        font.setPointSizeF(base.pointSizeF() * points / 13.0);
    else if (base.pixelSize() > 0)
        font.setPixelSize(std::max(1, static_cast<int>(base.pixelSize() * points / 13.0 + 0.5)));
    return font;
}

} // namespace

QFont textStyleFont(TextStyle style, const QFont& base)
{
    QFont font = resized(style, base);
    if (style == TextStyle::LargeTitle || style == TextStyle::Headline)
        font.setWeight(QFont::Bold);
    return font;
}

QFont textStyleFont(TextStyle style, const QFont& base, QFont::Weight weight)
{
    QFont font = resized(style, base);
    font.setWeight(weight);
    return font;
}

namespace {

/// The surfaces text of `role` is drawn on.
std::vector<QColor> surfacesOf(const QPalette& palette, QPalette::ColorRole role)
{
    const auto colour = [&palette](QPalette::ColorRole surface) {
        return palette.color(QPalette::Active, surface);
    };
    switch (role) {
    case QPalette::HighlightedText:
        return {colour(QPalette::Highlight)};
    case QPalette::ButtonText:
        return {colour(QPalette::Button)};
    case QPalette::Text:
        return {colour(QPalette::Base), colour(QPalette::AlternateBase), colour(QPalette::Window)};
    default:
        return {colour(QPalette::Window), colour(QPalette::Base)};
    }
}

/// `color` at `opacity`, or at the least opacity above it that stands out from every one of `surfaces` by
/// `readableTextContrast` where only `coverage` of it shows (fully opaque when none does).
QColor opaqueEnough(QColor color, double opacity, const std::vector<QColor>& surfaces, double coverage)
{
    constexpr double step = 0.02;
    for (; opacity < 1; opacity += step) {
        color.setAlphaF(static_cast<float>(opacity));
        const bool reads = std::all_of(surfaces.begin(), surfaces.end(), [&](const QColor& surface) {
            const QColor opaque = blendedOver(surface, Qt::white);
            return contrastRatio(blendedOver(withOpacity(color, coverage), opaque), opaque) >=
                   readableTextContrast;
        });
        if (reads)
            return color;
    }
    color.setAlphaF(1);
    return color;
}

constexpr double secondaryOpacity = 0.6;

} // namespace

QColor secondaryTextColor(const QPalette& palette, QPalette::ColorRole role)
{
    // Always the enabled colour: a widget that takes it while its screen is disabled must not keep the
    // disabled grey once the screen is enabled again. A caption is small text, and a theme whose text
    // colour stands out less from its surfaces leaves 60 % of it too faint to read: it takes more.
    return opaqueEnough(palette.color(QPalette::Active, role), secondaryOpacity, surfacesOf(palette, role),
                        smallTextCoverage);
}

QColor secondaryTextColorOn(const QPalette& palette, const QColor& background, const QFont& font,
                            QPalette::ColorRole role)
{
    const QColor opaque = blendedOver(background, Qt::white);
    const QColor text = opaqueEnough(palette.color(QPalette::Active, role), secondaryOpacity, {opaque},
                                     isSmallText(font) ? smallTextCoverage : 1.0);
    return readableTextColor(text, opaque, font);
}

QColor accentColor(const QPalette& palette)
{
    return palette.color(QPalette::Active, QPalette::Highlight);
}

QColor systemBlue()
{
    return QColor(0, 122, 255);
}

QColor systemPurple()
{
    return QColor(175, 82, 222);
}

QColor systemOrange()
{
    return QColor(255, 149, 0);
}

QColor systemGreen()
{
    return QColor(40, 167, 69);
}

QColor systemIndigo()
{
    return QColor(88, 86, 214);
}

QColor systemRed()
{
    return QColor(255, 59, 48);
}

QColor systemTeal()
{
    return QColor(48, 176, 199);
}

QColor systemCyan()
{
    return QColor(50, 173, 230);
}

QColor systemPink()
{
    return QColor(255, 45, 85);
}

QColor systemBrown()
{
    return QColor(162, 132, 94);
}

QColor systemMint()
{
    return QColor(0, 199, 190);
}

QColor systemYellow()
{
    return QColor(214, 168, 0);
}

QColor withOpacity(QColor color, qreal opacity)
{
    color.setAlphaF(static_cast<float>(std::clamp(color.alphaF() * opacity, 0.0, 1.0)));
    return color;
}

QColor blendedOver(const QColor& color, const QColor& background)
{
    const QColor top = color.toRgb();
    const QColor bottom = background.toRgb();
    const double share = top.alphaF();
    const auto channel = [share](float a, float b) {
        return std::clamp(a * share + b * (1 - share), 0.0, 1.0);
    };
    return QColor::fromRgbF(static_cast<float>(channel(top.redF(), bottom.redF())),
                            static_cast<float>(channel(top.greenF(), bottom.greenF())),
                            static_cast<float>(channel(top.blueF(), bottom.blueF())));
}

QColor readableTextColor(const QColor& tint, const QColor& background, bool large)
{
    const QColor opaqueBackground = blendedOver(background, Qt::white);
    return readableAgainst(blendedOver(tint, opaqueBackground), opaqueBackground,
                           large ? readableLargeTextContrast : readableTextContrast);
}

bool isLargeText(const QFont& font)
{
    constexpr double largePixels = 24;
    constexpr double largeBoldPixels = 18.66;
    const double pixels = QFontInfo(font).pixelSize();
    return pixels >= largePixels || (font.weight() >= QFont::Bold && pixels >= largeBoldPixels);
}

bool isSmallText(const QFont& font)
{
    return QFontInfo(font).pixelSize() < smallTextPixelSize;
}

QColor renderedSmallTextColor(const QColor& color, const QColor& background)
{
    const QColor opaqueBackground = blendedOver(background, Qt::white);
    return blendedOver(withOpacity(blendedOver(color, opaqueBackground), smallTextCoverage),
                       opaqueBackground);
}

QColor readableTextColor(const QColor& tint, const QColor& background, const QFont& font)
{
    if (!isSmallText(font))
        return readableTextColor(tint, background);
    // Fine steps: the coverage already carries the margin small text needs, and the usual coarse steps
    // would overshoot it by a tenth and more, taking the hue needlessly towards black (or white).
    constexpr double fineStep = 0.02;
    const QColor opaqueBackground = blendedOver(background, Qt::white);
    return readableAgainst(blendedOver(tint, opaqueBackground), opaqueBackground, readableTextContrast,
                           fineStep, smallTextCoverage);
}

QColor successTextColor(const QColor& background)
{
    return readableTextColor(systemGreen(), background);
}

QColor successTextColor(const QColor& background, const QFont& font)
{
    return readableTextColor(systemGreen(), background, font);
}

QColor warningTextColor(const QColor& background)
{
    return readableTextColor(systemOrange(), background);
}

QColor warningTextColor(const QColor& background, const QFont& font)
{
    return readableTextColor(systemOrange(), background, font);
}

QColor destructiveTextColor(const QColor& background)
{
    return readableTextColor(systemRed(), background);
}

QColor destructiveTextColor(const QColor& background, const QFont& font)
{
    return readableTextColor(systemRed(), background, font);
}

QColor linkTextColor(const QPalette& palette, const QColor& background)
{
    return readableTextColor(accentColor(palette), background);
}

QColor linkTextColor(const QPalette& palette, const QColor& background, const QFont& font)
{
    return accentTextColor(palette, background, font);
}

QColor accentTextColor(const QPalette& palette, const QColor& background, const QFont& font)
{
    return readableTextColor(accentColor(palette), background, font);
}

QColor readableIconColor(const QColor& tint, const QColor& background)
{
    const QColor opaqueBackground = blendedOver(background, Qt::white);
    return readableAgainst(blendedOver(tint, opaqueBackground), opaqueBackground, readableSymbolContrast,
                           0.04);
}

QColor accentIconColor(const QPalette& palette, const QColor& background)
{
    return readableIconColor(accentColor(palette), background);
}

QString plainToolTip(const QString& text)
{
    // The same test that decides how the tooltip reads its text.
    if (!Qt::mightBeRichText(text))
        return text;
    QString escaped = text.toHtmlEscaped();
    escaped.replace(QLatin1Char('\n'), QLatin1String("<br>"));
    return QLatin1String("<p style=\"white-space:pre\">") + escaped + QLatin1String("</p>");
}

QString fittedText(const QFontMetrics& metrics, const QString& text, int width, Qt::TextElideMode mode)
{
    if (metrics.horizontalAdvance(text) <= width)
        return text;
    return metrics.elidedText(text, mode, width);
}

void setTextColor(QWidget& widget, const QColor& color)
{
    // The disabled group keeps its own grey, so the label looks disabled exactly while it is.
    QPalette palette = widget.palette();
    for (const auto group : {QPalette::Active, QPalette::Inactive}) {
        palette.setColor(group, QPalette::WindowText, color);
        palette.setColor(group, QPalette::Text, color);
    }
    widget.setPalette(palette);
}

void fitAlertToTitle(QMessageBox& alert)
{
    // The title bar's buttons and margins beside the title.
    constexpr int titleBarRoom = 160;
    auto* grid = qobject_cast<QGridLayout*>(alert.layout());
    if (!grid)
        return;
    const int titleWidth =
        QFontMetrics(QApplication::font("QMdiSubWindowTitleBar")).horizontalAdvance(alert.windowTitle());
    grid->addItem(new QSpacerItem(titleWidth + titleBarRoom, 0, QSizePolicy::Minimum, QSizePolicy::Fixed),
                  grid->rowCount(), 0, 1, grid->columnCount());
}

} // namespace brimvale
