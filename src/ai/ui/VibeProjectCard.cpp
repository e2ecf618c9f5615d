/*
 * Paints a project card by hand instead of building it from child widgets. The rows are a header
 * with the severity tile, name, path and two badges, then one line of tool and stack chips, a
 * strip of four metric tiles, an optional note of up to two lines about generated data, up to
 * three insights and a signals line. Only the archive and reveal buttons are real widgets. The
 * card's height depends on its width, so geometryFor measures every row for a given width and
 * caches the result. heightForWidth, stripTiles, resizeEvent and paintEvent all read that cache.
 * Every text that comes from the project is worked out once, in the constructor.
 */
#include "ai/ui/VibeProjectCard.h"

#include "ai/model/PathText.h"
#include "ai/ui/AIHealthFormat.h"
#include "ai/ui/AIHealthLook.h"
#include "ai/ui/AIHealthReveal.h"
#include "base/ByteCountFormatter.h"
#include "base/HomeDirectory.h"
#include "widgets/SymbolImage.h"
#include "widgets/TextStyle.h"

#include <QEvent>
#include <QFontMetrics>
#include <QHelpEvent>
#include <QPainter>
#include <QTextDocument>
#include <QToolButton>
#include <QToolTip>
#include <algorithm>

namespace brimvale {
namespace {

// These pixel constants are used both by geometryFor and by the paint methods. The measured height
// matches the drawn rows only while both sides use the same values.
constexpr int padding = 15;
constexpr int rowSpacing = 13;
constexpr int iconTile = 42;
constexpr int buttonSize = 24;
constexpr int stripPadding = 9;
constexpr int dividerHeight = 34;
constexpr int insightSpacing = 8;
constexpr int insightSymbolWidth = 16;
// Insights after the first three are neither measured nor drawn.
constexpr std::size_t shownInsights = 3;

QString detectionText(VibeProjectDetection detection)
{
    // Any detection other than confirmedAI is labelled as a candidate.
    return detection == VibeProjectDetection::confirmedAI ? QStringLiteral("AI confirmed")
                                                          : QStringLiteral("Project candidate");
}

QString detectionSymbol(VibeProjectDetection detection)
{
    return detection == VibeProjectDetection::confirmedAI ? QStringLiteral("checkmark.seal.fill")
                                                          : QStringLiteral("questionmark.circle.fill");
}

QString severityText(AIHealthSeverity severity)
{
    switch (severity) {
    case AIHealthSeverity::info:
        return QStringLiteral("Info");
    case AIHealthSeverity::warning:
        return QStringLiteral("Warning");
    case AIHealthSeverity::critical:
        return QStringLiteral("Critical");
    }
    // A severity value that is not listed gives an empty badge text.
    return {};
}

/// The height of `text` wrapped to `width`, at most `maximumLines` lines of `metrics`.
int wrappedHeight(const QFontMetrics& metrics, const QString& text, int width, int maximumLines = 0)
{
    // The bounding box is 100000 px tall, so height never cuts the wrap short, and the width is
    // raised to at least 1. With maximumLines 2 and a line spacing of 15, a text that wraps to 45
    // px is reported as 30.
    const int height =
        metrics.boundingRect(QRect(0, 0, std::max(1, width), 100000), Qt::TextWordWrap | Qt::AlignLeft, text)
            .height();
    return maximumLines > 0 ? std::min(height, metrics.lineSpacing() * maximumLines) : height;
}

/// A capsule chip: an optional symbol and `text`, padded 7 by 4, on `fill` over the card's `surface`; returns
/// its width.
int paintChip(QPainter& painter, int x, int top, int height, const QString& symbol, const QString& text,
              const QColor& textColor, const QColor& fill, const QFont& font, qreal ratio,
              const QColor& surface)
{
    // The metrics are taken on the painter's device, so the width computed here matches what is
    // drawn at that device's resolution.
    const QFontMetrics metrics(font, painter.device());
    const int symbolSize = symbol.isEmpty() ? 0 : metrics.height() - 2;
    // The width is 7 px of padding on each side, plus the symbol and a 4 px gap when there is a
    // symbol, plus the text's advance. For example, a 12 px symbol and 60 px of text give 14 + 16
    // + 60 = 90.
    const int width = 14 + (symbolSize > 0 ? symbolSize + 4 : 0) + metrics.horizontalAdvance(text);
    // A fill with zero alpha draws no capsule, only the symbol and the text. The stack labels rely
    // on this.
    if (fill.alpha() > 0) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(fill);
        painter.drawRoundedRect(QRectF(x, top, width, height), height / 2.0, height / 2.0);
    }
    int textX = x + 7;
    if (symbolSize > 0) {
        // The symbol's thin strokes show lighter than the text: its colour is made readable as it renders.
        const QColor symbolColour = symbolimage::readableSymbolColor(symbol, symbolSize, textColor,
                                                                     blendedOver(fill, surface), ratio);
        painter.drawPixmap(textX, top + (height - symbolSize) / 2,
                           symbolimage::cachedPixmap(symbol, symbolSize, symbolColour, ratio));
        textX += symbolSize + 4;
    }
    painter.setFont(font);
    painter.setPen(textColor);
    painter.drawText(QRect(textX, top, width, height), Qt::AlignLeft | Qt::AlignVCenter, text);
    return width;
}

} // namespace

