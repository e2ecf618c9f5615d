#pragma once

#include <QColor>
#include <QPixmap>
#include <QString>
#include <QWidget>
#include <functional>

namespace brimvale {

/// One figure of a screen's summary grid: a line of the symbol and the title, the value large (it shrinks
/// down to `Style::smallestValueScale` of its size before it is cut), and the detail, which wraps onto as
/// many lines as it needs at the card's width (the card grows with it), on a rounded card in the base colour
/// that takes the whole width its grid gives it. Painted; every text is plain text; the title and the value
/// are cut with "…" when they do not fit, and while one is cut the card's tooltip holds every text whole.
/// Main thread only.
class MetricCard : public QWidget
{
public:
    /// Draws a named symbol: name, side in device-independent pixels, colour, device pixel ratio.
    using SymbolPainter = std::function<QPixmap(const QString&, int, const QColor&, qreal)>;

    /// What differs between the screens' cards.
    struct Style
    {
        int minimumHeight = 100;
        int lineSpacing = 8;
        qreal smallestValueScale = 0.75;
        /// The title in the tint (true) or in the secondary text colour (false); the symbol is always
        /// tinted.
        bool titleInTint = false;
        /// The title at the trailing edge, across from the symbol, instead of beside it.
        bool titleAtTrailingEdge = false;
        /// The value's size relative to the body text, in bold (22/13 for a large figure); 0 gives the
        /// title-3 style, semibold.
        qreal valueScale = 0;
        int cornerRadius = 12;
        /// An outline of the card in the tint at this opacity; none at 0.
        qreal outlineOpacity = 0;
    };

    /// `symbols` draws the card's symbol (the shared symbol images when not given).
    explicit MetricCard(Style style, SymbolPainter symbols = {}, QWidget* parent = nullptr);

    void set(const QString& title, const QString& value, const QString& detail, const QString& icon,
             const QColor& tint);

    const QString& title() const { return m_title; }
    const QString& value() const { return m_value; }
    const QString& detail() const { return m_detail; }
    const QString& icon() const { return m_icon; }
    const QColor& tint() const { return m_tint; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    int heightForWidth(int width) const override;

    /// Whether a text is cut at the present width.
    bool isCut() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QFont valueFont() const;
    /// The value's font at `width`: smaller, down to the style's smallest scale, before the value is cut.
    QFont fittedValueFont(int width) const;
    /// Where the detail's lines fall at a text width of `width`, from (0, 0).
    QRect detailRect(int width) const;
    void updateToolTip();

    Style m_style;
    SymbolPainter m_symbols;
    QString m_title;
    QString m_value;
    QString m_detail;
    QString m_icon;
    QColor m_tint;
};

} // namespace brimvale
