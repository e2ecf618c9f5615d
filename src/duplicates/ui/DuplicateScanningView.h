#pragma once

#include "widgets/ScanLoaderMetric.h"

#include <QList>
#include <QString>
#include <QWidget>
#include <cstdint>

namespace brimvale {

class GravitationalScanLoadingView;

/// What the Duplicates screen shows while a duplicate scan runs: the shared scan loader, in orange, fed
/// from the model's progress (files finished, files in same-size buckets).
///
/// - title "Cross-checking File Signatures";
/// - subtitle "<current> of <total> likely matches hashed", or "Grouping candidates before hash
///   comparison..." while the total is 0;
/// - tiles Processed (current), Candidates (total, or "Preparing" while it is 0) and Mode ("SHA-256");
/// - activity current ÷ total kept within 0.2 … 1.0, or 0.24 while the total is 0.
///
/// Main thread only; it holds nothing beyond what it was last given.
class DuplicateScanningView : public QWidget
{
    Q_OBJECT

public:
    explicit DuplicateScanningView(QWidget* parent = nullptr);

    void setProgress(std::int64_t current, std::int64_t total);

    static QString subtitle(std::int64_t current, std::int64_t total);
    static QList<ScanLoaderMetric> metrics(std::int64_t current, std::int64_t total);
    static double activityLevel(std::int64_t current, std::int64_t total);

    GravitationalScanLoadingView& loader() const { return *m_loader; }

private:
    GravitationalScanLoadingView* m_loader; ///< owned by this widget
};

} // namespace brimvale
