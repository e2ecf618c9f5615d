#include "settings/ui/OnboardingView.h"

#include "services/PermissionManager.h"
#include "settings/Preferences.h"
#include "settings/ui/OnboardingPages.h"
#include "settings/ui/PermissionPage.h"
#include "settings/ui/SettingsLook.h"

#include <QAbstractButton>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPainter>
#include <QParallelAnimationGroup>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QStackedLayout>
#include <QVBoxLayout>

namespace brimvale {

using namespace settingslook;

namespace {

constexpr int kPageFadeMilliseconds = 160;
constexpr int kDotSize = 8;
constexpr int kDotSpacing = 8;

// One circle per page; the current page's in the accent colour. The dots take no clicks.
class PageDots : public QWidget
{
public:
    explicit PageDots(int count) : m_count(count)
    {
        setFixedSize(count * kDotSize + std::max(0, count - 1) * kDotSpacing, kDotSize);
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

    void setCurrent(int current)
    {
        m_current = current;
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        // The current page's dot is in the accent; the others are grey, and stand out from the window as any
        // mark must.
        const QColor window = palette().color(QPalette::Window);
        const QColor accent = accentIconColor(palette(), window);
        const QColor other = readableIconColor(withOpacity(secondaryTextColor(palette()), 0.3), window);
        for (int index = 0; index < m_count; ++index) {
            painter.setBrush(index == m_current ? accent : other);
            painter.drawEllipse(QRectF(index * (kDotSize + kDotSpacing), 0, kDotSize, kDotSize));
        }
    }

private:
    int m_count;
    int m_current = 0;
};

// The bar under the pages: on the window background, also where the page area uses another colour.
class NavigationBar : public QWidget
{
public:
    NavigationBar() { setAutoFillBackground(true); }
};

} // namespace

OnboardingView::OnboardingView(PermissionManager* permissionManager, int totalPages, QWidget* parent)
    : QWidget(parent), m_permissionManager(permissionManager), m_totalPages(std::max(1, totalPages))
{
    setFixedSize(600, 500);

    auto* pageArea = new QWidget;
    m_pageStack = new QStackedLayout(pageArea);
    m_pageStack->setStackingMode(QStackedLayout::StackAll);

    auto* bar = new NavigationBar;
    auto* barRow = new QHBoxLayout(bar);
    barRow->setContentsMargins(16, 12, 16, 12);
    auto* dots = new PageDots(m_totalPages);
    m_dots = dots;
    barRow->addWidget(dots, 0, Qt::AlignVCenter);
    barRow->addStretch(1);
    m_backButton = new QPushButton(tr("Back"));
    m_nextButton = new QPushButton(tr("Next"));
    m_getStartedButton = new QPushButton(tr("Get Started"));
    makeProminent(*m_nextButton);
    makeProminent(*m_getStartedButton);
    for (QPushButton* button : {m_backButton, m_nextButton, m_getStartedButton}) {
        button->setAutoDefault(false);
        barRow->addWidget(button);
    }
    connect(m_backButton, &QPushButton::clicked, this, &OnboardingView::goBack);
    connect(m_nextButton, &QPushButton::clicked, this, &OnboardingView::goNext);
    connect(m_getStartedButton, &QPushButton::clicked, this, &OnboardingView::completeOnboarding);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(pageArea, 1);
    layout->addWidget(bar);

    showPage(0);
}

bool OnboardingView::isChangingPage() const
{
    return m_pageChange != nullptr;
}

void OnboardingView::goBack()
{
    if (m_currentPage > 0)
        showPage(m_currentPage - 1);
}

void OnboardingView::goNext()
{
    if (m_currentPage < m_totalPages - 1)
        showPage(m_currentPage + 1);
}

void OnboardingView::keyPressEvent(QKeyEvent* event)
{
    const bool plain = (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
    if (!plain || (event->key() != Qt::Key_Return && event->key() != Qt::Key_Enter)) {
        QWidget::keyPressEvent(event);
        return;
    }
    // A focused button answers Return itself ("Back", the permission page's buttons); elsewhere the
    // page's default button does.
    if (auto* focused = qobject_cast<QAbstractButton*>(focusWidget()); focused && focused->isVisible()) {
        focused->click();
        return;
    }
    QPushButton* defaultButton = m_nextButton->isVisible() ? m_nextButton : m_getStartedButton;
    defaultButton->click();
}

void OnboardingView::completeOnboarding()
{
    preferences::setHasCompletedOnboarding(true);
    Q_EMIT completed();
}

QWidget* OnboardingView::makePage(int index)
{
    switch (index) {
    case 0:
        return new WelcomePage;
    case 1:
        return new FeaturesPage;
    case 2:
        return new PermissionPage(m_permissionManager);
    default:
        return new ReadyPage;
    }
}

void OnboardingView::showPage(int index)
{
    // A change still fading ends at once, so at most two pages ever share the area.
    finishPageChange();
    m_currentPage = index;
    m_leavingPage = m_page;
    m_page = makePage(index);
    m_pageStack->addWidget(m_page);
    m_pageStack->setCurrentWidget(m_page);
    updateBar();
    if (m_leavingPage == nullptr)
        return;

    m_leavingPage->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_leavingPage->setFocusPolicy(Qt::NoFocus);
    auto* fadeOut = new QGraphicsOpacityEffect(m_leavingPage);
    m_leavingPage->setGraphicsEffect(fadeOut);
    auto* fadeIn = new QGraphicsOpacityEffect(m_page);
    fadeIn->setOpacity(0.0);
    m_page->setGraphicsEffect(fadeIn);

    m_pageChange = new QParallelAnimationGroup(this);
    for (auto [effect, from, to] : {std::tuple{fadeOut, 1.0, 0.0}, std::tuple{fadeIn, 0.0, 1.0}}) {
        auto* animation = new QPropertyAnimation(effect, "opacity", m_pageChange);
        animation->setDuration(kPageFadeMilliseconds);
        animation->setEasingCurve(QEasingCurve::InOutQuad);
        animation->setStartValue(from);
        animation->setEndValue(to);
        m_pageChange->addAnimation(animation);
    }
    connect(m_pageChange, &QParallelAnimationGroup::finished, this, &OnboardingView::finishPageChange);
    m_pageChange->start();
}

void OnboardingView::finishPageChange()
{
    if (m_pageChange != nullptr) {
        // Also reached from the group's own finished signal: delete it once that has returned.
        m_pageChange->disconnect(this);
        m_pageChange->stop();
        m_pageChange->deleteLater();
        m_pageChange = nullptr;
    }
    if (m_leavingPage != nullptr) {
        m_pageStack->removeWidget(m_leavingPage);
        delete m_leavingPage;
        m_leavingPage = nullptr;
    }
    if (m_page != nullptr)
        m_page->setGraphicsEffect(nullptr);
}

void OnboardingView::updateBar()
{
    static_cast<PageDots*>(m_dots)->setCurrent(m_currentPage);
    const bool lastPage = m_currentPage >= m_totalPages - 1;
    QPushButton* pageDefault = lastPage ? m_getStartedButton : m_nextButton;
    QPushButton* other = lastPage ? m_nextButton : m_getStartedButton;
    const bool stayOnBack = focusWidget() == m_backButton && m_currentPage >= 1;
    pageDefault->setVisible(true);
    m_backButton->setVisible(m_currentPage >= 1);
    // The page's default button takes the focus before the other one goes: a focused button that is hidden
    // would hand it on to "Back", where Return goes back. Going back with Return keeps it on "Back".
    if (!stayOnBack)
        focusPageDefault();
    other->setVisible(false);
}

void OnboardingView::focusPageDefault()
{
    QPushButton* pageDefault = m_currentPage >= m_totalPages - 1 ? m_getStartedButton : m_nextButton;
    if (!isVisible() || !isActiveWindow()) {
        // Given now, the focus would arrive with the window's activation, which brings no ring: it is given
        // again then.
        m_focusPending = true;
        pageDefault->setFocus(Qt::OtherFocusReason);
        return;
    }
    m_focusPending = false;
    if (pageDefault->hasFocus())
        pageDefault->clearFocus();
    pageDefault->setFocus(Qt::OtherFocusReason);
}

bool OnboardingView::event(QEvent* event)
{
    const bool handled = QWidget::event(event);
    // The window passes its activation on to its shown children.
    if (event->type() == QEvent::WindowActivate && m_focusPending && isVisible() && isActiveWindow())
        focusPageDefault();
    return handled;
}

} // namespace brimvale
