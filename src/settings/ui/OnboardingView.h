#pragma once

#include <QPointer>
#include <QWidget>

class QParallelAnimationGroup;
class QKeyEvent;
class QPushButton;
class QStackedLayout;

namespace brimvale {

class PermissionManager;

/// The first-run pager: four pages (welcome, features, permission, ready) above a bar of page dots and
/// Back, Next and Get Started. The application shows it as the main window's whole content while
/// "hasCompletedOnboarding" is false (`preferences::hasCompletedOnboarding()`).
///
/// Nothing is stored before "Get Started": it writes true under "hasCompletedOnboarding" and then emits
/// `completed()`, on which the application switches to the main view. Every change of page builds the page
/// anew (so the permission page's state starts fresh) and cross-fades over 0.16 s; the page never advances
/// by itself. Return presses the page's default button, "Next" or "Get Started" (or the focused button, when
/// one has the focus). Each page opens with the focus, and its ring, on that default button, unless the user
/// is on "Back" and stays there. `permissionManager` must outlive the view. Main thread only.
class OnboardingView : public QWidget
{
    Q_OBJECT

public:
    explicit OnboardingView(PermissionManager* permissionManager, int totalPages = 4,
                            QWidget* parent = nullptr);

    int currentPage() const { return m_currentPage; }
    int totalPages() const { return m_totalPages; }
    /// The page shown for `currentPage()` (the one fading in during a change).
    QWidget* page() const { return m_page; }
    /// True while the pages cross-fade.
    bool isChangingPage() const;

    QPushButton* backButton() const { return m_backButton; }
    QPushButton* nextButton() const { return m_nextButton; }
    QPushButton* getStartedButton() const { return m_getStartedButton; }
    /// The page dots, for reading which one is highlighted.
    QWidget* pageDots() const { return m_dots; }

    void goBack();
    void goNext();
    /// Writes true under "hasCompletedOnboarding", then emits `completed()`.
    void completeOnboarding();

Q_SIGNALS:
    /// The onboarding is done: show the main view.
    void completed();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    bool event(QEvent* event) override;

private:
    QWidget* makePage(int index);
    void showPage(int index);
    void finishPageChange();
    void updateBar();
    /// Gives the page's default button the focus as the keyboard would, so that its ring shows.
    void focusPageDefault();

    QPointer<PermissionManager> m_permissionManager;
    int m_totalPages;
    int m_currentPage = 0;

    QStackedLayout* m_pageStack = nullptr;
    QWidget* m_page = nullptr;
    QWidget* m_leavingPage = nullptr;
    QParallelAnimationGroup* m_pageChange = nullptr;
    /// The default button is to take the focus once the window is active.
    bool m_focusPending = false;

    QWidget* m_dots = nullptr;
    QPushButton* m_backButton = nullptr;
    QPushButton* m_nextButton = nullptr;
    QPushButton* m_getStartedButton = nullptr;
};

} // namespace brimvale
