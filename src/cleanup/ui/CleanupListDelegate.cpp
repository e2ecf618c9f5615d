/*
 * Paints each row of the clean-up tree and turns mouse releases on it into signals. `paint` draws
 * the hover fill, then the check mark (or a lock), then hands the rest to `paintCategory` or
 * `paintItem` by the row's `IsCategoryRole`, and draws the focus ring last. Both row painters lay
 * out from both ends: a left edge moves right past the marks, a right edge moves left past the
 * columns, and the name gets what lies between. `checkMarkRect` and `revealButtonRect` are used
 * both to draw and to hit-test, so a click lands where the mark is painted. Colours come from the
 * palette, checked against the row as it looks under the pointer.
 */
#include "cleanup/ui/CleanupListDelegate.h"

#include "cleanup/ui/CleanupListModel.h"
#include "cleanup/ui/CleanupLook.h"
#include "cleanup/ui/SafetyBadge.h"
#include "widgets/FocusRing.h"
#include "widgets/SymbolImage.h"
#include "widgets/TextStyle.h"

#include <QMouseEvent>
#include <QPainter>

namespace brimvale {
namespace {

// Sizes in points shared by layout and hit tests: the check mark's square, a symbol's square, and
// the space between neighbours.
constexpr int checkSide = 18;
constexpr int symbolSide = 16;
constexpr int gap = 8;

QColor textColor(const QStyleOptionViewItem& option)
{
    return option.palette.color(QPalette::Text);
}

/// A row under the pointer: the text colour at 4 % over it.
QColor hoverFill(const QPalette& palette)
{
    return withOpacity(palette.color(QPalette::Text), 0.04);
}

/// What a mark must stand out from: the row, or the row under the pointer, whichever is closer to it.
QColor hoveredRow(const QPalette& palette)
{
    return blendedOver(hoverFill(palette), palette.color(QPalette::Base));
}

/// The width of `text` in `font` on the painter's device (which may not have the screen's resolution).
int textWidth(const QPainter& painter, const QFont& font, const QString& text)
{
    // One point is added to the measured advance as a margin, so a box of this width holds the
    // text when `drawLine` elides it.
    return QFontMetrics(font, painter.device()).horizontalAdvance(text) + 1;
}

/// Draws `text` elided to `width` at `left`, vertically centred on `centreY`; returns the width used.
int drawLine(QPainter& painter, const QString& text, const QFont& font, const QColor& color, int left,
             int centreY, int width, Qt::Alignment alignment = Qt::AlignLeft)
{
    const QFontMetrics metrics(font);
    // A row too narrow for its right-hand columns gives a negative width; clamping to 0 elides the
    // text to nothing. Middle elision keeps both the start and the end of a name.
    const QString shown = metrics.elidedText(text, Qt::ElideMiddle, std::max(width, 0));
    painter.setFont(font);
    painter.setPen(color);
    // The box is one line high and centred on `centreY`: with a line height of 16 and `centreY` 30
    // its top is 22.
    const QRect box(left, centreY - metrics.height() / 2, std::max(width, 0), metrics.height());
    painter.drawText(box, alignment | Qt::AlignVCenter, shown);
    // The width of the elided text, not of the box; `paintCategory` uses it to place the badge
    // right after the name.
    return metrics.horizontalAdvance(shown);
}

} // namespace

QColor CleanupListDelegate::ageWarningColor(const QPalette& palette, const QFont& font)
{
    // Read on the row under the pointer too, which is lighter on a dark palette.
    return warningTextColor(hoveredRow(palette), font);
}

QColor CleanupListDelegate::accentMarkColor(const QPalette& palette)
{
    return accentIconColor(palette, hoveredRow(palette));
}

QColor CleanupListDelegate::shieldColor(const QPalette& palette, SafetyLevel level)
{
    return readableIconColor(SafetyBadge::colour(level), hoveredRow(palette));
}

QRect CleanupListDelegate::checkMarkRect(const QRect& rowRect)
{
    // Four points in from the row's left, centred vertically: for a row from y 0 to 39 the centre
    // is 19, so the mark spans y 10 to 27.
    return {rowRect.left() + 4, rowRect.center().y() - checkSide / 2, checkSide, checkSide};
}

QRect CleanupListDelegate::revealButtonRect(const QRect& rowRect)
{
    // A square of 24 points near the right edge: for a row whose right is 399 it spans x 371 to
    // 394. `paintItem` centres the folder symbol in it.
    return {rowRect.right() - 8 - symbolSide - 4, rowRect.center().y() - (symbolSide + 8) / 2, symbolSide + 8,
            symbolSide + 8};
}

QSize CleanupListDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    // The height is the two text lines plus a gap of 2 and padding; with a 16-point name line and
    // a 14-point caption a category row is 16 + 14 + 2 + 14 = 46 high. The width of 300 is a fixed
    // value.
    const QFont base = option.font;
    if (index.data(CleanupListModel::IsCategoryRole).toBool()) {
        const int lines = QFontMetrics(textStyleFont(TextStyle::Body, base, QFont::Medium)).height() +
                          QFontMetrics(textStyleFont(TextStyle::Caption, base)).height() + 2;
        return {300, lines + 14};
    }
    const int lines = QFontMetrics(textStyleFont(TextStyle::Body, base)).height() +
                      QFontMetrics(textStyleFont(TextStyle::Caption2, base)).height() + 2;
    return {300, lines + 4 + 8};
}

void CleanupListDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                const QModelIndex& index) const
{
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    // The hover fill goes first so every mark and text is drawn over it.
    if (option.state & QStyle::State_MouseOver)
        painter->fillRect(option.rect, hoverFill(option.palette));
    // Both kinds of row begin with the check mark: filled in the accent colour when (fully) selected, a
    // lock in its place for an item that a running application holds.
    const bool checked = index.data(CleanupListModel::CheckedRole).toBool();
    // A non-empty `LockedByRole` means locked; the lock replaces the check mark and keeps the
    // secondary colour even if the row reads as checked.
    const bool locked = !index.data(CleanupListModel::LockedByRole).toString().isEmpty();
    // The device's pixel ratio is passed so the cached pixmap matches the painter's device pixels.
    painter->drawPixmap(checkMarkRect(option.rect).topLeft(),
                        symbolimage::cachedPixmap(locked    ? QStringLiteral("lock.fill")
                                                  : checked ? QStringLiteral("checkmark.circle.fill")
                                                            : QStringLiteral("circle"),
                                                  checkSide,
                                                  checked && !locked
                                                      ? accentMarkColor(option.palette)
                                                      : secondaryTextColor(option.palette, QPalette::Text),
                                                  painter->device()->devicePixelRatioF()));
    if (index.data(CleanupListModel::IsCategoryRole).toBool())
        paintCategory(*painter, option, index);
    else
        paintItem(*painter, option, index);
    // The current row, while the list has the focus: where Space, Return and the row's menu act.
    if (option.state & QStyle::State_HasFocus)
        paintFocusRing(*painter, option.rect.adjusted(0, 1, -2, -1), focusRingColor(option.palette));
    // Undoes the font, pen and hints the row painters set, so they do not carry over to the next
    // row.
    painter->restore();
}

