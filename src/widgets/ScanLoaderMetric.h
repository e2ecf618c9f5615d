#pragma once

#include <QString>

namespace brimvale {

/// One tile of the scan loader: a caption and a figure. The loader draws tiles in list order and keeps a
/// tile on screen across updates as long as its `id` stays in the same place in the list.
struct ScanLoaderMetric
{
    QString id;    ///< identity of the tile within its list
    QString label; ///< caption; shown upper-cased
    QString value; ///< the figure, already formatted by the caller

    friend bool operator==(const ScanLoaderMetric&, const ScanLoaderMetric&) = default;
};

} // namespace brimvale
