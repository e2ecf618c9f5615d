/*
 * Shows a centred column between two stretches: a badge, a title and a note, an indeterminate busy
 * bar, and the scan's current step. setCurrentStep keeps the raw step text, and updateStep wraps
 * it again on each resize, because the wrapping depends on the width. shownStep returns the
 * wrapped text as the label holds it.
 */
#include "ai/ui/AIHealthScanningView.h"

#include "ai/ui/AIHealthStateBadge.h"
#include "widgets/GravitationalScanLoadingView.h"
#include "widgets/TextStyle.h"

#include <QLabel>
#include <QProgressBar>
#include <QVBoxLayout>

namespace brimvale {
namespace {

// This is both the label's maximum width and the widest line the step is wrapped to.
constexpr int stepWidth = 520;

} // namespace

AIHealthScanningView::AIHealthScanningView(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("scanningView"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(40, 40, 40, 40);
    column->setSpacing(22);
    column->addStretch(1);
    // The badge is 92 px square with a 42 px symbol, centred on its own.
    column->addWidget(new AIHealthStateBadge(QStringLiteral("waveform.path.ecg.rectangle"), 92, 42, this), 0,
                      Qt::AlignHCenter);

    auto* texts = new QVBoxLayout;
    texts->setSpacing(8);
    auto* title = new QLabel(tr("Inspecting AI Tool Health"), this);
    title->setFont(textStyleFont(TextStyle::Title2, font(), QFont::DemiBold));
    auto* note = new QLabel(
        tr("Metadata only \u2014 prompt bodies, file contents, and command arguments are not collected."),
        this);
    note->setFont(textStyleFont(TextStyle::Subheadline, font()));
    note->setWordWrap(true);
    setTextColor(*note, secondaryTextColor(palette()));
    for (QLabel* label : {title, note}) {
        label->setAlignment(Qt::AlignCenter);
        // Plain text, so a step or translation is never read as rich text.
        label->setTextFormat(Qt::PlainText);
        texts->addWidget(label);
    }
    column->addLayout(texts);

    auto* busy = new QProgressBar(this);
    busy->setObjectName(QStringLiteral("busyIndicator"));
    // A range of 0 to 0 makes the bar indeterminate.
    busy->setRange(0, 0);
    busy->setTextVisible(false);
    busy->setFixedWidth(220);
    column->addWidget(busy, 0, Qt::AlignHCenter);

    m_stepLabel = new QLabel(this);
    m_stepLabel->setObjectName(QStringLiteral("currentStep"));
    m_stepLabel->setTextFormat(Qt::PlainText);
    m_stepLabel->setAlignment(Qt::AlignCenter);
    m_stepLabel->setFont(textStyleFont(TextStyle::Caption, font()));
    m_stepLabel->setMaximumWidth(stepWidth);
    setTextColor(*m_stepLabel, secondaryTextColor(palette()));
    column->addWidget(m_stepLabel, 0, Qt::AlignHCenter);
    column->addStretch(1);
}

void AIHealthScanningView::setCurrentStep(const QString& step)
{
    m_step = step;
    updateStep();
}

QString AIHealthScanningView::shownStep() const
{
    return m_stepLabel->text();
}

void AIHealthScanningView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    updateStep();
}

void AIHealthScanningView::updateStep()
{
    // Two lines at most; the shared loader's wrapping keeps both ends of a long step.
    // Before the first layout the view has no width of its own yet: wrap as at full width.
    const int width = this->width() < 200 ? stepWidth : std::min(stepWidth, this->width() - 80);
    m_stepLabel->setText(GravitationalScanLoadingView::subtitleLines(m_step, m_stepLabel->font(), width)
                             .join(QLatin1Char('\n')));
    // An empty step hides the label, though its wrapped text is still set.
    m_stepLabel->setVisible(!m_step.isEmpty());
}

} // namespace brimvale
