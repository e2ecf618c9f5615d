/*
 * Top bar of the AI data cleanup view. It shows a title block on the left and two buttons on the
 * right, Safe Clean and Full Clean, which call the callbacks given to the constructor. set stores
 * the formatted cleanup sizes, enablement and tooltips. chooseArrangement switches the buttons to
 * short labels, the plain font and a lower height whenever the full-size buttons would not fit
 * beside the title. It runs after each set and each resize. The bar paints its own background in a
 * slightly lighter window colour, which also serves as the background the title icon is tinted
 * against.
 */
#include "ai/ui/AICleanupTopBar.h"

#include "ai/ui/AIHealthLook.h"
#include "base/ByteCountFormatter.h"
#include "widgets/ProminentButton.h"
#include "widgets/SymbolImage.h"
#include "widgets/TextStyle.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QResizeEvent>
#include <QVBoxLayout>

namespace brimvale {
namespace {

constexpr int horizontalPadding = 20;
constexpr int gapBeforeButtons = 12;
constexpr int largeHeight = 32;
constexpr int regularHeight = 24;

/// The bar material of toolbars: the window colour, a little lighter.
QColor barColor(const QPalette& palette)
{
    return palette.color(QPalette::Window).lighter(104);
}

} // namespace

AICleanupTopBar::AICleanupTopBar(std::function<void()> onSafeClean, std::function<void()> onFullClean,
                                 QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("cleanupTopBar"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(horizontalPadding, 11, horizontalPadding, 11);
    row->setSpacing(12);

    m_title = new QWidget(this);
    auto* titleRow = new QHBoxLayout(m_title);
    titleRow->setContentsMargins(0, 0, 0, 0);
    titleRow->setSpacing(12);
    // The icon is as tall as one line of Title2 text.
    const int symbolSize = QFontMetrics(textStyleFont(TextStyle::Title2, font())).height();
    titleRow->addWidget(symbolimage::symbolLabel(QStringLiteral("trash.circle.fill"), symbolSize,
                                                 accentIconColor(palette(), barColor(palette())), m_title));
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    auto* heading = new QLabel(tr("AI Data Cleanup"), m_title);
    heading->setFont(textStyleFont(TextStyle::Headline, font()));
    auto* promise = new QLabel(tr("Trash-first \u2022 running tools stay protected"), m_title);
    promise->setFont(textStyleFont(TextStyle::Caption, font()));
    setTextColor(*promise, secondaryTextColor(palette()));
    texts->addWidget(heading);
    texts->addWidget(promise);
    titleRow->addLayout(texts);
    row->addWidget(m_title);
    row->addSpacing(gapBeforeButtons);
    row->addStretch(1);

    m_safe = new ProminentButton(QStringLiteral("sparkles"), systemGreen(), this);
    m_safe->setObjectName(QStringLiteral("safeCleanButton"));
    m_full = new ProminentButton(QStringLiteral("trash.fill"), systemRed(), this);
    m_full->setObjectName(QStringLiteral("fullCleanButton"));
    // Each callback is moved into its lambda, and `this` as context ends the connection together
    // with the bar.
    connect(m_safe, &QPushButton::clicked, this, [onSafeClean = std::move(onSafeClean)] { onSafeClean(); });
    connect(m_full, &QPushButton::clicked, this, [onFullClean = std::move(onFullClean)] { onFullClean(); });
    m_buttons = new QHBoxLayout;
    m_buttons->addWidget(m_safe);
    m_buttons->addWidget(m_full);
    row->addLayout(m_buttons);
    // Before the first set the sizes are empty, so labels read "Safe Clean " with a trailing
    // space.
    applyArrangement(false);
}

void AICleanupTopBar::set(const AIHealthReport& report, bool canSafeClean, bool canFullClean)
{
    m_safeSize = formatByteCount(report.safeCleanupSize());
    m_fullSize = formatByteCount(report.fullCleanupSize());
    m_safe->setEnabled(canSafeClean);
    m_full->setEnabled(canFullClean);
    m_safe->setToolTip(canSafeClean ? tr("Move re-creatable AI tool caches and logs to Trash")
                                    : tr("No inactive AI tool caches or logs are currently safe to clean"));
    m_full->setToolTip(
        canFullClean ? tr("Review uninstalled editor data before moving complete allowlisted roots to Trash")
                     : tr("No supported uninstalled AI editor data is ready for Full Clean"));
    // Reapplying the current arrangement first puts the new sizes into the labels even when
    // chooseArrangement keeps the arrangement.
    applyArrangement(m_compact);
    chooseArrangement();
}

void AICleanupTopBar::applyArrangement(bool compact)
{
    m_compact = compact;
    m_safe->setText((compact ? tr("Safe") : tr("Safe Clean")) + QLatin1Char(' ') + m_safeSize);
    m_full->setText((compact ? tr("Full") : tr("Full Clean")) + QLatin1Char(' ') + m_fullSize);
    const QFont buttonFont = compact ? font() : textStyleFont(TextStyle::Headline, font(), QFont::DemiBold);
    for (QPushButton* button : {m_safe, m_full}) {
        button->setFont(buttonFont);
        button->setFixedHeight(compact ? regularHeight : largeHeight);
    }
    m_buttons->setSpacing(compact ? 7 : 10);
}

int AICleanupTopBar::buttonsWidth(bool compact) const
{
    // Measured on the texts each arrangement would show, with the button's icon and padding.
    const QFont buttonFont = compact ? font() : textStyleFont(TextStyle::Headline, font(), QFont::DemiBold);
    const QFontMetrics metrics(buttonFont);
    const auto width = [&](const QString& label, const QString& size) {
        // The fixed 16 + 6 + 24 + 4 pixels per button cover its icon and padding beyond the text.
        return metrics.horizontalAdvance(label + QLatin1Char(' ') + size) + 16 + 6 + 24 + 4;
    };
    return width(compact ? tr("Safe") : tr("Safe Clean"), m_safeSize) +
           width(compact ? tr("Full") : tr("Full Clean"), m_fullSize) + (compact ? 7 : 10);
}

void AICleanupTopBar::chooseArrangement()
{
    // The constants repeat the constructor's padding, gap and spacing. For example, a width of 600
    // and a title hint of 250 leave 600 - 40 - 250 - 12 - 24 = 274 pixels for the buttons.
    const int available =
        width() - 2 * horizontalPadding - m_title->sizeHint().width() - gapBeforeButtons - 12 - 12;
    // The full arrangement is always measured, whatever is showing now, so a given width always
    // leads to the same choice.
    const bool compact = buttonsWidth(false) > available;
    if (compact != m_compact)
        applyArrangement(compact);
}

void AICleanupTopBar::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    chooseArrangement();
}

void AICleanupTopBar::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), barColor(palette()));
}

} // namespace brimvale
