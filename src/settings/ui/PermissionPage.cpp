/*
 * Shows whether the program can read the home folder, as a card with a badge or an explanatory
 * note, and lets the user check again. The displayed state comes from one `refresh()`, which the
 * constructor, the manager's change signal and both ends of a check call. `checkAgain()` marks the
 * page as checking and asks the manager to run the check; `checkFinished()` clears that mark and
 * fades in a hint if access is still missing. While a check runs, a timer turns the button's icon
 * into a 12-step spinner.
 */
#include "settings/ui/PermissionPage.h"

#include "services/PermissionManager.h"
#include "settings/ui/SettingsLook.h"
#include "widgets/SymbolImage.h"

#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace brimvale {

using namespace settingslook;

namespace {

// The logical side, in pixels, of the spinner icon and the number of spokes, which is also the
// number of frames.
constexpr int kSpinnerSize = 14;
constexpr int kSpinnerSteps = 12;

// One frame of the small progress indicator: twelve spokes, the leading one darkest.
QIcon spinnerFrame(int step, const QColor& colour)
{
    // The pixmap is drawn at twice the size with a device pixel ratio of 2, so it shows as 14 × 14
    // logical pixels and stays sharp on dense screens.
    QPixmap frame(kSpinnerSize * 2, kSpinnerSize * 2);
    frame.fill(Qt::transparent);
    frame.setDevicePixelRatio(2.0);
    QPainter painter(&frame);
    painter.setRenderHint(QPainter::Antialiasing);
    // Moving the origin to the centre (7, 7) lets each spoke be drawn straight up and then rotated
    // into place.
    painter.translate(kSpinnerSize / 2.0, kSpinnerSize / 2.0);
    for (int spoke = 0; spoke < kSpinnerSteps; ++spoke) {
        // The spoke equal to `step` has age 0 and full opacity, and each spoke before it fades by
        // 0.07; for example, at step 3, spoke 0 has age 3 and opacity 0.79, and spoke 4 has age 11
        // and opacity 0.23.
        const int age = (step - spoke + kSpinnerSteps) % kSpinnerSteps;
        painter.setPen(QPen(withOpacity(colour, 1.0 - age * 0.07), 1.6, Qt::SolidLine, Qt::RoundCap));
        // Each spoke runs from 3.5 to about 6.6 pixels out from the centre, inside the 7-pixel
        // half-width.
        painter.drawLine(QPointF(0, -kSpinnerSize * 0.25), QPointF(0, -kSpinnerSize * 0.47));
        // 360 / 12 = 30 degrees between spokes.
        painter.rotate(360.0 / kSpinnerSteps);
    }
    painter.end();
    return QIcon(frame);
}

} // namespace

