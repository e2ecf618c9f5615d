#pragma once

#include <QLayout>
#include <QList>

namespace brimvale {

/// A grid of as many equal columns as fit the width: each column at least `minimumColumnWidth` wide, the
/// columns share the width up to `maximumColumnWidth` each (0: no maximum), `spacing` between columns and
/// rows. Items fill it row by row, leading-aligned; a row is as tall as its tallest item at the column
/// width. Narrower than one column, it is one column of the whole width. Main thread.
class AdaptiveGridLayout : public QLayout
{
public:
    AdaptiveGridLayout(int minimumColumnWidth, int maximumColumnWidth, int spacing,
                       QWidget* parent = nullptr);
    ~AdaptiveGridLayout() override;

    /// The number of columns at `width`.
    int columnCount(int width) const;

    void addItem(QLayoutItem* item) override;
    int count() const override;
    QLayoutItem* itemAt(int index) const override;
    QLayoutItem* takeAt(int index) override;
    QSize sizeHint() const override;
    QSize minimumSize() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    void setGeometry(const QRect& rect) override;
    Qt::Orientations expandingDirections() const override { return Qt::Horizontal; }

private:
    /// Lays the items out in `rect` (or only measures when `apply` is false); returns the height used.
    int arrange(const QRect& rect, bool apply) const;

    int m_minimumColumnWidth;
    int m_maximumColumnWidth;
    int m_gap;
    QList<QLayoutItem*> m_items; ///< owned
};

} // namespace brimvale
