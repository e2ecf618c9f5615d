/*
 * Builds the projects layer and keeps its cards in step with the project list and the search text.
 * The constructor lays out a scrolling page with four metric tiles, the privacy notice, a header
 * built by makeHeader, a card area and the empty view, and only then hands the projects to
 * setProjects. setProjects fills the tiles, and rebuildCards replaces every card with a hidden one
 * per project. applySearch then shows the cards whose indices the filter returns. Each edit of the
 * search field reruns applySearch, so card visibility always follows the current text.
 */
#include "ai/ui/VibeProjectsView.h"

#include "ai/ui/VibeProjectFilter.h"
#include "ai/ui/VibeProjectSummaryCards.h"
#include "ai/ui/VibeProjectsEmptyView.h"
#include "widgets/MetricCard.h"
#include "widgets/PrivacyNotice.h"
#include "widgets/ProminentButton.h"
#include "widgets/ScrollingPage.h"
#include "widgets/SymbolImage.h"
#include "widgets/SystemImageLabel.h"
#include "widgets/TextStyle.h"

#include <QAction>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace brimvale {
namespace {

// Each of the four tiles is at least this wide, so the tile row needs at least 4 × 118 + 3 × 12 =
// 508 px.
constexpr int summaryColumnMinimum = 118;

// Plain text format keeps the label from reading its text as rich text.
QLabel* plainLabel(const QString& text, const QFont& font, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setFont(font);
    return label;
}

} // namespace

// m_reveal starts as VibeProjectCard::revealFolder until setRevealAction replaces it.
VibeProjectsView::VibeProjectsView(std::vector<VibeProject> projects,
                                   std::function<void()> onAddProjectFolders, ArchiveAction onArchiveProject,
                                   QWidget* parent)
    : QWidget(parent), m_onAddProjectFolders(std::move(onAddProjectFolders)),
      m_onArchiveProject(std::move(onArchiveProject)), m_reveal(&VibeProjectCard::revealFolder)
{
    const ScrollingPage page = makeScrollingPage(this, 20, 18);
    m_scroll = page.scroll;
    QWidget* content = page.content;
    QVBoxLayout* column = page.column;

    auto* grid = new QWidget(content);
    auto* gridLayout = new QGridLayout(grid);
    gridLayout->setContentsMargins(0, 0, 0, 0);
    gridLayout->setSpacing(12);
    MetricCard::Style style;
    style.minimumHeight = 102;
    style.lineSpacing = 9;
    // The four tiles sit in one grid row, and equal column stretch gives them equal widths.
    for (int i = 0; i < 4; ++i) {
        m_tiles[static_cast<std::size_t>(i)] = new MetricCard(style, &symbolimage::cachedPixmap, grid);
        m_tiles[static_cast<std::size_t>(i)]->setMinimumWidth(summaryColumnMinimum);
        gridLayout->addWidget(m_tiles[static_cast<std::size_t>(i)], 0, i);
        gridLayout->setColumnStretch(i, 1);
    }
    column->addWidget(grid);

    column->addWidget(new PrivacyNotice(
        QStringLiteral("eye.slash.fill"), QStringLiteral("Metadata-only project analysis"),
        QStringLiteral(
            "Brimvale recognizes project manifests and AI-tool marker names, measures folder sizes, "
            "and counts Git changes. AI-confirmed projects and marker-free project candidates are "
            "labeled separately. It does not open source code, prompts, rules, secrets, or session "
            "contents. Projects are never added to cleanup automatically."),
        content));
    column->addWidget(makeHeader(content));

    m_cardArea = new QWidget(content);
    m_cardLayout = new QVBoxLayout(m_cardArea);
    m_cardLayout->setContentsMargins(0, 0, 0, 0);
    m_cardLayout->setSpacing(18);
    column->addWidget(m_cardArea);
    m_emptyView = new VibeProjectsEmptyView(
        [this] {
            // An empty std::function would throw bad_function_call if called, so the host may pass
            // none.
            if (m_onAddProjectFolders)
                m_onAddProjectFolders();
        },
        content);
    column->addWidget(m_emptyView);
    column->addStretch(1);

    // This must run last, because applySearch reads m_search (created in makeHeader) and
    // m_emptyView.
    setProjects(std::move(projects));
}

