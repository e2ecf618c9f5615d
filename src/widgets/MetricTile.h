#pragma once

#include <QColor>
#include <QString>
#include <QWidget>

namespace brimvale {

/// One figure on a rounded card: a row of the symbol (in the tint) and the title, the value large on one
/// line (it shrinks to `Look::smallestValueScale` of its size before it is cut) and a one-line detail.
/// Painted; every text is plain text. Main thread.
class MetricTile : public QWidget
{
public:
    struct Look
    {
        /// The value's size relative to the body text (22/13 for a large figure) and its weight.
        qreal valueScale = 15.0 / 13.0;
        int valueWeight = QFont::DemiBold;
        qreal smallestValueScale = 0.75;
        /// The title at the trailing edge, across from the symbol; beside the symbol otherwise.
        bool titleAtTrailingEdge = false;
        int cornerRadius = 12;
        int minimumHeight = 0;
        /// An outline in the tint at this opacity; none at 0.
        qreal outlineOpacity = 0;
    };

    explicit MetricTile(const Look& look, QWidget* parent = nullptr);

    void set(const QString& title, const QString& value, const QString& detail, const QString& icon,
             const QColor& tint);

    const QString& title() const { return m_title; }
    const QString& value() const { return m_value; }
    const QString& detail() const { return m_detail; }
    const QString& icon() const { return m_icon; }
    const QColor& tint() const { return m_tint; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QFont valueFont() const;

    Look m_look;
    QString m_title;
    QString m_value;
    QString m_detail;
    QString m_icon;
    QColor m_tint;
};

} // namespace brimvale
