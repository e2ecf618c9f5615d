#pragma once

#include "ai/ui/AIHealthOverlayFrame.h"

#include <QString>
#include <functional>

class QLabel;
class QProgressBar;
class QPushButton;

namespace brimvale {

/// Covers the AI Tool Health screen while a project archive is prepared or copied: the archive box, the
/// title, a busy indicator while no fraction is known (progress ≤ 0) or else a 300 px bar with the whole
/// percentage, the status (at most 380 px wide), "The source project is preserved." and, only while
/// `canCancel`, "Cancel Archive", which calls `onCancel` once per press. Main thread only.
class ProjectArchiveProgressOverlay : public AIHealthOverlayFrame
{
public:
    explicit ProjectArchiveProgressOverlay(std::function<void()> onCancel, QWidget* parent = nullptr);

    void set(const QString& title, const QString& status, double progress, bool canCancel);

    // For tests.
    QString title() const;
    QString status() const;
    /// The percentage shown; empty while the busy indicator is.
    QString percentage() const;
    bool showsBar() const;
    QPushButton& cancelButton() const { return *m_cancel; }

private:
    QLabel* m_title;
    QProgressBar* m_busy;
    QProgressBar* m_bar;
    QLabel* m_percentage;
    QLabel* m_status;
    QPushButton* m_cancel;
};

} // namespace brimvale
