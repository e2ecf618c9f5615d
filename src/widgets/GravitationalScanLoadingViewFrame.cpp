// The loader's picture, one frame at a time. Every value comes from fixed seeds and the time, so nothing is
// kept between frames and a given time always gives the same picture.

#include "widgets/ChartPalette.h"
#include "widgets/GravitationalScanLoadingView.h"
#include "widgets/TextStyle.h"

#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <algorithm>
#include <cmath>
#include <numbers>

namespace brimvale {
namespace {

constexpr double pi = std::numbers::pi;

/// A fixed pseudo-random value in 0 … 1 for each whole-number seed, the same on every frame.
double loaderNoise(double x)
{
    const double value = std::sin(12.9898 * x + 78.233) * 43758.5453;
    return value - std::floor(value);
}

/// The part after the point, for the non-negative values used here.
double rem(double y)
{
    return y - std::trunc(y);
}

QColor white(double opacity)
{
    return withOpacity(Qt::white, opacity);
}

/// Everything a layer needs to place itself.
struct Frame
{
    QPainter& painter;
    double t;
    double activity; ///< clamped to 0.15 … 1.0
    QColor accent;
    QPointF centre;
    double radius;     ///< R: the outer edge of the picture
    double coreRadius; ///< c
    double spin;       ///< φ

    /// The point at `angle` radians (clockwise on screen, y grows downward) and `distance` from the centre.
    QPointF at(double angle, double distance) const
    {
        return {centre.x() + distance * std::cos(angle), centre.y() + distance * std::sin(angle)};
    }

    void fillCircle(const QPointF& point, double circleRadius, const QBrush& brush) const
    {
        painter.setPen(Qt::NoPen);
        painter.setBrush(brush);
        painter.drawEllipse(point, circleRadius, circleRadius);
    }

    void strokeCircle(double circleRadius, const QColor& color, double width) const
    {
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(color, width));
        painter.drawEllipse(centre, circleRadius, circleRadius);
    }

