/*
 * A painted list of session rows, stacked at a pitch of the row height plus one pixel for the
 * divider, with every position derived from the constants below and the current fonts. Row texts
 * come from row(), which builds an AISessionRow the first time an index is asked for and caches
 * it, so painting only the dirty rectangle builds only visible rows. The hovered and pressed
 * reveal buttons are tracked by row index, and a reveal fires on release only over the button that
 * was pressed. The keyboard's current row is clamped, repainted, mirrored into the accessible
 * texts and scrolled into view by setCurrentRow.
 */
#include "ai/ui/AISessionRowList.h"

#include "widgets/FocusRing.h"
#include "widgets/SymbolImage.h"
#include "widgets/TextStyle.h"
#include "widgets/UserInput.h"

#include <QEvent>
#include <QFontMetrics>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <QToolTip>
#include <algorithm>
#include <utility>

namespace brimvale {
namespace {

// Pixel constants shared by rowHeight, rowRect, revealButtonRect and paintRow, so changing one
// moves hit-testing and painting together.
constexpr int horizontalPadding = 8;
constexpr int verticalPadding = 9;
constexpr int tileSize = 34;
constexpr int tileRadius = 8;
constexpr int gap = 12;
constexpr int buttonSize = 24;
// The divider starts past the symbol tile, which ends at 8 + 34 = 42 pixels.
constexpr int dividerIndent = 50;
constexpr int titleSpacing = 6;
constexpr int detailSpacing = 7;

// One text serves as the button's tooltip and as the menu action, so the two always match.
QString revealToolTip()
{
    return QStringLiteral("Show session file in File Manager");
}

// The body font at DemiBold scaled by 9/13, so a 13-point body gives 9-point badge text; rowHeight
// and paintRow both use it, so the measured title line agrees with the painted one.
QFont badgeFont(const QFont& base)
{
    QFont font = textStyleFont(TextStyle::Body, base, QFont::DemiBold);
    font.setPointSizeF(font.pointSizeF() * 9.0 / 13.0);
    return font;
}

} // namespace

// Every slot of m_rows starts empty and is filled on demand by row(); an empty list takes no
// focus.
AISessionRowList::AISessionRowList(std::vector<AISessionRecord> sessions, RevealAction reveal,
                                   QWidget* parent)
    : QWidget(parent), m_sessions(std::move(sessions)), m_rows(m_sessions.size()), m_reveal(std::move(reveal))
{
    // Needed so mouseMoveEvent sees the pointer without a button held, which the hover highlight
    // relies on.
    setMouseTracking(true);
    // The height is fixed at sizeHint, so the list is as tall as all its rows and scrolling
    // belongs to the enclosing page.
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    setFocusPolicy(m_sessions.empty() ? Qt::NoFocus : Qt::StrongFocus);
}

void AISessionRowList::setCurrentRow(int index)
{
    // Without this, std::clamp would get an upper bound of -1 below the lower bound 0.
    if (m_sessions.empty())
        return;
    // Callers may step past either end: Up on row 0 stays on 0, Down on the last row stays there.
    index = std::clamp(index, 0, rowCount() - 1);
    // Repaint the old row so its focus ring goes; -1 means no row was current yet.
    if (m_current >= 0)
        update(rowRect(m_current));
    m_current = index;
    update(rowRect(index));
    const AISessionRow& shown = row(index);
    setAccessibleName(shown.title + QStringLiteral(", ") + shown.toolName);
    // For details "ID 1234abcd" and "42 messages" and size "3 MB" this gives "ID 1234abcd, 42
    // messages, 3 MB".
    setAccessibleDescription(shown.details.join(QStringLiteral(", ")) + QStringLiteral(", ") +
                             shown.sizeText);
    // The row may lie outside the page's visible part: bring it in.
    for (QWidget* ancestor = parentWidget(); ancestor; ancestor = ancestor->parentWidget()) {
        // Only the nearest scroll area with a content widget is used; the row's centre is mapped
        // into that widget, and a vertical margin of half a row plus 4 pixels keeps the whole row
        // in view.
        if (auto* area = qobject_cast<QScrollArea*>(ancestor); area && area->widget()) {
            const QPoint centre = mapTo(area->widget(), rowRect(index).center());
            area->ensureVisible(centre.x(), centre.y(), 0, rowHeight() / 2 + 4);
            break;
        }
    }
}

void AISessionRowList::revealRow(int index) const
{
    // Indices out of range, including -1 before any row was current, and an empty action do
    // nothing.
    if (index >= 0 && index < rowCount() && m_reveal)
        m_reveal(m_sessions[static_cast<std::size_t>(index)].fileURL);
}

void AISessionRowList::showRowMenu(int index, const QPoint& globalPosition)
{
    if (index < 0 || index >= rowCount())
        return;
    // The menu deletes itself when closed and popup returns at once, so the row index is captured
    // by value.
    auto* menu = new QMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    connect(menu->addAction(revealToolTip()), &QAction::triggered, this, [this, index] { revealRow(index); });
    menu->popup(globalPosition);
}

void AISessionRowList::keyPressEvent(QKeyEvent* event)
{
    // The keypad modifier is dropped so the keypad's arrows and Enter count as unmodified keys.
    const auto modifiers = event->modifiers() & ~Qt::KeypadModifier;
    // Checked before the modifier test so a menu key combination with modifiers still opens the
    // menu; with no current row, showRowMenu gets -1 and opens nothing.
    if (isRowMenuKey(*event)) {
        showRowMenu(m_current, mapToGlobal(rowRect(std::max(m_current, 0)).bottomLeft()));
        return;
    }
    // Any other key or modifier goes on to QWidget, so focus moves and shortcuts still work.
    if (modifiers == Qt::NoModifier && !m_sessions.empty()) {
        switch (event->key()) {
        case Qt::Key_Up:
            // From -1 (never focused) both Up and Down end on row 0 after clamping.
            setCurrentRow(m_current - 1);
            return;
        case Qt::Key_Down:
            setCurrentRow(m_current + 1);
            return;
        case Qt::Key_Home:
            setCurrentRow(0);
            return;
        case Qt::Key_End:
            setCurrentRow(rowCount() - 1);
            return;
        case Qt::Key_Return:
        case Qt::Key_Enter:
        case Qt::Key_Space:
            revealRow(m_current);
            return;
        default:
            break;
        }
    }
    QWidget::keyPressEvent(event);
}

void AISessionRowList::focusInEvent(QFocusEvent* event)
{
    QWidget::focusInEvent(event);
    // The first focus picks row 0; later ones bring back the previous row, ringed and scrolled
    // into view.
    setCurrentRow(std::max(m_current, 0));
}

void AISessionRowList::focusOutEvent(QFocusEvent* event)
{
    QWidget::focusOutEvent(event);
    // The ring is only painted while the widget has focus, so the row is repainted to drop it.
    if (m_current >= 0)
        update(rowRect(m_current));
}

const AISessionRow& AISessionRowList::row(int index) const
{
    // The index is not checked: callers pass 0 to rowCount() - 1. A row is made with the locale at
    // its first use and is not rebuilt afterwards.
    auto& slot = m_rows[static_cast<std::size_t>(index)];
    if (!slot) {
        slot = AISessionRow::make(m_sessions[static_cast<std::size_t>(index)], locale());
        // A slot is filled only once, so this counts distinct rows made.
        ++m_builtRows;
    }
    return *slot;
}

int AISessionRowList::rowHeight() const
{
    const QFont base = font();
    // The title line is the taller of the title font and a badge capsule, which is the badge text
    // plus 4 pixels.
    const int titleLine =
        std::max(QFontMetrics(textStyleFont(TextStyle::Subheadline, base, QFont::Medium), this).height(),
                 QFontMetrics(badgeFont(base), this).height() + 4);
    const int detailLine = QFontMetrics(textStyleFont(TextStyle::Caption2, base), this).height();
    // The figures column: size text, 3 pixels, then the date line.
    const int figures =
        QFontMetrics(textStyleFont(TextStyle::Subheadline, base, QFont::DemiBold), this).height() + 3 +
        detailLine;
    // Nine pixels above and below the tallest of the tile, the text block and the figures; for a
    // 36-pixel text block the row is 18 + 36 = 54 pixels.
    return verticalPadding * 2 + std::max({tileSize, titleLine + 3 + detailLine, figures});
}

QRect AISessionRowList::rowRect(int index) const
{
    const int height = rowHeight();
    // Each row leaves a 1-pixel gap below it for the divider; with height 54, row 2 starts at y =
    // 110.
    return {0, index * (height + 1), width(), height};
}

QRect AISessionRowList::revealButtonRect(int index) const
{
    const QRect area = rowRect(index);
    // Right-aligned inside the horizontal padding and centred vertically; the +1 is because
    // right() is left + width - 1.
    return {area.right() - horizontalPadding - buttonSize + 1, area.center().y() - buttonSize / 2, buttonSize,
            buttonSize};
}

QSize AISessionRowList::sizeHint() const
{
    const int count = rowCount();
    // The rows plus one divider gap between each pair, none after the last.
    return {400, count == 0 ? 0 : count * rowHeight() + (count - 1)};
}

QSize AISessionRowList::minimumSizeHint() const
{
    return {200, sizeHint().height()};
}

int AISessionRowList::buttonAt(const QPoint& point) const
{
    // A point on a divider maps to the row above, whose button rectangle does not reach it.
    const int pitch = rowHeight() + 1;
    const int index = point.y() / pitch;
    // The explicit y < 0 test is needed because integer division truncates toward zero, so y = -1
    // would otherwise give row 0.
    if (point.y() < 0 || index >= rowCount())
        return -1;
    return revealButtonRect(index).contains(point) ? index : -1;
}

void AISessionRowList::paintEvent(QPaintEvent* event)
{
    if (m_sessions.empty())
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const int pitch = rowHeight() + 1;
    const QRect dirty = event->rect();
    // Only rows meeting the dirty rectangle are painted, which keeps row() from building rows off
    // screen.
    const int first = std::max(0, dirty.top() / pitch);
    const int last = std::min(rowCount() - 1, dirty.bottom() / pitch);
    for (int index = first; index <= last; ++index) {
        const QRect area = rowRect(index);
        paintRow(painter, index, area);
        if (index == m_current && hasFocus())
            paintFocusRing(painter, area.adjusted(1, 1, -1, -1), focusRingColor(palette()));
        if (index + 1 < rowCount()) {
            // A 1-pixel line at 12% of the text colour, centred on the gap row between this row
            // and the next.
            painter.setPen(QPen(withOpacity(palette().color(QPalette::WindowText), 0.12), 1));
            painter.drawLine(QPointF(dividerIndent, area.bottom() + 1.5),
                             QPointF(width(), area.bottom() + 1.5));
        }
    }
}

void AISessionRowList::paintRow(QPainter& painter, int index, const QRect& area) const
{
    const AISessionRow& shown = row(index);
    const QFont base = font();
    const QColor secondary = secondaryTextColor(palette());
    const qreal ratio = devicePixelRatioF();

    // Symbol tile.
    const QRect tile(area.left() + horizontalPadding, area.center().y() - tileSize / 2, tileSize, tileSize);
    painter.setPen(Qt::NoPen);
    // The size colour at 9% blended onto the base colour, giving an opaque fill that the symbol
    // colour can be checked against.
    const QColor tileFill = blendedOver(withOpacity(shown.sizeColor, 0.09), palette().color(QPalette::Base));
    painter.setBrush(tileFill);
    painter.drawRoundedRect(QRectF(tile), tileRadius, tileRadius);
    const int symbolSize = 18;
    const QColor symbolColour =
        symbolimage::readableSymbolColor(shown.symbol, symbolSize, shown.sizeColor, tileFill, ratio);
    painter.drawPixmap(tile.center().x() - symbolSize / 2 + 1, tile.center().y() - symbolSize / 2 + 1,
                       symbolimage::cachedPixmap(shown.symbol, symbolSize, symbolColour, ratio));

    // Reveal button, highlighted under the pointer.
    const QRect button = revealButtonRect(index);
    // Highlight under the pointer, darker (16% against 8%) while this same button is pressed.
    if (m_hoveredButton == index) {
        painter.setBrush(
            withOpacity(palette().color(QPalette::WindowText), m_pressedButton == index ? 0.16 : 0.08));
        painter.drawRoundedRect(QRectF(button), 5, 5);
    }
    const int glass = 14;
    painter.drawPixmap(button.center().x() - glass / 2 + 1, button.center().y() - glass / 2 + 1,
                       symbolimage::cachedPixmap(QStringLiteral("magnifyingglass"), glass,
                                                 palette().color(QPalette::WindowText), ratio));

    // Size and date, right-aligned before the button.
    const QFont sizeFont = textStyleFont(TextStyle::Subheadline, base, QFont::DemiBold);
    const QFont captionFont = textStyleFont(TextStyle::Caption2, base);
    const QFontMetrics sizeMetrics(sizeFont, this);
    const QFontMetrics captionMetrics(captionFont, this);
    // The figures column is as wide as the wider of size and date; an empty date adds neither
    // width nor height.
    const int figuresWidth =
        std::max(sizeMetrics.horizontalAdvance(shown.sizeText),
                 shown.dateText.isEmpty() ? 0 : captionMetrics.horizontalAdvance(shown.dateText));
    const int figuresRight = button.left() - gap;
    const int figuresHeight =
        sizeMetrics.height() + (shown.dateText.isEmpty() ? 0 : 3 + captionMetrics.height());
    int y = area.center().y() - figuresHeight / 2;
    painter.setFont(sizeFont);
    painter.setPen(readableTextColor(shown.sizeColor, palette().color(QPalette::Base), sizeFont));
    painter.drawText(QRect(figuresRight - figuresWidth, y, figuresWidth, sizeMetrics.height()),
                     Qt::AlignRight | Qt::AlignVCenter, shown.sizeText);
    if (!shown.dateText.isEmpty()) {
        painter.setFont(captionFont);
        painter.setPen(secondary);
        painter.drawText(QRect(figuresRight - figuresWidth, y + sizeMetrics.height() + 3, figuresWidth,
                               captionMetrics.height()),
                         Qt::AlignRight | Qt::AlignVCenter, shown.dateText);
    }

    // Title line and detail line.
    const int textLeft = tile.right() + 1 + gap;
    // Whatever remains between the tile and the figures, less one gap on each side, and never
    // negative.
    const int textWidth = std::max(0, figuresRight - figuresWidth - gap - textLeft);
    const QFont titleFont = textStyleFont(TextStyle::Subheadline, base, QFont::Medium);
    const QFontMetrics titleMetrics(titleFont, this);
    const QFont badge = badgeFont(base);
    const QFontMetrics badgeMetrics(badge, this);
    const int titleLineHeight = std::max(titleMetrics.height(), badgeMetrics.height() + 4);
    const int textHeight = titleLineHeight + 3 + captionMetrics.height();
    y = area.center().y() - textHeight / 2;

    // What follows the title keeps its room; the title gives way first.
    int extrasWidth = titleSpacing + captionMetrics.horizontalAdvance(shown.toolName);
    for (const auto& item : shown.badges)
        extrasWidth += titleSpacing + badgeMetrics.horizontalAdvance(item.text) + 10;
    // For a text width of 300 and extras of 120, the title gets at most 180 pixels and is elided
    // by fittedText if longer.
    const int titleWidth =
        std::max(0, std::min(titleMetrics.horizontalAdvance(shown.title), textWidth - extrasWidth));
    // When even the extras do not fit, the clip keeps the tool name and badges from running into
    // the figures.
    painter.setClipRect(QRect(textLeft, area.top(), textWidth, area.height()));
    painter.setFont(titleFont);
    painter.setPen(palette().color(QPalette::WindowText));
    painter.drawText(QRect(textLeft, y, titleWidth, titleLineHeight), Qt::AlignLeft | Qt::AlignVCenter,
                     fittedText(titleMetrics, shown.title, titleWidth));
    int x = textLeft + titleWidth + titleSpacing;
    painter.setFont(captionFont);
    painter.setPen(secondary);
    const int toolWidth = captionMetrics.horizontalAdvance(shown.toolName);
    painter.drawText(QRect(x, y, toolWidth, titleLineHeight), Qt::AlignLeft | Qt::AlignVCenter,
                     shown.toolName);
    x += toolWidth;
    painter.setFont(badge);
    for (const auto& item : shown.badges) {
        x += titleSpacing;
        // Capsule of badge text plus 4 pixels high, centred in the title line.
        const QRect capsule(x, y + (titleLineHeight - badgeMetrics.height() - 4) / 2,
                            badgeMetrics.horizontalAdvance(item.text) + 10, badgeMetrics.height() + 4);
        const QColor fill = blendedOver(withOpacity(item.color, 0.09), palette().color(QPalette::Base));
        painter.setPen(Qt::NoPen);
        painter.setBrush(fill);
        painter.drawRoundedRect(QRectF(capsule), capsule.height() / 2.0, capsule.height() / 2.0);
        painter.setPen(readableTextColor(item.color, fill, badge));
        painter.drawText(capsule, Qt::AlignCenter, item.text);
        // right() + 1 is the first pixel after the capsule.
        x = capsule.right() + 1;
    }

    painter.setFont(captionFont);
    painter.setPen(secondary);
    x = textLeft;
    const int detailTop = y + titleLineHeight + 3;
    const int textRight = textLeft + textWidth;
    // Details share one line, each fitted to the room left; pieces stop once no room remains.
    for (const QString& piece : shown.details) {
        if (x >= textRight)
            break;
        const QString text = fittedText(captionMetrics, piece, textRight - x);
        painter.drawText(QRect(x, detailTop, textRight - x, captionMetrics.height()),
                         Qt::AlignLeft | Qt::AlignVCenter, text);
        x += captionMetrics.horizontalAdvance(text) + detailSpacing;
    }
    // Turned off so the focus ring and divider painted afterwards in paintEvent are not clipped to
    // the text area.
    painter.setClipping(false);
}

void AISessionRowList::mouseMoveEvent(QMouseEvent* event)
{
    // The whole widget is repainted, but only when the hovered button changes.
    const int hovered = buttonAt(event->position().toPoint());
    if (hovered != m_hoveredButton) {
        m_hoveredButton = hovered;
        setCursor(hovered >= 0 ? Qt::PointingHandCursor : Qt::ArrowCursor);
        update();
    }
}

void AISessionRowList::contextMenuEvent(QContextMenuEvent* event)
{
    // The Menu key is taken as a key press; the context event some platforms send after it is not.
    if (event->reason() == QContextMenuEvent::Keyboard)
        return;
    // The same row mapping as buttonAt, with the same guard for negative y.
    const int index = event->pos().y() / (rowHeight() + 1);
    if (event->pos().y() < 0 || index >= rowCount())
        return;
    // A right-click also moves the current row, so the keyboard goes on from the clicked row.
    setCurrentRow(index);
    showRowMenu(index, event->globalPos());
}

void AISessionRowList::mousePressEvent(QMouseEvent* event)
{
    // The row clicked becomes the current one, where the keyboard goes on.
    if (const int index = static_cast<int>(event->position().y()) / (rowHeight() + 1);
        event->position().y() >= 0 && index < rowCount())
        setCurrentRow(index);
    if (event->button() == Qt::LeftButton)
        m_pressedButton = buttonAt(event->position().toPoint());
    if (m_pressedButton >= 0)
        update(revealButtonRect(m_pressedButton));
}

void AISessionRowList::mouseReleaseEvent(QMouseEvent* event)
{
    // The pressed state is cleared on every release, whatever the button.
    const int pressed = std::exchange(m_pressedButton, -1);
    if (event->button() != Qt::LeftButton || pressed < 0)
        return;
    update(revealButtonRect(pressed));
    // Dragging off the button before release cancels the reveal.
    if (buttonAt(event->position().toPoint()) == pressed && m_reveal)
        m_reveal(m_sessions[static_cast<std::size_t>(pressed)].fileURL);
}

void AISessionRowList::leaveEvent(QEvent*)
{
    // Without this the highlight and pointing cursor would stay after the pointer leaves.
    if (m_hoveredButton >= 0) {
        m_hoveredButton = -1;
        unsetCursor();
        update();
    }
}

bool AISessionRowList::event(QEvent* event)
{
    if (event->type() == QEvent::ToolTip) {
        auto* help = static_cast<QHelpEvent*>(event);
        if (buttonAt(help->pos()) >= 0)
            QToolTip::showText(help->globalPos(), revealToolTip(), this);
        else
            QToolTip::hideText();
        // The tooltip event is consumed in both cases, so the text is shown only over a reveal
        // button.
        return true;
    }
    return QWidget::event(event);
}

} // namespace brimvale