// Every string the card shows is derived here from the project, so painting only lays the strings
// out. The later initialisers read m_project, so it must stay declared before them in the class.
VibeProjectCard::VibeProjectCard(VibeProject project, std::function<void()> onArchive, RevealAction reveal,
                                 QWidget* parent)
    : QWidget(parent), m_project(std::move(project)), m_chips(vibeprojectcard::chipRow(m_project)),
      m_name(lastComponentText(m_project.url)),
      m_pathText(aihealthformat::tildePath(m_project.url, realHomeDirectory())),
      m_gitText(vibeprojectcard::gitStateText(m_project)),
      m_gitToolTip(vibeprojectcard::gitToolTipText(m_project)),
      // A package store's links into the generated folders stay with the store: removing them frees less.
      m_generatedSizeText(
          aihealthformat::sizeAndFreedText(m_project.generatedBytes(), m_project.generatedFreesBytes())),
      m_generatedText(m_project.buildArtifacts.empty() ? QString()
                                                       : vibeprojectcard::generatedDataText(m_project)),
      m_signalsText(vibeprojectcard::signalsText(m_project)), m_onArchive(std::move(onArchive)),
      m_reveal(std::move(reveal))
{
    // Turning on height-for-width makes layouts ask heightForWidth, because the wrapped rows make
    // the height depend on the width.
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    setAccessibleName(m_name);

    const QColor buttonColor = palette().color(QPalette::ButtonText);
    m_archiveButton = new QToolButton(this);
    m_archiveButton->setIcon(symbolimage::cachedIcon(QStringLiteral("archivebox"), 16, buttonColor));
    m_archiveButton->setToolTip(QStringLiteral("Create verified dependency-light archive"));
    m_revealButton = new QToolButton(this);
    m_revealButton->setIcon(symbolimage::cachedIcon(QStringLiteral("folder"), 16, buttonColor));
    m_revealButton->setToolTip(QStringLiteral("Show project in File Manager"));
    // Each accessible name copies the tooltip, which gives the icon-only buttons a name a screen
    // reader can announce.
    for (QToolButton* button : {m_archiveButton, m_revealButton}) {
        button->setAutoRaise(true);
        button->setFixedSize(buttonSize, buttonSize);
        button->setAccessibleName(button->toolTip());
    }
    // Both lambdas check for an empty callback, so a card built without an archive or reveal
    // action has a button that does nothing.
    connect(m_archiveButton, &QToolButton::clicked, this, [this] {
        if (m_onArchive)
            m_onArchive();
    });
    connect(m_revealButton, &QToolButton::clicked, this, [this] {
        if (m_reveal)
            m_reveal(m_project.url);
    });
    // A folder that went away since the scan has nothing to show.
    m_revealButton->setVisible(folderExists(m_project.url));
}

