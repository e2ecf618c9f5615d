/*
 * Paints one watched folder as a card: a tinted folder symbol, the name, path and check line, and
 * the size on one row, with one more line below it while the folder has a problem. Only the
 * actions menu is a real child widget. The state sits in m_folder, m_problem, m_problemMessage and
 * m_notFullyWatched; each setter stores its part, calls describe to rebuild the accessible texts
 * and tool tip, then repaints. markHeight adds the problem line to the card's height, and
 * sizeHint, resizeEvent and paintEvent all use it, so the button and the row stay centred above
 * that line.
 */
#include "livewatch/ui/LiveWatchFolderCard.h"

#include "base/AbbreviatedDateTime.h"
#include "base/ByteCountFormatter.h"
#include "livewatch/ui/LiveWatchFormat.h"
#include "widgets/SymbolImage.h"
#include "widgets/TextStyle.h"

#include <QFile>
#include <QFontMetrics>
#include <QMenu>
#include <QPainter>
#include <QToolButton>
#include <algorithm>

namespace brimvale {
namespace {

// Pixel measures shared by the size hints, the button's place and the painting; changing one moves
// all three together.
constexpr int padding = 14;
constexpr int spacing = 12;
constexpr int iconBox = 42;
constexpr int menuButtonSize = 26;
constexpr int markGap = 6; ///< between the row and the mark below it

} // namespace

// The two callbacks are moved into the menu actions' lambdas, so the card itself keeps no copy of
// them.
LiveWatchFolderCard::LiveWatchFolderCard(LiveDiskWatchFolder folder, std::filesystem::path home,
                                         std::function<void()> onReveal, std::function<void()> onRemove,
                                         QWidget* parent)
    : QWidget(parent), m_folder(std::move(folder)), m_home(std::move(home)),
      m_menuButton(new QToolButton(this))
{
    setObjectName(QStringLiteral("folderCard"));
    // Runs before anything is shown, so the card has its accessible name, description and tool tip
    // from the start.
    describe();
    // As tall as the row it shares with a taller, marked card.
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);

    // Parented to the button, so the menu goes with it; giving `this` as the actions' context ties
    // their connections to the card's lifetime.
    auto* menu = new QMenu(m_menuButton);
    menu->addAction(tr("Show in File Manager"), this, [onReveal = std::move(onReveal)] { onReveal(); });
    menu->addSeparator();
    menu->addAction(tr("Stop Watching"), this, [onRemove = std::move(onRemove)] { onRemove(); });
    m_menuButton->setObjectName(QStringLiteral("folderMenuButton"));
    m_menuButton->setAccessibleName(tr("Folder actions"));
    m_menuButton->setMenu(menu);
    m_menuButton->setPopupMode(QToolButton::InstantPopup);
    m_menuButton->setAutoRaise(true);
    // Hides the arrow InstantPopup would add and takes away its room, so only the ellipsis symbol
    // shows.
    m_menuButton->setStyleSheet(QStringLiteral("QToolButton::menu-indicator { image: none; width: 0; }"));
    // The symbol is tinted from the palette's ButtonText and scaled for the device pixel ratio at
    // construction.
    m_menuButton->setIcon(QIcon(symbolimage::cachedPixmap(
        QStringLiteral("ellipsis.circle"), 16, palette().color(QPalette::ButtonText), devicePixelRatioF())));
    m_menuButton->setIconSize(QSize(16, 16));
    m_menuButton->setFixedSize(menuButtonSize, menuButtonSize);
}

// The card's height does not depend on the folder's size or check time, so unlike setProblem this
// needs no new geometry.
void LiveWatchFolderCard::setFolder(LiveDiskWatchFolder folder)
{
    m_folder = std::move(folder);
    describe();
    update();
}

void LiveWatchFolderCard::setProblem(std::optional<LiveDiskFolderProblem> problem, const QString& message)
{
    // Only a mark appearing or going changes the height; going from one problem to another keeps
    // it.
    const bool resized = m_problem.has_value() != problem.has_value();
    m_problem = problem;
    // The message is kept only with a problem, so clearing the problem also clears its part of the
    // tool tip.
    m_problemMessage = problem ? message : QString();
    describe();
    if (resized) {
        updateGeometry();
        // Called directly because the card's own size may stay the same while markHeight changed,
        // and the button must still move to the new row centre.
        resizeEvent(nullptr);
    }
    update();
}

