#include "widgets/ModalDialogs.h"

#include "widgets/OverflowScrollArea.h"
#include "widgets/ScreenFit.h"

#include <QApplication>
#include <QGridLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QScreen>
#include <QScrollBar>
#include <QWindow>
#include <algorithm>

namespace brimvale {
namespace {

/// The name Qt gives the label of an alert's message (its informative text).
const QString messageLabelName = QStringLiteral("qt_msgbox_informativelabel");

/// The name of the scroll area round it.
const QString messageAreaName = QStringLiteral("alertMessageArea");

/// The fewest lines the message keeps in view, however little room the screen leaves.
constexpr int fewestMessageLines = 3;

/// The scroll area round an alert's message. To the alert's layout it stands as the message itself: the
/// alert works out its width from the message's, and its height for that width, as for the label alone.
/// Only its maximum height, set from the screen's room, makes it scroll, and then only up and down: the
/// message always takes the area's whole width (less the scroll bar's), wrapped to it, so no line is cut.
class AlertMessageArea : public OverflowScrollArea
{
public:
    AlertMessageArea(QLabel* message, QWidget* parent) : OverflowScrollArea(message, parent)
    {
        setObjectName(messageAreaName);
        QSizePolicy policy = sizePolicy();
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
        // The label keeps the minimum width the alert's measuring gave it, which a resizing area would
        // respect by scrolling sideways: the area sizes it itself.
        setWidgetResizable(false);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        // Drawn on the alert's own background, as the message was.
        viewport()->setAutoFillBackground(false);
    }

    /// A fit asked for and not yet done (see `AlertScreenFit::fitSoon`).
    bool fitPending = false;

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override { return widget() ? widget()->heightForWidth(width) : -1; }

    // The alert gives its message the width its label asks for, at least (its size policy there is
    // Minimum): the area asks the same, and room for the scroll bar where the message is taller than the
    // area may be. (The alert changes the label's policy as it measures itself, which the layout would
    // hear of only later: the area's hints do not follow it.)
    QSize minimumSizeHint() const override
    {
        if (!widget())
            return OverflowScrollArea::minimumSizeHint();
        const QSize least = widget()->minimumSizeHint();
        return withBar(QSize(std::max(widget()->sizeHint().width(), least.width()), least.height()));
    }
    QSize sizeHint() const override
    {
        return widget() ? withBar(widget()->sizeHint().expandedTo(widget()->minimumSizeHint()))
                        : OverflowScrollArea::sizeHint();
    }

protected:
    void resizeEvent(QResizeEvent* event) override
    {
        OverflowScrollArea::resizeEvent(event);
        placeMessage();
    }

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        const bool done = OverflowScrollArea::eventFilter(watched, event);
        if (watched == widget() && event->type() == QEvent::LayoutRequest)
            placeMessage();
        return done;
    }

private:
    int barWidth() const { return verticalScrollBar()->sizeHint().width(); }

    bool scrollsAt(int width) const
    {
        return maximumHeight() < QWIDGETSIZE_MAX && widget()->heightForWidth(width) > maximumHeight();
    }

    QSize withBar(QSize hint) const
    {
        if (hint.width() > 0 && scrollsAt(hint.width()))
            hint.rwidth() += barWidth();
        return hint;
    }