bool VibeProjectCard::folderExists(const std::filesystem::path& folder)
{
    // symlink_status does not follow links, so a link to a folder counts as no folder. The
    // error_code overload turns a missing or unreadable path into a non-directory type instead of
    // an exception.
    std::error_code error;
    return std::filesystem::symlink_status(folder, error).type() == std::filesystem::file_type::directory;
}

void VibeProjectCard::revealFolder(const std::filesystem::path& folder)
{
    // The check runs again when the call is made, because the folder can disappear after the card
    // was built. A missing folder is ignored.
    if (folderExists(folder))
        AIHealthReveal().reveal(folder);
}

const VibeProjectCard::Geometry& VibeProjectCard::geometryFor(int width) const
{
    // The cache is keyed only on width. A changed font or text must therefore reset m_geometry,
    // and changeEvent does this for font and style changes. The returned reference holds until the
    // next measure at another width.
    if (m_geometry.width == width)
        return m_geometry;
    const QFont base = font();
    // Inner is kept at least 1, so a card narrower than its padding still measures.
    const int inner = std::max(1, width - padding * 2);
    const QFontMetrics caption(textStyleFont(TextStyle::Caption, base), this);
    const QFontMetrics captionBold(textStyleFont(TextStyle::Caption, base, QFont::DemiBold), this);
    const QFontMetrics caption2(textStyleFont(TextStyle::Caption2, base), this);
    const QFontMetrics headline(textStyleFont(TextStyle::Headline, base), this);

    Geometry geometry;
    geometry.width = width;
    // The header is the name over the path with a 4 px gap between them, but it is never shorter
    // than the 42 px icon tile.
    geometry.header = std::max(iconTile, headline.height() + 4 + caption.height());
    geometry.chips = caption2.height() + 8;
    // The strip holds a title line, a 3 px gap and a value line inside 9 px of padding above and
    // below, and it is never shorter than the 34 px dividers. For example, lines of 13 and 16 px
    // give 18 + 13 + 3 + 16 = 50.
    geometry.strip = std::max(dividerHeight, stripPadding * 2 + caption2.height() + 3 + caption.height());
    if (!m_generatedText.isEmpty())
        geometry.generated = wrappedHeight(caption, m_generatedText, inner, 2);
    const std::size_t insights = std::min(m_project.insights.size(), shownInsights);
    const int insightText = inner - insightSymbolWidth - 8;
    for (std::size_t i = 0; i < insights; ++i) {
        const auto& insight = m_project.insights[i];
        // Each insight row is the bold title wrapped, 2 px, then the detail wrapped. The row is
        // never shorter than the 16 px symbol column.
        geometry.insightHeights.push_back(
            std::max(insightSymbolWidth, wrappedHeight(captionBold, insight.title, insightText) + 2 +
                                             wrappedHeight(caption2, insight.detail, insightText)));
    }
    geometry.signals = caption2.height();

    // Rows are summed in the order paintEvent draws them. For example, header 42, chips 21, strip
    // 50, no note, one 30 px insight and a 13 px signals line give 15+42+13+21+13+50 = 154, then
    // 181, then 211, then 252.
    int height = padding + geometry.header + rowSpacing + geometry.chips + rowSpacing + geometry.strip;
    if (geometry.generated > 0)
        height += rowSpacing + geometry.generated;
    // The 1 px is the divider line between the strip and the insights, with a row gap on each side
    // of it.
    height += rowSpacing + 1 + rowSpacing;
    for (std::size_t i = 0; i < geometry.insightHeights.size(); ++i)
        height += geometry.insightHeights[i] + (i > 0 ? insightSpacing : 0);
    height += rowSpacing + geometry.signals + padding;
    geometry.height = height;
    m_geometry = std::move(geometry);
    return m_geometry;
}

int VibeProjectCard::heightForWidth(int width) const
{
    return geometryFor(width).height;
}

