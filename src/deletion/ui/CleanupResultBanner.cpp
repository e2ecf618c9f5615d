#include "deletion/ui/CleanupResultBanner.h"

#include "base/ByteCountFormatter.h"
#include "deletion/ui/CleanupHistoryView.h"
#include "deletion/ui/CleanupStyle.h"
#include "widgets/SymbolImage.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

namespace brimvale {
namespace {

bool allSucceeded(const CleanupOperation& operation)
{
    return operation.succeededCount() == static_cast<int>(operation.items.size());
}

} // namespace

CleanupResultBanner::CleanupResultBanner(CleanupOperation operation, QWidget* parent)
    : QWidget(parent), m_operation(std::move(operation))
{
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(12, 12, 12, 12);
    layout->setSpacing(12);
    m_icon = new QLabel(this);
    m_icon->setObjectName(QStringLiteral("icon"));
    layout->addWidget(m_icon, 0, Qt::AlignVCenter);

    auto* lines = new QVBoxLayout;
    lines->setSpacing(3);
    m_headline = makePlainLabel(QString(), TextStyle::Body, this);
    m_headline->setObjectName(QStringLiteral("headline"));
    m_detail = makePlainLabel(QString(), TextStyle::Caption, this, secondaryTextColor(palette()));
    m_detail->setObjectName(QStringLiteral("detail"));
    lines->addWidget(m_headline);
    lines->addWidget(m_detail);
    layout->addLayout(lines);
    layout->addStretch(1);

    auto* viewHistory = new QPushButton(tr("View history"), this);
    viewHistory->setObjectName(QStringLiteral("viewHistoryButton"));
    viewHistory->setAutoDefault(false);
    connect(viewHistory, &QPushButton::clicked, this, &CleanupResultBanner::showHistory);
    layout->addWidget(viewHistory, 0, Qt::AlignVCenter);

    refresh();
}

void CleanupResultBanner::setOperation(CleanupOperation operation)
{
    m_operation = std::move(operation);
    refresh();
}

QString CleanupResultBanner::symbolName(const CleanupOperation& operation)
{
    return allSucceeded(operation) ? QStringLiteral("checkmark.circle")
                                   : QStringLiteral("exclamationmark.triangle");
}

QString CleanupResultBanner::headline(const CleanupOperation& operation)
{
    const int succeeded = operation.succeededCount();
    const QString done = QString::number(succeeded);
    const QString notDone = QString::number(static_cast<qlonglong>(operation.items.size()) - succeeded);
    return operation.permanent ? tr("%1 items deleted · %2 skipped or failed").arg(done, notDone)
                               : tr("%1 items moved to Trash · %2 skipped or failed").arg(done, notDone);
}

QString CleanupResultBanner::detailLine(const CleanupOperation& operation)
{
    QString line = tr("Data processed: %1").arg(formatByteCount(operation.processedBytes()));
    if (operation.hasPartialMeasurement())
        line += tr(" (partial measurement)");
    line += tr(" · Free-space change: %1").arg(freeSpaceChangeText(operation.freeSpaceChange()));
    return line;
}

void CleanupResultBanner::refresh()
{
    const int side = QFontMetrics(font()).height() + 2;
    const QString symbol = symbolName(m_operation);
    m_icon->setPixmap(
        symbolimage::pixmap(symbol, side, palette().color(QPalette::WindowText), devicePixelRatioF()));
    m_icon->setAccessibleName(symbol);
    m_headline->setText(headline(m_operation));
    m_detail->setText(detailLine(m_operation));
}

void CleanupResultBanner::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    QColor tint = accentColor(palette());
    tint.setAlphaF(0.08f);
    painter.fillRect(rect(), tint);
}

void CleanupResultBanner::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::FontChange)
        refresh();
}

} // namespace brimvale
