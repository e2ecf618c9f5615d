/*
 * Builds the sessions page inside a scrolling page: a header with a badge counting oversized
 * sessions, a grid of metric tiles, a privacy notice, an empty-state panel and a column of project
 * cards. The constructor makes every widget once and ends with setAnalysis, which can be called
 * again to refresh the badge, tiles and visibility and to rebuild the cards. Which projects are
 * expanded is kept by project id in m_expandedIDs, so rebuilt cards reopen where the same project
 * was open. Cards reveal files through m_reveal, read at call time, so setRevealAction also
 * reaches cards that already exist.
 */
#include "ai/ui/AISessionsView.h"

#include "ai/ui/AIHealthReveal.h"
#include "ai/ui/AISessionMetrics.h"
#include "ai/ui/AISessionProjectCard.h"
#include "ai/ui/ReportSectionHeader.h"
#include "base/CountText.h"
#include "widgets/AdaptiveGridLayout.h"
#include "widgets/MetricCard.h"
#include "widgets/PrivacyNotice.h"
#include "widgets/ScrollingPage.h"
#include "widgets/SymbolImage.h"
#include "widgets/TextStyle.h"

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>

namespace brimvale {
namespace {

// 256 << 20 bytes is 256 MiB, the same threshold at which a row's size turns orange.
constexpr std::int64_t oversizedSessionBytes = std::int64_t{256} << 20;

QLabel* plainLabel(const QString& text, const QFont& font, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    // Plain text, so no label text is read as markup.
    label->setTextFormat(Qt::PlainText);
    label->setFont(font);
    return label;
}

/// A symbol and a short text on a capsule tinted with their colour.
class CapsuleBadge : public QWidget
{
public:
    // The symbol is sized to the label's line height so the two sit level inside the 10 by 6 pixel
    // margins.
    CapsuleBadge(const QString& symbol, const QColor& tint, QWidget* parent) : QWidget(parent), m_tint(tint)
    {
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(10, 6, 10, 6);
        row->setSpacing(4);
        m_label = plainLabel({}, textStyleFont(TextStyle::Caption, font(), QFont::DemiBold), this);
        // The tint deepened until it reads on the capsule, which stands on the window.
        const QColor capsule = blendedOver(withOpacity(tint, 0.11), palette().color(QPalette::Window));
        setTextColor(*m_label, readableTextColor(tint, capsule, m_label->font()));
        const int symbolSize = QFontMetrics(m_label->font()).height();
        row->addWidget(symbolimage::symbolLabel(symbol, symbolSize, readableIconColor(tint, capsule), this));
        row->addWidget(m_label);
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    }

    QLabel* label() const { return m_label; }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(withOpacity(m_tint, 0.11));
        // A radius of half the height gives fully round ends.
        painter.drawRoundedRect(QRectF(rect()), height() / 2.0, height() / 2.0);
    }

private:
    QColor m_tint;
    QLabel* m_label = nullptr;
};

/// A symbol centred on a rounded square tinted with its colour.
class SymbolTile : public QWidget
{
public:
    SymbolTile(const QString& symbol, int symbolSize, const QColor& tint, int side, int radius,
               QWidget* parent)
        : QWidget(parent), m_tint(tint), m_radius(radius)
    {
        // A fixed square with the symbol centred inside it.
        setFixedSize(side, side);
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        // The tile stands on the window.
        const QColor fill = blendedOver(withOpacity(tint, 0.11), palette().color(QPalette::Window));
        layout->addWidget(symbolimage::symbolLabel(symbol, symbolSize, readableIconColor(tint, fill), this),
                          0, Qt::AlignCenter);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(withOpacity(m_tint, 0.11));
        painter.drawRoundedRect(QRectF(rect()), m_radius, m_radius);
    }

private:
    QColor m_tint;
    int m_radius;
};

} // namespace