PermissionPage::PermissionPage(PermissionManager* permissionManager, QWidget* parent)
    : QWidget(parent), m_permissionManager(permissionManager)
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(32, 32, 32, 32);
    column->setSpacing(24);
    column->addStretch(1);
    QLabel* title = label(tr("Permissions"), TextStyle::Title2, QFont::Bold);
    title->setAlignment(Qt::AlignHCenter);
    column->addWidget(title);

    auto* middle = new QVBoxLayout;
    middle->setSpacing(16);

    // The access card.
    auto* card = new Card(12);
    auto* cardColumn = new QVBoxLayout(card);
    cardColumn->setContentsMargins(16, 16, 16, 16);
    cardColumn->setSpacing(12);
    auto* cardRow = new QHBoxLayout;
    cardRow->addWidget(new IconDisc(QStringLiteral("lock.shield.fill"), systemOrange(), 44, 22));
    auto* cardText = new QVBoxLayout;
    cardText->setSpacing(4);
    auto* titleLine = new QHBoxLayout;
    titleLine->setSpacing(6);
    QLabel* accessTitle = label(tr("Home Folder Access"), TextStyle::Body, QFont::DemiBold);
    accessTitle->setWordWrap(false);
    titleLine->addWidget(accessTitle);
    // It is sized 2 pixels below the title's line height so that it sits within the title's line.
    m_titleCheckmark = new symbolimage::SymbolView(QStringLiteral("checkmark.circle.fill"),
                                                   accessTitle->sizeHint().height() - 2, systemGreen());
    titleLine->addWidget(m_titleCheckmark);
    titleLine->addStretch(1);
    cardText->addLayout(titleLine);
    QLabel* caption =
        label(tr("Brimvale reads what your user account may read: your home folder and the folders you "
                 "choose. No grant is needed."),
              TextStyle::Footnote);
    setTextColor(*caption, secondaryTextColor(caption->palette()));
    cardText->addWidget(caption);
    cardRow->addLayout(cardText, 1);

    m_enabledBadge = label(tr("Readable"), TextStyle::Footnote);
    m_enabledBadge->setWordWrap(false);
    m_enabledBadge->setContentsMargins(8, 4, 8, 4);
    // A pale green on the card, its word in a green deep enough to read on it.
    const QColor badgeFill =
        blendedOver(withOpacity(systemGreen(), 0.1), card->palette().color(QPalette::Base));
    // The text colour is picked against the blended fill and the badge's font, not against the
    // window.
    setTextColor(*m_enabledBadge, successTextColor(badgeFill, m_enabledBadge->font()));
    m_enabledBadge->setStyleSheet(
        QStringLiteral("QLabel { background-color: %1; border-radius: 4px; }").arg(badgeFill.name()));
    cardRow->addWidget(m_enabledBadge, 0, Qt::AlignVCenter);
    // No "Enable" button: this system has no settings pane that grants folder access, and a button that
    // does nothing would only mislead.
    cardColumn->addLayout(cardRow);

    // Linux has no access grant: what stays out of reach is what the account may not read, or what a
    // sandbox hides, such as other applications' mail and browser data.
    m_note = label(tr("Brimvale cannot read your home folder here, most likely because it runs in a sandbox "
                      "(Flatpak or Snap). Folders you choose manually still work."),
                   TextStyle::Footnote);
    setTextColor(*m_note, secondaryTextColor(m_note->palette()));
    // The left indent of 60 moves the note past the 44-wide disc and the row spacing, under the
    // card's text.
    m_note->setContentsMargins(60, 0, 0, 0);
    cardColumn->addWidget(m_note);
    middle->addWidget(card);

    // The check-again group.
    m_checkAgainButton = new QPushButton;
    connect(m_checkAgainButton, &QPushButton::clicked, this, &PermissionPage::checkAgain);
    middle->addWidget(m_checkAgainButton, 0, Qt::AlignHCenter);

    m_hint =
        label(tr("Access not detected yet. If Brimvale runs in a sandbox, allow it to read your home folder "
                 "in the sandbox's permissions, then check again."),
              TextStyle::Footnote);
    m_hint->setAlignment(Qt::AlignHCenter);
    // The hint's colour is chosen for the window background, because the hint sits outside the
    // card.
    setTextColor(*m_hint, warningTextColor(m_hint->palette().color(QPalette::Window), m_hint->font()));
    m_hintOpacity = new QGraphicsOpacityEffect(m_hint);
    // The hint starts hidden at opacity 0, so the first `showHint(true)` fades it in from nothing.
    m_hintOpacity->setOpacity(0.0);
    m_hint->setGraphicsEffect(m_hintOpacity);
    m_hint->hide();
    m_hintAnimation = new QPropertyAnimation(m_hintOpacity, "opacity", this);
    m_hintAnimation->setDuration(200);
    m_hintAnimation->setEasingCurve(QEasingCurve::InOutQuad);
    // The hint is hidden only once a fade ends with `m_showNotGrantedHint` false, so a fade-out
    // reversed halfway leaves it shown.
    connect(m_hintAnimation, &QPropertyAnimation::finished, this, [this] {
        if (!m_showNotGrantedHint)
            m_hint->hide();
    });
    middle->addWidget(m_hint);
    column->addLayout(middle);

    // The skip note.
    auto* skip = new QVBoxLayout;
    skip->setContentsMargins(0, 16, 0, 0);
    skip->setSpacing(8);
    QLabel* skipText =
        label(tr("You can skip this step: Brimvale never needs more than your user account's own access"),
              TextStyle::Footnote);
    skipText->setAlignment(Qt::AlignHCenter);
    setTextColor(*skipText, secondaryTextColor(skipText->palette()));
    skip->addWidget(new symbolimage::SymbolView(QStringLiteral("info.circle"), 16,
                                                secondaryTextColor(skipText->palette())),
                    0, Qt::AlignHCenter);
    skip->addWidget(skipText);
    column->addLayout(skip);
    column->addStretch(1);

    m_spinnerTimer = new QTimer(this);
    // At 80 ms per step the 12 spokes make one full turn in 0.96 s.
    m_spinnerTimer->setInterval(80);
    connect(m_spinnerTimer, &QTimer::timeout, this, &PermissionPage::advanceSpinner);

    connect(m_permissionManager, &PermissionManager::hasFullDiskAccessChanged, this,
            &PermissionPage::refresh);
    // Called last because `refresh()` reads every widget built above.
    refresh();
}