    /// The message at the width the area shows (less the scroll bar, once that shows), as tall as it wraps
    /// there. Called whenever that width changes (the area's own resizing reaches it as the viewport's).
    void placeMessage()
    {
        if (QWidget* message = widget())
            message->resize(viewport()->width(), message->heightForWidth(viewport()->width()));
    }
};

/// The message area of `alert`, once it has one.
AlertMessageArea* messageAreaOf(const QMessageBox& alert)
{
    return static_cast<AlertMessageArea*>(
        alert.findChild<OverflowScrollArea*>(messageAreaName, Qt::FindDirectChildrenOnly));
}

/// Moves the top-level `window` the least that brings its frame within its screen's available area, where
/// there is room for it.
void keepOnScreen(QWidget& window)
{
    const QScreen* screen = screenOf(window);
    if (!screen)
        return;
    const QRect area = screen->availableGeometry();
    const QRect frame = window.frameGeometry();
    const auto shift = [](int start, int length, int areaStart, int areaLength) {
        if (start + length > areaStart + areaLength)
            return std::max(areaStart, areaStart + areaLength - length) - start;
        return start < areaStart ? areaStart - start : 0;
    };
    const QPoint by(shift(frame.x(), frame.width(), area.x(), area.width()),
                    shift(frame.y(), frame.height(), area.y(), area.height()));
    if (!by.isNull())
        window.move(window.pos() + by);
}

class AlertScreenFit : public QObject
{
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        const auto type = event->type();
        if (type != QEvent::Show && type != QEvent::LayoutRequest && type != QEvent::Move)
            return false;
        auto* alert = qobject_cast<QMessageBox*>(watched);
        if (!alert || !alert->isVisible() || m_fitting)
            return false;
        if (type == QEvent::Move) {
            // The window system has placed the alert: its frame is known now, and it may be on another
            // screen.
            fitSoon(*alert);
            return false;
        }
        // Shown: fitted before the alert sizes and places itself, on the screen of the window it stands over
        // (where it will be placed; until then it has the first screen's). A message made (or its layout made
        // anew) while the alert is open: wrapped and fitted before the alert sizes itself for it.
        if (type == QEvent::Show)
            if (const QWidget* parent = alert->parentWidget(); parent && parent->window()->screen())
                alert->setScreen(parent->window()->screen());
        if (wrapMessage(*alert) || type == QEvent::Show)
            fit(*alert);
        return false;
    }

private:
    /// Puts the alert's message into its scroll area, unless it is there already; true when it was put.
    bool wrapMessage(QMessageBox& alert)
    {
        auto* message = alert.findChild<QLabel*>(messageLabelName);
        auto* grid = qobject_cast<QGridLayout*>(alert.layout());
        if (!message || !grid)
            return false;
        auto* area = messageAreaOf(alert);
        if (area && area->widget() == message && message->parentWidget() == area->viewport())
            return false;
        // The alert lays itself out anew (a new icon, a message where there was none) with its label in
        // its own grid: the area takes its place there again.
        const int index = grid->indexOf(message);
        if (index < 0)
            return false;
        int row = 0, column = 0, rowSpan = 1, columnSpan = 1;
        grid->getItemPosition(index, &row, &column, &rowSpan, &columnSpan);
        // Taken out of the alert, the label leaves its grid.
        if (!area) {
            area = new AlertMessageArea(message, &alert);
            connect(alert.windowHandle(), &QWindow::screenChanged, area, [this, &alert] { fitSoon(alert); });
        } else {
            if (area->widget())
                area->takeWidget();
            area->setWidget(message);
        }
        grid->addWidget(area, row, column, rowSpan, columnSpan);
        area->show();
        return true;
    }

    /// Holds the message to the height the screen leaves beside the alert's title and buttons, which the
    /// alert then sizes itself within. What they take is read off the alert laid out as it stands: never
    /// made taller for it, which a window manager could answer with that size after this one.
    void fit(QMessageBox& alert)
    {
        auto* area = messageAreaOf(alert);
        QScreen* screen = screenOf(alert);
        if (!area || !area->widget() || !screen)
            return;
        m_fitting = true;
        QEvent request(QEvent::LayoutRequest);
        QCoreApplication::sendEvent(&alert, &request);
        m_fitting = false;
        const int besideMessage = alert.height() - area->height();
        const int fewest = fewestMessageLines * area->widget()->fontMetrics().lineSpacing();
        area->setMaximumHeight(std::max(roomOnScreen(alert, *screen).height() - besideMessage, fewest));
    }

    /// `fit` once control is back in the event loop, once for several asks meanwhile: a size set while the
    /// window system reports a move would be overwritten by the size that report carries.
    void fitSoon(QMessageBox& alert)
    {
        auto* area = messageAreaOf(alert);
        if (!area || area->fitPending)
            return;
        area->fitPending = true;
        QMetaObject::invokeMethod(
            area,
            [this, area, alert = QPointer<QMessageBox>(&alert)] {
                area->fitPending = false;
                if (!alert || !alert->isVisible())
                    return;
                fit(*alert);
                // Sized anew where it stands: kept within the screen, as it was placed.
                QCoreApplication::sendPostedEvents(alert, QEvent::LayoutRequest);
                keepOnScreen(*alert);
            },
            Qt::QueuedConnection);
    }

    bool m_fitting = false;
};

/// Whether `modal`, a modal window that is shown, keeps input from `window`: `window` is another window that
/// is not `modal`'s own (a menu or a dialog opened over it) and, for a window-modal dialog, one of the
/// windows it stands over.
bool blocksInput(const QWindow& modal, const QWindow& window)
{
    if (&window == &modal || modal.isAncestorOf(&window, QWindow::IncludeTransients))
        return false;
    return modal.modality() == Qt::ApplicationModal ||
           window.isAncestorOf(&modal, QWindow::IncludeTransients);
}

} // namespace

void installAlertScreenFit(QApplication& application)
{
    application.installEventFilter(new AlertScreenFit(&application));
}

void installModalKeyboardKeeper(QGuiApplication& application)
{
    QObject::connect(&application, &QGuiApplication::focusWindowChanged, &application, [](QWindow* focused) {
        QWindow* modal = QGuiApplication::modalWindow();
        if (focused && modal && modal->isVisible() && blocksInput(*modal, *focused))
            modal->requestActivate();
    });
}

} // namespace brimvale
