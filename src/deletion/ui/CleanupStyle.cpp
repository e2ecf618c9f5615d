#include "deletion/ui/CleanupStyle.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QHash>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QTextLayout>
#include <QTextOption>
#include <QWidget>
#include <algorithm>
#include <cmath>
#include <numbers>

namespace brimvale {
namespace {

/// The freedesktop icon names that stand for the symbols.
QString themeName(CleanupSymbol symbol)
{
    switch (symbol) {
    case CleanupSymbol::CheckmarkShield:
        return QStringLiteral("security-high");
    case CleanupSymbol::ExclamationmarkTriangle:
        return QStringLiteral("dialog-warning");
    case CleanupSymbol::CheckmarkCircle:
        return QStringLiteral("emblem-ok-symbolic");
    case CleanupSymbol::ClockArrowCirclepath:
        return QStringLiteral("document-open-recent");
    }
    return {};
}

void drawCheckmark(QPainter& painter, double s, const QPointF& offset, double scale)
{
    QPainterPath check;
    check.moveTo(offset + QPointF(s * 0.3, s * 0.52) * scale);
    check.lineTo(offset + QPointF(s * 0.44, s * 0.66) * scale);
    check.lineTo(offset + QPointF(s * 0.7, s * 0.38) * scale);
    painter.drawPath(check);
}

QPixmap drawnSymbol(CleanupSymbol symbol, int side, const QColor& color, qreal devicePixelRatio)
{
    QPixmap pixmap(QSize(side, side) * devicePixelRatio);
    pixmap.setDevicePixelRatio(devicePixelRatio);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    const double s = side;
    painter.setPen(QPen(color, std::max(1.3, s / 12), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.setBrush(Qt::NoBrush);
    switch (symbol) {
    case CleanupSymbol::CheckmarkShield: {
        QPainterPath shield;
        shield.moveTo(s * 0.5, s * 0.08);
        shield.lineTo(s * 0.86, s * 0.22);
        shield.cubicTo(s * 0.86, s * 0.6, s * 0.7, s * 0.8, s * 0.5, s * 0.93);
        shield.cubicTo(s * 0.3, s * 0.8, s * 0.14, s * 0.6, s * 0.14, s * 0.22);
        shield.closeSubpath();
        painter.drawPath(shield);
        drawCheckmark(painter, s, QPointF(0, 0), 1.0);
        break;
    }
    case CleanupSymbol::ExclamationmarkTriangle: {
        QPainterPath triangle;
        triangle.moveTo(s * 0.5, s * 0.1);
        triangle.lineTo(s * 0.93, s * 0.88);
        triangle.lineTo(s * 0.07, s * 0.88);
        triangle.closeSubpath();
        painter.drawPath(triangle);
        painter.drawLine(QPointF(s * 0.5, s * 0.38), QPointF(s * 0.5, s * 0.62));
        painter.drawPoint(QPointF(s * 0.5, s * 0.76));
        break;
    }
    case CleanupSymbol::CheckmarkCircle:
        painter.drawEllipse(QPointF(s * 0.5, s * 0.5), s * 0.42, s * 0.42);
        drawCheckmark(painter, s, QPointF(0, 0), 1.0);
        break;
    case CleanupSymbol::ClockArrowCirclepath: {
        // A clock face inside an almost closed circle whose open end carries an arrow head.
        const QRectF ring(s * 0.1, s * 0.1, s * 0.8, s * 0.8);
        painter.drawArc(ring, 150 * 16, -300 * 16);
        const double angle = 150 * std::numbers::pi / 180;
        const QPointF end(s * 0.5 + s * 0.4 * std::cos(angle), s * 0.5 - s * 0.4 * std::sin(angle));
        painter.drawLine(end, end + QPointF(-s * 0.02, -s * 0.16));
        painter.drawLine(end, end + QPointF(s * 0.15, -s * 0.05));
        painter.drawLine(QPointF(s * 0.5, s * 0.5), QPointF(s * 0.5, s * 0.28));
        painter.drawLine(QPointF(s * 0.5, s * 0.5), QPointF(s * 0.66, s * 0.6));
        break;
    }
    }
    return pixmap;
}

bool isDark(const QPalette& palette)
{
    return palette.color(QPalette::Window).lightnessF() < 0.5;
}

} // namespace

QIcon cleanupSymbolIcon(CleanupSymbol symbol, const QColor& color)
{
    const QString name = themeName(symbol);
    if (QIcon::hasThemeIcon(name))
        return QIcon::fromTheme(name);
    // The list delegates ask for a symbol on every painted row; draw each symbol and colour once.
    static QHash<QPair<int, QRgb>, QIcon> drawn;
    const QPair<int, QRgb> key(static_cast<int>(symbol), color.rgba());
    if (const auto found = drawn.constFind(key); found != drawn.constEnd())
        return *found;
    QIcon icon;
    const qreal ratio = qApp != nullptr ? qApp->devicePixelRatio() : 1.0;
    for (int side : {16, 32, 64})
        icon.addPixmap(drawnSymbol(symbol, side, color, ratio));
    drawn.insert(key, icon);
    return icon;
}

QColor warningTextColor(const QPalette& palette)
{
    // The usual system orange on dark windows; a deeper one on light windows, where the bright one is
    // hard to read as text.
    return isDark(palette) ? QColor(255, 159, 10) : QColor(201, 100, 0);
}

QColor destructiveTextColor(const QPalette& palette)
{
    return isDark(palette) ? QColor(255, 69, 58) : QColor(215, 0, 21);
}

namespace {

/// Lays `layout` out in lines of `width`; returns its height.
qreal layOut(QTextLayout& layout, int width)
{
    QTextOption option(Qt::AlignLeft | Qt::AlignTop);
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    qreal height = 0;
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(std::max(1, width));
        line.setPosition(QPointF(0, height));
        height += line.height();
    }
    layout.endLayout();
    return height;
}

} // namespace

int wrappedTextHeight(const QString& text, const QFont& font, int width)
{
    if (text.isEmpty())
        return 0;
    QTextLayout layout(text, font);
    return static_cast<int>(std::ceil(layOut(layout, width)));
}

void drawWrappedText(QPainter& painter, const QRect& rect, const QString& text, const QFont& font,
                     const QColor& color)
{
    if (text.isEmpty())
        return;
    QTextLayout layout(text, font);
    layOut(layout, rect.width());
    painter.save();
    painter.setPen(color);
    layout.draw(&painter, rect.topLeft());
    painter.restore();
}

void useTintedSelection(QAbstractItemView& view)
{
    QPalette palette = view.palette();
    for (const auto group : {QPalette::Active, QPalette::Inactive}) {
        const QColor base = palette.color(group, QPalette::Base);
        const QColor accent = palette.color(group, QPalette::Highlight);
        const double weight = group == QPalette::Active ? 0.22 : 0.12;
        const auto mix = [&](int a, int b) { return static_cast<int>(a + (b - a) * weight + 0.5); };
        palette.setColor(group, QPalette::Highlight,
                         QColor(mix(base.red(), accent.red()), mix(base.green(), accent.green()),
                                mix(base.blue(), accent.blue())));
        palette.setColor(group, QPalette::HighlightedText, palette.color(group, QPalette::Text));
    }
    view.setPalette(palette);
}

void setTextColor(QWidget& widget, const QColor& color)
{
    QPalette palette = widget.palette();
    palette.setColor(QPalette::WindowText, color);
    palette.setColor(QPalette::Text, color);
    widget.setPalette(palette);
}

QLabel* makePlainLabel(const QString& text, TextStyle style, QWidget* parent, const QColor& color, bool wrap)
{
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    label->setFont(textStyleFont(style, QApplication::font()));
    label->setWordWrap(wrap);
    if (color.isValid())
        setTextColor(*label, color);
    return label;
}

QWidget* makeSymbolLabel(CleanupSymbol symbol, const QString& text, TextStyle style, const QColor& color,
                         QWidget* parent, bool wrap)
{
    auto* row = new QWidget(parent);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    QLabel* textLabel = makePlainLabel(text, style, row, color, wrap);
    const int side = QFontMetrics(textLabel->font()).height();
    auto* icon = new QLabel(row);
    const QColor iconColor = color.isValid() ? color : row->palette().color(QPalette::WindowText);
    icon->setPixmap(cleanupSymbolIcon(symbol, iconColor).pixmap(side, side));
    icon->setAlignment(Qt::AlignTop);
    layout->addWidget(icon, 0, Qt::AlignTop);
    layout->addWidget(textLabel, 1);
    return row;
}

} // namespace brimvale