AISessionsView::AISessionsView(const AISessionAnalysis& analysis, QWidget* parent)
    : QWidget(parent), m_reveal([](const std::filesystem::path& item) { AIHealthReveal().reveal(item); })
{
    const ScrollingPage page = makeScrollingPage(this, 20, 18);
    m_scroll = page.scroll;
    QWidget* content = page.content;
    QVBoxLayout* column = page.column;
    column->addWidget(makeHeader(content));

    auto* grid = new QWidget(content);
    auto* gridLayout = new AdaptiveGridLayout(170, 240, 12, grid);
    MetricCard::Style style;
    style.minimumHeight = 0;
    style.lineSpacing = 9;
    style.titleAtTrailingEdge = true;
    style.valueScale = 22.0 / 13.0;
    style.cornerRadius = 11;
    style.outlineOpacity = 0.16;
    // The tiles start blank and are filled by setAnalysis.
    for (auto& tile : m_tiles) {
        tile = new MetricCard(style, &symbolimage::cachedPixmap, grid);
        gridLayout->addWidget(tile);
    }
    column->addWidget(grid);

    column->addWidget(new PrivacyNotice(
        QStringLiteral("hand.raised.fill"), QStringLiteral("Metadata-only attribution"),
        QStringLiteral("Brimvale uses tool-maintained session IDs, project paths, timestamps, sizes, and "
                       "parent-child markers. Prompt and response bodies are not collected, retained, or "
                       "displayed. Session files are never selected by Safe Clean or Full Clean."),
        content));

    // The empty panel, section header and card area start visible; setAnalysis decides which of
    // them show.
    m_emptyPanel = makeEmptyPanel(content);
    column->addWidget(m_emptyPanel);
    m_sectionHeader = new ReportSectionHeader(QStringLiteral("Projects by Session Storage"),
                                              QStringLiteral("Largest projects and sessions first"),
                                              QStringLiteral("folder.fill"), content);
    column->addWidget(m_sectionHeader);
    m_cardArea = new QWidget(content);
    m_cardLayout = new QVBoxLayout(m_cardArea);
    m_cardLayout->setContentsMargins(0, 0, 0, 0);
    m_cardLayout->setSpacing(18);
    column->addWidget(m_cardArea);
    column->addStretch(1);

    // Must come last: setAnalysis uses the badge, tiles, panel, header and card area made above.
    setAnalysis(analysis);
}

QWidget* AISessionsView::makeHeader(QWidget* parent)
{
    auto* header = new QWidget(parent);
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(14);

    auto* tile = new SymbolTile(QStringLiteral("clock.arrow.2.circlepath"), 30, accentColor(palette()), 54,
                                13, header);
    row->addWidget(tile, 0, Qt::AlignTop);

    auto* texts = new QVBoxLayout;
    texts->setSpacing(5);
    texts->addWidget(plainLabel(QStringLiteral("AI Sessions"),
                                textStyleFont(TextStyle::Title2, font(), QFont::Bold), header));
    auto* subtitle = plainLabel(QStringLiteral("See which Codex and Claude sessions belong to each project, "
                                               "including main-session and child-agent relationships."),
                                textStyleFont(TextStyle::Body, font()), header);
    subtitle->setWordWrap(true);
    setTextColor(*subtitle, secondaryTextColor(palette()));
    texts->addWidget(subtitle);
    row->addLayout(texts, 1);

    auto* badge = new CapsuleBadge(QStringLiteral("exclamationmark.triangle.fill"), systemOrange(), header);
    // The badge widget is kept to hide it when no session is oversized, its label to set the
    // count.
    m_oversizedBadge = badge;
    m_oversized = badge->label();
    row->addWidget(badge, 0, Qt::AlignTop);
    return header;
}

QWidget* AISessionsView::makeEmptyPanel(QWidget* parent)
{
    auto* panel = new QWidget(parent);
    panel->setMinimumHeight(280);
    auto* column = new QVBoxLayout(panel);
    column->setSpacing(12);
    column->addStretch(1);
    column->addWidget(symbolimage::symbolLabel(QStringLiteral("clock.badge.questionmark"), 36,
                                               secondaryTextColor(palette()), panel),
                      0, Qt::AlignHCenter);
    column->addWidget(plainLabel(QStringLiteral("No Session Metadata Found"),
                                 textStyleFont(TextStyle::Headline, font()), panel),
                      0, Qt::AlignHCenter);
    auto* text =
        plainLabel(QStringLiteral("Brimvale did not find readable Codex or Claude Code session records."),
                   textStyleFont(TextStyle::Subheadline, font()), panel);
    text->setAlignment(Qt::AlignCenter);
    text->setWordWrap(true);
    setTextColor(*text, secondaryTextColor(palette()));
    column->addWidget(text);
    column->addStretch(1);
    return panel;
}

