/*
 * Builds the result strip from the operations of one clean-up and rewrites its lines whenever its
 * input changes. The constructor builds the labels and buttons, and then each setter stores its
 * value and calls refresh. refresh adds the operations up with CleanupSummary::of, puts in the
 * left-out count, and from that summary sets the icon, the headline, the detail line and the
 * unprotected note. The set-aside line is set apart from refresh, so it keeps its text across
 * later refreshes. The static text builders need only a summary or the operations, so they can be
 * used without a banner.
 */
#include "deletion/ui/CleanupResultBanner.h"

#include "base/ByteCountFormatter.h"
#include "base/CountText.h"
#include "deletion/ui/CleanupHistoryView.h"
#include "deletion/ui/CleanupStyle.h"
#include "widgets/SymbolImage.h"

#include <QEvent>
#include <QFile>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>

namespace brimvale {

// A single operation is wrapped in a one-element vector, so both constructors share the same
// construction path.
CleanupResultBanner::CleanupResultBanner(CleanupOperation operation, QWidget* parent)
    : CleanupResultBanner(std::vector{std::move(operation)}, parent)
{}

CleanupResultBanner::CleanupResultBanner(std::vector<CleanupOperation> operations, QWidget* parent)
    : QWidget(parent), m_operations(std::move(operations))
{
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(12, 12, 12, 12);
    layout->setSpacing(12);
    m_icon = new QLabel(this);
    m_icon->setObjectName(QStringLiteral("icon"));
    layout->addWidget(m_icon, 0, Qt::AlignVCenter);

    auto* lines = new QVBoxLayout;
    lines->setSpacing(3);
    // Every line wraps: on a narrow window, or a large scale, a line cut short would drop its last words
    // (how many failed, the free-space change).
    m_headline = makePlainLabel(QString(), TextStyle::Body, this, QColor(), true);
    m_headline->setObjectName(QStringLiteral("headline"));
    m_detail = makePlainLabel(QString(), TextStyle::Caption, this, secondaryTextColor(palette()), true);
    m_detail->setObjectName(QStringLiteral("detail"));
    // The set-aside and unprotected lines start hidden, so the strip shows two lines until one of
    // them applies.
    m_setAside = makePlainLabel(QString(), TextStyle::Caption, this);
    m_setAside->setObjectName(QStringLiteral("setAside"));
    m_setAside->setWordWrap(true);
    m_setAside->hide();
    m_unprotected = makePlainLabel(QString(), TextStyle::Caption, this);
    m_unprotected->setObjectName(QStringLiteral("unprotected"));
    m_unprotected->setWordWrap(true);
    m_unprotected->hide();
    lines->addWidget(m_headline);
    lines->addWidget(m_detail);
    lines->addWidget(m_setAside);
    lines->addWidget(m_unprotected);
    // The lines take the width the buttons leave, so that a wrapped note reads as a line, not a column.
    layout->addLayout(lines, 1);

    // Turning off auto-default keeps this button from becoming the default that Enter presses when
    // the banner sits in a dialog.
    auto* viewHistory = new QPushButton(tr("View history"), this);
    viewHistory->setObjectName(QStringLiteral("viewHistoryButton"));
    viewHistory->setAutoDefault(false);
    connect(viewHistory, &QPushButton::clicked, this, &CleanupResultBanner::showHistory);
    layout->addWidget(viewHistory, 0, Qt::AlignVCenter);

    m_close = new QToolButton(this);
    m_close->setObjectName(QStringLiteral("closeButton"));
    m_close->setAutoRaise(true);
    // Strong focus lets the close button take focus by Tab as well as by click, so Escape typed
    // there reaches the banner's keyPressEvent.
    m_close->setFocusPolicy(Qt::StrongFocus);
    m_close->setToolTip(tr("Close"));
    m_close->setAccessibleName(tr("Close"));
    // The click only emits dismissed; the banner never hides itself, and its owner decides what to
    // do.
    connect(m_close, &QToolButton::clicked, this, &CleanupResultBanner::dismissed);
    layout->addWidget(m_close, 0, Qt::AlignVCenter);

    refresh();
}

void CleanupResultBanner::setOperations(std::vector<CleanupOperation> operations)
{
    m_operations = std::move(operations);
    refresh();
}

void CleanupResultBanner::setLeftOutCount(std::int64_t count)
{
    // A negative count is clamped to 0: -3 becomes 0, and 5 stays 5.
    m_leftOut = std::max<std::int64_t>(0, count);
    refresh();
}

// refresh never touches this line, so a later setOperations or setLeftOutCount keeps it as it was.
void CleanupResultBanner::setSetAsideHistory(std::optional<std::filesystem::path> keptAs)
{
    m_setAside->setVisible(keptAs.has_value());
    // An empty value clears the text as well as hiding the label, so no old path lingers for the
    // next time it is shown.
    m_setAside->setText(keptAs ? setAsideText(*keptAs) : QString());
}

QString CleanupResultBanner::setAsideText(const std::filesystem::path& keptAs)
{
    // decodeName turns the native path bytes into a QString using the local file-name encoding.
    return tr("The cleanup history could not be read; it was kept as %1 and a new one started.")
        .arg(QFile::decodeName(keptAs.c_str()));
}

std::optional<QString> CleanupResultBanner::unprotectedText(const std::vector<CleanupOperation>& operations)
{
    // The first operation with an unprotected reason wins and later ones are not shown: for
    // operations [none, "A", "B"] the result is "A".
    for (const auto& operation : operations)
        if (operation.unprotected)
            return operation.unprotected;
    return std::nullopt;
}

QString CleanupResultBanner::symbolName(const CleanupSummary& summary)
{
    // A single partly-done item is enough to show the triangle, even when nothing failed.
    return summary.notDoneCount() == 0 && summary.partlyDoneCount == 0
               ? QStringLiteral("checkmark.circle")
               : QStringLiteral("exclamationmark.triangle");
}

QString CleanupResultBanner::doneText(const CleanupSummary& summary)
{
    const QString item = tr("item");
    const QString items = tr("items");
    // When both counts are present, only the first count carries the item word: "6 items deleted,
    // 18 moved to Trash".
    if (summary.deletedCount > 0 && summary.movedCount > 0)
        return tr("%1 deleted, %2 moved to Trash")
            .arg(countText(summary.deletedCount, item, items), groupedCount(summary.movedCount));
    // With nothing removed, the verb is what the runs were to do: "deleted" only when each run bypassed the
    // Trash, permanent or purging items that lay in one already.
    if (summary.deletedCount > 0 || (summary.movedCount == 0 && summary.forGoodOnly))
        return tr("%1 deleted").arg(countText(summary.deletedCount, item, items));
    // This is reached when items were moved but none deleted, or when both counts are zero and
    // forGoodOnly is false, which gives "0 items moved to Trash".
    return tr("%1 moved to Trash").arg(countText(summary.movedCount, item, items));
}

QString CleanupResultBanner::headline(const CleanupSummary& summary)
{
    // The partly-deleted segment appears only when at least one item was partly deleted: "… · 2
    // partly deleted · 1 skipped or failed".
    if (summary.partlyDoneCount > 0)
        return tr("%1 · %2 partly deleted · %3 skipped or failed")
            .arg(doneText(summary), groupedCount(summary.partlyDoneCount),
                 groupedCount(summary.notDoneCount()));
    return tr("%1 · %2 skipped or failed").arg(doneText(summary), groupedCount(summary.notDoneCount()));
}

QString CleanupResultBanner::detailLine(const CleanupSummary& summary)
{
    return tr("Data processed: %1 · Free-space change: %2")
        .arg(processedBytesText(summary.processedBytes, summary.hasPartialMeasurement),
             freeSpaceChangeText(summary.freeSpaceChange));
}

void CleanupResultBanner::refresh()
{
    // The icon side follows the font's line height plus 2 px, and the close glyph is 4 px smaller:
    // a height of 16 gives an 18 px icon and a 14 px cross.
    const int side = QFontMetrics(font()).height() + 2;
    auto summary = CleanupSummary::of(m_operations);
    // The left-out count comes from the setter, not from the operations, so it is written into the
    // summary after adding the operations up.
    summary.leftOutCount = m_leftOut;
    const QString symbol = symbolName(summary);
    m_icon->setPixmap(
        symbolimage::pixmap(symbol, side, palette().color(QPalette::WindowText), devicePixelRatioF()));
    // The icon's accessible name is the symbol name itself.
    m_icon->setAccessibleName(symbol);
    m_headline->setText(headline(summary));
    m_detail->setText(detailLine(summary));
    const auto unprotected = unprotectedText(m_operations);
    m_unprotected->setText(unprotected.value_or(QString()));
    m_unprotected->setVisible(unprotected.has_value());
    if (m_close)
        m_close->setIcon(symbolimage::icon(QStringLiteral("xmark"), side - 4, secondaryTextColor(palette())));
}

void CleanupResultBanner::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    QColor tint = accentColor(palette());
    // Filling the whole rectangle with the accent at 8% opacity gives a light tint behind the
    // child widgets.
    tint.setAlphaF(0.08f);
    painter.fillRect(rect(), tint);
}

void CleanupResultBanner::keyPressEvent(QKeyEvent* event)
{
    // Reached from the banner's buttons too: they leave Escape to their parent.
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        // Only a bare Escape dismisses the banner; Escape with a modifier falls through to the
        // base handler.
        Q_EMIT dismissed();
        return;
    }
    QWidget::keyPressEvent(event);
}

void CleanupResultBanner::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    // Without this refresh, the pixmaps would keep the colour and size of the old palette or font.
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::FontChange)
        refresh();
}

} // namespace brimvale
