/*
 * Lays out its owned items in equal-width columns whose count follows the available width. Qt
 * calls heightForWidth to measure and setGeometry to place, and both go through arrange with the
 * same arithmetic, so the measured height matches the placed rows.
 */
#include "widgets/AdaptiveGridLayout.h"

#include <QWidget>
#include <algorithm>

namespace brimvale {

AdaptiveGridLayout::AdaptiveGridLayout(int minimumColumnWidth, int maximumColumnWidth, int spacing,
                                       QWidget* parent)
    : QLayout(parent), m_minimumColumnWidth(minimumColumnWidth), m_maximumColumnWidth(maximumColumnWidth),
      m_gap(spacing)
{
    setContentsMargins(0, 0, 0, 0);
}

AdaptiveGridLayout::~AdaptiveGridLayout()
{
    qDeleteAll(m_items);
}

int AdaptiveGridLayout::columnCount(int width) const
{
    // Adding one gap to the width counts whole column-plus-gap units. Width 500, minimum 150 and
    // gap 10 give 510/160 = 3 columns; any width under the minimum gives 1.
    return std::max(1, (width + m_gap) / (m_minimumColumnWidth + m_gap));
}

void AdaptiveGridLayout::addItem(QLayoutItem* item)
{
    m_items.append(item);
}

int AdaptiveGridLayout::count() const
{
    return static_cast<int>(m_items.size());
}

QLayoutItem* AdaptiveGridLayout::itemAt(int index) const
{
    // QList::value returns null past the end, which ends Qt's iteration over the items.
    return m_items.value(index);
}

QLayoutItem* AdaptiveGridLayout::takeAt(int index)
{
    if (index < 0 || index >= m_items.size())
        return nullptr;
    return m_items.takeAt(index);
}

QSize AdaptiveGridLayout::sizeHint() const
{
    // Two minimum columns plus one gap, which columnCount turns into exactly 2 columns.
    const int width = m_minimumColumnWidth * 2 + m_gap;
    return {width, heightForWidth(width)};
}

QSize AdaptiveGridLayout::minimumSize() const
{
    return {0, heightForWidth(m_minimumColumnWidth)};
}

int AdaptiveGridLayout::heightForWidth(int width) const
{
    return arrange(QRect(0, 0, width, 0), false);
}

void AdaptiveGridLayout::setGeometry(const QRect& rect)
{
    QLayout::setGeometry(rect);
    arrange(rect, true);
}

int AdaptiveGridLayout::arrange(const QRect& rect, bool apply) const
{
    const int columns = columnCount(rect.width());
    // For 3 columns at width 500 with gap 10, each column is (500 − 20)/3 = 160 wide; leftover
    // pixels stay unused at the right.
    int columnWidth = (rect.width() - (columns - 1) * m_gap) / columns;
    if (m_maximumColumnWidth > 0)
        columnWidth = std::min(columnWidth, m_maximumColumnWidth);
    columnWidth = std::max(columnWidth, 1);

    int y = rect.y();
    int height = 0;
    for (int first = 0; first < m_items.size(); first += columns) {
        const int last = std::min<int>(first + columns, static_cast<int>(m_items.size()));
        int rowHeight = 0;
        for (int i = first; i < last; ++i) {
            const QLayoutItem* item = m_items[i];
            const int itemHeight =
                item->hasHeightForWidth() ? item->heightForWidth(columnWidth) : item->sizeHint().height();
            rowHeight = std::max({rowHeight, itemHeight, item->minimumSize().height()});
        }
        if (apply) {
            for (int i = first; i < last; ++i) {
                const int x = rect.x() + (i - first) * (columnWidth + m_gap);
                m_items[i]->setGeometry(QRect(x, y, columnWidth, rowHeight));
            }
        }
        y += rowHeight + m_gap;
        // Gaps count only between rows, so the height returned has none after the last row, though
        // y already steps past it.
        height += rowHeight + (first > 0 ? m_gap : 0);
    }
    return height;
}

} // namespace brimvale
