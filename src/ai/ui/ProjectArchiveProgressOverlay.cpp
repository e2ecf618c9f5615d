/*
 * Builds the archive overlay once: the symbol, the title, a busy bar, a bar that shows the
 * fraction done, the percentage, the status, a fixed note and the cancel button. After that, each
 * call to set() replaces the texts and chooses which of the two bars shows. Exactly one of them is
 * visible after any set(), depending on whether progress is above zero. The read-back methods used
 * by tests check isHidden rather than isVisible. isHidden looks only at the widget's own flag, so
 * their answer holds even while the overlay itself is not on screen.
 */
#include "ai/ui/ProjectArchiveProgressOverlay.h"

#include "ai/ui/AIHealthFormat.h"
#include "widgets/SymbolImage.h"
#include "widgets/TextStyle.h"

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace brimvale {

ProjectArchiveProgressOverlay::ProjectArchiveProgressOverlay(std::function<void()> onCancel, QWidget* parent)
    : AIHealthOverlayFrame(parent)
{
    setObjectName(QStringLiteral("archiveOverlay"));
    card().addWidget(symbolimage::symbolLabel(QStringLiteral("archivebox.fill"), 34, systemIndigo(), this), 0,
                     Qt::AlignHCenter);
    m_title = new QLabel(this);
    m_title->setFont(textStyleFont(TextStyle::Headline, font()));
    card().addWidget(m_title, 0, Qt::AlignHCenter);

    m_busy = new QProgressBar(this);
    // A range of 0 to 0 gives the indeterminate animation that is used while no fraction is known.
    m_busy->setRange(0, 0);
    m_busy->setTextVisible(false);
    m_busy->setFixedWidth(200);
    card().addWidget(m_busy, 0, Qt::AlignHCenter);
    m_bar = new QProgressBar(this);
    m_bar->setObjectName(QStringLiteral("archiveBar"));
    // A thousand steps let the bar move in tenths of a percent, because set() scales the fraction
    // by 1000.
    m_bar->setRange(0, 1000);
    m_bar->setTextVisible(false);
    m_bar->setFixedWidth(300);
    card().addWidget(m_bar, 0, Qt::AlignHCenter);
    m_percentage = new QLabel(this);
    m_percentage->setFont(textStyleFont(TextStyle::Caption, font(), QFont::DemiBold));
    card().addWidget(m_percentage, 0, Qt::AlignHCenter);

    m_status = new QLabel(this);
    m_status->setObjectName(QStringLiteral("overlayStatus"));
    m_status->setWordWrap(true);
    m_status->setAlignment(Qt::AlignCenter);
    // Wraps within the card's width and keeps every line.
    m_status->setFixedWidth(380);
    m_status->setFont(textStyleFont(TextStyle::Caption, font()));
    setTextColor(*m_status, secondaryTextColor(palette()));
    card().addWidget(m_status, 0, Qt::AlignHCenter);
    auto* preserved = new QLabel(tr("The source project is preserved."), this);
    preserved->setFont(textStyleFont(TextStyle::Caption2, font()));
    setTextColor(*preserved, secondaryTextColor(palette()));
    card().addWidget(preserved, 0, Qt::AlignHCenter);
    // All four labels use plain text, because the title and status can name projects and files
    // that must not be read as markup.
    for (QLabel* label : {m_title, m_percentage, m_status, preserved})
        label->setTextFormat(Qt::PlainText);

    m_cancel = new QPushButton(tr("Cancel Archive"), this);
    m_cancel->setObjectName(QStringLiteral("cancelArchive"));
    // The lambda owns the moved callback for the button's lifetime and calls it once per click.
    connect(m_cancel, &QPushButton::clicked, this, [onCancel = std::move(onCancel)] { onCancel(); });
    card().addWidget(m_cancel, 0, Qt::AlignHCenter);
}

void ProjectArchiveProgressOverlay::set(const QString& title, const QString& status, double progress,
                                        bool canCancel)
{
    m_title->setText(title);
    m_status->setText(status);
    // Zero or a negative value means no fraction is known yet. In that case the busy bar shows,
    // and the bar and the percentage hide.
    const bool known = progress > 0;
    m_busy->setVisible(!known);
    m_bar->setVisible(known);
    m_percentage->setVisible(known);
    if (known) {
        // The fraction is clamped at one, so a value of 1.2 fills the bar at 1000 instead of
        // passing the range. A value of 0.4567 truncates to 456.
        m_bar->setValue(static_cast<int>(std::min(1.0, progress) * 1000));
        // While hidden, the label keeps its last text. percentage() covers this by returning empty
        // whenever the label is hidden.
        m_percentage->setText(aihealthformat::wholePercentText(progress));
    }
    // Each call sets the button's visibility again, so a phase that cannot be stopped hides a
    // button that an earlier phase showed.
    m_cancel->setVisible(canCancel);
}

QString ProjectArchiveProgressOverlay::title() const
{
    return m_title->text();
}

QString ProjectArchiveProgressOverlay::status() const
{
    return m_status->text();
}

QString ProjectArchiveProgressOverlay::percentage() const
{
    return m_percentage->isHidden() ? QString() : m_percentage->text();
}

bool ProjectArchiveProgressOverlay::showsBar() const
{
    return !m_bar->isHidden();
}

} // namespace brimvale
