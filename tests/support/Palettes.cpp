/*
 * Supplies palettes and styles for tests and puts them into the application for a scope.
 * darkPalette fills a palette from a table that gives one colour for the active and inactive
 * groups and one for disabled. ScopedPalette and ScopedStyle set the application-wide palette or
 * style when made and set one back when they go. themeToolProxy wraps a style in a QProxyStyle
 * that changes nothing.
 */
#include "support/Palettes.h"

#include "widgets/FocusRing.h"
#include "widgets/ProminentButton.h"

#include <QApplication>
#include <QProxyStyle>

namespace brimvale::test {

QPalette darkPalette()
{
    QPalette palette;
    const struct
    {
        QPalette::ColorRole role;
        QRgb active;
        QRgb disabled;
    } colours[] = {
        {QPalette::WindowText, 0xffffffff, 0xff808080},
        {QPalette::Button, 0xff424245, 0xff424245},
        {QPalette::Light, 0xff979797, 0xff979797},
        {QPalette::Midlight, 0xff5e5c5b, 0xff5e5c5b},
        {QPalette::Dark, 0xff302f2e, 0xff302f2e},
        {QPalette::Mid, 0xff4a4947, 0xff4a4947},
        {QPalette::Text, 0xffffffff, 0xff808080},
        {QPalette::BrightText, 0xffffffff, 0xffffffff},
        {QPalette::ButtonText, 0xffffffff, 0xff808080},
        {QPalette::Base, 0xff3d3d3d, 0xff3d3d3d},
        {QPalette::Window, 0xff222020, 0xff222020},
        {QPalette::Shadow, 0xffe7e4e0, 0xffe7e4e0},
        {QPalette::Highlight, 0xff12608a, 0xff12608a},
        {QPalette::HighlightedText, 0xfff9f9f9, 0xff808080},
        {QPalette::Link, 0xff0986d3, 0xff0986d3},
        {QPalette::LinkVisited, 0xffa70b06, 0xffa70b06},
        {QPalette::AlternateBase, 0xff5c5b5a, 0xff5c5b5a},
        {QPalette::ToolTipBase, 0xff3f3f36, 0xff3f3f36},
        {QPalette::ToolTipText, 0xffffffff, 0xffffffff},
        {QPalette::PlaceholderText, 0x80ffffff, 0x80ffffff},
    };
    for (const auto& colour : colours) {
        // Active and Inactive share a colour and only Disabled differs; for example, WindowText is
        // 0xffffffff when active and 0xff808080 when disabled.
        for (const auto group : {QPalette::Active, QPalette::Inactive})
            palette.setColor(group, colour.role, QColor::fromRgba(colour.active));
        palette.setColor(QPalette::Disabled, colour.role, QColor::fromRgba(colour.disabled));
    }
    return palette;
}

// The current palette is kept before it is replaced, so the destructor can restore it.
ScopedPalette::ScopedPalette(const QPalette& palette) : m_before(QApplication::palette())
{
    QApplication::setPalette(palette);
    // This runs after setPalette, so the readable disabled colours sit on top of `palette` instead
    // of being replaced by it.
    installReadableDisabledColours(*static_cast<QApplication*>(QCoreApplication::instance()));
}

ScopedPalette::~ScopedPalette()
{
    QApplication::setPalette(m_before);
}

namespace {

/// A proxy of another program's: it changes nothing it draws, and is not named for the style it wraps.
class ThemeToolProxy : public QProxyStyle
{
public:
    using QProxyStyle::QProxyStyle;
};

} // namespace

QStyle* themeToolProxy(QStyle* style)
{
    return new ThemeToolProxy(style);
}

ScopedStyle::ScopedStyle(QStyle* base)
{
    // QApplication takes ownership of the new style.
    QApplication::setStyle(new FocusRingStyle(base));
}

ScopedStyle::~ScopedStyle()
{
    // Puts back a FocusRingStyle over the default base style, not the exact style object that was
    // there before.
    QApplication::setStyle(new FocusRingStyle);
}

} // namespace brimvale::test
