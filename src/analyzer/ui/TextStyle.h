#pragma once

#include <QColor>
#include <QFont>
#include <QPalette>

namespace brimvale {

/// The text styles the Disk Space views use, each a size relative to the application's body font (the
/// body font itself is the application font), so the screens follow the user's font settings.
enum class TextStyle
{
    LargeTitle, ///< twice the body size, bold
    Title2,     ///< 17/13 of the body size
    Headline,   ///< body size, bold
    Body,
    Callout,  ///< 12/13 of the body size
    Caption,  ///< 10/13 of the body size
    Caption2, ///< 10/13 of the body size
};

/// `base` resized for `style`; LargeTitle and Headline are also made bold. Main thread only.
QFont textStyleFont(TextStyle style, const QFont& base);

/// The colour of secondary text: the window text colour at 60 % opacity.
QColor secondaryTextColor(const QPalette& palette);

/// The application's accent colour: the palette's highlight.
QColor accentColor(const QPalette& palette);

} // namespace brimvale