void AISessionsView::setRevealAction(AISessionRowList::RevealAction reveal)
{
    m_reveal = std::move(reveal);
}

QString AISessionsView::oversizedText() const
{
    // Empty while the badge is hidden, so callers see no text when no session is oversized.
    return m_oversizedBadge->isHidden() ? QString() : m_oversized->text();
}

bool AISessionsView::showsEmptyPanel() const
{
    return !m_emptyPanel->isHidden();
}

bool AISessionsView::showsSectionHeader() const
{
    return !m_sectionHeader->isHidden();
}

void AISessionsView::setAnalysis(const AISessionAnalysis& analysis)
{
    std::int64_t sessionCount = 0;
    std::int64_t oversized = 0;
    analysis.forEachSession([&](const AISessionRecord& session) {
        ++sessionCount;
        // >= counts a session of exactly 256 MiB as oversized.
        if (session.size >= oversizedSessionBytes)
            ++oversized;
    });
    m_oversized->setText(groupedCount(oversized) + QStringLiteral(" oversized"));
    // The count text is set even at zero, but the badge only shows from one session up.
    m_oversizedBadge->setHidden(oversized < 1);

    const auto cards = sessionMetricCards(analysis, locale());
    // Tiles are indexed by card position, so sessionMetricCards must return no more cards than
    // m_tiles holds.
    for (std::size_t i = 0; i < cards.size(); ++i)
        m_tiles[i]->set(cards[i].title, cards[i].value, cards[i].detail, cards[i].icon, cards[i].tint);

    // Emptiness goes by sessions visited, not by projects, so unmapped sessions alone still count.
    const bool empty = sessionCount == 0;
    m_emptyPanel->setHidden(!empty);
    m_sectionHeader->setHidden(empty);
    m_cardArea->setHidden(empty);
    rebuildCards(analysis);
}

void AISessionsView::rebuildCards(const AISessionAnalysis& analysis)
{
    // Expansion belongs to the project, not to the card: the cards of the previous analysis go, and the new
    // ones open where the same project was open.
    m_cardArea->setUpdatesEnabled(false);
    for (AISessionProjectCard* card : m_cards)
        delete card;
    m_cards.clear();
    QSet<QString> present;
    for (const auto& project : analysis.projects) {
        present.insert(project.id());
        addCard(project);
    }
    // Unmapped sessions are gathered into one summary card, placed after all projects and given
    // its id like any other.
    if (!analysis.unmappedSessions.empty()) {
        AISessionProjectSummary unmapped;
        unmapped.sessions = analysis.unmappedSessions;
        present.insert(unmapped.id());
        addCard(std::move(unmapped));
    }
    // Ids of projects absent from this analysis are dropped, so a project that disappears and
    // comes back returns collapsed.
    m_expandedIDs.intersect(present);
    m_cardArea->setUpdatesEnabled(true);
}

void AISessionsView::addCard(AISessionProjectSummary project)
{
    const bool expanded = m_expandedIDs.contains(project.id());
    auto* card = new AISessionProjectCard(
        std::move(project), expanded,
        [this](const std::filesystem::path& item) {
            // m_reveal is read when the card asks, not copied when the card is made.
            if (m_reveal)
                m_reveal(item);
        },
        m_cardArea);
    // The card is the sender, so this connection ends when the card is deleted and the captured
    // pointer is never used afterwards.
    connect(card, &AISessionProjectCard::expandedChanged, this, [this, card](bool isExpanded) {
        if (isExpanded)
            m_expandedIDs.insert(card->projectID());
        else
            m_expandedIDs.remove(card->projectID());
    });
    m_cardLayout->addWidget(card);
    m_cards.push_back(card);
}

} // namespace brimvale
