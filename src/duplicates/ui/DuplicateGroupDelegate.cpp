/*
 * Paints the rows of the flat duplicate list and turns left clicks on a copy row's controls into
 * signals. paint sends group rows to paintGroup and every other row to paintCopy. Copy rows take
 * their geometry from copyRowRect and copyRowLayout, which depend only on the row rectangle and
 * font. editorEvent hit-tests through those same two functions, so a click lands on the control
 * painted under it. Symbol pixmaps are rendered once per name, size, colour and pixel ratio and
 * then reused from m_symbols.
 */
#include "duplicates/ui/DuplicateGroupDelegate.h"

#include "base/ByteCountFormatter.h"
#include "duplicates/ui/DuplicateFinderViewModel.h"
#include "duplicates/ui/DuplicateGroupListModel.h"
#include "widgets/FocusRing.h"
#include "widgets/SymbolImage.h"
#include "widgets/TextStyle.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionButton>

namespace brimvale {

namespace {

// Inset at the trailing end of every row and at both ends of group rows.
constexpr int margin = 8;
// Horizontal space between neighbouring parts of a row.
constexpr int gap = 8;
// Leading inset of copy rows.
constexpr int copyIndent = 28;
QFont captionFont(const QFont& base)
{
    return textStyleFont(TextStyle::Caption, base);
}

// Shared by copyRowLayout, which measures the button from it, and paintCopy, which draws it, so
// the button's width always fits its text.
QString keepOnlyTitle()
{
    return DuplicateGroupDelegate::tr("Keep Only");
}

} // namespace

QColor DuplicateGroupDelegate::selectedMarkColor(const QPalette& palette)
{
    return readableIconColor(systemRed(), palette.color(QPalette::Base));
}

QColor DuplicateGroupDelegate::revealSymbolColor(const QPalette& palette)
{
    return accentIconColor(palette, palette.color(QPalette::Base));
}

QColor DuplicateGroupDelegate::wastedColor(const QPalette& palette)
{
    return warningTextColor(palette.color(QPalette::Base));
}

QRect DuplicateGroupDelegate::copyRowRect(const QRect& rowRect)
{
    // Copies stand indented under their group, as in a tree.
    return rowRect.adjusted(copyIndent, 0, -margin, 0);
}

DuplicateGroupDelegate::DuplicateGroupDelegate(const DuplicateGroupListModel& model, QObject* parent)
    : QStyledItemDelegate(parent), m_model(model)
{}

// Groups and copies share this height, so sizeHint needs no index. With a body height of 16 and a
// caption height of 13 it gives 16 + 13 + 4 + 12 = 45.
int DuplicateGroupDelegate::rowHeight(const QFont& font)
{
    // A copy row: its name over its folder, with 2 points of extra room above and below.
    return QFontMetrics(font).height() + QFontMetrics(captionFont(font)).height() + 2 * 2 + 2 * 6;
}

// Places the toggle and document symbol from the left and the reveal and Keep Only buttons from
// the right, and gives the text whatever lies between. For rect.left() 100, rect.right() 499, a
// body height of 16 and a 50-pixel title: the toggle spans 102–121, the symbol 130–145, reveal
// 470–491, Keep Only 392–461, and the text starts at 154 with width 392 − 8 − 154 = 230.
DuplicateGroupDelegate::CopyRowLayout DuplicateGroupDelegate::copyRowLayout(const QRect& rect,
                                                                            const QFont& font)
{
    const QFontMetrics body(font);
    const QFontMetrics caption(captionFont(font));
    const int middle = rect.center().y();
    const int toggleSide = body.height() + 4;
    const int symbolSide = body.height();
    CopyRowLayout layout;
    layout.toggle = QRect(rect.left() + 2, middle - toggleSide / 2, toggleSide, toggleSide);
    // QRect::right() is left + width − 1, so the next free column is right() + 1.
    layout.symbol = QRect(layout.toggle.right() + 1 + gap, middle - symbolSide / 2, symbolSide, symbolSide);
    const int revealSide = body.height() + 6;
    layout.reveal =
        QRect(rect.right() - margin - revealSide + 1, middle - revealSide / 2, revealSide, revealSide);
    const int buttonWidth = caption.horizontalAdvance(keepOnlyTitle()) + 2 * 10;
    const int buttonHeight = caption.height() + 8;
    layout.keepOnly =
        QRect(layout.reveal.left() - gap - buttonWidth, middle - buttonHeight / 2, buttonWidth, buttonHeight);
    layout.text =
        QRect(layout.symbol.right() + 1 + gap, rect.top(),
              std::max(0, layout.keepOnly.left() - gap - (layout.symbol.right() + 1 + gap)), rect.height());
    return layout;
}

// Tested in this order, so on a very narrow row, where Keep Only can slide over the toggle, the
// toggle wins.
DuplicateGroupDelegate::Target DuplicateGroupDelegate::hitTest(const QRect& rect, const QFont& font,
                                                               const QPoint& point)
{
    const auto layout = copyRowLayout(rect, font);
    if (layout.toggle.contains(point))
        return Target::toggle;
    if (layout.keepOnly.contains(point))
        return Target::keepOnly;
    if (layout.reveal.contains(point))
        return Target::reveal;
    return Target::none;
}

// The index is ignored: every row has the same height.
QSize DuplicateGroupDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const
{
    return {option.rect.width(), rowHeight(option.font)};
}

// The key includes the device pixel ratio, so a window moved to a screen with another ratio gets
// freshly rendered pixmaps instead of scaled ones.
QPixmap DuplicateGroupDelegate::symbol(const QString& name, int size, const QColor& colour, qreal ratio) const
{
    const QString key = name + QLatin1Char('/') + QString::number(size) + QLatin1Char('/') +
                        QString::number(colour.rgba()) + QLatin1Char('/') + QString::number(ratio);
    auto found = m_symbols.constFind(key);
    if (found == m_symbols.constEnd())
        found = m_symbols.insert(key, symbolimage::pixmap(name, size, colour, ratio));
    return *found;
}

void DuplicateGroupDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                   const QModelIndex& index) const
{
    // The painters below change pen, font and hints; restoring afterwards keeps them from leaking
    // into the next row the view paints.
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    // An invalid index is not a group row, so it goes to paintCopy, which returns early.
    if (m_model.isGroupRow(index))
        paintGroup(*painter, option, index);
    else
        paintCopy(*painter, option, index);
    // The current row, while the list has the focus: where Space, Return and the row's menu act.
    if (option.state & QStyle::State_HasFocus)
        paintFocusRing(*painter, option.rect.adjusted(2, 1, -2, -1), focusRingColor(option.palette));
    painter->restore();
}

