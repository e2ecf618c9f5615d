/*
 * Turns a symbol name into a square pixmap, either from the icon theme or from a fallback drawing,
 * and measures those pixmaps so a colour can be picked that stays readable. `pixmap` first looks
 * for a freedesktop "-symbolic" theme icon through `themeNames`. If none is found, it draws the
 * named shape in black on a 100 × 100 grid. Either way, `tinted` then recolours the result.
 * `cachedPixmap`, `cachedIcon` and `drawnPixmap` each keep a static table keyed by name, size,
 * colour and ratio, and nothing is ever removed from them. `readableSymbolColor` relies on
 * `peakCoverage` of a black rendering. `symbolLabel` paints once from the cache, while
 * `SymbolView` renders afresh on every paint.
 */
#include "widgets/SymbolImage.h"

#include "widgets/ProminentButton.h"
#include "widgets/SymbolDrawings.h"
#include "widgets/TextStyle.h"

#include <QGuiApplication>
#include <QHash>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <array>
#include <cmath>

namespace brimvale::symbolimage {

namespace {

// Freedesktop names of the symbols that icon themes commonly carry as "-symbolic" icons.
const QHash<QString, QString>& themeNames()
{
    static const QHash<QString, QString> table = {
        {QStringLiteral("externaldrive.fill"), QStringLiteral("drive-harddisk-symbolic")},
        {QStringLiteral("internaldrive.fill"), QStringLiteral("drive-harddisk-symbolic")},
        {QStringLiteral("folder.fill"), QStringLiteral("folder-symbolic")},
        {QStringLiteral("info.circle"), QStringLiteral("dialog-information-symbolic")},
        {QStringLiteral("arrow.clockwise"), QStringLiteral("view-refresh-symbolic")},
        {QStringLiteral("doc.text"), QStringLiteral("text-x-generic-symbolic")},
        {QStringLiteral("envelope.fill"), QStringLiteral("mail-unread-symbolic")},
        {QStringLiteral("person.3.fill"), QStringLiteral("system-users-symbolic")},
        {QStringLiteral("checkmark.circle.fill"), QStringLiteral("emblem-ok-symbolic")},
        {QStringLiteral("internaldrive"), QStringLiteral("drive-harddisk-symbolic")},
        {QStringLiteral("externaldrive"), QStringLiteral("drive-harddisk-usb-symbolic")},
        {QStringLiteral("house"), QStringLiteral("go-home-symbolic")},
        {QStringLiteral("chevron.left"), QStringLiteral("go-previous-symbolic")},
        {QStringLiteral("folder"), QStringLiteral("folder-symbolic")},
        {QStringLiteral("folder.badge.plus"), QStringLiteral("folder-new-symbolic")},
        {QStringLiteral("trash"), QStringLiteral("user-trash-symbolic")},
        {QStringLiteral("doc.on.doc"), QStringLiteral("edit-copy-symbolic")},
        {QStringLiteral("clock.arrow.circlepath"), QStringLiteral("document-open-recent-symbolic")},
        {QStringLiteral("checkmark.shield"), QStringLiteral("security-high-symbolic")},
        {QStringLiteral("xmark"), QStringLiteral("window-close-symbolic")},
        {QStringLiteral("xmark.circle"), QStringLiteral("process-stop-symbolic")},
        {QStringLiteral("exclamationmark.triangle"), QStringLiteral("dialog-warning-symbolic")},
        {QStringLiteral("exclamationmark.triangle.fill"), QStringLiteral("dialog-warning-symbolic")},
        {QStringLiteral("photo"), QStringLiteral("image-x-generic-symbolic")},
        {QStringLiteral("film"), QStringLiteral("video-x-generic-symbolic")},
        {QStringLiteral("music.note"), QStringLiteral("audio-x-generic-symbolic")},
        {QStringLiteral("doc"), QStringLiteral("x-office-document-symbolic")},
        {QStringLiteral("archivebox"), QStringLiteral("package-x-generic-symbolic")},
        {QStringLiteral("app"), QStringLiteral("application-x-executable-symbolic")},
        {QStringLiteral("gearshape"), QStringLiteral("emblem-system-symbolic")},
        {QStringLiteral("magnifyingglass"), QStringLiteral("edit-find-symbolic")},
    };
    return table;
}

// SourceIn keeps each pixel's alpha and replaces its colour. Every pixel ends up in `colour`, at
// the opacity it already had.
QPixmap tinted(QPixmap pixmap, const QColor& colour)
{
    QPainter painter(&pixmap);
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(QRect(QPoint(0, 0), pixmap.size()), colour);
    return pixmap;
}

} // namespace

QPixmap pixmap(const QString& name, int size, const QColor& colour, qreal devicePixelRatio)
{
    // Size in device pixels, never below 1. For example, size 16 at ratio 1.5 gives 24, and size 0
    // gives 1.
    const int pixels = std::max(1, static_cast<int>(std::lround(size * devicePixelRatio)));
    const QString themeName = themeNames().value(name);
    if (!themeName.isEmpty() && QIcon::hasThemeIcon(themeName)) {
        QPixmap themed = QIcon::fromTheme(themeName).pixmap(QSize(pixels, pixels));
        if (!themed.isNull()) {
            // Resetting the ratio makes `scaled` work in raw pixels. A theme may return a smaller
            // icon than requested.
            themed.setDevicePixelRatio(1.0);
            themed =
                tinted(themed.scaled(pixels, pixels, Qt::KeepAspectRatio, Qt::SmoothTransformation), colour);
            themed.setDevicePixelRatio(devicePixelRatio);
            return themed;
        }
    }

    // Drawn as a shape and then filled with the colour, as a theme's icon is: every pixel of one coverage
    // takes exactly one colour, so the symbol reads as its coverage says (`readableSymbolColor`), where
    // drawing in the colour would round the edges of one stroke to slightly different shades.
    QPixmap result(pixels, pixels);
    result.fill(Qt::transparent);
    QPainter painter(&result);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.scale(pixels / 100.0, pixels / 100.0);
    // Drawn in black so only coverage matters before tinting. An unknown name becomes a centred
    // disc of diameter 50.
    if (!drawFallback(painter, name, Qt::black))
        painter.drawEllipse(QRectF(25, 25, 50, 50));
    // The painter is ended before `tinted` opens its own painter on the pixmap.
    painter.end();
    result = tinted(result, colour);
    result.setDevicePixelRatio(devicePixelRatio);
    return result;
}

QPixmap cachedPixmap(const QString& name, int size, const QColor& colour, qreal devicePixelRatio)
{
    static QHash<QString, QPixmap> made;
    const QString key =
        QStringLiteral("%1/%2/%3/%4").arg(name).arg(size).arg(colour.rgba()).arg(devicePixelRatio);
    if (const auto found = made.constFind(key); found != made.constEnd())
        return *found;
    return *made.insert(key, pixmap(name, size, colour, devicePixelRatio));
}

qreal peakCoverage(const QPixmap& symbol)
{
    static QHash<qint64, qreal> measured;
    if (const auto found = measured.constFind(symbol.cacheKey()); found != measured.constEnd())
        return *found;
    // Converted so that `qAlpha` reads each pixel's opacity from a known format.
    const QImage image = symbol.toImage().convertToFormat(QImage::Format_ARGB32);
    // The highest opacity that two pixels share: one stray pixel is an edge, not what the eye reads.
    std::array<int, 256> pixels{};
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x)
            ++pixels[qAlpha(image.pixel(x, y))];
    }
    int strongest = 255;
    // Counts opacities from 255 down until at least two pixels share one. For example, a single
    // pixel at 255 with many at 200 gives 200/255 ≈ 0.78. A fully transparent image gives 1.0.
    while (strongest > 0 && pixels[strongest] < 2)
        --strongest;
    // Cached by the pixmap's cache key, so the same pixmap is never measured twice.
    return *measured.insert(symbol.cacheKey(), strongest > 0 ? strongest / 255.0 : 1.0);
}