QWidget* VibeProjectsView::makeHeader(QWidget* parent)
{
    auto* header = new QWidget(parent);
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(12);
    auto* titles = new QVBoxLayout;
    titles->setSpacing(3);
    titles->addWidget(plainLabel(QStringLiteral("Detected Projects"),
                                 textStyleFont(TextStyle::Title3, font(), QFont::DemiBold), header));
    auto* subtitle = plainLabel(QStringLiteral("Sorted by risk and disk footprint"),
                                textStyleFont(TextStyle::Caption, font()), header);
    setTextColor(*subtitle, secondaryTextColor(palette()));
    titles->addWidget(subtitle);
    row->addLayout(titles);
    row->addStretch(1);

    m_search = new QLineEdit(header);
    m_search->setPlaceholderText(QStringLiteral("Search projects or tools"));
    // Clearing is left to the user; the field shows no clear button.
    m_search->setClearButtonEnabled(false);
    m_search->setFixedWidth(210);
    // Every keystroke refilters the cards that already exist; no card is rebuilt.
    connect(m_search, &QLineEdit::textChanged, this, [this] { applySearch(); });
    row->addWidget(m_search);

    QAction* add = folderBadgePlusLabel(QStringLiteral("Add Folder"), header);
    m_addFolder = new QPushButton(add->icon(), add->text(), header);
    makeProminent(*m_addFolder);
    connect(m_addFolder, &QPushButton::clicked, this, [this] {
        if (m_onAddProjectFolders)
            m_onAddProjectFolders();
    });
    row->addWidget(m_addFolder);
    return header;
}

void VibeProjectsView::setRevealAction(VibeProjectCard::RevealAction reveal)
{
    m_reveal = std::move(reveal);
}

void VibeProjectsView::setProjects(std::vector<VibeProject> projects)
{
    m_projects = std::move(projects);
    const auto summary = projectSummaryCards(m_projects);
    // This indexes m_tiles directly, so projectSummaryCards must return at most four entries.
    for (std::size_t i = 0; i < summary.size(); ++i)
        m_tiles[i]->set(summary[i].title, summary[i].value, summary[i].detail, summary[i].icon,
                        summary[i].tint);
    // Cards are rebuilt hidden, and applySearch then decides which of them show, so the search
    // text survives a new list.
    rebuildCards();
    applySearch();
}

void VibeProjectsView::rebuildCards()
{
    // Repaints are paused while every card is deleted and re-added, then resumed once at the end.
    m_cardArea->setUpdatesEnabled(false);
    for (VibeProjectCard* card : m_cards)
        delete card;
    m_cards.clear();
    m_cards.reserve(m_projects.size());
    for (std::size_t i = 0; i < m_projects.size(); ++i) {
        auto* card = new VibeProjectCard(
            m_projects[i],
            [this, i] {
                // The lambda captures the index, not the project, and reads m_projects when the
                // click happens; the bounds check keeps the index inside the list.
                if (m_onArchiveProject && i < m_projects.size())
                    m_onArchiveProject(m_projects[i]);
            },
            [this](const std::filesystem::path& folder) {
                // The lambda looks up m_reveal at click time, so setRevealAction also changes
                // cards that already exist.
                if (m_reveal)
                    m_reveal(folder);
            },
            m_cardArea);
        card->hide();
        m_cardLayout->addWidget(card);
        m_cards.push_back(card);
    }
    m_cardArea->setUpdatesEnabled(true);
}

void VibeProjectsView::applySearch()
{
    const QString searchText = m_search->text();
    // The filter returns indices into m_projects, and card i mirrors project i. For example, with
    // projects A, B and C and matches {0, 2}, cards 0 and 2 show and card 1 is hidden.
    const auto shown = vibeprojectfilter::filteredProjects(m_projects, searchText);
    std::vector<bool> visible(m_cards.size(), false);
    for (const std::size_t index : shown)
        visible[index] = true;
    for (std::size_t i = 0; i < m_cards.size(); ++i)
        m_cards[i]->setVisible(visible[i]);
    // Exactly one of the card area and the empty view is shown: the card area when anything
    // matches, the empty view when nothing does.
    m_cardArea->setHidden(shown.empty());
    m_emptyView->setHasSearch(vibeprojectfilter::hasSearch(searchText));
    m_emptyView->setHidden(!shown.empty());
}

std::vector<VibeProjectCard*> VibeProjectsView::shownCards() const
{
    std::vector<VibeProjectCard*> shown;
    for (VibeProjectCard* card : m_cards) {
        // isHidden reads only the widget's own hidden flag, so this works even while the view
        // itself is not on screen, when isVisible would be false for every card.
        if (!card->isHidden())
            shown.push_back(card);
    }
    return shown;
}

bool VibeProjectsView::showsEmptyView() const
{
    return !m_emptyView->isHidden();
}

} // namespace brimvale