void DuplicateGroupDelegate::paintGroup(QPainter& painter, const QStyleOptionViewItem& option,
                                        const QModelIndex& index) const
{
    // A stale index yields no group, and nothing is painted.
    const auto* group = m_model.group(index);
    if (!group)
        return;
    const QRect rect = option.rect.adjusted(margin, 0, -margin, 0);
    const QPalette& palette = option.palette;
    // Symbols are rendered at the device's pixel ratio so they stay sharp on high-density screens.
    const qreal ratio = painter.device()->devicePixelRatioF();
    const QFontMetrics body(option.font);
    const int middle = rect.center().y();
    const int side = body.height();
    const bool enabled = option.state & QStyle::State_Enabled;
    const QColor text = palette.color(enabled ? QPalette::Active : QPalette::Disabled, QPalette::Text);
    const QColor secondary = secondaryTextColor(palette, QPalette::Text);

    // The disclosure chevron: pointing down while the copies show.
    const bool expanded = m_model.isExpanded(index);
    // State_Children makes the style draw an expand indicator; State_Open picks the expanded form.
    QStyleOption arrow;
    arrow.rect = QRect(rect.left(), middle - side / 2, side, side);
    arrow.palette = palette;
    arrow.state = QStyle::State_Children | (expanded ? QStyle::State_Open : QStyle::State_None) |
                  (enabled ? QStyle::State_Enabled : QStyle::State_None);
    QApplication::style()->drawPrimitive(QStyle::PE_IndicatorBranch, &arrow, &painter);

    // The symbol starts half a gap after the chevron.
    int x = arrow.rect.right() + 1 + gap / 2;
    painter.drawPixmap(QPoint(x, middle - side / 2),
                       symbol(QStringLiteral("doc.on.doc.fill"), side,
                              readableIconColor(systemOrange(), palette.color(QPalette::Base)), ratio));
    x += side + gap;

    // Trailing end first, so the name gets what is left.
    const QString wasted = m_model.wastedText(*group);
    const QString size = m_model.sizeText(*group);
    const int wastedWidth = body.horizontalAdvance(wasted);
    const int sizeWidth = body.horizontalAdvance(size);
    const int right = rect.right();
    painter.setPen(wastedColor(palette));
    painter.drawText(QRect(right - wastedWidth + 1, rect.top(), wastedWidth, rect.height()),
                     Qt::AlignVCenter | Qt::AlignRight | Qt::TextSingleLine, wasted);
    painter.setPen(secondary);
    // Right edge of the size text, half a gap before the wasted text. With right 491 and a
    // 90-pixel wasted text, the wasted text spans 402–491 and the size text ends at 397.
    const int sizeRight = right - wastedWidth - gap / 2;
    painter.drawText(QRect(sizeRight - sizeWidth + 1, rect.top(), sizeWidth, rect.height()),
                     Qt::AlignVCenter | Qt::AlignRight | Qt::TextSingleLine, size);

    QFont medium = option.font;
    medium.setWeight(QFont::Medium);
    const QString copies = DuplicateGroupListModel::copiesText(*group);
    const int copiesWidth = QFontMetrics(medium).horizontalAdvance(copies);
    painter.setFont(medium);
    painter.setPen(text);
    painter.drawText(QRect(x, rect.top(), copiesWidth, rect.height()), Qt::AlignVCenter | Qt::TextSingleLine,
                     copies);
    x += copiesWidth + body.horizontalAdvance(QLatin1Char(' '));
    painter.setFont(option.font);
    const QString dash = QStringLiteral("-");
    painter.drawText(QRect(x, rect.top(), body.horizontalAdvance(dash), rect.height()),
                     Qt::AlignVCenter | Qt::TextSingleLine, dash);
    x += body.horizontalAdvance(dash) + body.horizontalAdvance(QLatin1Char(' '));
    // Continuing that example with a 50-pixel size and x at 200: 397 − 50 − 8 − 200 = 139 pixels
    // for the name, or 0 when the row is too narrow.
    const int nameWidth = std::max(0, sizeRight - sizeWidth - gap - x);
    const QString name =
        body.elidedText(DuplicateGroupListModel::firstName(*group), Qt::ElideMiddle, nameWidth);
    painter.drawText(QRect(x, rect.top(), nameWidth, rect.height()), Qt::AlignVCenter | Qt::TextSingleLine,
                     name);
}

