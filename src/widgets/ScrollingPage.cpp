#include "widgets/ScrollingPage.h"

#include <QFrame>
#include <QScrollArea>
#include <QVBoxLayout>
#include <QWidget>

namespace brimvale {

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
    return page;
}

} // namespace brimvale