void LiveWatchFolderCard::setNotFullyWatched(bool notFullyWatched)
{
    // The same value again changes nothing, so the texts are not rebuilt.
    if (m_notFullyWatched == notFullyWatched)
        return;
    m_notFullyWatched = notFullyWatched;
    describe();
    update();
}

// Builds, for example, "~/Downloads, 1.2 GB"; with a problem ", Could not be measured, Last
// measured 3:07 PM" follows, and a partly watched folder adds ". Partly watched." and the
// explanation.
void LiveWatchFolderCard::describe()
{
    setAccessibleName(m_folder.displayName);
    QString description = pathText() + QLatin1String(", ") + sizeText();
    if (m_problem)
        description += QLatin1String(", ") + markText() + QLatin1String(", ") + lastMeasuredText();
    QString explanation;
    if (m_notFullyWatched) {
        explanation = tr("This folder holds more folders than Brimvale may watch for changes within the "
                         "system's limit. The periodic check still measures all of it.");
        description += QLatin1String(". ") + watchNoteText() + QLatin1String(". ") + explanation;
    }
    setAccessibleDescription(description);
    QStringList tips;
    // The tool tip joins only the non-empty texts, one per line: the failure message, then the
    // watch explanation.
    for (const QString& tip : {m_problemMessage, explanation}) {
        if (!tip.isEmpty())
            tips.append(tip);
    }
    setToolTip(plainToolTip(tips.join(QLatin1Char('\n'))));
}

QString LiveWatchFolderCard::watchNoteText() const
{
    return m_notFullyWatched ? tr("Partly watched") : QString();
}

QString LiveWatchFolderCard::pathText() const
{
    // The native path's bytes are decoded as a file name before "~" replaces the home folder.
    return livewatchformat::tildeAbbreviated(
        QFile::decodeName(QByteArray::fromStdString(m_folder.path.native())), m_home);
}

QString LiveWatchFolderCard::checkText() const
{
    if (!m_folder.lastMeasuredAt)
        return tr("Waiting for first measurement");
    return tr("Checked %1").arg(livewatchformat::shortTime(*m_folder.lastMeasuredAt, QLocale()));
}

QString LiveWatchFolderCard::markText() const
{
    if (!m_problem)
        return {};
    // Each problem kind has its own text; the final empty return covers a value outside the listed
    // kinds.
    switch (*m_problem) {
    case LiveDiskFolderProblem::missing:
        return tr("Waiting for the folder to return");
    case LiveDiskFolderProblem::notAFolder:
        return tr("Unavailable: no longer a folder");
    case LiveDiskFolderProblem::unmeasurable:
        return tr("Could not be measured");
    case LiveDiskFolderProblem::volumeNotMounted:
        return tr("Unavailable: the volume is not mounted");
    case LiveDiskFolderProblem::volumeNotConnected:
        return tr("Unavailable: the volume is not connected");
    }
    return {};
}

QString LiveWatchFolderCard::lastMeasuredText() const
{
    if (!m_folder.lastMeasuredAt)
        return tr("Never measured");
    // The last good size may be days old: then its date is said too.
    const QDateTime& measured = *m_folder.lastMeasuredAt;
    // The measurement's local date is compared with today: the same day gives "Last measured 3:07
    // PM", an older one also gives the abbreviated date.
    return tr("Last measured %1")
        .arg(measured.toLocalTime().date() == QDate::currentDate()
                 ? livewatchformat::shortTime(measured, QLocale())
                 : abbreviatedDateTime(measured, QLocale()));
}

QString LiveWatchFolderCard::sizeText() const
{
    // Before any measurement the card says "Unavailable" with a problem and "Measuring…" without
    // one; once measured, the last size shows even with a problem.
    if (!m_folder.lastMeasuredAt)
        return m_problem ? tr("Unavailable") : tr("Measuring\u2026");
    return formatByteCount(m_folder.currentSize);
}

int LiveWatchFolderCard::markHeight() const
{
    if (!m_problem)
        return 0;
    // The gap plus one Caption2 line, the height of the "Last measured" line painted below the
    // row.
    return markGap + QFontMetrics(textStyleFont(TextStyle::Caption2, font())).height();
}