void DuplicateGroupDelegate::paintCopy(QPainter& painter, const QStyleOptionViewItem& option,
                                       const QModelIndex& index) const
{
    const auto* file = m_model.copy(index);
    if (!file)
        return;
    // Must match the rectangle editorEvent hit-tests, or clicks would miss the painted controls.
    const QRect rect = copyRowRect(option.rect);
    const auto layout = copyRowLayout(rect, option.font);
    const QPalette& palette = option.palette;
    const qreal ratio = painter.device()->devicePixelRatioF();
    const bool enabled = option.state & QStyle::State_Enabled;
    const QColor text = palette.color(enabled ? QPalette::Active : QPalette::Disabled, QPalette::Text);
    const QColor secondary = secondaryTextColor(palette, QPalette::Text);

    // Selection state is read from the view model on every paint, so a toggle only shows once the
    // view repaints.
    const bool selected = m_model.source().isSelected(*file);
    painter.drawPixmap(layout.toggle.topLeft(),
                       selected ? symbol(QStringLiteral("checkmark.circle.fill"), layout.toggle.width(),
                                         selectedMarkColor(palette), ratio)
                                : symbol(QStringLiteral("circle"), layout.toggle.width(), secondary, ratio));
    painter.drawPixmap(layout.symbol.topLeft(),
                       symbol(QStringLiteral("doc"), layout.symbol.width(), secondary, ratio));

    const QFont caption = captionFont(option.font);
    const QFontMetrics body(option.font);
    const QFontMetrics small(caption);
    // Centres the name line and folder line together. With a text centre at y 22, a body height of
    // 16 and a caption height of 13, the name starts at 22 − 14 = 8 and the folder at 24.
    const int top = layout.text.center().y() - (body.height() + small.height()) / 2;
    painter.setPen(text);
    painter.drawText(
        QRect(layout.text.left(), top, layout.text.width(), body.height()),
        Qt::AlignVCenter | Qt::TextSingleLine,
        body.elidedText(DuplicateGroupListModel::fileName(*file), Qt::ElideMiddle, layout.text.width()));
    painter.setFont(caption);
    painter.setPen(secondary);
    // A copy whose file keeps other names frees nothing: said after its folder, which gives way first.
    const QString otherNames = m_model.otherNamesText(*file);
    const QString note = otherNames.isEmpty() ? QString() : QStringLiteral(" · ") + otherNames;
    // Capped at the text width, so the width left for the folder is never negative.
    const int noteWidth = std::min(small.horizontalAdvance(note), layout.text.width());
    const QString folder = small.elidedText(DuplicateGroupListModel::parentFolder(*file), Qt::ElideMiddle,
                                            layout.text.width() - noteWidth);
    const int folderWidth = small.horizontalAdvance(folder);
    // Drawn at its elided width, so the note can follow straight after it.
    painter.drawText(QRect(layout.text.left(), top + body.height(), folderWidth, small.height()),
                     Qt::AlignVCenter | Qt::TextSingleLine, folder);
    if (!note.isEmpty())
        painter.drawText(
            QRect(layout.text.left() + folderWidth, top + body.height(), noteWidth, small.height()),
            Qt::AlignVCenter | Qt::TextSingleLine, small.elidedText(note, Qt::ElideRight, noteWidth));

    // Only a painted picture of a button; its clicks arrive through editorEvent, not through a
    // widget.
    QStyleOptionButton button;
    button.rect = layout.keepOnly;
    button.text = keepOnlyTitle();
    button.palette = palette;
    button.fontMetrics = small;
    button.state = enabled ? QStyle::State_Enabled | QStyle::State_Raised : QStyle::State_Raised;
    QApplication::style()->drawControl(QStyle::CE_PushButton, &button, &painter);

    // The folder's thin strokes show lighter than their colour: made readable as it renders.
    const int folderSide = layout.reveal.height() - 6;
    const QColor folderColour =
        symbolimage::readableSymbolColor(QStringLiteral("folder"), folderSide, revealSymbolColor(palette),
                                         palette.color(QPalette::Base), ratio);
    painter.drawPixmap(layout.reveal.topLeft() + QPoint(3, 3),
                       symbol(QStringLiteral("folder"), folderSide, folderColour, ratio));
}

