#pragma once

#include <QColor>
#include <QIcon>
#include <QPixmap>

namespace brimvale {

/// The small symbols of the chart and the file list, drawn in one colour so that they take the colour the
/// screen asks for (accent, secondary, red) whatever icon theme the desktop uses.
enum class AnalyzerSymbol
{
    InfoCircle,          ///< the legend button while the legend is hidden
    InfoCircleFill,      ///< the legend button while the legend is shown
    CheckmarkCircleFill, ///< a row marked for deletion
    Folder,              ///< "Show in File Manager"
    FolderFill,          ///< a folder row
    TrayFullFill,        ///< an aggregate row
    Photo,
    Film,
    MusicNote,
    Doc,
    ArchiveBox,
    Code, ///< chevron left, slash, chevron right
    App,
    Gearshape,
    DocText,
    MagnifyingGlass,
    XmarkCircleFill,
    TrashBadgePlus,
    TrashSlash,
    Eye,
};

/// `symbol` drawn in `color` on a transparent square of `side` device-independent pixels. Main thread only.
QPixmap analyzerSymbolPixmap(AnalyzerSymbol symbol, int side, const QColor& color, qreal devicePixelRatio);

/// The same symbol as an icon for buttons and menus, drawn at `side` pixels.
QIcon analyzerSymbolIcon(AnalyzerSymbol symbol, const QColor& color, qreal devicePixelRatio, int side = 16);

} // namespace brimvale
