#pragma once

class QScrollArea;
class QVBoxLayout;
class QWidget;

namespace brimvale {

/// A screen's page that scrolls vertically: `owner`'s whole area is a frameless scroll area without a
/// horizontal bar, whose content is one column with the given margin on every side and spacing between
/// items. The content grows with the page's width. Main thread.
struct ScrollingPage
{
    QScrollArea* scroll = nullptr;
    QWidget* content = nullptr;
    QVBoxLayout* column = nullptr;
};

ScrollingPage makeScrollingPage(QWidget* owner, int margin, int spacing);

} // namespace brimvale
