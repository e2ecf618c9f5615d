#pragma once

#include <QWidget>
#include <cstdint>
#include <string>

namespace brimvale {

class GravitationalScanLoadingView;

/// What the Disk Space screen shows while a scan, the restore of the saved scan or a Refresh runs: the scan
/// loader fed from the latest progress report.
///
/// - title: "Mapping Computer" for a scan of the startup disk, otherwise "Building Disk Map";
/// - subtitle: the path reported last, or "Tracing folders and measuring storage gravity..." while there
///   is none;
/// - tiles FILES, FOLDERS (plain decimal digits, no grouping) and MEASURED (the shared byte-count text);
/// - activity log10(files + folders + 10) ÷ 3.4, clamped to 0.2 … 1.0;
/// - the application's accent colour.
///
/// Main thread only. It holds no state beyond what it was last given; the caller passes every report.
class ScanningProgressView : public QWidget
{
    Q_OBJECT

public:
    explicit ScanningProgressView(QWidget* parent = nullptr);

    /// Shows one progress report: counts so far, allocated bytes so far and the path reported last (empty
    /// before the first report).
    void setProgress(std::int64_t filesScanned, std::int64_t directoriesScanned, std::int64_t bytesScanned,
                     const std::string& currentPath);

    /// Whether the scan covers the startup disk; chooses the title.
    void setFullDiskScan(bool fullDiskScan);

    /// The activity level a report of `filesScanned` files and `directoriesScanned` folders gives.
    static double activityLevel(std::int64_t filesScanned, std::int64_t directoriesScanned);

    GravitationalScanLoadingView& loader() const { return *m_loader; }

private:
    GravitationalScanLoadingView* m_loader; ///< owned by this widget
};

} // namespace brimvale
