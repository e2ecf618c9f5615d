/*
 * Draws and drives one expandable project card. The constructor caches the summary's id, total
 * size and severity, and adds a reveal button only when the project has a folder. paintEvent draws
 * the whole header by hand: chevron, folder tile, figures, name, badge and location. The reveal
 * button and, while expanded, the row list are real child widgets that layOutChildren places.
 * Because the header height derives from font metrics, painting, hit-testing, sizeHint and layout
 * all call headerHeight so they agree on one header band.
 */
#include "ai/ui/AISessionProjectCard.h"

#include "ai/ui/AIHealthFormat.h"
#include "ai/ui/AIHealthLook.h"
#include "base/ByteCountFormatter.h"
#include "base/HomeDirectory.h"
#include "widgets/FocusRing.h"
#include "widgets/SymbolImage.h"
#include "widgets/TextStyle.h"

#include <QFontMetrics>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QToolButton>
#include <algorithm>

namespace brimvale {
namespace {

// These constants are shared by sizeHint, layOutChildren, mouse hit-testing and painting, so
// changing one moves the hit areas and the drawing together.
constexpr int padding = 14;
constexpr int tileSize = 38;
constexpr int disclosureWidth = 12;
constexpr int gap = 12;
constexpr int buttonSize = 24;
constexpr int listTopPadding = 8;
constexpr int cornerRadius = 12;

} // namespace

AISessionProjectCard::AISessionProjectCard(AISessionProjectSummary project, bool expanded,
                                           AISessionRowList::RevealAction reveal, QWidget* parent)
    : QWidget(parent), m_project(std::move(project)), m_id(m_project.id()),
      m_totalSize(m_project.totalSize()), m_severity(m_project.severity()), m_reveal(std::move(reveal))
{
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    setFocusPolicy(Qt::StrongFocus);
    setAccessibleName(m_project.displayName());
    // The button is created only for projects with a folder, so the click handler may dereference
    // projectURL. The reveal action itself may still be empty, which is why it is checked on each
    // click.
    if (m_project.projectURL) {
        m_revealButton = new QToolButton(this);
        m_revealButton->setAutoRaise(true);
        m_revealButton->setIcon(symbolimage::cachedIcon(QStringLiteral("magnifyingglass"), 14,
                                                        palette().color(QPalette::ButtonText)));
        m_revealButton->setToolTip(QStringLiteral("Show project in File Manager"));
        m_revealButton->setAccessibleName(QStringLiteral("Show project in File Manager"));
        m_revealButton->setFixedSize(buttonSize, buttonSize);
        connect(m_revealButton, &QToolButton::clicked, this, [this] {
            if (m_reveal)
                m_reveal(*m_project.projectURL);
        });
    }
    // Going through setExpanded builds the rows the same way a later toggle does. The
    // expandedChanged emitted here reaches no one, since nothing can be connected before
    // construction ends.
    if (expanded)
        setExpanded(true);
}

void AISessionProjectCard::setExpanded(bool expanded)
{
    // The expanded state is simply whether m_rows exists, so asking for the current state returns
    // early without rebuilding the rows or emitting.
    if (expanded == isExpanded())
        return;
    if (expanded) {
        // The rows are built from the project's full session list each time the card opens. They
        // are parented to the card, so Qt deletes them with it.
        m_rows = new AISessionRowList(m_project.sessions, m_reveal, this);
        m_rows->show();
    } else {
        // exchange nulls m_rows before the delete, so isExpanded already reads false while the
        // list is being destroyed.
        delete std::exchange(m_rows, nullptr);
    }
    layOutChildren();
    // Tells the enclosing layout that sizeHint's height has changed by the list's height plus
    // listTopPadding.
    updateGeometry();
    update();
    Q_EMIT expandedChanged(expanded);
}

QString AISessionProjectCard::sizeText() const
{
    return formatByteCount(m_totalSize);
}

QString AISessionProjectCard::sessionCountText() const
{
    // Grouped with the widget's locale. Exactly 1 gives "session"; 0 and 2 give "sessions".
    const auto count = static_cast<std::int64_t>(m_project.sessions.size());
    return aihealthformat::groupedCount(count, locale()) +
           (count == 1 ? QStringLiteral(" session") : QStringLiteral(" sessions"));
}

QString AISessionProjectCard::childAgentText() const
{
    const std::int64_t count = m_project.agentSessionCount();
    // Zero yields an empty string, which paintEvent reads as "draw no badge".
    if (count < 1)
        return {};
    return aihealthformat::groupedCount(count, locale()) +
           (count == 1 ? QStringLiteral(" child agent") : QStringLiteral(" child agents"));
}

QString AISessionProjectCard::locationText() const
{
    // Without a folder, the location line shows this explanation instead of a path, middle-elided
    // like a path.
    if (!m_project.projectURL)
        return QStringLiteral("No project path was present in the session metadata");
    return aihealthformat::tildePath(*m_project.projectURL, realHomeDirectory());
}

int AISessionProjectCard::headerHeight() const
{
    const QFont base = font();
    // Name line plus a 3-pixel gap plus the location line. For example, 17 + 3 + 14 = 34 is below
    // the 38-pixel tile, so the tile sets the header height.
    const int names = QFontMetrics(textStyleFont(TextStyle::Headline, base), this).height() + 3 +
                      QFontMetrics(textStyleFont(TextStyle::Caption, base), this).height();
    return std::max(tileSize, names);
}

QSize AISessionProjectCard::sizeHint() const
{
    // Collapsed, the height is the header with padding above and below. Expanded adds the gap and
    // the list's own hint. The width of 400 is only a preference, because the size policy fixes
    // the vertical size alone.
    int height = padding * 2 + headerHeight();
    if (m_rows)
        height += listTopPadding + m_rows->sizeHint().height();
    return {400, height};
}

QSize AISessionProjectCard::minimumSizeHint() const
{
    // Keeps the full height, so the card may narrow to 240 but never clips its rows.
    return {240, sizeHint().height()};
}

void AISessionProjectCard::layOutChildren()
{
    const int header = headerHeight();
    // The button is pinned to the right edge and centred on the header. With a 38-pixel header, y
    // = 14 + 7 = 21.
    if (m_revealButton)
        m_revealButton->move(width() - padding - buttonSize, padding + (header - buttonSize) / 2);
    // The list's height comes from its own hint, the same value sizeHint adds, so the card is
    // exactly tall enough for it.
    if (m_rows)
        m_rows->setGeometry(padding, padding + header + listTopPadding, width() - padding * 2,
                            m_rows->sizeHint().height());
}

void AISessionProjectCard::resizeEvent(QResizeEvent*)
{
    // The button is right-aligned to the current width, so every resize must reposition it.
    layOutChildren();
}

void AISessionProjectCard::mouseReleaseEvent(QMouseEvent* event)
{
    // Only the header band (top padding, header, bottom padding) toggles; clicks on the rows fall
    // through. The contains check ignores releases outside the card after a press inside it.
    if (event->button() == Qt::LeftButton && event->position().y() < padding * 2 + headerHeight() &&
        rect().contains(event->position().toPoint()))
        setExpanded(!isExpanded());
}

void AISessionProjectCard::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Space || event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        setExpanded(!isExpanded());
        return;
    }
    // Any other key is left to QWidget's handler, which passes it on to the parent.
    QWidget::keyPressEvent(event);
}