void PermissionPage::checkAgain()
{
    // The guard ignores clicks while a check is running, and it ignores them when there is no
    // manager.
    if (m_isChecking || !m_permissionManager)
        return;
    m_isChecking = true;
    // Any earlier hint fades out when a new check starts, and `refresh()` then switches the button
    // to its disabled "Checking..." state.
    showHint(false);
    refresh();
    // The probe runs off the main thread inside the manager; only the page's own continuation is dropped
    // when the page goes away first.
    m_permissionManager->checkPermission(this, [this] { checkFinished(); });
}

void PermissionPage::checkFinished()
{
    m_isChecking = false;
    // The hint appears only when the finished check still finds no access; on success, `refresh()`
    // hides it along with the rest of the not-granted state.
    if (m_permissionManager && !m_permissionManager->hasFullDiskAccess())
        showHint(true);
    refresh();
}

void PermissionPage::showHint(bool shown)
{
    // Repeated calls with the same value are ignored, so they do not restart a fade that is
    // already running.
    if (m_showNotGrantedHint == shown)
        return;
    m_showNotGrantedHint = shown;
    m_hintAnimation->stop();
    // Starting from the current opacity lets a reversed fade continue from where it is, without a
    // jump.
    m_hintAnimation->setStartValue(m_hintOpacity->opacity());
    m_hintAnimation->setEndValue(shown ? 1.0 : 0.0);
    if (shown)
        m_hint->show();
    m_hintAnimation->start();
}

void PermissionPage::refresh()
{
    const bool granted = m_permissionManager && m_permissionManager->hasFullDiskAccess();
    m_titleCheckmark->setVisible(granted);
    m_enabledBadge->setVisible(granted);
    m_note->setVisible(!granted);
    m_checkAgainButton->setVisible(!granted);
    // When access is granted, the hint goes too, even if a check left it showing.
    if (granted)
        showHint(false);

    m_checkAgainButton->setEnabled(!m_isChecking);
    if (m_isChecking) {
        m_checkAgainButton->setText(tr("Checking..."));
        // The step resets only when the timer starts; a `refresh()` in the middle of a check keeps
        // the spinner's place.
        if (!m_spinnerTimer->isActive()) {
            m_spinnerStep = 0;
            m_spinnerTimer->start();
        }
        // Called at once so that the button shows a spinner frame straight away instead of the
        // arrow icon until the first timeout.
        advanceSpinner();
    } else {
        m_spinnerTimer->stop();
        m_checkAgainButton->setText(tr("Check Again"));
        m_checkAgainButton->setIcon(
            symbolimage::icon(QStringLiteral("arrow.clockwise"), 14, palette().color(QPalette::ButtonText)));
    }
}

void PermissionPage::advanceSpinner()
{
    // The step wraps from 11 back to 0.
    m_spinnerStep = (m_spinnerStep + 1) % kSpinnerSteps;
    m_checkAgainButton->setIcon(spinnerFrame(m_spinnerStep, palette().color(QPalette::ButtonText)));
}

} // namespace brimvale
