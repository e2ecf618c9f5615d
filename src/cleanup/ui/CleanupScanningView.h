#pragma once

#include <QWidget>

namespace brimvale {

class GravitationalScanLoadingView;

/// What the System Cleanup screen shows while a clean-up scan runs: the shared animated scan loader titled
/// "Surveying Cleanup Zones", with the scan's current activity as its subtitle and three tiles (mode, zone,
/// status), livelier once the first activity is known. Main thread only.
class CleanupScanningView : public QWidget
{
    Q_OBJECT

public:
    explicit CleanupScanningView(QWidget* parent = nullptr);

    /// Shows the scan's latest progress text (empty before the first).
    void setCurrentPath(const QString& path);

    GravitationalScanLoadingView& loader() const { return *m_loader; }

private:
    GravitationalScanLoadingView* m_loader = nullptr; ///< owned by the widget tree
};

} // namespace brimvale
