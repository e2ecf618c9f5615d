/*
 * Turns two progress counts into what the shared scan loader shows: a subtitle, three metric tiles
 * and an activity level. Each comes from a static function of the counts alone. setProgress pushes
 * all three together, and the constructor calls it with zeros so the loader opens in its preparing
 * state.
 */
#include "duplicates/ui/DuplicateScanningView.h"

#include "base/CountText.h"
#include "widgets/GravitationalScanLoadingView.h"
#include "widgets/TextStyle.h"

#include <QVBoxLayout>
#include <algorithm>

namespace brimvale {

DuplicateScanningView::DuplicateScanningView(QWidget* parent)
    : QWidget(parent), m_loader(new GravitationalScanLoadingView(this))
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_loader);
    m_loader->setTitle(tr("Cross-checking File Signatures"));
    m_loader->setAccent(systemOrange());
    setProgress(0, 0);
}

void DuplicateScanningView::setProgress(std::int64_t current, std::int64_t total)
{
    m_loader->setSubtitle(subtitle(current, total));
    m_loader->setMetrics(metrics(current, total));
    m_loader->setActivityLevel(activityLevel(current, total));
}

QString DuplicateScanningView::subtitle(std::int64_t current, std::int64_t total)
{
    // A total below 1 means the candidate count is not known yet, so the preparing text stands in
    // for a ratio that would divide by zero.
    if (total < 1)
        return tr("Grouping candidates before hash comparison...");
    return groupedCount(current) + tr(" of ") + groupedCount(total) + tr(" likely matches hashed");
}

QList<ScanLoaderMetric> DuplicateScanningView::metrics(std::int64_t current, std::int64_t total)
{
    return {
        {QStringLiteral("Processed"), tr("Processed"), groupedCount(current)},
        {QStringLiteral("Candidates"), tr("Candidates"), total >= 1 ? groupedCount(total) : tr("Preparing")},
        {QStringLiteral("Mode"), tr("Mode"), QStringLiteral("SHA-256")},
    };
}

double DuplicateScanningView::activityLevel(std::int64_t current, std::int64_t total)
{
    if (total < 1)
        return 0.24;
    // The 0.2 floor keeps the loader moving early on: 50 of 1000 gives 0.05, which shows as 0.2. A
    // current above the total is capped at 1.0.
    return std::clamp(static_cast<double>(current) / static_cast<double>(total), 0.2, 1.0);
}

} // namespace brimvale
