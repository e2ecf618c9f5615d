#include "widgets/ScrollingPage.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>
#include <gtest/gtest.h>

namespace {

// The scroll area decides on its bar after a layout, and the room follows after another one.
void settle()
{
    for (int round = 0; round < 4; ++round)
        QApplication::processEvents();
}

} // namespace

TEST(ScrollingPage, AHeaderButtonStaysPutWhenTheScrollBarComes)
{
    QWidget owner;
    const brimvale::ScrollingPage page = brimvale::makeScrollingPage(&owner, 20, 18);
    auto* header = new QHBoxLayout;
    header->addStretch(1);
    auto* button = new QPushButton(QStringLiteral("Add Folder"));
    header->addWidget(button);
    page.column->addLayout(header);
    auto* filler = new QWidget;
    filler->setFixedHeight(100);
    page.column->addWidget(filler);
    page.column->addStretch(1);
    owner.resize(700, 500);
    owner.show();
    settle();
    ASSERT_FALSE(page.scroll->verticalScrollBar()->isVisible());
    const int right = button->mapTo(&owner, button->rect().topRight()).x();

    // Taller than the page: the bar appears, and the button keeps its place.
    filler->setFixedHeight(2000);
    settle();
    ASSERT_TRUE(page.scroll->verticalScrollBar()->isVisible());
    EXPECT_EQ(button->mapTo(&owner, button->rect().topRight()).x(), right);

    // And back.
    filler->setFixedHeight(100);
    settle();
    ASSERT_FALSE(page.scroll->verticalScrollBar()->isVisible());
    EXPECT_EQ(button->mapTo(&owner, button->rect().topRight()).x(), right);
}