    /// Strokes the arc of `arcRadius` from `startDegrees` over `lengthDegrees`, both counted clockwise from
    /// twelve o'clock.
    void strokeArc(double arcRadius, double startDegrees, double lengthDegrees, const QPen& pen) const
    {
        const QRectF box(centre.x() - arcRadius, centre.y() - arcRadius, 2 * arcRadius, 2 * arcRadius);
        // QPainterPath counts degrees counter-clockwise from three o'clock; a clockwise angle a from twelve
        // o'clock is 90 - a there, and a clockwise sweep is negative. The spin grows with the wall clock to
        // hundreds of millions of degrees, far beyond what the arc code handles precisely: bring it back
        // into one turn first.
        const double start = 90.0 - std::fmod(startDegrees, 360.0);
        QPainterPath path;
        path.arcMoveTo(box, start);
        path.arcTo(box, start, -lengthDegrees);
        painter.setBrush(Qt::NoBrush);
        painter.setPen(pen);
        painter.drawPath(path);
    }
};

void drawNebulae(const Frame& frame)
{
    for (int k = 0; k < 3; ++k) {
        const double h = loaderNoise(37.0 * k);
        const double angle = 2 * pi * h + (0.06 + 0.04 * h) * frame.t;
        const QPointF point = frame.at(angle, (0.18 + 0.2 * h) * frame.radius);
        const double cloudRadius = (0.44 + 0.18 * h) * frame.radius / 2;
        QRadialGradient gradient(point, cloudRadius);
        gradient.setColorAt(0.0, withOpacity(segmentColor(3 * k, k), 0.16));
        gradient.setColorAt(0.5, withOpacity(frame.accent, 0.05));
        gradient.setColorAt(1.0, Qt::transparent);
        frame.fillCircle(point, cloudRadius, gradient);
    }
}

void drawOrbitRings(const Frame& frame)
{
    const double c = frame.coreRadius;
    frame.strokeCircle(c + 42, white(0.06), 1.0);
    frame.strokeCircle(c + 76, white(0.08), 1.35);
    frame.strokeCircle(c + 110, white(0.10), 1.7);
    frame.strokeCircle(0.84 * frame.radius, withOpacity(frame.accent, 0.08), 1.0);
}

void drawPulseWaves(const Frame& frame)
{
    // Each wave leaves the core every 2.8 s and fades as it grows; the second trails by 0.48 of a period.
    for (const double offset : {0.0, 0.48}) {
        const double p = rem(frame.t / 2.8 + offset);
        const double opacity = (1 - p) * (0.24 + 0.18 * frame.activity);
        frame.strokeCircle(frame.coreRadius + 0.9 * frame.radius * p, withOpacity(frame.accent, opacity),
                           1.5);
    }
}

void drawOrbitArcs(const Frame& frame)
{
    const int count = 14 + static_cast<int>(std::floor(22 * frame.activity));
    for (int i = 0; i < count; ++i) {
        const int ring = i % 3;
        const double hA = loaderNoise(17.0 * i);
        const double hB = loaderNoise(29.0 * i);
        const double hC = loaderNoise(13.0 * i);
        const double hD = loaderNoise(41.0 * i);
        // Even and odd arcs turn in opposite directions, each at its own speed.
        const double direction = i % 2 == 0 ? 1.0 : -1.0;
        const double start = 360 * hB + direction * frame.spin * (10 + 22 * hC);
        const double length = 12 + 30 * hD + 18 * frame.activity;
        const double opacity = std::min(0.22 + 0.32 * hA + 0.08 * frame.activity, 0.82);
        QPen pen(withOpacity(segmentColor(i + ring, ring), opacity), ring * 2.5 + 8, Qt::SolidLine,
                 Qt::RoundCap, Qt::MiterJoin);
        pen.setMiterLimit(10);
        frame.strokeArc(frame.coreRadius + 42 + 34 * ring, start, length, pen);
    }
    const QPen comet(withOpacity(frame.accent, 0.2), 3, Qt::SolidLine, Qt::RoundCap, Qt::MiterJoin);
    frame.strokeArc(0.78 * frame.radius, 28 * frame.spin, 40 + 80 * frame.activity, comet);
}

void drawParticles(const Frame& frame)
{
    const int count = 24 + static_cast<int>(std::floor(36 * frame.activity));
    const double innermost = 0.85 * frame.coreRadius;
    for (int i = 0; i < count; ++i) {
        const double h1 = loaderNoise(97.0 * i);
        const double h2 = loaderNoise(19.0 * i);
        const double h3 = loaderNoise(53.0 * i);
        // Each particle drifts around the centre while it falls from the rim to the core, fading, and
        // starts again at the rim.
        const double fall = rem(h1 + frame.t * (0.14 + 0.26 * h1));
        const double angle = 2 * pi * h1 + (h2 - 0.5) * 0.9 * frame.t;
        const QPointF point = frame.at(angle, frame.radius - (frame.radius - innermost) * fall);
        const double opacity = (1 - fall) * (0.34 + 0.18 * frame.activity) + 0.15;
        frame.fillCircle(point, (1.8 + 3.8 * h3) / 2, withOpacity(frame.accent, opacity));
    }
}

void drawCore(const Frame& frame)
{
    const double c = frame.coreRadius;
    const double pulsed = c * (0.92 + 0.08 * std::sin(2.4 * frame.t));
    QRadialGradient glow(frame.centre, 1.4 * pulsed);
    glow.setColorAt(0.0, white(0.98));
    glow.setColorAt(1.0 / 3.0, withOpacity(frame.accent, 0.95));
    glow.setColorAt(2.0 / 3.0, withOpacity(adjustedBrightness(frame.accent, -0.18), 0.42));
    glow.setColorAt(1.0, Qt::transparent);
    frame.fillCircle(frame.centre, pulsed, glow);
    for (int j = 0; j < 4; ++j) {
        const double angle = (1.1 + 0.12 * j) * frame.t + j * pi / 2;
        frame.fillCircle(frame.at(angle, 0.72 * c), (3.5 + 0.4 * j) / 2, white(0.55));
    }
}

} // namespace

void GravitationalScanLoadingView::paintFrame(QPainter& painter, const QSizeF& size, double t,
                                              double activityLevel, const QColor& accent)
{
    // A NaN from a caller's arithmetic would turn into an undefined element count; draw it as the calmest.
    const double activity = std::isnan(activityLevel) ? 0.15 : std::clamp(activityLevel, 0.15, 1.0);
    const double radius = 0.47 * std::min(size.width(), size.height());
    const Frame frame{painter,
                      t,
                      activity,
                      accent,
                      QPointF(size.width() / 2, size.height() / 2),
                      radius,
                      0.16 * radius,
                      (0.18 + 0.1 * activity) * t};
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    drawNebulae(frame);
    drawOrbitRings(frame);
    drawPulseWaves(frame);
    drawOrbitArcs(frame);
    drawParticles(frame);
    drawCore(frame);
    painter.restore();
}

} // namespace brimvale
