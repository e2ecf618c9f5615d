/*
 * Builds a page whose owner is filled by a frameless, vertical-only scroll area holding one
 * margined column. A ScrollBarRoom, owned by the vertical bar, hears the bar show and hide and
 * widens the column's right margin by the bar's width while it is hidden, so the content's right
 * edge stays put.
 */
#include "widgets/ScrollingPage.h"

#include <QEvent>
#include <QFrame>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>
#include <QWidget>

namespace brimvale {
namespace {

/// Moves the content's right margin by the bar's width as the bar shows and hides.
class ScrollBarRoom : public QObject
{
public:
    ScrollBarRoom(QScrollBar& bar, QLayout& column, int margin)
        : QObject(&bar), m_bar(&bar), m_column(&column), m_margin(margin)
    {
        bar.installEventFilter(this);
        // Sets the margin now for the bar's present visibility, since no show or hide event may
        // follow.
        update();
    }

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Show || event->type() == QEvent::Hide)
            update();
        // Returns false so the bar still gets its own show and hide events.
        return false;
    }

private:
    void update()
    {
        // The layout can be deleted while the bar lives; its QPointer then reads null and nothing
        // is touched.
        if (!m_bar || !m_column)
            return;
        // With margin 12 and a bar 10 wide, the right margin becomes 22 while the bar is hidden
        // and 12 while it shows.
        QMargins margins = m_column->contentsMargins();
        // The bar sits in a container that the scroll area shows and hides; the bar hears of both.
        margins.setRight(m_bar->isVisible() ? m_margin : m_margin + m_bar->sizeHint().width());
        m_column->setContentsMargins(margins);
    }

    QPointer<QScrollBar> m_bar;
    QPointer<QLayout> m_column;
    int m_margin;
};

} // namespace

void reserveScrollBarRoom(QScrollArea& scroll, QLayout& column, int margin)
{
    new ScrollBarRoom(*scroll.verticalScrollBar(), column, margin);
}

ScrollingPage makeScrollingPage(QWidget* owner, int margin, int spacing)
{
    auto* outer = new QVBoxLayout(owner);
    outer->setContentsMargins(0, 0, 0, 0);
    ScrollingPage page;
    page.scroll = new QScrollArea(owner);
    page.scroll->setWidgetResizable(true);
    page.scroll->setFrameShape(QFrame::NoFrame);
    page.scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    outer->addWidget(page.scroll);
    page.content = new QWidget(page.scroll);
    page.column = new QVBoxLayout(page.content);
    page.column->setContentsMargins(margin, margin, margin, margin);
    page.column->setSpacing(spacing);
    page.scroll->setWidget(page.content);
    reserveScrollBarRoom(*page.scroll, *page.column, margin);
    return page;
}

} // namespace brimvale
