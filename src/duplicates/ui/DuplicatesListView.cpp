#include "duplicates/ui/DuplicatesListView.h"

#include "base/ByteCountFormatter.h"
#include "base/CountText.h"
#include "duplicates/ui/DuplicateFinderViewModel.h"
#include "duplicates/ui/DuplicateGroupDelegate.h"
#include "duplicates/ui/DuplicateGroupListModel.h"
#include "widgets/RevealInFileManager.h"
#include "widgets/SymbolImage.h"
#include "widgets/TextStyle.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QToolButton>
#include <QTreeView>
#include <QVBoxLayout>

namespace brimvale {

DuplicatesListView::DuplicatesListView(DuplicateFinderViewModel& model, QWidget* parent)
    : QWidget(parent), m_model(model)
{
    m_header = new QWidget(this);
    m_header->setAutoFillBackground(true);
    m_count = new QLabel(m_header);
    m_wasted = new QLabel(m_header);
    m_autoSelect = new QToolButton(m_header);
    m_deselect = new QPushButton(tr("Deselect"), m_header);
    m_deselect->setAutoDefault(false);
    for (QLabel* label : {m_count, m_wasted})
        label->setTextFormat(Qt::PlainText);

    auto* menu = new QMenu(m_autoSelect);
    connect(menu->addAction(tr("Select All Duplicates")), &QAction::triggered, this,
            [this] { m_model.selectAllDuplicates(); });
    connect(menu->addAction(tr("Keep Newest (select older)")), &QAction::triggered, this,
            [this] { m_model.keepNewest(); });
    connect(menu->addAction(tr("Keep Oldest (select newer)")), &QAction::triggered, this,
            [this] { m_model.keepOldest(); });
    m_autoSelect->setText(tr("Auto-Select"));
    m_autoSelect->setMenu(menu);
    m_autoSelect->setPopupMode(QToolButton::InstantPopup);
    m_autoSelect->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    m_autoSelect->setAutoRaise(true);
    connect(m_deselect, &QPushButton::clicked, this, [this] { m_model.setSelectedForDeletion({}); });

    auto* totals = new QVBoxLayout;
    totals->setSpacing(2);
    totals->addWidget(m_count);
    totals->addWidget(m_wasted);
    auto* headerLayout = new QHBoxLayout(m_header);
    headerLayout->setContentsMargins(16, 12, 16, 12);
    headerLayout->addLayout(totals);
    headerLayout->addStretch(1);
    headerLayout->addWidget(m_autoSelect);
    headerLayout->addWidget(m_deselect);

    m_listModel = new DuplicateGroupListModel(m_model, this);
    m_delegate = new DuplicateGroupDelegate(*m_listModel, this);
    m_tree = new QTreeView(this);
    m_tree->setItemDelegate(m_delegate);
    m_tree->setHeaderHidden(true);
    // Every row has one height, so the list lays out and scrolls in time proportional to what is visible.
    // The list model is flat and opens and closes its groups itself.
    m_tree->setUniformRowHeights(true);
    m_tree->setRootIsDecorated(false);
    m_tree->setItemsExpandable(false);
    m_tree->setIndentation(0);
    m_tree->setSelectionMode(QAbstractItemView::NoSelection);
    m_tree->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_tree->setFocusPolicy(Qt::NoFocus);
    m_tree->setFrameShape(QFrame::NoFrame);
    m_tree->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    // Set last: every setting above would otherwise lay the rows out again.
    m_tree->setModel(m_listModel);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(m_header);
    auto* inset = new QVBoxLayout;
    inset->setContentsMargins(12, 8, 12, 8);
    inset->addWidget(m_tree);
    layout->addLayout(inset, 1);

    // The whole label line of a group opens and closes it.
    connect(m_tree, &QTreeView::clicked, this, [this](const QModelIndex& index) {
        if (m_listModel->isGroupRow(index))
            m_listModel->setExpanded(index, !m_listModel->isExpanded(index));
    });
    connect(m_delegate, &DuplicateGroupDelegate::toggleRequested, this,
            [this](const std::filesystem::path& copy) { m_model.toggleSelection(copy); });
    connect(m_delegate, &DuplicateGroupDelegate::keepOnlyRequested, this,
            [this](const std::filesystem::path& copy, const QModelIndex& row) {
                if (const auto* group = m_listModel->group(row))
                    m_model.keepOnly(copy, *group);
            });
    connect(m_delegate, &DuplicateGroupDelegate::revealRequested, this,
            [](const std::filesystem::path& copy) { RevealInFileManager::reveal(copy); });

    connect(&m_model, &DuplicateFinderViewModel::duplicateGroupsChanged, this,
            &DuplicatesListView::totalsChanged);
    connect(&m_model, &DuplicateFinderViewModel::totalWastedSpaceChanged, this,
            &DuplicatesListView::totalsChanged);
    connect(&m_model, &DuplicateFinderViewModel::selectedForDeletionChanged, this,
            &DuplicatesListView::selectionChanged);

    applyStyles();
    totalsChanged();
    selectionChanged();
}

QString DuplicatesListView::countText(std::size_t groups)
{
    return tr("%1 found")
        .arg(brimvale::countText(static_cast<std::int64_t>(groups), tr("duplicate group"),
                                 tr("duplicate groups")));
}

void DuplicatesListView::totalsChanged()
{
    m_count->setText(countText(m_model.duplicateGroups().size()));
    m_wasted->setText(tr("Wasted space: ") + formatByteCount(m_model.totalWastedSpace()));
}

void DuplicatesListView::selectionChanged()
{
    m_deselect->setEnabled(!m_model.selectedForDeletion().empty());
    // The toggles are painted from the selection: repaint what is visible, nothing else.
    m_tree->viewport()->update();
}

void DuplicatesListView::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::FontChange)
        applyStyles();
}

void DuplicatesListView::applyStyles()
{
    QPalette header = m_header->palette();
    header.setColor(QPalette::Window, palette().color(QPalette::Base));
    m_header->setPalette(header);
    m_count->setFont(textStyleFont(TextStyle::Headline, font()));
    setTextColor(*m_wasted, secondaryTextColor(palette()));
    m_autoSelect->setIcon(
        symbolimage::icon(QStringLiteral("wand.and.stars"), 16, palette().color(QPalette::ButtonText)));
}

} // namespace brimvale
