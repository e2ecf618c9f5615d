/*
 * Fills the owned scan loader from each progress report: a subtitle from the reported path, three
 * metric tiles, and an activity level that grows with the logarithm of the item count. The
 * constructor applies the empty report so the loader shows a title and zeroed tiles before the
 * first real one.
 */
#include "analyzer/ui/ScanningProgressView.h"

#include "base/ByteCountFormatter.h"
#include "base/CountText.h"
#include "widgets/GravitationalScanLoadingView.h"

#include <QFile>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

namespace brimvale {

ScanningProgressView::ScanningProgressView(QWidget* parent)
    : QWidget(parent), m_loader(new GravitationalScanLoadingView(this))
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_loader);
    // Title and zeroed figures are set here, so nothing is blank before the first report arrives.
    setFullDiskScan(false);
    setProgress(0, 0, 0, {});
}

void ScanningProgressView::setProgress(std::int64_t filesScanned, std::int64_t directoriesScanned,
                                       std::int64_t bytesScanned, const std::string& currentPath)
{
    // The path arrives as raw bytes and is decoded in the local file-name encoding.
    const QString path = QFile::decodeName(QByteArray::fromStdString(currentPath));
    m_loader->setSubtitle(path.isEmpty() ? tr("Tracing folders and measuring storage gravity...") : path);
    // Counts with grouped digits, as everywhere else; the byte figure goes through the shared formatter
    // like every size on screen.
    m_loader->setMetrics({
        {QStringLiteral("Files"), tr("Files"), groupedCount(filesScanned)},
        {QStringLiteral("Folders"), tr("Folders"), groupedCount(directoriesScanned)},
        {QStringLiteral("Measured"), tr("Measured"), formatByteCount(bytesScanned)},
    });
    m_loader->setActivityLevel(activityLevel(filesScanned, directoriesScanned));
}

void ScanningProgressView::setFullDiskScan(bool fullDiskScan)
{
    m_loader->setTitle(fullDiskScan ? tr("Mapping Computer") : tr("Building Disk Map"));
}

double ScanningProgressView::activityLevel(std::int64_t filesScanned, std::int64_t directoriesScanned)
{
    // Summed in floating point, where two huge counts cannot overflow.
    const double items =
        std::max(static_cast<double>(filesScanned) + static_cast<double>(directoriesScanned), 0.0);
    // With 0 items this is log10(10)/3.4 ≈ 0.29, with 1,000 it is ≈ 0.88, and it reaches 1.0 at
    // about 2,500 items.
    return std::clamp(std::log10(items + 10.0) / 3.4, 0.2, 1.0);
}

} // namespace brimvale
