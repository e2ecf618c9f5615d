#pragma once

#include <QWidget>

namespace brimvale {

/// One line of plain text that never asks for more width than it gets: what does not fit ends in "…".
/// For names and paths from disk in narrow columns (the sidebar). Main thread only.
class ElidedLabel : public QWidget
{
    Q_OBJECT

public:
    explicit ElidedLabel(const QString& text = {}, QWidget* parent = nullptr);

    const QString& text() const { return m_text; }
    /// The text as it is drawn at the present width.
    QString shownText() const;
    void setText(const QString& text);
    /// Where the "…" goes; at the end when not set (paths keep both ends with Qt::ElideMiddle).
    void setElideMode(Qt::TextElideMode mode);
    /// The text colour; the palette's window text when not set.
    void setColor(const QColor& color);
    /// The colour the text is drawn in.
    QColor color() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_text;
    QColor m_color;
    Qt::TextElideMode m_elideMode = Qt::ElideRight;
};

} // namespace brimvale
