/*
 * Shows the status card at the top of the overview. set() derives the tint from the report's
 * highest severity, fills the labels, recolours the symbol and refresh line against the tinted
 * background, and asks for a repaint. paintEvent then draws the rounded card and the disc behind
 * the symbol label from that same tint, so set must run before the card shows its severity
 * colours. The getters return the label texts as set.
 */
#include "ai/ui/AIHealthStatusHeader.h"

#include "ai/ui/AIHealthLook.h"
#include "ai/ui/AIHealthOverviewContent.h"
#include "base/CountText.h"
#include "widgets/SymbolImage.h"
#include "widgets/TextStyle.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

namespace brimvale {
namespace {

constexpr int badgeSide = 54;
constexpr int symbolSize = 34;
constexpr int radius = 14;

} // namespace

AIHealthStatusHeader::AIHealthStatusHeader(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("statusHeader"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(18, 18, 18, 18);
    row->setSpacing(16);
    m_symbol = new QLabel(this);
    // The label is the badge square, and paintEvent draws the disc over exactly this label's
    // geometry.
    m_symbol->setFixedSize(badgeSide, badgeSide);
    m_symbol->setAlignment(Qt::AlignCenter);
    row->addWidget(m_symbol);

    auto* texts = new QVBoxLayout;
    texts->setSpacing(4);
    m_headline = new QLabel(this);
    m_headline->setFont(textStyleFont(TextStyle::Title2, font(), QFont::Bold));
    m_summary = new QLabel(this);
    m_summary->setWordWrap(true);
    setTextColor(*m_summary, secondaryTextColor(palette()));
    m_refresh = new QLabel(tr("Refreshing measurements\u2026"), this);
    m_refresh->setFont(textStyleFont(TextStyle::Caption, font()));
    // This first colour is taken against the window colour; set recolours it against the tinted
    // card.
    setTextColor(*m_refresh, linkTextColor(palette(), palette().color(QPalette::Window), m_refresh->font()));
    for (QLabel* label : {m_headline, m_summary, m_refresh}) {
        label->setTextFormat(Qt::PlainText);
        texts->addWidget(label);
    }
    row->addLayout(texts, 1);

    auto* figure = new QVBoxLayout;
    figure->setSpacing(3);
    m_count = new QLabel(this);
    QFont countFont = font();
    // A 30 px bold figure, fixed in pixels and not taken from a text style.
    countFont.setPixelSize(30);
    countFont.setBold(true);
    m_count->setFont(countFont);
    m_count->setAlignment(Qt::AlignRight);
    m_findings = new QLabel(tr("findings"), this);
    auto* findings = m_findings;
    findings->setFont(textStyleFont(TextStyle::Caption, font()));
    findings->setAlignment(Qt::AlignRight);
    setTextColor(*findings, secondaryTextColor(palette()));
    figure->addWidget(m_count);
    figure->addWidget(findings);
    row->addLayout(figure);
}

void AIHealthStatusHeader::set(const AIHealthReport& report, bool isRefreshing)
{
    const AIHealthSeverity highest = report.highestSeverity();
    m_tint = aihealthlook::severityTint(highest);
    // The symbol stands on its disc, the tint at 12 % over the header's own tint.
    const QColor disc = blendedOver(
        withOpacity(m_tint, 0.12), blendedOver(withOpacity(m_tint, 0.08), palette().color(QPalette::Window)));
    m_symbol->setPixmap(symbolimage::cachedPixmap(aihealthlook::severitySymbolName(highest), symbolSize,
                                                  readableIconColor(m_tint, disc), devicePixelRatioF()));
    m_headline->setText(aihealthoverview::statusHeadline(highest));
    m_summary->setText(aihealthoverview::statusSummary(report.criticalCount(), report.warningCount()));
    // The figure counts every finding in the report, while the summary counts only the critical
    // and warning ones.
    const auto count = static_cast<std::int64_t>(report.findings.size());
    m_count->setText(groupedCount(count));
    // The noun follows the count: "finding" for one, "findings" otherwise, as countNoun picks it.
    m_findings->setText(countNoun(count, tr("finding"), tr("findings")));
    m_refresh->setVisible(isRefreshing);
    // The accent, deepened until it reads on the header's tint.
    setTextColor(*m_refresh,
                 linkTextColor(palette(),
                               blendedOver(withOpacity(m_tint, 0.08), palette().color(QPalette::Window)),
                               m_refresh->font()));
    // The tint may have changed, and only paintEvent draws it, so a repaint is needed.
    update();
}

QString AIHealthStatusHeader::headline() const
{
    return m_headline->text();
}

QString AIHealthStatusHeader::summary() const
{
    return m_summary->text();
}

QString AIHealthStatusHeader::count() const
{
    return m_count->text();
}

bool AIHealthStatusHeader::showsRefreshLine() const
{
    return !m_refresh->isHidden();
}

void AIHealthStatusHeader::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The half-pixel inset puts the 1 px outline on pixel centres, keeping it sharp and inside the
    // widget.
    const QRectF card = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    painter.setPen(QPen(withOpacity(m_tint, 0.25), 1));
    painter.setBrush(withOpacity(m_tint, 0.08));
    painter.drawRoundedRect(card, radius, radius);
    painter.setPen(Qt::NoPen);
    painter.setBrush(withOpacity(m_tint, 0.12));
    // m_symbol is a direct child, so its geometry is already in this widget's coordinates.
    painter.drawEllipse(QRectF(m_symbol->geometry()));
}

} // namespace brimvale
