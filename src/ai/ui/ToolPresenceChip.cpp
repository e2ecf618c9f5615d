/*
 * Draws one tool chip: a square tile tinted with the tool's symbol, then a name line and a status
 * line that elide when the chip is narrow. All of it sits on a rounded card that paintEvent fills
 * with the base colour. isActive decides the tint, green or the accent colour, and also the status
 * text and its colour. The static wholeStatusWidth adds up the same margin, tile and spacing
 * constants that the constructor lays out. That keeps its result in step with the real chip.
 */
#include "ai/ui/ToolPresenceChip.h"

#include "widgets/ElidedLabel.h"
#include "widgets/SymbolImage.h"
#include "widgets/TextStyle.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>
#include <cmath>

namespace brimvale {
namespace {

// These constants are shared by the constructor's layout and by wholeStatusWidth. Changing them in
// one place only would make the computed width disagree with the drawn chip.
constexpr int horizontalMargin = 10;
constexpr int tileSide = 26;
constexpr int spacing = 10;

QString runningText()
{
    return ToolPresenceChip::tr("Running \u2014 cleanup locked");
}

} // namespace

int ToolPresenceChip::wholeStatusWidth(const QFont& base)
{
    const QFontMetricsF metrics(textStyleFont(TextStyle::Caption2, base));
    // The width is both margins, the tile, the gap and the running text's advance rounded up, plus
    // one pixel of slack. For example, a 140.3 px text gives 20 + 26 + 10 + 141 + 1 = 198 px.
    return 2 * horizontalMargin + tileSide + spacing +
           static_cast<int>(std::ceil(metrics.horizontalAdvance(runningText()))) + 1;
}

ToolPresenceChip::ToolPresenceChip(AIToolKind tool, bool isActive, QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("toolChip"));
    const QColor tint = isActive ? systemGreen() : accentColor(palette());
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(horizontalMargin, 8, horizontalMargin, 8);
    row->setSpacing(spacing);

    auto* tile = new QLabel(this);
    tile->setFixedSize(tileSide, tileSide);
    tile->setAlignment(Qt::AlignCenter);
    // The tile is the tint at a tenth over the chip's card; the symbol stands out from it.
    const QColor tileFill = blendedOver(withOpacity(tint, 26 / 255.0), palette().color(QPalette::Base));
    tile->setPixmap(symbolimage::cachedPixmap(iconName(tool), 15, readableIconColor(tint, tileFill),
                                              devicePixelRatioF()));
    tile->setAutoFillBackground(false);
    // The stylesheet, not autofill, paints the tile's translucent fill and its 6 px rounded
    // corners.
    tile->setStyleSheet(QStringLiteral("background: rgba(%1, %2, %3, 26); border-radius: 6px;")
                            .arg(tint.red())
                            .arg(tint.green())
                            .arg(tint.blue()));
    row->addWidget(tile);

    // Both lines end in "…" where the chip is too narrow for them; the whole text is the tooltip.
    auto* texts = new QVBoxLayout;
    texts->setSpacing(1);
    auto* name = new ElidedLabel(displayName(tool), this);
    name->setObjectName(QStringLiteral("chipName"));
    name->setFont(textStyleFont(TextStyle::Subheadline, font(), QFont::Medium));
    auto* status = new ElidedLabel(isActive ? runningText() : tr("Local data detected"), this);
    status->setObjectName(QStringLiteral("chipStatus"));
    status->setFont(textStyleFont(TextStyle::Caption2, font()));
    status->setColor(isActive ? successTextColor(palette().color(QPalette::Base), status->font())
                              : secondaryTextColor(palette()));
    texts->addWidget(name);
    texts->addWidget(status);
    row->addLayout(texts, 1);
    // Expanding horizontally lets the chips share a grid row's width. Fixed vertically keeps each
    // chip at its hinted height.
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

// The chip's card is painted here with no outline, 9 px corners and the base colour. This is the
// same base colour that the tile's fill is blended over.
void ToolPresenceChip::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(palette().color(QPalette::Base));
    painter.drawRoundedRect(QRectF(rect()), 9, 9);
}

} // namespace brimvale