void AISessionProjectCard::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor tint = aihealthlook::severityTint(m_severity);
    const QColor secondary = secondaryTextColor(palette());
    const qreal ratio = devicePixelRatioF();
    const QFont base = font();

    // The border is the severity tint at 16% opacity. The half-pixel inset keeps the 1-pixel
    // stroke inside the widget and on whole pixels.
    painter.setPen(QPen(withOpacity(tint, 0.16), 1));
    painter.setBrush(palette().color(QPalette::Base));
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), cornerRadius, cornerRadius);

    const int header = headerHeight();
    // Every header element is vertically centred on this line, whichever of them is tallest.
    const int middle = padding + header / 2;
    // Focused (Tab reaches the card; Space and Return open it): a ring around its header line.
    if (hasFocus())
        paintFocusRing(painter, QRect(2, 2, width() - 4, header + 2 * padding - 4),
                       focusRingColor(palette()));

    // The disclosure chevron: right when collapsed, down when expanded.
    QPainterPath chevron;
    // The chevron is an 8 by 4 (or 4 by 8) path centred in the disclosure column, at x = 14 + 6 =
    // 20.
    const qreal cx = padding + disclosureWidth / 2.0;
    if (isExpanded()) {
        chevron.moveTo(cx - 4, middle - 2);
        chevron.lineTo(cx, middle + 2);
        chevron.lineTo(cx + 4, middle - 2);
    } else {
        chevron.moveTo(cx - 2, middle - 4);
        chevron.lineTo(cx + 2, middle);
        chevron.lineTo(cx - 2, middle + 4);
    }
    // In the text colour: a line this thin and short renders at a fraction of its colour, and the grey of
    // secondary text falls below what a state mark needs on the card.
    painter.setPen(QPen(palette().color(QPalette::Text), 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(chevron);

    // Folder tile.
    const QRect tile(padding + disclosureWidth + 8, middle - tileSize / 2, tileSize, tileSize);
    painter.setPen(Qt::NoPen);
    // The tint is blended onto the base colour first, so readableSymbolColor judges contrast
    // against the real opaque fill.
    const QColor tileFill = blendedOver(withOpacity(tint, 0.1), palette().color(QPalette::Base));
    painter.setBrush(tileFill);
    painter.drawRoundedRect(QRectF(tile), 9, 9);
    // The question-mark folder marks the group of sessions that name no project folder.
    const QString symbol =
        m_project.projectURL ? QStringLiteral("folder.fill") : QStringLiteral("questionmark.folder.fill");
    const int symbolSize = 20;
    painter.drawPixmap(
        tile.center().x() - symbolSize / 2 + 1, tile.center().y() - symbolSize / 2 + 1,
        symbolimage::cachedPixmap(symbol, symbolSize,
                                  symbolimage::readableSymbolColor(symbol, symbolSize, tint, tileFill, ratio),
                                  ratio));

    // Size and session count at the trailing edge, before the button.
    const int figuresRight = (m_revealButton ? m_revealButton->x() - gap : width() - padding);
    const QFont sizeFont = textStyleFont(TextStyle::Headline, base);
    const QFont countFont = textStyleFont(TextStyle::Caption2, base);
    const QFontMetrics sizeMetrics(sizeFont, this);
    const QFontMetrics countMetrics(countFont, this);
    const QString size = sizeText();
    const QString count = sessionCountText();
    // The figure column is as wide as the wider of its two strings, and both lines are
    // right-aligned inside it.
    const int figuresWidth =
        std::max(sizeMetrics.horizontalAdvance(size), countMetrics.horizontalAdvance(count));
    // Two lines with a 3-pixel gap between them, centred on the header middle.
    const int figuresTop = middle - (sizeMetrics.height() + 3 + countMetrics.height()) / 2;
    painter.setFont(sizeFont);
    // The size is drawn in the severity tint, adjusted for contrast on the card's base colour.
    painter.setPen(readableTextColor(tint, palette().color(QPalette::Base)));
    painter.drawText(QRect(figuresRight - figuresWidth, figuresTop, figuresWidth, sizeMetrics.height()),
                     Qt::AlignRight | Qt::AlignVCenter, size);
    painter.setFont(countFont);
    painter.setPen(secondary);
    painter.drawText(QRect(figuresRight - figuresWidth, figuresTop + sizeMetrics.height() + 3, figuresWidth,
                           countMetrics.height()),
                     Qt::AlignRight | Qt::AlignVCenter, count);

    // Name line (with the child-agent badge) over the location line.
    const int textLeft = tile.right() + 1 + gap;
    // The text column runs from just after the tile to a gap before the figures. It is clamped at
    // 0 for very narrow cards.
    const int textWidth = std::max(0, figuresRight - figuresWidth - gap - textLeft);
    const QFont nameFont = textStyleFont(TextStyle::Headline, base);
    const QFontMetrics nameMetrics(nameFont, this);
    const QFont locationFont = textStyleFont(TextStyle::Caption, base);
    const QFontMetrics locationMetrics(locationFont, this);
    const int textTop = middle - (nameMetrics.height() + 3 + locationMetrics.height()) / 2;
    const QString badge = childAgentText();
    // The badge is its Caption2 text plus 6 pixels of padding on each side. 7 more pixels separate
    // it from the name.
    const int badgeWidth = badge.isEmpty() ? 0 : countMetrics.horizontalAdvance(badge) + 12;
    // The name takes only the width it needs, so the badge sits right after it. When space is
    // short, the name is elided and the badge stays whole. For example, with textWidth 200 and a
    // 60-pixel badge, the name gets at most 200 - 67 = 133.
    const int nameWidth = std::max(0, std::min(nameMetrics.horizontalAdvance(m_project.displayName()),
                                               textWidth - (badge.isEmpty() ? 0 : badgeWidth + 7)));
    painter.setFont(nameFont);
    painter.setPen(palette().color(QPalette::WindowText));
    painter.drawText(QRect(textLeft, textTop, nameWidth, nameMetrics.height()),
                     Qt::AlignLeft | Qt::AlignVCenter,
                     fittedText(nameMetrics, m_project.displayName(), nameWidth));
    if (!badge.isEmpty()) {
        // The capsule is 4 pixels taller than a Caption2 line and is centred vertically on the
        // name line.
        const QRect capsule(textLeft + nameWidth + 7,
                            textTop + (nameMetrics.height() - countMetrics.height() - 4) / 2, badgeWidth,
                            countMetrics.height() + 4);
        const QColor fill = blendedOver(withOpacity(systemPurple(), 0.09), palette().color(QPalette::Base));
        painter.setPen(Qt::NoPen);
        painter.setBrush(fill);
        painter.drawRoundedRect(QRectF(capsule), capsule.height() / 2.0, capsule.height() / 2.0);
        painter.setFont(countFont);
        painter.setPen(readableTextColor(systemPurple(), fill, countFont));
        painter.drawText(capsule, Qt::AlignCenter, badge);
    }
    painter.setFont(locationFont);
    painter.setPen(secondary);
    // Middle elision keeps both the start of the path and its last folder name visible.
    painter.drawText(QRect(textLeft, textTop + nameMetrics.height() + 3, textWidth, locationMetrics.height()),
                     Qt::AlignLeft | Qt::AlignVCenter,
                     fittedText(locationMetrics, locationText(), textWidth, Qt::ElideMiddle));
}

} // namespace brimvale
