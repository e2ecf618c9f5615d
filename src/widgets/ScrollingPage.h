#pragma once

class QLayout;
class QScrollArea;
class QVBoxLayout;
class QWidget;

namespace brimvale {

/// A screen's page that scrolls vertically: `owner`'s whole area is a frameless scroll area without a
/// horizontal bar, whose content is one column with the given margin on every side and spacing between
/// items. The content grows with the page's width; its right edge stays where it is when the vertical bar
/// comes or goes (see `reserveScrollBarRoom`). Main thread.
struct ScrollingPage
{
    QScrollArea* scroll = nullptr;
    QWidget* content = nullptr;
    QVBoxLayout* column = nullptr;
};

ScrollingPage makeScrollingPage(QWidget* owner, int margin, int spacing);

/// Keeps the room of `scroll`'s vertical bar free in `column` (the layout of its content, whose right margin
/// is `margin`) while the bar is hidden, so that what is laid out against the right edge (a header's
/// button) does not move when the bar appears.
void reserveScrollBarRoom(QScrollArea& scroll, QLayout& column, int margin);

} // namespace brimvale
