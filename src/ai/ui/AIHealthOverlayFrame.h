#pragma once

#include <QWidget>

class QVBoxLayout;

namespace brimvale {

/// The frame of the AI Tool Health progress overlays: laid over the whole screen, it dims it with black at
/// 42 % and holds one centred card (16 px between its items, 30 px padding, rounded 16, with a soft shadow)
/// that the overlay fills through `card()`. It takes every click, wheel turn and key press that does not
/// land on the card's own controls, so nothing under it can be used. Main thread only.
class AIHealthOverlayFrame : public QWidget
{
public:
    explicit AIHealthOverlayFrame(QWidget* parent = nullptr);

protected:
    /// The card's item column.
    QVBoxLayout& card() const { return *m_items; }
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    QWidget* m_card;
    QVBoxLayout* m_items;
};

} // namespace brimvale