QColor readableSymbolColor(const QPixmap& symbol, const QColor& tint, const QColor& background)
{
    // A fifth above 3:1, for a symbol drawn between whole pixels and the renderings that paint a stroke
    // lighter than ours.
    constexpr double target = readableSymbolContrast;
    constexpr double fineStep = 0.02;
    // A translucent background is flattened over white, and the tint over that result, so the
    // contrast is measured between two opaque colours.
    const QColor opaqueBackground = blendedOver(background, Qt::white);
    return readableAgainst(blendedOver(tint, opaqueBackground), opaqueBackground, target, fineStep,
                           peakCoverage(symbol));
}

QColor readableSymbolColor(const QString& name, int size, const QColor& tint, const QColor& background,
                           qreal devicePixelRatio)
{
    // Coverage does not depend on colour, so the black rendering is measured. It shares the cache
    // with other callers asking for black.
    return readableSymbolColor(cachedPixmap(name, size, Qt::black, devicePixelRatio), tint, background);
}

QPixmap drawnPixmap(const QString& key, const Drawing& drawing, int size, const QColor& colour,
                    qreal devicePixelRatio)
{
    static QHash<QString, QPixmap> made;
    // `key` alone must tell drawings apart. Two different drawings given the same key would share
    // one cached pixmap.
    const QString madeKey =
        QStringLiteral("%1/%2/%3/%4").arg(key).arg(size).arg(colour.rgba()).arg(devicePixelRatio);
    if (const auto found = made.constFind(madeKey); found != made.constEnd())
        return *found;
    const int pixels = std::max(1, static_cast<int>(std::lround(size * devicePixelRatio)));
    QPixmap result(pixels, pixels);
    result.fill(Qt::transparent);
    {
        QPainter painter(&result);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.scale(pixels / 100.0, pixels / 100.0);
        // The drawing paints in `colour` directly. Unlike `pixmap`, the result is never tinted.
        drawing(painter, colour);
    }
    result.setDevicePixelRatio(devicePixelRatio);
    return *made.insert(madeKey, result);
}

