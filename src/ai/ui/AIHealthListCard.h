#pragma once

#include <QList>
#include <QWidget>

namespace brimvale {

/// Rows stacked on one rounded card of the base colour, 4 px above and below, a divider indented 48 px
/// between two rows and none after the last. Takes ownership of the rows. Main thread only.
class AIHealthListCard : public QWidget
{
public:
    explicit AIHealthListCard(const QList<QWidget*>& rows, QWidget* parent = nullptr);

    /// The number of dividers drawn.
    int dividerCount() const { return m_dividers; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int m_dividers = 0;
};

} // namespace brimvale
