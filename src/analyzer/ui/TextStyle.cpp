#include "analyzer/ui/TextStyle.h"

#include <algorithm>

namespace brimvale {

QFont textStyleFont(TextStyle style, const QFont& base)
{
    // Sizes as fractions of a 13-point body, the proportions of the usual desktop text styles.
    double points = 13;
    bool bold = false;
    switch (style) {
    case TextStyle::LargeTitle:
        points = 26;
        bold = true;
        break;
    case TextStyle::Title2:
        points = 17;
        break;
    case TextStyle::Headline:
        bold = true;
        break;
    case TextStyle::Body:
        break;
    case TextStyle::Callout:
        points = 12;
        break;
    case TextStyle::Caption:
    case TextStyle::Caption2:
        points = 10;
        break;
    }
    QFont font = base;
    // A font set in pixels reports -1 points; scale whichever unit it carries.
    if (base.pointSizeF() > 0)
        font.setPointSizeF(base.pointSizeF() * points / 13.0);
    else if (base.pixelSize() > 0)
        font.setPixelSize(std::max(1, static_cast<int>(base.pixelSize() * points / 13.0 + 0.5)));
    if (bold)
        font.setWeight(QFont::Bold);
    return font;
}

QColor secondaryTextColor(const QPalette& palette)
{
    QColor color = palette.color(QPalette::WindowText);
    color.setAlphaF(0.6f);
    return color;
}

QColor accentColor(const QPalette& palette)
{
    return palette.color(QPalette::Highlight);
}

} // namespace brimvale