QIcon icon(const QString& name, int size, const QColor& colour)
{
    QIcon result;
    // Adds a 1× and a 2× pixmap, so the icon has sharp pixels for both ratios.
    for (const qreal ratio : {1.0, 2.0})
        result.addPixmap(pixmap(name, size, colour, ratio));
    return result;
}

QIcon cachedIcon(const QString& name, int size, const QColor& colour)
{
    static QHash<QString, QIcon> made;
    const QString key = QStringLiteral("%1/%2/%3").arg(name).arg(size).arg(colour.rgba());
    if (const auto found = made.constFind(key); found != made.constEnd())
        return *found;
    return *made.insert(key, icon(name, size, colour));
}

QLabel* symbolLabel(const QString& name, int size, const QColor& colour, QWidget* parent)
{
    auto* label = new QLabel(parent);
    // Uses the application's ratio at creation time. The label keeps that pixmap even if it later
    // moves to a screen with another ratio.
    label->setPixmap(cachedPixmap(name, size, colour, qApp->devicePixelRatio()));
    label->setFixedSize(size, size);
    label->setAccessibleName(name);
    return label;
}

SymbolView::SymbolView(const QString& name, int size, const QColor& colour, QWidget* parent)
    : QWidget(parent), m_name(name), m_size(size), m_colour(colour)
{
    setFixedSize(size, size);
    setAccessibleName(name);
}

void SymbolView::setColour(const QColor& colour)
{
    m_colour = colour;
    // Only schedules a repaint. The new colour is used at the next `paintEvent`.
    update();
}

void SymbolView::setSymbol(const QString& name)
{
    m_name = name;
    setAccessibleName(name);
    update();
}

void SymbolView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    // Renders uncached on every paint, with the widget's current ratio, so colour and symbol
    // changes show at once.
    painter.drawPixmap(QPoint(0, 0), pixmap(m_name, m_size, m_colour, devicePixelRatioF()));
}

} // namespace brimvale::symbolimage
