/*
 * Maps a safety level to a shield symbol name, a word and a colour, and draws them as a small
 * rounded, tinted badge. `size` and `paint` build the layout from the same insets, spacing and
 * caption fonts, so the painted badge fills exactly the rectangle that `size` reports. `look`
 * makes the fill by blending the level's colour at 15 % opacity over the row's background. It then
 * asks `readableTextColor` for a text colour from the level's colour, that fill and the word font.
 * `paint` uses that text colour for both the symbol pixmap and the word, and restores the
 * painter's state when it is done.
 */
#include "cleanup/ui/SafetyBadge.h"

#include "cleanup/ui/CleanupLook.h"
#include "widgets/SymbolImage.h"
#include "widgets/TextStyle.h"

#include <QFontMetrics>
#include <QPainter>
#include <QPainterPath>

namespace brimvale {
namespace {

// Pixels of padding left and right of the content; the vertical inset is above and below it, and
// the spacing lies between symbol and word.
constexpr int horizontalInset = 6;
constexpr int verticalInset = 2;
constexpr int spacing = 2;

QFont symbolFont(const QFont& base)
{
    return textStyleFont(TextStyle::Caption2, base);
}
QFont wordFont(const QFont& base)
{
    return textStyleFont(TextStyle::Caption2, base, QFont::Medium);
}

} // namespace

QString SafetyBadge::symbolName(SafetyLevel level)
{
    switch (level) {
    case SafetyLevel::safe:
        return QStringLiteral("checkmark.shield.fill");
    case SafetyLevel::caution:
        return QStringLiteral("exclamationmark.shield.fill");
    case SafetyLevel::risky:
        return QStringLiteral("xmark.shield.fill");
    }
    return {};
}

QString SafetyBadge::word(SafetyLevel level)
{
    return rawValue(level);
}

QColor SafetyBadge::colour(SafetyLevel level)
{
    switch (level) {
    case SafetyLevel::safe:
        return systemGreen();
    case SafetyLevel::caution:
        return systemOrange();
    case SafetyLevel::risky:
        return systemRed();
    }
    return {};
}

SafetyBadge::Look SafetyBadge::look(SafetyLevel level, const QColor& background, const QFont& base)
{
    const QColor fill = blendedOver(withOpacity(colour(level), 0.15), background);
    return {fill, readableTextColor(colour(level), fill, wordFont(base))};
}

QSize SafetyBadge::size(SafetyLevel level, const QFont& base)
{
    const QFontMetrics words(wordFont(base));
    // The symbol is drawn square, with a side equal to the symbol font's line height. For example,
    // a symbol height of 13, a word advance of 30 and a word height of 14 give a width of
    // 6*2+13+2+30 = 57 and a height of 2*2+max(13,14) = 18.
    const int symbol = QFontMetrics(symbolFont(base)).height();
    return {horizontalInset * 2 + symbol + spacing + words.horizontalAdvance(word(level)),
            verticalInset * 2 + std::max(symbol, words.height())};
}

void SafetyBadge::paint(QPainter& painter, const QPoint& topLeft, SafetyLevel level, const QFont& base,
                        const QColor& background)
{
    const QSize badge = size(level, base);
    const Look colours = look(level, background, base);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(topLeft, badge), 4, 4);
    painter.fillPath(shape, colours.fill);
    const int symbol = QFontMetrics(symbolFont(base)).height();
    // Centres the symbol vertically with integer division: a badge height of 18 and a symbol of 13
    // put it (18-13)/2 = 2 pixels below the top.
    const int top = topLeft.y() + (badge.height() - symbol) / 2;
    painter.drawPixmap(QPoint(topLeft.x() + horizontalInset, top),
                       symbolimage::cachedPixmap(symbolName(level), symbol, colours.text,
                                                 painter.device()->devicePixelRatioF()));
    painter.setFont(wordFont(base));
    painter.setPen(colours.text);
    // The word's box starts after the left inset, the symbol and the spacing, ends at the right
    // inset and spans the full height, so vertical centring lines the word up with the symbol.
    painter.drawText(QRect(topLeft.x() + horizontalInset + symbol + spacing, topLeft.y(),
                           badge.width() - horizontalInset * 2 - symbol - spacing, badge.height()),
                     Qt::AlignLeft | Qt::AlignVCenter, word(level));
    painter.restore();
}

} // namespace brimvale
