#pragma once

#include "base/Task.h"

#include <QObject>
#include <QString>
#include <memory>

namespace brimvale {

/// The AI Tool Health screen's model as far as the main window uses it: whether a health scan runs, and
/// `cancelScan` for the menu's Cancel Scan. Minimal on purpose: the AI health screens' own model replaces
/// this file and keeps these members. Creating it starts no scan. Main thread only.
class AIHealthViewModel : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool isScanning READ isScanning NOTIFY isScanningChanged)

public:
    using QObject::QObject;
    ~AIHealthViewModel() override
    {
        if (scanTask)
            scanTask->cancel();
    }

    bool isScanning() const { return m_isScanning; }
    void setScanning(bool scanning)
    {
        if (m_isScanning == scanning)
            return;
        m_isScanning = scanning;
        Q_EMIT isScanningChanged(scanning);
    }

    /// The step the running scan reports; empty when none runs.
    QString currentStep;
    /// The running health scan, if any.
    std::shared_ptr<TaskHandle> scanTask;

    /// Stops the health scan (never a clean-up or an archive): cancels and drops `scanTask`, clears
    /// `isScanning` and `currentStep`.
    void cancelScan()
    {
        if (scanTask)
            scanTask->cancel();
        scanTask.reset();
        setScanning(false);
        currentStep.clear();
    }

Q_SIGNALS:
    void isScanningChanged(bool isScanning);

private:
    bool m_isScanning = false;
};

} // namespace brimvale
