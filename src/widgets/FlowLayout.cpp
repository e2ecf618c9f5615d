/*
 * Arranges items in wrapping rows. layOut walks the items in order, ends a row where the next
 * item's hint width would overflow the area, and places each finished row. heightForWidth runs the
 * same pass only to measure, and setGeometry runs it to place. Empty items are skipped throughout,
 * and the layout deletes in its destructor every item still in m_items.
 */
#include "widgets/FlowLayout.h"

#include <QWidget>
#include <algorithm>
#include <vector>

namespace brimvale {
namespace {

// A widget's own horizontal policy decides; a plain item such as a spacer falls back to the
// directions it reports.
bool expandsHorizontally(const QLayoutItem& item)
{
    if (const QWidget* widget = item.widget())
        return widget->sizePolicy().horizontalPolicy() & QSizePolicy::ExpandFlag;
    return item.expandingDirections() & Qt::Horizontal;
}

} // namespace

FlowLayout::FlowLayout(QWidget* parent, int horizontalSpacing, int verticalSpacing)
    : QLayout(parent), m_horizontalSpacing(horizontalSpacing), m_verticalSpacing(verticalSpacing)
{
    setContentsMargins(0, 0, 0, 0);
}

FlowLayout::~FlowLayout()
{
    // takeAt returns null once the list is empty, which ends the loop.
    while (QLayoutItem* item = takeAt(0))
        delete item;
}

void FlowLayout::addItem(QLayoutItem* item)
{
    m_items.append(item);
}

QLayoutItem* FlowLayout::itemAt(int index) const
{
    return index >= 0 && index < m_items.size() ? m_items.at(index) : nullptr;
}

QLayoutItem* FlowLayout::takeAt(int index)
{
    return index >= 0 && index < m_items.size() ? m_items.takeAt(index) : nullptr;
}

int FlowLayout::heightForWidth(int width) const
{
    return layOut(QRect(0, 0, width, 0), false);
}

QSize FlowLayout::minimumSize() const
{
    // The widest item alone on its row.
    QSize size;
    for (const QLayoutItem* item : m_items) {
        if (!item->isEmpty())
            size = size.expandedTo(item->minimumSize().expandedTo(QSize(item->sizeHint().width(), 0)));
    }
    const QMargins margins = contentsMargins();
    return size + QSize(margins.left() + margins.right(), margins.top() + margins.bottom());
}

QSize FlowLayout::sizeHint() const
{
    // Everything on one row.
    int width = 0;
    int height = 0;
    for (const QLayoutItem* item : m_items) {
        if (item->isEmpty())
            continue;
        width += (width > 0 ? m_horizontalSpacing : 0) + item->sizeHint().width();
        height = std::max(height, item->sizeHint().height());
    }
    const QMargins margins = contentsMargins();
    return {width + margins.left() + margins.right(), height + margins.top() + margins.bottom()};
}

void FlowLayout::setGeometry(const QRect& rect)
{
    QLayout::setGeometry(rect);
    layOut(rect, true);
}

int FlowLayout::layOut(const QRect& rect, bool apply) const
{
    const QRect area = rect.marginsRemoved(contentsMargins());
    int y = area.top();
    std::vector<QLayoutItem*> row;
    int rowWidth = 0;

    // Places one finished row: expanding items share what the row leaves over, all are centred vertically.
    const auto placeRow = [&] {
        if (row.empty())
            return;
        int rowHeight = 0;
        int expanding = 0;
        for (const QLayoutItem* item : row) {
            rowHeight = std::max(rowHeight, item->sizeHint().height());
            expanding += expandsHorizontally(*item) ? 1 : 0;
        }
        if (apply) {
            // Clamped at zero: a lone item wider than the area overflows rather than shrinking.
            const int spare = std::max(0, area.width() - rowWidth);
            int x = area.left();
            int given = 0;
            for (QLayoutItem* item : row) {
                const QSize hint = item->sizeHint();
                int width = hint.width();
                if (expandsHorizontally(*item)) {
                    // The last expanding item of the row also takes what the division leaves.
                    ++given;
                    // Example: 10 spare pixels among 3 expanding items give them 3, 3 and 3 + 1 =
                    // 4, so all 10 are used.
                    width += spare / expanding + (given == expanding ? spare % expanding : 0);
                }
                // A shorter item is centred in the row's height; an odd difference rounds its
                // offset down.
                item->setGeometry(QRect(x, y + (rowHeight - hint.height()) / 2, width, hint.height()));
                x += width + m_horizontalSpacing;
            }
        }
        y += rowHeight + m_verticalSpacing;
        row.clear();
        rowWidth = 0;
    };

    for (QLayoutItem* item : m_items) {
        if (item->isEmpty())
            continue;
        const int width = item->sizeHint().width();
        // The !row.empty() test puts an item wider than the area on a row of its own instead of
        // ending an empty row before it.
        if (!row.empty() && rowWidth + m_horizontalSpacing + width > area.width())
            placeRow();
        rowWidth += (row.empty() ? 0 : m_horizontalSpacing) + width;
        row.push_back(item);
    }
    placeRow();
    // Each placed row added its height plus the vertical spacing, so the last spacing is taken
    // back; no rows give 0. Example: rows 20 and 24 high with spacing 6 give 20 + 6 + 24 + 6 - 6 =
    // 50.
    const int used = y > area.top() ? y - m_verticalSpacing - area.top() : 0;
    const QMargins margins = contentsMargins();
    return used + margins.top() + margins.bottom();
}

} // namespace brimvale
