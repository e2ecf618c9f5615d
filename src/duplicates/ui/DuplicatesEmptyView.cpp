/*
 * Shows the Duplicates screen's empty state, chosen by stateFor from two flags and an optional
 * coverage. setFlags and setCoverage store their inputs, recompute the state and call applyState.
 * applyState rebuilds the symbol, the texts, their sizes and the visible button from the state,
 * palette and font, and changeEvent runs it again when the palette or font changes. Both buttons
 * feed the one scanRequested signal.
 */
#include "duplicates/ui/DuplicatesEmptyView.h"

#include "base/CountText.h"
#include "widgets/ProminentButton.h"
#include "widgets/SymbolImage.h"
#include "widgets/TextStyle.h"

#include <QEvent>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>

namespace brimvale {

namespace {

QPushButton* makeButton(const QString& title, QWidget* parent)
{
    auto* button = new QPushButton(title, parent);
    // Only m_scan is made the default button below; neither button becomes default just by taking
    // the focus.
    button->setAutoDefault(false);
    return button;
}

/// Room for the label (title and symbol) with 16 points beside it and 8 above and below.
void padButton(QPushButton& button)
{
    // Worked sizes: with a text advance of 100 and a font height of 16, the minimum is 100 + 16 +
    // 6 + 32 = 154 wide and 16 + 16 = 32 high.
    const QFontMetrics metrics(button.font());
    const int symbol = metrics.height();
    button.setIconSize(QSize(symbol, symbol));
    button.setMinimumSize(metrics.horizontalAdvance(button.text()) + symbol + 6 + 2 * 16, symbol + 2 * 8);
}

} // namespace

DuplicatesEmptyView::DuplicatesEmptyView(QWidget* parent) : QWidget(parent)
{
    m_symbol = new QLabel(this);
    m_title = new QLabel(this);
    m_message = new QLabel(this);
    // Plain text, so the titles and messages are shown exactly as given and never parsed as rich
    // text.
    for (QLabel* label : {m_title, m_message}) {
        label->setTextFormat(Qt::PlainText);
        label->setAlignment(Qt::AlignHCenter);
    }
    m_message->setWordWrap(true);
    m_scanAgain = makeButton(tr("Scan Again"), this);
    m_scan = makeButton(tr("Scan for Duplicates"), this);
    m_scan->setDefault(true);
    connect(m_scanAgain, &QPushButton::clicked, this, &DuplicatesEmptyView::scanRequested);
    connect(m_scan, &QPushButton::clicked, this, &DuplicatesEmptyView::scanRequested);

    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(24);
    layout->addStretch(1);
    layout->addWidget(m_symbol, 0, Qt::AlignHCenter);
    layout->addWidget(m_title, 0, Qt::AlignHCenter);
    layout->addWidget(m_message, 0, Qt::AlignHCenter);
    layout->addWidget(m_scanAgain, 0, Qt::AlignHCenter);
    layout->addWidget(m_scan, 0, Qt::AlignHCenter);
    layout->addStretch(1);
    applyState();
}

DuplicatesEmptyView::State DuplicatesEmptyView::stateFor(bool hasScannedForDuplicates, bool hasScanResult,
                                                         const std::optional<Coverage>& coverage)
{
    // Only the presence of a coverage is tested, not its numbers. Scanned with no coverage gives
    // noDuplicates, and scanned with any coverage gives noneAmongExamined.
    if (hasScannedForDuplicates)
        return coverage ? State::noneAmongExamined : State::noDuplicates;
    return hasScanResult ? State::ready : State::nothingLoaded;
}

void DuplicatesEmptyView::setFlags(bool hasScanResult, bool hasScannedForDuplicates)
{
    m_hasScanResult = hasScanResult;
    m_hasScanned = hasScannedForDuplicates;
    const State state = stateFor(m_hasScanned, m_hasScanResult, m_coverage);
    // The flags are stored even when the state does not change, so a later setCoverage computes
    // from them. applyState is skipped only in that unchanged case.
    if (state == m_state)
        return;
    m_state = state;
    applyState();
}

void DuplicatesEmptyView::setCoverage(const std::optional<Coverage>& coverage)
{
    // Unlike setFlags, a changed coverage always reapplies, even when the state stays the same,
    // because the partial title and message print its counts.
    if (coverage == m_coverage)
        return;
    m_coverage = coverage;
    m_state = stateFor(m_hasScanned, m_hasScanResult, m_coverage);
    applyState();
}

QPushButton* DuplicatesEmptyView::button() const
{
    switch (m_state) {
    case State::noDuplicates:
    case State::noneAmongExamined:
        return m_scanAgain;
    case State::ready:
        return m_scan;
    case State::nothingLoaded:
        break;
    }
    return nullptr;
}

void DuplicatesEmptyView::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    // The symbol pixmap, the text colours and the button minimum sizes all depend on the palette
    // and font, so they are rebuilt when either one changes.
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::FontChange)
        applyState();
}