QSize LiveWatchFolderCard::sizeHint() const
{
    const QFont base = font();
    // Headline line, 3 px, two Caption2 lines and 3 px, the same sum as blockHeight in paintEvent,
    // so the hint fits the painted text.
    const int text = QFontMetrics(textStyleFont(TextStyle::Headline, base)).height() + 3 +
                     QFontMetrics(textStyleFont(TextStyle::Caption2, base)).height() * 2 + 3;
    // The taller of the icon box and the text block, plus padding above and below, plus the mark;
    // 320 is only the preferred width.
    return {320, padding * 2 + std::max(iconBox, text) + markHeight()};
}

QSize LiveWatchFolderCard::minimumSizeHint() const
{
    // 14 × 2 + 42 + 12 × 3 + 26 + 80 = 212 px wide at least, leaving 80 px for the texts; the
    // height never goes below the full hint.
    return {padding * 2 + iconBox + spacing * 3 + menuButtonSize + 80, sizeHint().height()};
}

void LiveWatchFolderCard::resizeEvent(QResizeEvent*)
{
    // Right-aligned inside the padding and centred on the row only, above any mark; the event is
    // not read, which lets setProblem pass null.
    m_menuButton->move(width() - padding - menuButtonSize, (height() - markHeight() - menuButtonSize) / 2);
}

