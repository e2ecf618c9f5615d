#pragma once

#include "ai/ui/AIHealthOverlayFrame.h"

#include <QColor>
#include <QString>

class QLabel;

namespace brimvale {

/// Covers the AI Tool Health screen while Safe Clean or Full Clean runs: the symbol `icon` in `tint`, the
/// title, a busy indicator and the status (wrapped and centred, at most 360 px wide). Main thread only.
class CleanupProgressOverlay : public AIHealthOverlayFrame
{
public:
    CleanupProgressOverlay(const QString& title, const QString& icon, const QColor& tint,
                           QWidget* parent = nullptr);

    void setStatus(const QString& status);
    QString status() const;
    QString title() const;

private:
    QLabel* m_title;
    QLabel* m_status;
};

} // namespace brimvale