QSize VibeProjectCard::sizeHint() const
{
    // The hinted width is always 640. The height is measured at the card's current width when it
    // has one, and at 640 when it does not.
    const int width = this->width() > 0 ? this->width() : 640;
    return {640, heightForWidth(width)};
}

QSize VibeProjectCard::minimumSizeHint() const
{
    // A minimum of 320 px wide and no minimum height, because the layout takes the height from
    // heightForWidth.
    return {320, 0};
}

std::array<QRect, 4> VibeProjectCard::stripTiles() const
{
    const Geometry& geometry = geometryFor(width());
    // This rebuilds the same strip rect that paintEvent gets from the same geometry, so the tiles
    // hit-tested here line up with the tiles drawn.
    const QRect strip(padding, padding + geometry.header + rowSpacing + geometry.chips + rowSpacing,
                      width() - padding * 2, geometry.strip);
    // Three pixels are taken out for the three 1 px dividers. For example, a 603 px strip gives
    // 150 px tiles at offsets 0, 151, 302 and 453.
    const int tileWidth = (strip.width() - 3) / 4;
    std::array<QRect, 4> tiles;
    for (int i = 0; i < 4; ++i)
        tiles[static_cast<std::size_t>(i)] =
            QRect(strip.left() + i * (tileWidth + 1), strip.top(), tileWidth, strip.height());
    return tiles;
}

QString VibeProjectCard::toolTipAt(const QPoint& position) const
{
    // Only the fourth tile, Git, has a tooltip, and only when the Git tooltip text is not empty.
    if (m_gitToolTip.isEmpty() || !stripTiles()[3].contains(position))
        return {};
    return m_gitToolTip;
}

bool VibeProjectCard::event(QEvent* event)
{
    if (event->type() == QEvent::ToolTip) {
        const auto* help = static_cast<QHelpEvent*>(event);
        // Git's words may repeat what the project's files say (a ".git" file names a folder): shown as
        // written, never taken for markup, and wrapped however long they are.
        if (const QString text = toolTipAt(help->pos()); !text.isEmpty())
            QToolTip::showText(help->globalPos(), Qt::convertFromPlainText(text), this, stripTiles()[3]);
        else
            QToolTip::hideText();
        // Every tooltip event is consumed here, so QWidget never shows a tooltip of its own over
        // the card.
        return true;
    }
    return QWidget::event(event);
}

void VibeProjectCard::changeEvent(QEvent* event)
{
    // Font and style changes alter every measure, so the cache is cleared and the next geometryFor
    // measures again.
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange)
        m_geometry = {};
    QWidget::changeEvent(event);
}

void VibeProjectCard::resizeEvent(QResizeEvent*)
{
    const int header = geometryFor(width()).header;
    // The buttons are centred vertically in the header and placed from the right edge. A visible
    // reveal button takes the outer slot and pushes the archive button 28 px to the left.
    const int y = padding + (header - buttonSize) / 2;
    int right = width() - padding;
    if (!m_revealButton->isHidden()) {
        m_revealButton->move(right - buttonSize, y);
        right -= buttonSize + 4;
    }
    // paintHeader starts its badges from this button's x, so the badges follow wherever the button
    // was placed here.
    m_archiveButton->move(right - buttonSize, y);
}

