#include "services/PermissionManager.h"

#include "services/PermissionProbe.h"

#include <QFutureWatcher>
#include <QPointer>
#include <QPromise>
#include <QThreadPool>
#include <memory>

namespace brimvale {

PermissionManager::PermissionManager(QObject* parent) : PermissionManager(detectFullDiskAccess, parent) {}

PermissionManager::PermissionManager(Probe probe, QObject* parent)
    : QObject(parent), m_probe(std::move(probe))
{
    publish(m_probe());
}

void PermissionManager::checkPermission(const QObject* context, std::function<void()> completion)
{
    // The answer travels through a future that a watcher owned by this object observes: when the manager
    // goes first, the watcher goes with it and the worker's answer reaches nobody, without any pointer to
    // a destroyed object crossing threads.
    auto* watcher = new QFutureWatcher<bool>(this);
    const bool hasContext = context != nullptr;
    connect(watcher, &QFutureWatcherBase::finished, this,
            [this, watcher, hasContext, guard = QPointer<const QObject>(context),
             completion = std::move(completion)] {
                watcher->deleteLater();
                if (watcher->future().resultCount() > 0)
                    publish(watcher->result());
                if (completion && (!hasContext || guard))
                    completion();
            });
    auto promise = std::make_shared<QPromise<bool>>();
    watcher->setFuture(promise->future());
    QThreadPool::globalInstance()->start([promise, probe = m_probe] {
        promise->start();
        promise->addResult(probe());
        promise->finish();
    });
}

void PermissionManager::publish(bool hasFullDiskAccess)
{
    if (m_hasFullDiskAccess != hasFullDiskAccess) {
        m_hasFullDiskAccess = hasFullDiskAccess;
        Q_EMIT hasFullDiskAccessChanged(hasFullDiskAccess);
    }
    if (!m_permissionCheckCompleted) {
        m_permissionCheckCompleted = true;
        Q_EMIT permissionCheckCompletedChanged(true);
    }
}

} // namespace brimvale
