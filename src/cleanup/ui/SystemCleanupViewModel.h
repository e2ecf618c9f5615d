#pragma once

#include "base/Task.h"

#include <QObject>
#include <memory>

namespace brimvale {

/// The System Cleanup screen's model as far as the main window uses it: whether a clean-up scan or a deletion
/// runs, and the task of the running scan, which the menu's Cancel Scan stops. Minimal on purpose: the
/// system cleanup's own model replaces this file and keeps these members. Creating it starts nothing;
/// destroying it cancels the running scan. Main thread only.
class SystemCleanupViewModel : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool isScanning READ isScanning NOTIFY isScanningChanged)
    Q_PROPERTY(bool isDeleting READ isDeleting NOTIFY isDeletingChanged)

public:
    using QObject::QObject;
    ~SystemCleanupViewModel() override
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
    bool isDeleting() const { return m_isDeleting; }
    void setDeleting(bool deleting)
    {
        if (m_isDeleting == deleting)
            return;
        m_isDeleting = deleting;
        Q_EMIT isDeletingChanged(deleting);
    }

    /// The running scan, if any.
    std::shared_ptr<TaskHandle> scanTask;

Q_SIGNALS:
    void isScanningChanged(bool isScanning);
    void isDeletingChanged(bool isDeleting);

private:
    bool m_isScanning = false;
    bool m_isDeleting = false;
};

} // namespace brimvale