int VibeProjectCard::paintBadge(QPainter& painter, int right, int middle, const QString& text,
                                const QString& symbol, const QColor& color) const
{
    const QFont badgeFont = textStyleFont(TextStyle::Caption2, font(), QFont::DemiBold);
    const QFontMetrics metrics(badgeFont, this);
    const int symbolSize = metrics.height() - 2;
    // The capsule is 8 px of padding on each side, the symbol, a 4 px gap and the text. The badge
    // is drawn to end at `right`, and its width is returned so the caller can step left.
    const int width = 16 + symbolSize + 4 + metrics.horizontalAdvance(text);
    const int height = metrics.height() + 8;
    const QRect capsule(right - width, middle - height / 2, width, height);
    painter.setPen(Qt::NoPen);
    painter.setBrush(withOpacity(color, 0.1));
    painter.drawRoundedRect(QRectF(capsule), height / 2.0, height / 2.0);
    // The symbol and the text are each checked against the badge's 10 % fill blended over the base
    // colour, which is the colour they actually sit on.
    const QColor symbolColour = symbolimage::readableSymbolColor(
        symbol, symbolSize, color, blendedOver(withOpacity(color, 0.1), palette().color(QPalette::Base)),
        devicePixelRatioF());
    painter.drawPixmap(capsule.left() + 8, middle - symbolSize / 2,
                       symbolimage::cachedPixmap(symbol, symbolSize, symbolColour, devicePixelRatioF()));
    painter.setFont(badgeFont);
    painter.setPen(readableTextColor(
        color, blendedOver(withOpacity(color, 0.1), palette().color(QPalette::Base)), badgeFont));
    painter.drawText(QRect(capsule.left() + 8 + symbolSize + 4, capsule.top(), width, height),
                     Qt::AlignLeft | Qt::AlignVCenter, text);
    return width;
}

void VibeProjectCard::paintHeader(QPainter& painter, int top, int height) const
{
    const AIHealthSeverity severity = m_project.highestSeverity();
    const QColor tint = aihealthlook::severityTint(severity);
    const int middle = top + height / 2;
    const QRect tile(padding, middle - iconTile / 2, iconTile, iconTile);
    painter.setPen(Qt::NoPen);
    const QColor tileFill = blendedOver(withOpacity(tint, 0.1), palette().color(QPalette::Base));
    painter.setBrush(tileFill);
    painter.drawRoundedRect(QRectF(tile), 9, 9);
    // Info gets a plain folder. Warning and critical get the folder with a gear badge.
    const QString symbol = severity == AIHealthSeverity::info ? QStringLiteral("folder.fill")
                                                              : QStringLiteral("folder.badge.gearshape");
    const int symbolSize = 22;
    const QColor symbolColour =
        symbolimage::readableSymbolColor(symbol, symbolSize, tint, tileFill, devicePixelRatioF());
    painter.drawPixmap(tile.center().x() - symbolSize / 2 + 1, tile.center().y() - symbolSize / 2 + 1,
                       symbolimage::cachedPixmap(symbol, symbolSize, symbolColour, devicePixelRatioF()));

    // Badges right to left, before the buttons.
    int right = m_archiveButton->x() - 12;
    // The severity badge is placed rightmost, then the detection badge, with 12 px after each.
    // `right` ends at the left edge of the badges.
    right -= paintBadge(painter, right, middle, severityText(severity),
                        aihealthlook::severitySymbolName(severity), tint) +
             12;
    const bool confirmed = m_project.detection == VibeProjectDetection::confirmedAI;
    right -= paintBadge(painter, right, middle, detectionText(m_project.detection),
                        detectionSymbol(m_project.detection),
                        confirmed ? systemIndigo() : secondaryTextColor(palette())) +
             12;

    // The name and the path share whatever space is left between the tile and the leftmost badge,
    // which is zero when the badges fill it. The path elides in the middle so both of its ends
    // stay visible.
    const int textLeft = tile.right() + 1 + 12;
    const int textWidth = std::max(0, right - textLeft);
    const QFont nameFont = textStyleFont(TextStyle::Headline, font());
    const QFont pathFont = textStyleFont(TextStyle::Caption, font());
    const QFontMetrics nameMetrics(nameFont, this);
    const QFontMetrics pathMetrics(pathFont, this);
    const int textTop = middle - (nameMetrics.height() + 4 + pathMetrics.height()) / 2;
    painter.setFont(nameFont);
    painter.setPen(palette().color(QPalette::WindowText));
    painter.drawText(QRect(textLeft, textTop, textWidth, nameMetrics.height()),
                     Qt::AlignLeft | Qt::AlignVCenter, fittedText(nameMetrics, m_name, textWidth));
    painter.setFont(pathFont);
    painter.setPen(secondaryTextColor(palette()));
    painter.drawText(QRect(textLeft, textTop + nameMetrics.height() + 4, textWidth, pathMetrics.height()),
                     Qt::AlignLeft | Qt::AlignVCenter,
                     fittedText(pathMetrics, m_pathText, textWidth, Qt::ElideMiddle));
}

