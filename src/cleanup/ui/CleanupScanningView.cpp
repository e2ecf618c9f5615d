/*
 * Shows a clean-up scan's progress on the shared animated loader, turning each progress text into
 * a subtitle, a "Zone" tile and a livelier activity level.
 */
#include "cleanup/ui/CleanupScanningView.h"

#include "cleanup/ui/CleanupLook.h"
#include "widgets/GravitationalScanLoadingView.h"

#include <QVBoxLayout>

namespace brimvale {

CleanupScanningView::CleanupScanningView(QWidget* parent) : QWidget(parent)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_loader = new GravitationalScanLoadingView(this);
    m_loader->setTitle(tr("Surveying Cleanup Zones"));
    m_loader->setAccent(systemTeal());
    layout->addWidget(m_loader);
    setCurrentPath(QString());
}

void CleanupScanningView::setCurrentPath(const QString& path)
{
    m_loader->setSubtitle(path.isEmpty() ? tr("Inspecting caches, logs, and leftovers across the system...")
                                         : path);
    // The engine's texts are sentences ("Scanning Trash..."), whose last path component is the whole text.
    QString zone = tr("Starting");
    if (!path.isEmpty()) {
        // The last '/'-separated part: "/var/log" gives "log"; with a trailing slash, as in
        // "/var/log/", it is empty and the whole text is used.
        const QString last = path.section(QLatin1Char('/'), -1);
        zone = last.isEmpty() ? path : last;
    }
    m_loader->setMetrics({{tr("Mode"), tr("Mode"), tr("Cleanup")},
                          {tr("Zone"), tr("Zone"), zone},
                          {tr("Status"), tr("Status"), tr("Scanning")}});
    // Quieter before the first progress text, livelier once one arrives.
    m_loader->setActivityLevel(path.isEmpty() ? 0.22 : 0.58);
}

} // namespace brimvale
