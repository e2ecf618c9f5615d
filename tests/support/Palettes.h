#pragma once

#include <QPalette>

class QStyle;

namespace brimvale::test {

/// A dark palette as a desktop theme sets it: the colours of a common dark scheme of the Qt theme tools,
/// whose accent is a deep blue (#12608a) that reads poorly on its dark window (#222020), fields (#3d3d3d)
/// and buttons (#424245).
QPalette darkPalette();

/// Gives the application `palette` for as long as it lives, with the readable disabled colours the program
/// adds at its start; the palette before comes back after. Screens made while it lives take their colours
/// from it. Main thread only.
class ScopedPalette
{
public:
    explicit ScopedPalette(const QPalette& palette);
    ~ScopedPalette();
    ScopedPalette(const ScopedPalette&) = delete;
    ScopedPalette& operator=(const ScopedPalette&) = delete;

private:
    QPalette m_before;
};

/// `style` wrapped in a proxy style of another program's, as a desktop theme tool (qt6ct) hands the
/// application the style the user chose. Takes `style`.
QStyle* themeToolProxy(QStyle* style);

/// Gives the application the program's focus-ring style over `base` (which it takes) for as long as it
/// lives, as the program installs it over the platform's style; the program's style over the platform's
/// comes back after. Make it before a `ScopedPalette`, so the palette goes first. Main thread only.
class ScopedStyle
{
public:
    explicit ScopedStyle(QStyle* base);
    ~ScopedStyle();
    ScopedStyle(const ScopedStyle&) = delete;
    ScopedStyle& operator=(const ScopedStyle&) = delete;
};

} // namespace brimvale::test
