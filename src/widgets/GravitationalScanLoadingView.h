#pragma once

#include "widgets/ScanLoaderMetric.h"

#include <QColor>
#include <QList>
#include <QString>
#include <QTimer>
#include <QWidget>
#include <chrono>

class QBoxLayout;
class QLabel;
class QPainter;

namespace brimvale {

/// The animated scan loader that a screen shows while it scans: a glowing core with orbit rings, circling
/// arcs, pulse waves and particles falling inward, drawn from the chart palette, over a title, a subtitle of
/// at most two lines and a row of tiles (a column when the row does not fit). The busier `activityLevel`
/// (used clamped to 0.15 … 1.0), the more arcs and particles and the faster the spin. `accent` colours the
/// core, the outer orbit, the waves, the particles, the comet arc, the tile outlines and the background tint;
/// it starts as the application's accent colour.
///
/// The picture moves on its own clock, at most 30 frames a second, only while the view is shown; hidden (or
/// minimised) it asks for no frames at all. While the desktop asks for reduced motion
/// (`ReducedMotionPreference::desktop()`) it shows the still frame of time 0 and runs no timer.
///
/// Main thread only. Titles, subtitles and tile texts are shown as plain text.
class GravitationalScanLoadingView : public QWidget
{
    Q_OBJECT

public:
    /// The frame timer's interval: the first whole number of milliseconds that stays under 30 frames a
    /// second.
    static constexpr std::chrono::milliseconds frameInterval{34};
    /// Side of the square animation, in device-independent pixels.
    static constexpr int canvasSide = 360;

    explicit GravitationalScanLoadingView(QWidget* parent = nullptr);
    ~GravitationalScanLoadingView() override;

    QString title() const { return m_title; }
    void setTitle(const QString& title);

    QString subtitle() const { return m_subtitle; }
    void setSubtitle(const QString& subtitle);

    const QList<ScanLoaderMetric>& metrics() const { return m_metrics; }
    /// Replaces the tiles. Tiles whose ids stay in the same places are updated in place.
    void setMetrics(const QList<ScanLoaderMetric>& metrics);

    double activityLevel() const { return m_activityLevel; }
    void setActivityLevel(double level);

    QColor accent() const { return m_accent; }
    void setAccent(const QColor& accent);

    /// Whether the frame timer runs: only while the view is shown and motion is not reduced.
    bool isAnimating() const { return m_frameTimer.isActive(); }

    /// Whether the tiles stand in a row (true) or in a column (false).
    bool tilesInRow() const { return m_tilesInRow; }

    /// Draws one frame of the animation over an area of `size` at time `t` (seconds). The same arguments
    /// always give the same picture; `t` = 0 is the still frame shown while motion is reduced.
    static void paintFrame(QPainter& painter, const QSizeF& size, double t, double activityLevel,
                           const QColor& accent);

    /// The animation's clock: seconds since 1 January 2001, 00:00 UTC.
    static double animationTime();

    /// The lines the subtitle shows for `text` in `font` at most `width` pixels wide: the text wrapped, and
    /// when it needs more than two lines, shortened in the middle with "…" until it fits in two.
    static QStringList subtitleLines(const QString& text, const QFont& font, int width);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    class Canvas;
    class SubtitleLabel;
    class Tile;

    void updateAnimation();
    void arrangeTiles();
    void applyStyles();

    QString m_title;
    QString m_subtitle;
    QList<ScanLoaderMetric> m_metrics;
    double m_activityLevel = 0.15;
    QColor m_accent;
    bool m_accentFromPalette = true; ///< follow the palette's accent until a caller sets one
    bool m_shown = false;            ///< between a show and a hide event (a minimised window is hidden)
    bool m_tilesInRow = true;

    QTimer m_frameTimer;
    Canvas* m_canvas = nullptr;               ///< owned by the widget tree
    QLabel* m_titleLabel = nullptr;           ///< owned by the widget tree
    SubtitleLabel* m_subtitleLabel = nullptr; ///< owned by the widget tree
    QWidget* m_tileBox = nullptr;             ///< owned by the widget tree
    QBoxLayout* m_tileLayout = nullptr;       ///< owned by m_tileBox
    QList<Tile*> m_tiles;                     ///< owned by m_tileBox, in metric order
};

} // namespace brimvale