void VibeProjectCard::paintChips(QPainter& painter, int top, int height) const
{
    const QFont chipFont = textStyleFont(TextStyle::Caption2, font());
    const QColor secondary = secondaryTextColor(palette());
    const qreal ratio = devicePixelRatioF();
    const int right = width() - padding;
    int x = padding;
    // The row is one line: chips that would pass the card's edge are left out.
    painter.save();
    // The chips stay on one line, and any chip that would pass the right edge is cut off by this
    // clip.
    painter.setClipRect(QRect(padding, top, right - padding, height));
    if (m_chips.noAIMarker)
        x += paintChip(painter, x, top, height, QStringLiteral("questionmark.circle"),
                       QStringLiteral("No AI marker"), secondary, withOpacity(secondary, 0.1), chipFont,
                       ratio, palette().color(QPalette::Base)) +
             7;
    for (const AIToolKind tool : m_chips.tools) {
        // The tool's colour, deepened until its name reads on the chip's fill over the card.
        const QColor tint = aihealthlook::toolTint(tool);
        const QColor fill = withOpacity(tint, 0.1);
        x += paintChip(painter, x, top, height, iconName(tool), displayName(tool),
                       readableTextColor(tint, blendedOver(fill, palette().color(QPalette::Base)), chipFont),
                       fill, chipFont, ratio, palette().color(QPalette::Base)) +
             7;
    }
    if (!m_chips.moreToolsText.isEmpty())
        x += paintChip(painter, x, top, height, {}, m_chips.moreToolsText,
                       palette().color(QPalette::WindowText), withOpacity(secondary, 0.1), chipFont, ratio,
                       palette().color(QPalette::Base)) +
             7;
    // Each stack label is drawn 7 px to the left, so its symbol starts at x. The return value
    // loses the 14 px of padding and gains a 7 px gap, so the next item starts 7 px after the
    // label's text.
    for (const VibeProjectStack stack : m_chips.stacks) {
        // Stack labels have no capsule; the chip's padding is taken off again.
        x += paintChip(painter, x - 7, top, height, iconName(stack), displayName(stack), secondary,
                       Qt::transparent, chipFont, ratio, palette().color(QPalette::Base)) -
             14 + 7;
    }
    painter.restore();
}

