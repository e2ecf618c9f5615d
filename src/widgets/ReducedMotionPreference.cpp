#include "widgets/ReducedMotionPreference.h"

#include <QCoreApplication>
#include <QDBusAbstractInterface>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusVariant>
#include <QMap>
#include <QPointer>
#include <QStringList>

namespace brimvale {
namespace {

const QString freedesktopNamespace = QStringLiteral("org.freedesktop.appearance");
const QString gnomeNamespace = QStringLiteral("org.gnome.desktop.interface");
const QString kdeNamespace = QStringLiteral("org.kde.kdeglobals.KDE");

/// The portal's Settings interface. Declaring its change signal here lets QtDBus subscribe to it when it is
/// connected, through an ordinary pointer-to-member connection.
class PortalSettings : public QDBusAbstractInterface
{
    Q_OBJECT

public:
    PortalSettings(const QDBusConnection& connection, QObject* parent)
        : QDBusAbstractInterface(QStringLiteral("org.freedesktop.portal.Desktop"),
                                 QStringLiteral("/org/freedesktop/portal/desktop"),
                                 "org.freedesktop.portal.Settings", connection, parent)
    {}

Q_SIGNALS:
    void SettingChanged(const QString& nameSpace, const QString& key, const QDBusVariant& value);
};

} // namespace

ReducedMotionPreference::ReducedMotionPreference(QObject* parent) : QObject(parent) {}

ReducedMotionPreference& ReducedMotionPreference::desktop()
{
    // Owned by the application object so that it goes before the bus connection does; a new application
    // object (as in a test run that makes several) gets a new one.
    static QPointer<ReducedMotionPreference> shared;
    if (!shared) {
        shared = new ReducedMotionPreference(QCoreApplication::instance());
        shared->watchPortal();
    }
    return *shared;
}

void ReducedMotionPreference::watchPortal()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return;
    auto* portal = new PortalSettings(bus, this);
    connect(portal, &PortalSettings::SettingChanged, this,
            [this](const QString& nameSpace, const QString& key, const QDBusVariant& value) {
                applySetting(nameSpace, key, value.variant());
            });

    // Asked asynchronously: a slow or absent portal must never hold up the window.
    const QDBusPendingCall call = portal->asyncCall(
        QStringLiteral("ReadAll"), QStringList{freedesktopNamespace, gnomeNamespace, kdeNamespace});
    auto* watcher = new QDBusPendingCallWatcher(call, this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* finished) {
        finished->deleteLater();
        const QDBusMessage reply = finished->reply();
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
            return; // no portal, or one without a Settings interface: motion stays allowed
        const auto namespaces = qdbus_cast<QMap<QString, QVariantMap>>(reply.arguments().constFirst());
        for (auto space = namespaces.cbegin(); space != namespaces.cend(); ++space) {
            for (auto entry = space->cbegin(); entry != space->cend(); ++entry)
                applySetting(space.key(), entry.key(), entry.value());
        }
    });
}

std::optional<bool> ReducedMotionPreference::reducedFromSetting(const QString& nameSpace, const QString& key,
                                                                const QVariant& value)
{
    bool ok = false;
    if (nameSpace == freedesktopNamespace && key == QLatin1String("reduced-motion")) {
        const uint preference = value.toUInt(&ok);
        return ok ? std::optional<bool>(preference == 1) : std::nullopt;
    }
    if (nameSpace == gnomeNamespace && key == QLatin1String("enable-animations")) {
        if (value.typeId() != QMetaType::Bool)
            return std::nullopt;
        return !value.toBool();
    }
    if (nameSpace == kdeNamespace && key == QLatin1String("AnimationDurationFactor")) {
        // KDE's configuration values travel as text ("0", "0.5"); a number is read the same way.
        const double factor = value.toString().toDouble(&ok);
        return ok ? std::optional<bool>(factor <= 0.0) : std::nullopt;
    }
    return std::nullopt;
}

void ReducedMotionPreference::applySetting(const QString& nameSpace, const QString& key,
                                           const QVariant& value)
{
    const std::optional<bool> reading = reducedFromSetting(nameSpace, key, value);
    if (!reading)
        return;
    m_readings.insert(nameSpace + QLatin1Char('/') + key, *reading);
    bool reduced = false;
    for (const bool says : std::as_const(m_readings))
        reduced = reduced || says;
    if (reduced == m_reduced)
        return;
    m_reduced = reduced;
    Q_EMIT reducedChanged(m_reduced);
}

} // namespace brimvale

#include "ReducedMotionPreference.moc"
