/*
 * Paints each row of the clean-up review list as a multi-line card. The first line holds the bold
 * name, with the risk and size flush right. Below it come the wrapped path, the reason and an
 * optional note with a symbol, then a separator line. measure places these pieces for a given
 * width and is called by both sizeHint and paint, so the height the view reserves and the height
 * painted come from the same arithmetic. A piece measured at zero height adds no spacing and is
 * not drawn.
 */
#include "deletion/ui/CleanupReviewDelegate.h"

#include "deletion/ui/CleanupReviewModel.h"
#include "deletion/ui/CleanupStyle.h"

#include <QAbstractItemView>
#include <QPainter>
#include <algorithm>

namespace brimvale {
namespace {

// Spacings in pixels, shared by measuring and painting so the two agree.
constexpr int horizontalPadding = 10;
constexpr int verticalPadding = 5;
constexpr int lineSpacing = 5;
constexpr int columnSpacing = 12;
constexpr int symbolSpacing = 6;

/// The row's pieces, placed for one width.
struct RowGeometry
{
    // Every field is a height in pixels, and a zero means the piece is absent.
    int nameLine = 0;
    int path = 0;
    int reason = 0;
    int note = 0;
    int height = 0;
};

struct Fonts
{
    QFont name;
    QFont body;
    QFont caption;
};

Fonts fontsFor(const QFont& base)
{
    // The name and body fonts start as the view's font and the caption takes the caption text
    // style; only the name font is then made demi-bold.
    Fonts fonts{base, base, textStyleFont(TextStyle::Caption, base)};
    fonts.name.setWeight(QFont::DemiBold);
    return fonts;
}

RowGeometry measure(const QModelIndex& index, const Fonts& fonts, int width)
{
    RowGeometry geometry;
    // The text width never drops below 1: a 15 px viewport gives 15 - 20 = -5, which becomes 1.
    const int textWidth = std::max(1, width - 2 * horizontalPadding);
    geometry.nameLine = std::max(QFontMetrics(fonts.name).height(), QFontMetrics(fonts.body).height());
    geometry.path =
        wrappedTextHeight(index.data(CleanupReviewModel::PathRole).toString(), fonts.caption, textWidth);
    geometry.reason =
        wrappedTextHeight(index.data(CleanupReviewModel::ReasonRole).toString(), fonts.caption, textWidth);
    const QString note = index.data(CleanupReviewModel::NoteRole).toString();
    if (!note.isEmpty()) {
        // The note's symbol is a square as tall as a caption line. The note text wraps in the
        // width left beside it, and the note is never shorter than the symbol.
        const int symbol = QFontMetrics(fonts.caption).height();
        geometry.note =
            std::max(symbol, wrappedTextHeight(note, fonts.caption, textWidth - symbol - symbolSpacing));
    }
    // Worked example: with nameLine 17, path 14, an absent reason and note 14, the height is 5+17,
    // then +5+14, then +5+14, then +5+1, which is 66.
    geometry.height = verticalPadding + geometry.nameLine;
    for (int part : {geometry.path, geometry.reason, geometry.note}) {
        if (part > 0)
            geometry.height += lineSpacing + part;
    }
    geometry.height += verticalPadding + 1; // and the separator
    return geometry;
}

} // namespace

CleanupReviewDelegate::CleanupReviewDelegate(QAbstractItemView* view)
    : QStyledItemDelegate(view), m_view(view)
{}

QSize CleanupReviewDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    // The row's width comes from the viewport, not from the option, so the row is measured at the
    // full width it is painted at.
    const int width = m_view->viewport()->width();
    return {width, measure(index, fontsFor(option.font), width).height};
}

void CleanupReviewDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                  const QModelIndex& index) const
{
    const Fonts fonts = fontsFor(option.font);
    const QRect rect = option.rect;
    const RowGeometry geometry = measure(index, fonts, rect.width());
    const QPalette& palette = option.palette;
    const QColor text = palette.color(QPalette::Text);
    const QColor secondary = secondaryTextColor(palette, QPalette::Text);

    QStyleOptionViewItem background = option;
    initStyleOption(&background, index);
    // The text is cleared so the style draws only the background and selection; the row's own text
    // is drawn below.
    background.text.clear();
    // option.widget may be null, so the view stands in for both the style and the window lookup.
    const QWidget* widget = option.widget != nullptr ? option.widget : m_view;
    widget->style()->drawPrimitive(QStyle::PE_PanelItemViewItem, &background, painter, widget);

    painter->save();

    const int left = rect.left() + horizontalPadding;
    const int width = rect.width() - 2 * horizontalPadding;
    int top = rect.top() + verticalPadding;

    // First line: name (cut at its end when it is long), then risk and size flush right.
    const QFontMetrics bodyMetrics(fonts.body);
    const QString size = index.data(CleanupReviewModel::SizeRole).toString();
    // The size column is at least as wide as "999.9 MB", so the risk and size columns line up
    // across rows whatever each size reads.
    const int sizeWidth = std::max(bodyMetrics.horizontalAdvance(size),
                                   bodyMetrics.horizontalAdvance(QStringLiteral("999.9 MB")));
    const QString risk = index.data(CleanupReviewModel::RiskRole).toString();
    const int riskWidth = bodyMetrics.horizontalAdvance(risk);
    const QRect sizeRect(left + width - sizeWidth, top, sizeWidth, geometry.nameLine);
    const QRect riskRect(sizeRect.left() - columnSpacing - riskWidth, top, riskWidth, geometry.nameLine);
    // The name gets whatever lies left of the risk column, never below 0, and is elided at its end
    // to fit.
    const QRect nameRect(left, top, std::max(0, riskRect.left() - columnSpacing - left), geometry.nameLine);
    painter->setFont(fonts.name);
    painter->setPen(text);
    const QString name = index.data(CleanupReviewModel::NameRole).toString();
    painter->drawText(nameRect, Qt::AlignLeft | Qt::AlignVCenter,
                      QFontMetrics(fonts.name).elidedText(name, Qt::ElideRight, nameRect.width()));
    painter->setFont(fonts.body);
    // A muted risk is drawn in the secondary colour; otherwise it uses the warning colour worked
    // out against the Base background and the body font.
    painter->setPen(index.data(CleanupReviewModel::RiskMutedRole).toBool()
                        ? secondary
                        : warningTextColor(palette.color(QPalette::Base), fonts.body));
    painter->drawText(riskRect, Qt::AlignRight | Qt::AlignVCenter, risk);
    painter->setPen(text);
    painter->drawText(sizeRect, Qt::AlignRight | Qt::AlignVCenter, size);
    top += geometry.nameLine;

    if (geometry.path > 0) {
        top += lineSpacing;
        drawWrappedText(*painter, QRect(left, top, width, geometry.path),
                        index.data(CleanupReviewModel::PathRole).toString(), fonts.caption, text);
        top += geometry.path;
    }
    if (geometry.reason > 0) {
        top += lineSpacing;
        drawWrappedText(*painter, QRect(left, top, width, geometry.reason),
                        index.data(CleanupReviewModel::ReasonRole).toString(), fonts.caption, secondary);
        top += geometry.reason;
    }
    if (geometry.note > 0) {
        top += lineSpacing;
        const auto kind = index.data(CleanupReviewModel::NoteKindRole).value<CleanupReviewModel::NoteKind>();
        // A permanent removal gets the destructive colour and a running application the warning
        // colour, both with the triangle; every other kind is drawn in plain text with the shield
        // symbol.
        const bool warning = kind == CleanupReviewModel::NoteKind::RunningApplication ||
                             kind == CleanupReviewModel::NoteKind::PermanentRemoval;
        const QColor color = kind == CleanupReviewModel::NoteKind::PermanentRemoval
                                 ? destructiveTextColor(palette.color(QPalette::Base), fonts.caption)
                             : warning ? warningTextColor(palette.color(QPalette::Base), fonts.caption)
                                       : text;
        const int side = QFontMetrics(fonts.caption).height();
        const QString symbol =
            warning ? QStringLiteral("exclamationmark.triangle") : QStringLiteral("checkmark.shield");
        painter->drawPixmap(QPoint(left, top),
                            cleanupSymbolPixmap(symbol, side, color, painter->device()->devicePixelRatioF()));
        drawWrappedText(*painter,
                        QRect(left + side + symbolSpacing, top, width - side - symbolSpacing, geometry.note),
                        index.data(CleanupReviewModel::NoteRole).toString(), fonts.caption, color);
    }

    // The separator is drawn under every row except the last among its siblings, although measure
    // reserves its pixel on every row.
    if (index.row() + 1 < index.model()->rowCount(index.parent())) {
        QColor line = palette.color(QPalette::Mid);
        painter->setPen(line);
        painter->drawLine(QPoint(left, rect.bottom()), QPoint(left + width, rect.bottom()));
    }
    // The pen and font set for the text are restored before the focus ring is drawn.
    painter->restore();

    // The current row of the focused list shows the focus ring: the tint of a selected row alone hardly
    // stands out from the list.
    if (option.state & QStyle::State_HasFocus) {
        QStyleOptionFocusRect focus;
        // This copies the shared style-option part (state, palette, direction and so on) from the
        // item option into the focus option.
        focus.QStyleOption::operator=(option);
        focus.rect = rect;
        focus.backgroundColor = palette.color(QPalette::Base);
        // In the window's accent, as every ring, not in the list's light tint of it.
        const QColor accent = widget->window()->palette().color(QPalette::Active, QPalette::Highlight);
        // Setting the highlight of both the Active and Inactive groups keeps the ring in the
        // accent colour when the window is not active.
        for (const auto group : {QPalette::Active, QPalette::Inactive})
            focus.palette.setColor(group, QPalette::Highlight, accent);
        widget->style()->drawPrimitive(QStyle::PE_FrameFocusRect, &focus, painter, widget);
    }
}

} // namespace brimvale
