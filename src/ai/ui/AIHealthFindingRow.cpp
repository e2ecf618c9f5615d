/*
 * Builds and paints the card for one finding. The constructor puts a severity symbol column beside
 * a text column: a title with a category badge, the evidence, the recommendation and, optionally,
 * an evidence link. Every accent comes from the tint that severityTint gives for the finding's
 * severity, set against the palette's base colour that paintEvent fills the card with. The child
 * widgets draw on top of that fill.
 */
#include "ai/ui/AIHealthFindingRow.h"

#include "ai/ui/AIHealthLook.h"
#include "widgets/SymbolImage.h"
#include "widgets/TextStyle.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

namespace brimvale {
namespace {

/// The category's name on a capsule of the tint at 12 % over the row's card, in the tint deepened until
/// it reads on the capsule.
class CategoryBadge : public QLabel
{
public:
    // The text colour is picked against what the capsule really shows: the tint at 12 % blended
    // over the card's base colour, which is the same fill paintEvent draws.
    CategoryBadge(const QString& text, const QColor& tint, QWidget* parent)
        : QLabel(text, parent), m_tint(tint)
    {
        setObjectName(QStringLiteral("categoryBadge"));
        setTextFormat(Qt::PlainText);
        setFont(textStyleFont(TextStyle::Caption2, font()));
        setContentsMargins(7, 3, 7, 3);
        setTextColor(
            *this, readableTextColor(
                       tint, blendedOver(withOpacity(tint, 0.12), palette().color(QPalette::Base)), font()));
    }

protected:
    void paintEvent(QPaintEvent* event) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(withOpacity(m_tint, 0.12));
        painter.drawRoundedRect(QRectF(rect()), height() / 2.0, height() / 2.0);
        // Ends this painter before QLabel paints its text, because a widget can have only one
        // active QPainter at a time. The capsule is drawn first, so the text lands on top of it.
        painter.end();
        QLabel::paintEvent(event);
    }

private:
    QColor m_tint;
};

// Plain text format shows titles and evidence literally, so markup characters in a finding are
// never rendered as rich text. The style's font is derived from the parent's font.
QLabel* plainLabel(const QString& text, TextStyle style, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setFont(textStyleFont(style, parent->font()));
    return label;
}

} // namespace

AIHealthFindingRow::AIHealthFindingRow(const AIHealthFinding& finding,
                                       std::function<void(const std::filesystem::path&)> reveal,
                                       QWidget* parent)
    : QWidget(parent), m_tint(aihealthlook::severityTint(finding.severity))
{
    setObjectName(QStringLiteral("findingRow"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(14, 14, 14, 14);
    row->setSpacing(12);
    // The symbol is as tall as one line of Title3 text. Its fixed 26 px column keeps the text
    // column at the same offset in every row.
    const int symbolSize = QFontMetrics(textStyleFont(TextStyle::Title3, font())).height();
    auto* symbol = symbolimage::symbolLabel(aihealthlook::severitySymbolName(finding.severity), symbolSize,
                                            readableIconColor(m_tint, palette().color(QPalette::Base)), this);
    symbol->setObjectName(QStringLiteral("severitySymbol"));
    symbol->setFixedWidth(26);
    symbol->setAlignment(Qt::AlignCenter);
    row->addWidget(symbol, 0, Qt::AlignTop);

    auto* column = new QVBoxLayout;
    column->setSpacing(6);
    auto* titleLine = new QHBoxLayout;
    titleLine->addWidget(plainLabel(finding.title, TextStyle::Headline, this));
    titleLine->addStretch(1);
    titleLine->addWidget(
        new CategoryBadge(aihealthlook::findingCategoryTitle(finding.category), m_tint, this));
    column->addLayout(titleLine);

    auto* evidence = plainLabel(finding.evidence, TextStyle::Subheadline, this);
    evidence->setWordWrap(true);
    column->addWidget(evidence);

    auto* recommendationLine = new QHBoxLayout;
    recommendationLine->setSpacing(4);
    const QColor secondary = secondaryTextColor(palette());
    const QFont caption = textStyleFont(TextStyle::Caption, font());
    recommendationLine->addWidget(symbolimage::symbolLabel(QStringLiteral("lightbulb"),
                                                           QFontMetrics(caption).height(), secondary, this),
                                  0, Qt::AlignTop);
    auto* recommendation = plainLabel(finding.recommendation, TextStyle::Caption, this);
    recommendation->setWordWrap(true);
    setTextColor(*recommendation, secondary);
    recommendationLine->addWidget(recommendation, 1);
    column->addLayout(recommendationLine);

    // Without a related path no button is made and m_reveal stays null. The reveal callback then
    // goes unused.
    if (finding.relatedURL) {
        m_reveal = new QPushButton(tr("Show Evidence in File Manager"), this);
        m_reveal->setObjectName(QStringLiteral("revealEvidence"));
        m_reveal->setFlat(true);
        m_reveal->setCursor(Qt::PointingHandCursor);
        m_reveal->setFont(caption);
        m_reveal->setStyleSheet(
            QStringLiteral("QPushButton { border: none; padding: 0; text-align: left; }"));
        const QColor link = linkTextColor(palette(), palette().color(QPalette::Base), caption);
        setTextColor(*m_reveal, link);
        // The link colour also goes into the button's ButtonText role, the palette role a push
        // button draws its label in.
        QPalette buttonPalette = m_reveal->palette();
        buttonPalette.setColor(QPalette::ButtonText, link);
        m_reveal->setPalette(buttonPalette);
        // The callback and a copy of the path are captured, so the button still works after the
        // finding passed in is gone.
        connect(m_reveal, &QPushButton::clicked, this,
                [reveal = std::move(reveal), url = *finding.relatedURL] { reveal(url); });
        column->addWidget(m_reveal, 0, Qt::AlignLeft);
    }
    row->addLayout(column, 1);
}

void AIHealthFindingRow::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(palette().color(QPalette::Base));
    painter.drawRoundedRect(QRectF(rect()), 12, 12);
    painter.setBrush(m_tint);
    // The stripe is 4 px wide and inset 8 px from the top and bottom, so a 100 px row gets a
    // stripe from y 8 to y 92. std::max keeps the height at 0 for rows shorter than 16 px.
    painter.drawRoundedRect(QRectF(0, 8, 4, std::max(0, height() - 16)), 2, 2);
}

} // namespace brimvale