void VibeProjectCard::paintStrip(QPainter& painter, int top, int height) const
{
    const QRect strip(padding, top, width() - padding * 2, height);
    const QColor stripFill = withOpacity(palette().color(QPalette::Window), 0.6);
    painter.setPen(Qt::NoPen);
    painter.setBrush(stripFill);
    painter.drawRoundedRect(QRectF(strip), 9, 9);
    // The tiles' symbols stand on the strip, a shade of the window over the card.
    const QColor stripColour = blendedOver(stripFill, palette().color(QPalette::Base));

    // The order is fixed: index 3 is the Git tile, which stripTiles()[3] and the tooltip depend
    // on.
    const struct
    {
        QString title;
        QString value;
        QString icon;
    } metrics[] = {
        // Its own size, and where its files keep names in other folders, what removing it alone frees.
        {QStringLiteral("Project size"),
         aihealthformat::sizeAndFreedText(m_project.size, m_project.freesBytes()),
         QStringLiteral("internaldrive")},
        {QStringLiteral("Generated"), m_generatedSizeText, QStringLiteral("shippingbox")},
        {QStringLiteral("Source files"), aihealthformat::groupedCount(m_project.fileCount, locale()),
         QStringLiteral("doc.on.doc")},
        {QStringLiteral("Git"), m_gitText,
         m_project.isGitRepository && !m_project.gitError ? QStringLiteral("arrow.triangle.branch")
                                                          : QStringLiteral("exclamationmark.triangle")},
    };
    const QFont titleFont = textStyleFont(TextStyle::Caption2, font());
    const QFont valueFont = textStyleFont(TextStyle::Caption, font(), QFont::DemiBold);
    const QFontMetrics titleMetrics(titleFont, this);
    const QFontMetrics valueMetrics(valueFont, this);
    const QColor secondary = secondaryTextColor(palette());
    // Uses the same tile arithmetic as stripTiles, so the Git tile drawn here is the one that is
    // hit-tested.
    const int tileWidth = (strip.width() - 3) / 4;
    const int contentTop = strip.center().y() - (titleMetrics.height() + 3 + valueMetrics.height()) / 2;
    for (int i = 0; i < 4; ++i) {
        const int left = strip.left() + i * (tileWidth + 1);
        if (i > 0) {
            painter.setPen(QPen(withOpacity(palette().color(QPalette::WindowText), 0.12), 1));
            // Each divider is 34 px, centred on the strip, and sits on the half pixel inside the 1
            // px gap left between tiles.
            painter.drawLine(QPointF(left - 0.5, strip.center().y() - dividerHeight / 2.0),
                             QPointF(left - 0.5, strip.center().y() + dividerHeight / 2.0));
        }
        const int textLeft = left + 10;
        // Text is inset 10 px on each side of the tile, and the width is clamped at zero for
        // narrow cards.
        const int textWidth = std::max(0, tileWidth - 20);
        // As tall as the title's line, and never below 10 px: a smaller symbol's strokes are too thin to
        // stand out from the strip in any colour.
        const int symbolSize = std::max(10, titleMetrics.height());
        painter.drawPixmap(
            textLeft, contentTop + (titleMetrics.height() - symbolSize) / 2,
            symbolimage::cachedPixmap(metrics[i].icon, symbolSize,
                                      symbolimage::readableSymbolColor(metrics[i].icon, symbolSize, secondary,
                                                                       stripColour, devicePixelRatioF()),
                                      devicePixelRatioF()));
        painter.setFont(titleFont);
        painter.setPen(secondary);
        painter.drawText(
            QRect(textLeft + symbolSize + 4, contentTop, textWidth - symbolSize - 4, titleMetrics.height()),
            Qt::AlignLeft | Qt::AlignVCenter,
            fittedText(titleMetrics, metrics[i].title, textWidth - symbolSize - 4));
        // The value shrinks to 70 % before it is cut.
        QFont value = valueFont;
        const int natural = valueMetrics.horizontalAdvance(metrics[i].value);
        if (natural > textWidth && natural > 0)
            value.setPointSizeF(value.pointSizeF() * std::max(0.7, static_cast<qreal>(textWidth) / natural));
        const QFontMetrics shrunk(value, this);
        painter.setFont(value);
        painter.setPen(palette().color(QPalette::WindowText));
        painter.drawText(
            QRect(textLeft, contentTop + titleMetrics.height() + 3, textWidth, valueMetrics.height()),
            Qt::AlignLeft | Qt::AlignVCenter, fittedText(shrunk, metrics[i].value, textWidth));
    }
}

