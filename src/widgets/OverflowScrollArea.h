#pragma once

#include <QScrollArea>

namespace brimvale {

/// A frameless scroll area round content that a layout treats as if the content stood there itself: its
/// minimum size hint and size hint are the content's, so the window keeps room for all of it wherever there
/// is room. Only where the window is held smaller than that (a small or strongly scaled screen) does the
/// content scroll, in either direction, instead of being squeezed below its minimum.
///
/// While it scrolls it is a Tab stop, so the arrows can move what no control brings into view; otherwise it
/// takes no focus. A control inside it that takes the focus, from the keyboard or otherwise, is scrolled
/// into view. A change of the content's own minimum (another screen shown in it) reaches the layouts above.
/// Main thread only.
class OverflowScrollArea : public QScrollArea
{
    Q_OBJECT

public:
    /// Takes `content` as its widget (and so owns it).
    explicit OverflowScrollArea(QWidget* content, QWidget* parent = nullptr);
    ~OverflowScrollArea() override;

    QSize minimumSizeHint() const override;
    QSize sizeHint() const override;

    /// Whether the content is larger than the room given now, in either direction.
    bool scrolls() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void updateFocusPolicy();
    void bringIntoView(QWidget* focused);

    QMetaObject::Connection m_focusChanged;
};

} // namespace brimvale
