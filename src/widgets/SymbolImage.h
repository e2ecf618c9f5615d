#pragma once

#include <QColor>
#include <QIcon>
#include <QPixmap>
#include <QString>
#include <QWidget>
#include <functional>

class QLabel;
class QPainter;

/// Named system symbols of every screen (the sidebar, the toolbars, the banners, the AI Tool Health screens,
/// Settings, the onboarding), as single-colour images.
/// A symbol comes from the desktop's icon theme (its "-symbolic" icon, tinted) when the theme has one, and
/// is otherwise drawn here, so that it shows also where no icon theme is installed. Main thread only.
namespace brimvale::symbolimage {

/// The symbol `name` ("checkmark.circle.fill", "lock.shield.fill", ...) in `colour`, `size` device-
/// independent pixels square, for a screen of `devicePixelRatio`. An unknown name gives a filled dot.
QPixmap pixmap(const QString& name, int size, const QColor& colour, qreal devicePixelRatio = 1.0);

/// `pixmap`, kept once made: painted list rows ask for the same few symbols on every paint.
QPixmap cachedPixmap(const QString& name, int size, const QColor& colour, qreal devicePixelRatio);

/// How much of its colour `symbol` (a single-colour image) shows at its strongest: the highest opacity at
/// least two of its pixels have (one stray pixel is an edge), 0 to 1. A line symbol of small size has strokes
/// thinner than a pixel, which anti-aliasing never paints whole.
qreal peakCoverage(const QPixmap& symbol);

/// `tint` as the colour of `symbol` (the same image in any colour) drawn on `background`: the same hue,
/// darkened (lightened on a dark background) just until the symbol as it renders, at its `peakCoverage`,
/// stands out from the background by 3:1 with a margin. Opaque.
QColor readableSymbolColor(const QPixmap& symbol, const QColor& tint, const QColor& background);
/// The same for the symbol `name`, `size` pixels square on a screen of `devicePixelRatio`.
QColor readableSymbolColor(const QString& name, int size, const QColor& tint, const QColor& background,
                           qreal devicePixelRatio);

/// A screen's own drawing of a symbol that the shared images lack: it paints in a 100 × 100 box, in the
/// colour given.
using Drawing = std::function<void(QPainter&, const QColor&)>;
/// `drawing` made into a pixmap `size` pixels square, kept once made under `key`, which names the drawing
/// uniquely across screens (a screen prefixes its symbol names, "livewatch/…").
QPixmap drawnPixmap(const QString& key, const Drawing& drawing, int size, const QColor& colour,
                    qreal devicePixelRatio);

/// The same symbol as an icon for a button.
QIcon icon(const QString& name, int size, const QColor& colour);

/// `icon`, kept once made: screens that give every card of a long list the same buttons ask for it often.
QIcon cachedIcon(const QString& name, int size, const QColor& colour);

/// A label that shows the symbol `name`, `size` pixels square, in `colour`; its accessible name is the
/// symbol's name.
QLabel* symbolLabel(const QString& name, int size, const QColor& colour, QWidget* parent);

/// A fixed-size widget that shows one symbol; the symbol's name is its accessible name.
class SymbolView : public QWidget
{
public:
    SymbolView(const QString& name, int size, const QColor& colour, QWidget* parent = nullptr);

    const QString& symbolName() const { return m_name; }
    void setColour(const QColor& colour);
    /// Shows the symbol `name` instead; its accessible name follows.
    void setSymbol(const QString& name);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_name;
    int m_size;
    QColor m_colour;
};

} // namespace brimvale::symbolimage