void DuplicatesEmptyView::applyState()
{
    const QFont base = font();
    const QColor secondary = secondaryTextColor(palette());
    const bool done = m_state == State::noDuplicates;
    const bool partial = m_state == State::noneAmongExamined;

    // The symbol is 64 points on the scale of a 13-point body, like the text styles.
    const double bodyPixels =
        base.pixelSize() > 0 ? base.pixelSize() : base.pointSizeF() * logicalDpiY() / 72.0;
    const int side = static_cast<int>(bodyPixels * 64.0 / 13.0 + 0.5);
    // Part of the files were never compared: no all-clear, whatever was found among the others.
    const QString symbol = done      ? QStringLiteral("checkmark.circle")
                           : partial ? QStringLiteral("exclamationmark.triangle")
                                     : QStringLiteral("doc.on.doc");
    m_symbol->setPixmap(symbolimage::pixmap(symbol, side,
                                            done      ? systemGreen()
                                            : partial ? systemOrange()
                                                      : secondary,
                                            devicePixelRatioF()));

    m_title->setFont(textStyleFont(TextStyle::Title2, base, QFont::DemiBold));
    if (partial) {
        // The partial state is only chosen while a coverage is held, so the default Coverage is
        // just a fallback.
        const Coverage coverage = m_coverage.value_or(Coverage{});
        m_title->setText(
            tr("No Duplicates Among the %1 Examined, of %2")
                .arg(countText(coverage.examined, tr("File"), tr("Files")), groupedCount(coverage.total)));
    } else {
        m_title->setText(done ? tr("No Duplicates Found") : tr("Find Duplicate Files"));
    }
    // A long headline wraps rather than widening the screen.
    m_title->setWordWrap(true);
    // The title takes its text's width plus 2, up to 560, and wraps beyond that. The minimum
    // height from heightForWidth leaves room for every wrapped line.
    const int titleWidth = std::min(560, m_title->fontMetrics().horizontalAdvance(m_title->text()) + 2);
    m_title->setFixedWidth(titleWidth);
    m_title->setMinimumHeight(m_title->heightForWidth(titleWidth));
    setTextColor(*m_message, secondary);
    bool limited = true; // the message wraps at 300 points in three of the states
    switch (m_state) {
    case State::noDuplicates:
        m_message->setText(tr("Great news! No duplicate files were found in this folder."));
        break;
    case State::noneAmongExamined: {
        const Coverage coverage = m_coverage.value_or(Coverage{});
        m_message->setText(
            tr("The disk scan folded the other %1 into summary rows, which are not compared. To include "
               "every file, scan a smaller folder.")
                .arg(countText(coverage.total - coverage.examined, tr("file"), tr("files"))));
        break;
    }
    case State::ready:
        m_message->setText(tr("Scan the currently loaded folder to find duplicate files"));
        limited = false;
        break;
    case State::nothingLoaded:
        m_message->setText(
            tr("First scan a folder in the Disk Space tab, then return here to find duplicates"));
        break;
    }
    // A wrapping label in a centring layout gets neither its width nor its height by itself: both are set
    // from the text.
    const int natural = m_message->fontMetrics().horizontalAdvance(m_message->text()) + 2;
    // The ready message is not capped, so it stays on one line at its natural width.
    const int width = limited ? std::min(300, natural) : natural;
    m_message->setFixedWidth(width);
    m_message->setMinimumHeight(m_message->heightForWidth(width));

    // The nothing-loaded state shows neither button, which matches button() returning null for it.
    m_scanAgain->setVisible(done || partial);
    m_scan->setVisible(m_state == State::ready);
    m_scanAgain->setIcon(
        symbolimage::icon(QStringLiteral("arrow.clockwise"), 32, palette().color(QPalette::ButtonText)));
    // The prominent button: the accent colour, deep enough for its light label to read.
    makeProminent(*m_scan);
    m_scan->setIcon(
        symbolimage::icon(QStringLiteral("magnifyingglass"), 32, palette().color(QPalette::HighlightedText)));
    // Padding comes last, after the texts and icons are in place, because it measures each
    // button's own text and font.
    padButton(*m_scanAgain);
    padButton(*m_scan);
}

} // namespace brimvale
