#pragma once

#include <QHash>
#include <QObject>
#include <QString>
#include <QVariant>
#include <optional>

namespace brimvale {

/// Whether the desktop asks applications to keep motion to a minimum; animations stand still while it does.
///
/// Linux has no one switch for this, so the desktop portal (org.freedesktop.portal.Settings on the session
/// bus) is asked for the readings the desktops publish there:
///   "org.freedesktop.appearance"  "reduced-motion"           1 = reduce, 0 = no preference
///   "org.gnome.desktop.interface" "enable-animations"        false = reduce
///   "org.kde.kdeglobals.KDE"      "AnimationDurationFactor"  0 = reduce
/// Motion is reduced while any known reading says so. Without a session bus, a portal or any of these
/// keys, motion is allowed.
///
/// Main thread only. The desktop's answer arrives asynchronously, so `isReduced()` starts false and
/// `reducedChanged` follows when a reading (the first answer or a later change) flips the result.
class ReducedMotionPreference : public QObject
{
    Q_OBJECT

public:
    /// A preference that knows no reading yet and watches nothing; `applySetting` feeds it.
    explicit ReducedMotionPreference(QObject* parent = nullptr);

    /// The process-wide preference, owned by the application object. On first use it asks the portal once
    /// and then follows the portal's change signal.
    static ReducedMotionPreference& desktop();

    bool isReduced() const { return m_reduced; }

    /// Records one desktop reading; a namespace or key that is not one of the three above is ignored.
    /// Emits `reducedChanged` when the overall answer changes.
    void applySetting(const QString& nameSpace, const QString& key, const QVariant& value);

    /// What one reading says: true = reduce motion, false = allow it, nullopt = not a motion reading (or a
    /// value of the wrong kind).
    static std::optional<bool> reducedFromSetting(const QString& nameSpace, const QString& key,
                                                  const QVariant& value);

Q_SIGNALS:
    void reducedChanged(bool reduced);

private:
    void watchPortal();

    QHash<QString, bool> m_readings; ///< "namespace/key" -> says reduce
    bool m_reduced = false;
};

} // namespace brimvale