bool DuplicateGroupDelegate::editorEvent(QEvent* event, QAbstractItemModel*,
                                         const QStyleOptionViewItem& option, const QModelIndex& index)
{
    // Only mouse presses, releases and double clicks matter here; every other event goes back to
    // the view.
    if (event->type() != QEvent::MouseButtonRelease && event->type() != QEvent::MouseButtonPress &&
        event->type() != QEvent::MouseButtonDblClick)
        return false;
    // Group rows and stale indexes have no copy and are left to the view's own handling.
    const auto* file = m_model.copy(index);
    if (!file)
        return false;
    // The type check above makes this cast valid.
    const auto* mouse = static_cast<QMouseEvent*>(event);
    const QRect rect = copyRowRect(option.rect);
    // The event position and option.rect are both in the view's coordinates, so they can be
    // compared directly.
    const Target target = hitTest(rect, option.font, mouse->position().toPoint());
    // Clicks outside the controls, and any button other than the left one, stay with the view.
    if (target == Target::none || mouse->button() != Qt::LeftButton)
        return false;
    // A control acts when the button is let go over it; the press and a double click are taken too, so
    // the list does nothing else with them.
    if (event->type() == QEvent::MouseButtonRelease) {
        const std::filesystem::path copy = *file; // the signal's receiver may change the groups
        switch (target) {
        case Target::toggle:
            Q_EMIT toggleRequested(copy);
            break;
        case Target::keepOnly:
            // The index travels with the path so the receiver can find the copy's group.
            Q_EMIT keepOnlyRequested(copy, index);
            break;
        case Target::reveal:
            Q_EMIT revealRequested(copy);
            break;
        case Target::none:
            break;
        }
    }
    return true;
}

} // namespace brimvale
