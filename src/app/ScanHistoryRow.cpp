#include "app/ScanHistoryRow.h"

#include "base/ByteCountFormatter.h"
#include "base/RelativeDateFormatter.h"
#include "widgets/ElidedLabel.h"
#include "widgets/FocusRing.h"
#include "widgets/ProminentButton.h"
#include "widgets/SymbolImage.h"
#include "widgets/TextStyle.h"
#include "widgets/UserInput.h"

#include <QApplication>
#include <QEnterEvent>
#include <QFile>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace brimvale {
namespace {

QToolButton* hoverButton(const QString& symbol, const QColor& color, const QColor& background,
                         const QString& toolTip)
{
    constexpr int side = 11;
    auto* button = new QToolButton;
    button->setAutoRaise(true);
    // A symbol this small has strokes thinner than a pixel: its colour is made readable as it renders.
    button->setIcon(symbolimage::icon(
        symbol, side,
        symbolimage::readableSymbolColor(symbol, side, color, background, qApp->devicePixelRatio())));
    button->setIconSize(QSize(11, 11));
    button->setToolTip(toolTip);
    button->setAccessibleName(toolTip);
    button->setCursor(Qt::ArrowCursor);
    // The row's keys and menu reach both buttons; they are no stops of their own.
    button->setFocusPolicy(Qt::NoFocus);
    return button;
}

/// The "Current" badge: caption text in the highlighted-text colour on the accent (deepened until that
/// text reads on it, with the margin small text needs), radius 3.
QLabel* currentBadge(const QWidget& row)
{
    auto* badge = new QLabel(QObject::tr("Current"));
    badge->setFont(textStyleFont(TextStyle::Caption2, row.font()));
    const ButtonLook look = prominentLook(row.palette());
    // The small-text rule read the other way round: here the fill gives way to the label.
    const QColor fill = readableTextColor(look.fill, look.label, badge->font());
    badge->setStyleSheet(QStringLiteral("QLabel { color: %1; background: %2; border-radius: 3px;"
                                        " padding: 1px 4px; }")
                             .arg(look.label.name(), fill.name()));
    badge->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    return badge;
}

} // namespace

ScanHistoryRow::ScanHistoryRow(ScanHistoryEntry entry, bool isCurrent, QWidget* parent)
    : QWidget(parent), m_entry(std::move(entry)), m_isCurrent(isCurrent)
{
    setAttribute(Qt::WA_Hover);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::ClickFocus);
    setAccessibleName(m_entry.rootName);
    setToolTip(plainToolTip(QFile::decodeName(QByteArray::fromStdString(m_entry.rootPath.native()))));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 2, 0, 2);
    row->setSpacing(4);

    auto* lines = new QVBoxLayout;
    lines->setSpacing(2);
    auto* first = new QHBoxLayout;
    first->setSpacing(4);
    auto* name = new ElidedLabel(m_entry.rootName);
    name->setFont(
        textStyleFont(TextStyle::Subheadline, font(), m_isCurrent ? QFont::DemiBold : QFont::Normal));
    // The name takes what it needs and gives way first; the badge follows it directly.
    first->addWidget(name);
    if (m_isCurrent)
        first->addWidget(currentBadge(*this));
    first->addStretch(1);
    lines->addLayout(first);

    auto* second = new QHBoxLayout;
    second->setSpacing(8);
    const QFont caption = textStyleFont(TextStyle::Caption, font());
    const QColor secondary = secondaryTextColor(palette());
    m_size = new QLabel(formatByteCount(m_entry.totalSize));
    m_date = new QLabel(relativeDateText(m_entry.scanDate));
    for (auto* label : {m_size, m_date}) {
        label->setFont(caption);
        QPalette labelPalette = label->palette();
        labelPalette.setColor(QPalette::WindowText, secondary);
        label->setPalette(labelPalette);
        second->addWidget(label);
    }
    second->addStretch(1);
    lines->addLayout(second);
    row->addLayout(lines, 1);

    const QColor window = palette().color(QPalette::Window);
    m_rescan = hoverButton(QStringLiteral("arrow.clockwise"), palette().color(QPalette::ButtonText), window,
                           tr("Rescan this folder"));
    // The cross is small and thin: drawn in the text's own colour, as the rescan arrow is, so it shows.
    m_remove = hoverButton(QStringLiteral("xmark"), palette().color(QPalette::ButtonText), window,
                           tr("Remove from history"));
    row->addWidget(m_rescan);
    row->addWidget(m_remove);
    m_rescan->hide();
    m_remove->hide();
    connect(m_rescan, &QToolButton::clicked, this, &ScanHistoryRow::rescanRequested);
    connect(m_remove, &QToolButton::clicked, this, &ScanHistoryRow::removeRequested);

    m_dateTimer = new QTimer(this);
    m_dateTimer->setInterval(std::chrono::minutes(1));
    connect(m_dateTimer, &QTimer::timeout, this, [this] { refreshDate(); });
}