void CleanupListDelegate::paintCategory(QPainter& painter, const QStyleOptionViewItem& option,
                                        const QModelIndex& index) const
{
    const QRect rect = option.rect;
    const qreal ratio = painter.device()->devicePixelRatioF();
    const QColor accent = accentMarkColor(option.palette);
    const QColor secondary = secondaryTextColor(option.palette, QPalette::Text);
    const QFont base = option.font;

    // Starts 8 points past the check mark: for a row at x 0 the mark ends at 21, so `left` is 29
    // and the symbol sits at 31 inside its 20-point frame.
    int left = checkMarkRect(rect).right() + gap;
    // The category's symbol, centred in a frame 20 points wide.
    painter.drawPixmap(QPoint(left + (20 - symbolSide) / 2, rect.center().y() - symbolSide / 2),
                       symbolimage::cachedPixmap(index.data(CleanupListModel::SymbolRole).toString(),
                                                 symbolSide, accent, ratio));
    left += 20 + gap;

    // The right end: the total, then the number of items.
    const QFont medium = textStyleFont(TextStyle::Body, base, QFont::Medium);
    const QFont caption = textStyleFont(TextStyle::Caption, base);
    const QString count = index.data(CleanupListModel::CountTextRole).toString();
    const QString size = index.data(CleanupListModel::SizeTextRole).toString();
    const int countWidth = textWidth(painter, caption, count);
    const int sizeWidth = textWidth(painter, medium, size);
    // The count is right-aligned 10 points in from the row's right; the size sits one gap to its
    // left. With the row's right at 399, a count 50 wide and a size 60 wide, the count starts at
    // 339, the size at 271, and the name area ends at 255.
    int right = rect.right() - 10;
    drawLine(painter, count, caption, secondary, right - countWidth, rect.center().y(), countWidth);
    right -= countWidth + gap;
    drawLine(painter, size, medium, textColor(option), right - sizeWidth, rect.center().y(), sizeWidth);
    right -= sizeWidth + 2 * gap;

    // The name with its badge 6 points to the right, over the description.
    const auto level = static_cast<SafetyLevel>(index.data(CleanupListModel::LevelRole).toInt());
    // The badge's size is taken before the name is drawn so the name can be elided to leave room
    // for it.
    const QSize badge = SafetyBadge::size(level, base);
    const int nameHeight = QFontMetrics(medium).height();
    const int captionHeight = QFontMetrics(caption).height();
    // The top of the two-line block, chosen so the name, the 2-point gap and the description
    // together are centred on the row.
    const int top = rect.center().y() - (nameHeight + 2 + captionHeight) / 2;
    // The name's box leaves out the badge and its 6-point gap; the returned width places the badge
    // right after the name as drawn.
    const int nameWidth =
        drawLine(painter, index.data(CleanupListModel::NameRole).toString(), medium, textColor(option), left,
                 top + nameHeight / 2, right - left - badge.width() - 6);
    SafetyBadge::paint(painter, QPoint(left + nameWidth + 6, top + (nameHeight - badge.height()) / 2), level,
                       base, option.palette.color(QPalette::Base));
    // The description has no badge beside it, so it gets the whole width up to the right-hand
    // columns.
    drawLine(painter, index.data(CleanupListModel::DetailRole).toString(), caption, secondary, left,
             top + nameHeight + 2 + captionHeight / 2, right - left);
}