void LiveWatchFolderCard::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(palette().color(QPalette::Base));
    // The card's rounded background in the palette's Base colour, under everything else.
    painter.drawRoundedRect(QRectF(rect()), 12, 12);
    // The row of symbol, texts and size; the mark of a folder that failed goes below it.
    const int rowHeight = height() - markHeight();

    // The folder symbol in its tinted square.
    const QRect icon(padding, (rowHeight - iconBox) / 2, iconBox, iconBox);
    // Blending 10 % blue over Base gives the tile's opaque colour, so readableSymbolColor judges
    // the symbol against the real fill.
    const QColor tile = blendedOver(withOpacity(systemBlue(), 0.1), palette().color(QPalette::Base));
    painter.setBrush(tile);
    painter.drawRoundedRect(QRectF(icon), 9, 9);
    const int symbolSize = QFontMetrics(textStyleFont(TextStyle::Title2, font())).height();
    const QString folder = QStringLiteral("folder.fill");
    painter.drawPixmap(icon.center().x() - symbolSize / 2 + 1, icon.center().y() - symbolSize / 2 + 1,
                       symbolimage::pixmap(folder, symbolSize,
                                           symbolimage::readableSymbolColor(folder, symbolSize, systemBlue(),
                                                                            tile, devicePixelRatioF()),
                                           devicePixelRatioF()));

    if (m_notFullyWatched) {
        // A badge on the symbol, which stays whole however narrow the card: the note beside the check time
        // may be cut short.
        const int badge = 14;
        // The badge overhangs the tile's bottom-right corner by 3 px; the 1.5 px Base-coloured
        // outline parts it from the tile.
        const QRectF mark(icon.right() + 1 - badge + 3, icon.bottom() + 1 - badge + 3, badge, badge);
        painter.setBrush(systemOrange());
        painter.setPen(QPen(palette().color(QPalette::Base), 1.5));
        painter.drawEllipse(mark);
        QFont markFont = font();
        markFont.setBold(true);
        markFont.setPixelSize(10);
        painter.setFont(markFont);
        painter.setPen(Qt::white);
        painter.drawText(mark, Qt::AlignCenter, QStringLiteral("!"));
        painter.setPen(Qt::NoPen);
    }

    // The size, right-aligned before the menu button.
    const QFont base = font();
    const QFont sizeFont = textStyleFont(TextStyle::Subheadline, base, QFont::DemiBold);
    const QFontMetrics sizeMetrics(sizeFont);
    const QString size = sizeText();
    const int sizeWidth = sizeMetrics.horizontalAdvance(size);
    // The size's right edge leaves spacing before the button: a 400 px card gives 400 − 14 − 26 −
    // 12 = 348.
    const int sizeRight = width() - padding - menuButtonSize - spacing;
    painter.setFont(sizeFont);
    // The last good size of a folder that failed since is no longer current.
    painter.setPen(m_problem ? secondaryTextColor(palette()) : palette().color(QPalette::WindowText));
    // The size is centred on the whole row's height, not on any one text line.
    painter.drawText(QRect(sizeRight - sizeWidth, 0, sizeWidth, rowHeight), Qt::AlignRight | Qt::AlignVCenter,
                     size);

    // Name, path and check line, between the symbol and the size.
    const int left = icon.right() + 1 + spacing;
    // For a 400 px card with a 60 px wide size: left = 14 + 42 + 12 = 68, so 348 − 60 − 12 − 68 =
    // 208 px; a narrow card clamps to 0 instead of a negative width.
    const int textWidth = std::max(0, sizeRight - sizeWidth - spacing - left);
    const QFont nameFont = textStyleFont(TextStyle::Headline, base);
    const QFont captionFont = textStyleFont(TextStyle::Caption2, base);
    const QFontMetrics nameMetrics(nameFont);
    const QFontMetrics captionMetrics(captionFont);
    const int blockHeight = nameMetrics.height() + 3 + captionMetrics.height() * 2 + 3;
    int y = (rowHeight - blockHeight) / 2;
    painter.setFont(nameFont);
    // The name is cut at its end; the path below it is cut in the middle, so both its start and
    // its last folder stay.
    painter.drawText(QRect(left, y, textWidth, nameMetrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
                     nameMetrics.elidedText(m_folder.displayName, Qt::ElideRight, textWidth));
    y += nameMetrics.height() + 3;
    painter.setFont(captionFont);
    painter.setPen(secondaryTextColor(palette()));
    painter.drawText(QRect(left, y, textWidth, captionMetrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
                     captionMetrics.elidedText(pathText(), Qt::ElideMiddle, textWidth));
    y += captionMetrics.height() + 3;
    // The line lies below the size, so it may run on up to the menu button.
    const int lineWidth = std::max(textWidth, sizeRight - left);
    const int symbol = captionMetrics.height();
    int checkLeft = left;
    QString check = checkText();
    if (m_problem) {
        // A "Checked" time would pass the old size off as current: the line says what was found instead,
        // and when the folder was last measured takes the card's width below.
        painter.drawPixmap(left, y,
                           symbolimage::pixmap(QStringLiteral("exclamationmark.triangle.fill"), symbol,
                                               systemOrange(), devicePixelRatioF()));
        // The warning symbol is a square one caption line tall, followed by a 4 px gap before the
        // text.
        checkLeft += symbol + 4;
        painter.setPen(warningTextColor(palette().color(QPalette::Base), captionFont));
        check = markText();
    }
    // With a problem the line may run under the size (lineWidth); otherwise it stops at textWidth
    // like the lines above it. Both lose the symbol's indent.
    const int checkRoom = std::max(0, (m_problem ? lineWidth : textWidth) - (checkLeft - left));
    const QString note = watchNoteText();
    if (note.isEmpty()) {
        painter.drawText(QRect(checkLeft, y, checkRoom, captionMetrics.height()),
                         Qt::AlignLeft | Qt::AlignVCenter,
                         captionMetrics.elidedText(check, Qt::ElideRight, checkRoom));
    } else {
        // The check time (or the mark), then the note in orange; the note gives way first when the card is
        // narrow.
        const int room = std::max(0, lineWidth - (checkLeft - left));
        const QString checkPart = check + QStringLiteral(" \u00b7 ");
        // The check part keeps its natural width while it fits; with 280 px of room and a 150 px
        // check part the note gets 130 px, with 100 px of room the check part is cut to 100 and
        // the note gets none.
        const int checkWidth = std::min(room, captionMetrics.horizontalAdvance(checkPart));
        painter.drawText(QRect(checkLeft, y, checkWidth, captionMetrics.height()),
                         Qt::AlignLeft | Qt::AlignVCenter,
                         captionMetrics.elidedText(checkPart, Qt::ElideRight, checkWidth));
        painter.setPen(warningTextColor(palette().color(QPalette::Base), captionFont));
        const int noteWidth = std::max(0, room - checkWidth);
        painter.drawText(QRect(checkLeft + checkWidth, y, noteWidth, captionMetrics.height()),
                         Qt::AlignLeft | Qt::AlignVCenter,
                         captionMetrics.elidedText(note, Qt::ElideRight, noteWidth));
    }
    if (!m_problem)
        return;
    // The last-measured line sits in the mark's room, one caption line above the bottom padding.
    y = height() - padding - symbol;
    // It may run to the right padding, past the button, which is centred on the row above it.
    const int lastWidth = std::max(0, width() - padding - left);
    painter.setPen(secondaryTextColor(palette()));
    painter.drawText(QRect(left, y, lastWidth, symbol), Qt::AlignLeft | Qt::AlignVCenter,
                     captionMetrics.elidedText(lastMeasuredText(), Qt::ElideRight, lastWidth));
}

} // namespace brimvale