void ScanHistoryRow::refreshDate(const QDateTime& now)
{
    m_date->setText(relativeDateText(m_entry.scanDate, now));
}

void ScanHistoryRow::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    refreshDate();
    m_dateTimer->start();
}

void ScanHistoryRow::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    m_dateTimer->stop();
}

QString ScanHistoryRow::detailText() const
{
    return m_size->text() + QLatin1Char(' ') + m_date->text();
}

void ScanHistoryRow::enterEvent(QEnterEvent* event)
{
    QWidget::enterEvent(event);
    setHovered(true);
}

void ScanHistoryRow::leaveEvent(QEvent* event)
{
    QWidget::leaveEvent(event);
    setHovered(false);
}

void ScanHistoryRow::mouseReleaseEvent(QMouseEvent* event)
{
    // The buttons take their own clicks; this sees only clicks on the rest of the row, empty space included.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        Q_EMIT rescanRequested();
    QWidget::mouseReleaseEvent(event);
}

void ScanHistoryRow::setHovered(bool hovered)
{
    m_isHovered = hovered;
    updateButtons();
}

void ScanHistoryRow::updateButtons()
{
    const bool shown = m_isHovered || hasFocus();
    m_rescan->setVisible(shown);
    m_remove->setVisible(shown);
}

void ScanHistoryRow::keyPressEvent(QKeyEvent* event)
{
    const auto modifiers = event->modifiers() & ~Qt::KeypadModifier;
    if (isRowMenuKey(*event)) {
        showMenu(mapToGlobal(rect().bottomLeft()));
        return;
    }
    if (modifiers == Qt::NoModifier) {
        switch (event->key()) {
        case Qt::Key_Return:
        case Qt::Key_Enter:
        case Qt::Key_Space:
            Q_EMIT rescanRequested();
            return;
        case Qt::Key_Delete:
            Q_EMIT removeRequested();
            return;
        default:
            break;
        }
    }
    QWidget::keyPressEvent(event);
}

void ScanHistoryRow::contextMenuEvent(QContextMenuEvent* event)
{
    // The Menu key is taken as a key press; the context event some platforms send after it is not.
    if (event->reason() != QContextMenuEvent::Keyboard)
        showMenu(event->globalPos());
}

void ScanHistoryRow::showMenu(const QPoint& globalPosition)
{
    auto* menu = new QMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    connect(menu->addAction(m_rescan->toolTip()), &QAction::triggered, this,
            &ScanHistoryRow::rescanRequested);
    connect(menu->addAction(m_remove->toolTip()), &QAction::triggered, this,
            &ScanHistoryRow::removeRequested);
    menu->popup(globalPosition);
}

void ScanHistoryRow::focusInEvent(QFocusEvent* event)
{
    QWidget::focusInEvent(event);
    m_keyboardFocus = event->reason() != Qt::MouseFocusReason;
    updateButtons();
    update();
}

void ScanHistoryRow::focusOutEvent(QFocusEvent* event)
{
    QWidget::focusOutEvent(event);
    updateButtons();
    update();
}

void ScanHistoryRow::paintEvent(QPaintEvent*)
{
    if (!hasFocus() || !m_keyboardFocus)
        return;
    // Drawn by the row itself: a ring outside it would be cut off at the sidebar's edges.
    QPainter painter(this);
    paintFocusRing(painter, rect().adjusted(6, 0, -1, 0), focusRingColor(palette()));
}

} // namespace brimvale