void CleanupListDelegate::paintItem(QPainter& painter, const QStyleOptionViewItem& option,
                                    const QModelIndex& index) const
{
    const QRect rect = option.rect;
    const qreal ratio = painter.device()->devicePixelRatioF();
    const QColor accent = accentMarkColor(option.palette);
    const QColor secondary = secondaryTextColor(option.palette, QPalette::Text);
    const QFont base = option.font;

    int left = checkMarkRect(rect).right() + gap;
    painter.drawPixmap(QPoint(left, rect.center().y() - symbolSide / 2),
                       symbolimage::cachedPixmap(index.data(CleanupListModel::SymbolRole).toString(),
                                                 symbolSide, secondary, ratio));
    left += symbolSide + gap;

    // The right end: the reveal button, the size, and the item's own shield when it is not safe.
    const QRect reveal = revealButtonRect(rect);
    painter.drawPixmap(QPoint(reveal.center().x() - symbolSide / 2, reveal.center().y() - symbolSide / 2),
                       symbolimage::cachedPixmap(QStringLiteral("folder"), symbolSide, accent, ratio));
    const QFont body = textStyleFont(TextStyle::Body, base);
    const QString size = index.data(CleanupListModel::SizeTextRole).toString();
    // A fixed column keeps the sizes of the rows aligned on their right edge.
    const int sizeColumn =
        std::max(textWidth(painter, body, QStringLiteral("999.99 MB")), textWidth(painter, body, size));
    int right = reveal.left() - gap;
    drawLine(painter, size, body, secondary, right - sizeColumn, rect.center().y(), sizeColumn,
             Qt::AlignRight);
    right -= sizeColumn + gap;
    const auto level = static_cast<SafetyLevel>(index.data(CleanupListModel::LevelRole).toInt());
    // A safe item draws no shield, which leaves that width to its name.
    if (level != SafetyLevel::safe) {
        // The shield is as tall as a caption line.
        const int side = QFontMetrics(textStyleFont(TextStyle::Caption, base)).height();
        // The shield filled keeps its level's colour, made readable as it renders.
        const QString shield = SafetyBadge::symbolName(level);
        // The colour is checked against the row under the pointer, the case where the shield has
        // least contrast.
        const QColor colour = symbolimage::readableSymbolColor(
            shield, side, shieldColor(option.palette, level), hoveredRow(option.palette), ratio);
        painter.drawPixmap(QPoint(right - side, rect.center().y() - side / 2),
                           symbolimage::cachedPixmap(shield, side, colour, ratio));
        right -= side + gap;
    }

    // The name over its age.
    const QString age = index.data(CleanupListModel::DetailRole).toString();
    const QFont caption2 = textStyleFont(TextStyle::Caption2, base);
    const int nameHeight = QFontMetrics(body).height();
    // Without a second line the name alone is centred on the row.
    if (age.isEmpty()) {
        drawLine(painter, index.data(CleanupListModel::NameRole).toString(), body, textColor(option), left,
                 rect.center().y(), right - left);
        return;
    }
    const int ageHeight = QFontMetrics(caption2).height();
    const int top = rect.center().y() - (nameHeight + 2 + ageHeight) / 2;
    drawLine(painter, index.data(CleanupListModel::NameRole).toString(), body, textColor(option), left,
             top + nameHeight / 2, right - left);
    // A locked item's second line begins with "Close … to clean", so its age is never drawn in the
    // warning colour.
    const bool locked = !index.data(CleanupListModel::LockedByRole).toString().isEmpty();
    const QColor ageColor = index.data(CleanupListModel::AgeWarningRole).toBool() && !locked
                                ? ageWarningColor(option.palette, caption2)
                                : secondary;
    drawLine(painter, age, caption2, ageColor, left, top + nameHeight + 2 + ageHeight / 2, right - left);
}

bool CleanupListDelegate::editorEvent(QEvent* event, QAbstractItemModel* model,
                                      const QStyleOptionViewItem& option, const QModelIndex& index)
{
    // Only a release of the mouse is handled here; every other event goes to the base class.
    if (event->type() != QEvent::MouseButtonRelease)
        return QStyledItemDelegate::editorEvent(event, model, option, index);
    const auto* mouse = static_cast<QMouseEvent*>(event);
    if (mouse->button() != Qt::LeftButton)
        return false;
    const QPoint point = mouse->position().toPoint();
    const bool isCategory = index.data(CleanupListModel::IsCategoryRole).toBool();
    // The check mark's target is 4 points larger on each side than the mark. It is tested first,
    // so a click on a category's mark toggles the selection instead of expanding the category.
    if (checkMarkRect(option.rect).adjusted(-4, -4, 4, 4).contains(point))
        Q_EMIT checkMarkClicked(index);
    else if (!isCategory && revealButtonRect(option.rect).contains(point))
        Q_EMIT revealClicked(index);
    else if (isCategory)
        Q_EMIT categoryClicked(index);
    else
        return false;
    // `true` tells the view the click was used; `false` lets the view treat it as usual.
    return true;
}

} // namespace brimvale
