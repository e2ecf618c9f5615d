#pragma once

#include <QMessageBox>
#include <QPointer>
#include <QWidget>

class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;
class QVBoxLayout;

namespace brimvale {

class PermissionManager;
class UpdateManager;

/// The content of the Settings window: whether the home folder can be read (no grant exists here), the
/// "Skip hidden files" and "Minimum file size" preferences, the update settings, "Show Onboarding Again"
/// and the version. Every control writes the user-defaults store at once; there is no Save step.
///
/// "Reset" in the onboarding alert only writes false under "hasCompletedOnboarding": the onboarding
/// appears at the next start, as the alert says; the open windows stay as they are.
///
/// Both managers must outlive the view. The view reads `hasFullDiskAccess` and redraws when it changes;
/// it never runs the probe itself. Main thread only.
class SettingsView : public QWidget
{
    Q_OBJECT

public:
    /// Options of the "Minimum file size" picker: label and stored bytes (must not change), in the decimal
    /// units of every size shown.
    struct SizeOption
    {
        const char* label;
        qint64 bytes;
    };
    static const SizeOption kMinimumSizeOptions[5];

    SettingsView(PermissionManager* permissionManager, UpdateManager* updateManager,
                 QWidget* parent = nullptr);

    /// Presents the "Reset Onboarding" alert (what "Show Onboarding Again" does).
    void showResetOnboardingAlert();
    /// The alert while it is presented, else null.
    QMessageBox* resetOnboardingAlert() const { return m_resetAlert; }

    /// The version shown: the application's version, "1.0" when none is set.
    static QString versionText();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void buildPermissions(QVBoxLayout* form);
    void buildScanning(QVBoxLayout* form);
    void buildDuplicateDetection(QVBoxLayout* form);
    void buildUpdates(QVBoxLayout* form);
    void buildGeneral(QVBoxLayout* form);
    void showPermission();
    void showPreferences();
    void showUpdates();

    QPointer<PermissionManager> m_permissionManager;
    QPointer<UpdateManager> m_updateManager;

    QWidget* m_accessEnabled = nullptr;
    QLabel* m_accessMissing = nullptr;
    QCheckBox* m_skipHiddenFiles = nullptr;
    QComboBox* m_minimumSize = nullptr;
    QWidget* m_updatesSection = nullptr;     ///< the card of the update settings
    QWidget* m_automaticChecksRow = nullptr; ///< its row of the automatic-check toggle
    QCheckBox* m_automaticChecks = nullptr;
    QPushButton* m_checkNow = nullptr;
    QPushButton* m_showOnboardingAgain = nullptr;
    QLabel* m_version = nullptr;
    QPointer<QMessageBox> m_resetAlert;
};

} // namespace brimvale
