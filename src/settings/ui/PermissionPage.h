#pragma once

#include <QPointer>
#include <QWidget>

class QGraphicsOpacityEffect;
class QLabel;
class QPropertyAnimation;
class QPushButton;
class QTimer;

namespace brimvale {

class PermissionManager;

/// The onboarding's page on access: a card that says what Brimvale can read here without any grant (what the
/// user's account may read) and whether it can read the home folder, "Check Again" to run the probe again
/// while it cannot (a sandbox may hide the folder), and a hint when that check still finds no access.
///
/// The page redraws whenever the manager publishes a new value, whoever caused it, and never moves on by
/// itself. Its checking and hint state start false with each new page. A check still running when the page
/// goes away completes in the manager, which still publishes its result. `permissionManager` must outlive
/// the page. Main thread only.
class PermissionPage : public QWidget
{
    Q_OBJECT

public:
    explicit PermissionPage(PermissionManager* permissionManager, QWidget* parent = nullptr);

    bool isChecking() const { return m_isChecking; }
    bool showsNotGrantedHint() const { return m_showNotGrantedHint; }

    /// Re-runs the probe through the manager, without blocking; shows the hint when it finds no access.
    void checkAgain();

    QPushButton* checkAgainButton() const { return m_checkAgainButton; }
    QLabel* enabledBadge() const { return m_enabledBadge; }
    QLabel* note() const { return m_note; }
    QLabel* notGrantedHint() const { return m_hint; }

private:
    void checkFinished();
    void refresh();
    void showHint(bool shown);
    void advanceSpinner();

    QPointer<PermissionManager> m_permissionManager;
    bool m_isChecking = false;
    bool m_showNotGrantedHint = false;

    QWidget* m_titleCheckmark = nullptr;
    QLabel* m_enabledBadge = nullptr;
    QLabel* m_note = nullptr;
    QPushButton* m_checkAgainButton = nullptr;
    QLabel* m_hint = nullptr;
    QGraphicsOpacityEffect* m_hintOpacity = nullptr;
    QPropertyAnimation* m_hintAnimation = nullptr;
    QTimer* m_spinnerTimer = nullptr;
    int m_spinnerStep = 0;
};

} // namespace brimvale
