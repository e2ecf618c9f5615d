#pragma once

#include <QPalette>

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

} // namespace brimvale::test
