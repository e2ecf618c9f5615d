/*
 * Turns a recorded growth event into a list row and paints it. `of` fills the row's icon, tint,
 * badge flag and texts from the event's change and how it was measured. `height` and `paint` use
 * the same text styles, padding and 3-pixel line gaps, so a row painted into a rect of that height
 * fits. The tint goes through `color` to the change's text color, and the badge gets its own
 * colors.
 */
#include "livewatch/ui/LiveWatchEventRow.h"

#include "base/AbbreviatedDateTime.h"
#include "base/ByteCountFormatter.h"
#include "livewatch/LiveDiskGrowthSummary.h"
#include "livewatch/ui/LiveWatchFormat.h"
#include "widgets/SymbolImage.h"
#include "widgets/TextStyle.h"

#include <QCoreApplication>
#include <QFontMetrics>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <limits>

namespace brimvale {
namespace {

// Pixel sizes: padding inside the row's rect, the gap between columns, and the width of the column
// the icon is centered in.
constexpr int horizontalPadding = 14;
constexpr int verticalPadding = 11;
constexpr int spacing = 12;
constexpr int iconColumn = 32;

// What measured the change, and for a live change the path it is put down to. An event stored before
// that was kept had a path only when changes started its measurement.
QString measuredByText(const LiveDiskGrowthEvent& event, const std::filesystem::path& home)
{
    using MeasuredBy = LiveDiskGrowthEvent::MeasuredBy;
    const auto text = [](const char* source) {
        return QCoreApplication::translate("LiveWatchEventRow", source);
    };
    // An event with no `measuredBy` counts as a live change when it has a path. Otherwise it reads
    // "Manual size refresh", which differs from the "Manual refresh" an explicit `manualRefresh`
    // gets.
    const auto measuredBy = event.measuredBy    ? event.measuredBy
                            : event.changedPath ? std::optional(MeasuredBy::liveChange)
                                                : std::nullopt;
    if (!measuredBy)
        return text("Manual size refresh");
    switch (*measuredBy) {
    case MeasuredBy::liveChange:
        // A live change without a path shows only its source; with one, the path comes after a
        // middle dot, abbreviated against `home`.
        return event.changedPath ? text("Live change") + QStringLiteral(" \u00B7 ") +
                                       livewatchformat::tildeAbbreviated(*event.changedPath, home)
                                 : text("Live change");
    case MeasuredBy::periodicCheck:
        return text("Periodic check");
    case MeasuredBy::manualRefresh:
        // Breaks out so this case shares the final return, which also covers a value outside the
        // listed ones.
        break;
    }
    return text("Manual refresh");
}

} // namespace

LiveWatchEventRow LiveWatchEventRow::of(const LiveDiskGrowthEvent& event, const std::filesystem::path& home,
                                        const QLocale& locale)
{
    const std::int64_t change = event.change();
    LiveWatchEventRow row;
    row.icon = change < 0 ? QStringLiteral("arrow.down.right.circle.fill")
                          : QStringLiteral("arrow.up.right.circle.fill");
    // Orange for rapid growth takes precedence over both other tints. Drops are green; any other
    // change, zero included, is blue with the upward arrow.
    row.rapidGrowth = change >= LiveDiskGrowthSummary::rapidGrowthBytes;
    row.tint = row.rapidGrowth ? Tint::orange : change < 0 ? Tint::green : Tint::blue;
    row.folderName = event.folderName;
    row.pathText = measuredByText(event, home);
    // A zero change reads "+" followed by the formatted zero.
    if (change >= 0) {
        row.changeText = QLatin1Char('+') + formatByteCount(change);
    } else {
        // The most negative change has no positive twin; a byte less reads the same.
        const std::int64_t decrease = change == std::numeric_limits<std::int64_t>::min()
                                          ? std::numeric_limits<std::int64_t>::max()
                                          : -change;
        row.changeText = QChar(0x2212) + formatByteCount(decrease);
    }
    row.dateText = abbreviatedDateTime(event.recordedAt, locale);
    return row;
}

QColor LiveWatchEventRow::color() const
{
    switch (tint) {
    case Tint::orange:
        return systemOrange();
    case Tint::green:
        return systemGreen();
    case Tint::blue:
        break;
    }
    return systemBlue();
}

QColor LiveWatchEventRow::textColor(const QPalette& palette, const QFont& font) const
{
    return readableTextColor(color(), palette.color(QPalette::Base), font);
}

std::pair<QColor, QColor> LiveWatchEventRow::rapidGrowthBadgeColors(const QPalette& palette,
                                                                    const QFont& font)
{
    // The badge fill is orange at 10% opacity, flattened onto the base color so that the text
    // color can be picked against an opaque fill.
    const QColor fill = blendedOver(withOpacity(systemOrange(), 0.1), palette.color(QPalette::Base));
    return {fill, warningTextColor(fill, font)};
}

int LiveWatchEventRow::height(const QFont& font)
{
    // Each text column is two lines with a 3-pixel gap, as in `paint`. The row is the tallest
    // column plus padding above and below. For example, a 20-pixel body, 14-pixel caption,
    // 19-pixel subheadline and 24-pixel title give max(37, 36, 24) + 22 = 59.
    const int left = QFontMetrics(textStyleFont(TextStyle::Body, font, QFont::Medium)).height() + 3 +
                     QFontMetrics(textStyleFont(TextStyle::Caption2, font)).height();
    const int right = QFontMetrics(textStyleFont(TextStyle::Subheadline, font, QFont::DemiBold)).height() +
                      3 + QFontMetrics(textStyleFont(TextStyle::Caption2, font)).height();
    const int icon = QFontMetrics(textStyleFont(TextStyle::Title3, font)).height();
    return verticalPadding * 2 + std::max({left, right, icon});
}

void LiveWatchEventRow::paint(QPainter& painter, const QRect& rect, const QPalette& palette,
                              const QFont& font, qreal devicePixelRatio) const
{
    // Saved and restored so that the font, pen, brush and antialiasing set here do not leak into
    // the caller's painter.
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    const QRect inner =
        rect.adjusted(horizontalPadding, verticalPadding, -horizontalPadding, -verticalPadding);
    const QColor tintColor = color();
    const QColor secondary = secondaryTextColor(palette);

    const int iconSize = QFontMetrics(textStyleFont(TextStyle::Title3, font)).height();
    // The icon is centered in the icon column and on the row's vertical middle, drawn in a color
    // kept readable against the base.
    painter.drawPixmap(inner.left() + (iconColumn - iconSize) / 2, inner.center().y() - iconSize / 2,
                       symbolimage::cachedPixmap(
                           icon, iconSize,
                           symbolimage::readableSymbolColor(icon, iconSize, tintColor,
                                                            palette.color(QPalette::Base), devicePixelRatio),
                           devicePixelRatio));

    // The right column: the change over the date, trailing-aligned.
    const QFont changeFont = textStyleFont(TextStyle::Subheadline, font, QFont::DemiBold);
    const QFont captionFont = textStyleFont(TextStyle::Caption2, font);
    const QFontMetrics changeMetrics(changeFont);
    const QFontMetrics captionMetrics(captionFont);
    // The right column takes the wider of its two texts and is laid out first, so the middle
    // column gets whatever width is left.
    const int rightWidth =
        std::max(changeMetrics.horizontalAdvance(changeText), captionMetrics.horizontalAdvance(dateText));
    const int rightHeight = changeMetrics.height() + 3 + captionMetrics.height();
    int y = inner.center().y() - rightHeight / 2;
    const QRect right(inner.right() + 1 - rightWidth, y, rightWidth, rightHeight);
    painter.setFont(changeFont);
    painter.setPen(textColor(palette, changeFont));
    painter.drawText(QRect(right.left(), y, rightWidth, changeMetrics.height()),
                     Qt::AlignRight | Qt::AlignVCenter, changeText);
    painter.setFont(captionFont);
    painter.setPen(secondary);
    painter.drawText(QRect(right.left(), y + changeMetrics.height() + 3, rightWidth, captionMetrics.height()),
                     Qt::AlignRight | Qt::AlignVCenter, dateText);

    // The middle column: the folder's name (with the badge) over the path.
    const int left = inner.left() + iconColumn + spacing;
    // This is clamped at zero when the right column leaves no room; the name and path then draw
    // into an empty width.
    const int middleWidth = std::max(0, right.left() - spacing - left);
    const QFont nameFont = textStyleFont(TextStyle::Body, font, QFont::Medium);
    const QFontMetrics nameMetrics(nameFont);
    const int middleHeight = nameMetrics.height() + 3 + captionMetrics.height();
    y = inner.center().y() - middleHeight / 2;

    int badgeWidth = 0;
    const QString badge = QCoreApplication::translate("LiveWatchEventRow", "Rapid growth");
    if (rapidGrowth)
        badgeWidth = captionMetrics.horizontalAdvance(badge) + 12;
    const int nameWidth = std::max(0, middleWidth - (rapidGrowth ? badgeWidth + 6 : 0));
    const QString name = nameMetrics.elidedText(folderName, Qt::ElideRight, nameWidth);
    painter.setFont(nameFont);
    painter.setPen(palette.color(QPalette::Text));
    painter.drawText(QRect(left, y, nameWidth, nameMetrics.height()), Qt::AlignLeft | Qt::AlignVCenter, name);
    if (rapidGrowth) {
        // The capsule starts 6 pixels after the elided name's actual advance, not after
        // `nameWidth`, so it sits right behind short names. It is 4 pixels taller than a caption
        // line and centered on the name's line.
        const QRectF capsule(left + nameMetrics.horizontalAdvance(name) + 6,
                             y + (nameMetrics.height() - captionMetrics.height() - 4) / 2.0, badgeWidth,
                             captionMetrics.height() + 4);
        const auto [badgeFill, badgeText] = rapidGrowthBadgeColors(palette, captionFont);
        painter.setPen(Qt::NoPen);
        painter.setBrush(badgeFill);
        // A corner radius of half the height gives the capsule round ends.
        painter.drawRoundedRect(capsule, capsule.height() / 2, capsule.height() / 2);
        painter.setFont(captionFont);
        painter.setPen(badgeText);
        painter.drawText(capsule, Qt::AlignCenter, badge);
    }
    painter.setFont(captionFont);
    painter.setPen(secondary);
    painter.drawText(QRect(left, y + nameMetrics.height() + 3, middleWidth, captionMetrics.height()),
                     Qt::AlignLeft | Qt::AlignVCenter,
                     captionMetrics.elidedText(pathText, Qt::ElideMiddle, middleWidth));
    painter.restore();
}

} // namespace brimvale