void VibeProjectCard::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const Geometry& geometry = geometryFor(width());
    const QColor tint = aihealthlook::severityTint(m_project.highestSeverity());
    const QColor secondary = secondaryTextColor(palette());
    const int inner = width() - padding * 2;

    painter.setPen(Qt::NoPen);
    painter.setBrush(palette().color(QPalette::Base));
    // Draws the card's base with 13 px corners, then a 4 px severity bar down the left edge, inset
    // 10 px at the top and bottom.
    painter.drawRoundedRect(QRectF(rect()), 13, 13);
    painter.setBrush(tint);
    painter.drawRoundedRect(QRectF(0, 10, 4, std::max(0, height() - 20)), 2, 2);

    // Rows are drawn in the same order that geometryFor adds up their heights. The two must change
    // together.
    int y = padding;
    paintHeader(painter, y, geometry.header);
    y += geometry.header + rowSpacing;
    paintChips(painter, y, geometry.chips);
    y += geometry.chips + rowSpacing;
    paintStrip(painter, y, geometry.strip);
    y += geometry.strip;

    const QFont captionFont = textStyleFont(TextStyle::Caption, font());
    const QFont caption2Font = textStyleFont(TextStyle::Caption2, font());
    if (geometry.generated > 0) {
        y += rowSpacing;
        const QFontMetrics metrics(captionFont, this);
        // At most two lines: a longer text ends in an ellipsis on the second.
        QString text = m_generatedText;
        // Characters are dropped from the end one at a time until the text plus "…" fits the
        // measured two-line height. An empty text ends up as "…" alone.
        if (wrappedHeight(metrics, text, inner) > geometry.generated) {
            while (!text.isEmpty() &&
                   wrappedHeight(metrics, text + QStringLiteral("\u2026"), inner) > geometry.generated)
                text.chop(1);
            text += QStringLiteral("\u2026");
        }
        painter.setFont(captionFont);
        painter.setPen(secondary);
        painter.drawText(QRect(padding, y, inner, geometry.generated), Qt::TextWordWrap | Qt::AlignLeft,
                         text);
        y += geometry.generated;
    }

    y += rowSpacing;
    painter.setPen(QPen(withOpacity(palette().color(QPalette::WindowText), 0.12), 1));
    painter.drawLine(QPointF(padding, y + 0.5), QPointF(padding + inner, y + 0.5));
    y += 1 + rowSpacing;

    const QFont insightTitleFont = textStyleFont(TextStyle::Caption, font(), QFont::DemiBold);
    const QFontMetrics insightTitleMetrics(insightTitleFont, this);
    const int insightTextLeft = padding + insightSymbolWidth + 8;
    const int insightTextWidth = inner - insightSymbolWidth - 8;
    // The loop runs over the measured heights, not the insights, so only the measured rows are
    // drawn, and there are at most three.
    for (std::size_t i = 0; i < geometry.insightHeights.size(); ++i) {
        if (i > 0)
            y += insightSpacing;
        const auto& insight = m_project.insights[i];
        const QColor insightTint = aihealthlook::severityTint(insight.severity);
        const int symbolSize = insightTitleMetrics.height() - 2;
        painter.drawPixmap(
            padding + (insightSymbolWidth - symbolSize) / 2, y + 1,
            symbolimage::cachedPixmap(aihealthlook::severitySymbolName(insight.severity), symbolSize,
                                      symbolimage::readableSymbolColor(
                                          aihealthlook::severitySymbolName(insight.severity), symbolSize,
                                          insightTint, palette().color(QPalette::Base), devicePixelRatioF()),
                                      devicePixelRatioF()));
        const int titleHeight = wrappedHeight(insightTitleMetrics, insight.title, insightTextWidth);
        painter.setFont(insightTitleFont);
        painter.setPen(palette().color(QPalette::WindowText));
        painter.drawText(QRect(insightTextLeft, y, insightTextWidth, titleHeight),
                         Qt::TextWordWrap | Qt::AlignLeft, insight.title);
        painter.setFont(caption2Font);
        painter.setPen(secondary);
        // The detail gets whatever is left of the row's measured height below the title and its 2
        // px gap.
        painter.drawText(QRect(insightTextLeft, y + titleHeight + 2, insightTextWidth,
                               geometry.insightHeights[i] - titleHeight - 2),
                         Qt::TextWordWrap | Qt::AlignLeft, insight.detail);
        y += geometry.insightHeights[i];
    }

    y += rowSpacing;
    const QFontMetrics signalsMetrics(caption2Font, this);
    painter.setFont(caption2Font);
    painter.setPen(secondary);
    // The signals line is a single line and elides in the middle when it is too wide.
    painter.drawText(QRect(padding, y, inner, geometry.signals), Qt::AlignLeft | Qt::AlignVCenter,
                     fittedText(signalsMetrics, m_signalsText, inner, Qt::ElideMiddle));
}

} // namespace brimvale
