/*
 * Lists the duplicate groups as flat rows below a header of totals and selection actions. The
 * header's menu and Deselect button, the delegate's row signals, clicks, the row menu and keys all
 * call into the Duplicates model or the list model. The Duplicates model's change signals refresh
 * the header texts and repaint the rows. Expansion lives in the list model; this view only chooses
 * which group to open or close, and it keeps the current row across model resets.
 */
#include "duplicates/ui/DuplicatesListView.h"

#include "base/ByteCountFormatter.h"
#include "base/CountText.h"
#include "duplicates/ui/DuplicateFinderViewModel.h"
#include "duplicates/ui/DuplicateGroupDelegate.h"
#include "duplicates/ui/DuplicateGroupListModel.h"
#include "widgets/RevealInFileManager.h"
#include "widgets/SymbolImage.h"
#include "widgets/TextStyle.h"
#include "widgets/UserInput.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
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
    // The header fills its own background, so the Base colour set in applyStyles paints behind it.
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
    // InstantPopup makes a click open the menu at once; the button has no action of its own.
    m_autoSelect->setPopupMode(QToolButton::InstantPopup);
    m_autoSelect->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    m_autoSelect->setAutoRaise(true);
    // Deselect replaces the selection for deletion with an empty one; selectionChanged then
    // disables the button.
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

    // The list model and the delegate are parented to this widget. The delegate reads the list
    // model it is given, so the model is created first.
    m_listModel = new DuplicateGroupListModel(m_model, this);
    m_delegate = new DuplicateGroupDelegate(*m_listModel, this);
    m_tree = new QTreeView(this);
    m_tree->setItemDelegate(m_delegate);
    m_tree->setHeaderHidden(true);
    // Every row has one height, so the list lays out and scrolls in time proportional to what is visible.
    // The list model is flat and opens and closes its groups itself.
    m_tree->setUniformRowHeights(true);
    m_tree->setRootIsDecorated(false);
    // The tree's own expanding is turned off because the flat model has no child rows; groups open
    // through setExpanded instead.
    m_tree->setItemsExpandable(false);
    m_tree->setIndentation(0);
    // The view's item selection is unused. The selection for deletion lives in the Duplicates
    // model and is painted by the delegate, while the current index still tracks the keyboard.
    m_tree->setSelectionMode(QAbstractItemView::NoSelection);
    m_tree->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // The list takes the focus: its current row is where Space, Return and the row's menu act.
    m_tree->setFocusPolicy(Qt::StrongFocus);
    m_tree->setContextMenuPolicy(Qt::CustomContextMenu);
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
        // Only group rows react to a click here; actions on copy rows arrive through the
        // delegate's signals.
        if (m_listModel->isGroupRow(index))
            setGroupExpanded(index, !m_listModel->isExpanded(index));
    });
    connect(m_tree, &QTreeView::customContextMenuRequested, this, [this](const QPoint& position) {
        // A right-click on a row makes it current, so the keyboard carries on from there. A click
        // on empty space gives an invalid index, and showRowMenu then opens nothing.
        const QModelIndex index = m_tree->indexAt(position);
        if (index.isValid())
            m_tree->setCurrentIndex(index);
        showRowMenu(index, m_tree->viewport()->mapToGlobal(position));
    });
    // The filter routes the tree's keys through handleKey before the tree acts on them.
    m_tree->installEventFilter(this);
    // New groups (a scan, a deletion) keep the current row where it was, or on the last row.
    connect(m_listModel, &QAbstractItemModel::modelAboutToBeReset, this,
            [this] { m_currentRowBeforeReset = m_tree->currentIndex().row(); });
    connect(m_listModel, &QAbstractItemModel::modelReset, this, [this] {
        const int rows = m_listModel->rowCount();
        if (m_currentRowBeforeReset >= 0 && rows > 0)
            m_tree->setCurrentIndex(m_listModel->index(std::min(m_currentRowBeforeReset, rows - 1), 0));
        m_currentRowBeforeReset = -1;
    });
    connect(m_delegate, &DuplicateGroupDelegate::toggleRequested, this,
            [this](const std::filesystem::path& copy) { m_model.toggleSelection(copy); });
    connect(m_delegate, &DuplicateGroupDelegate::keepOnlyRequested, this,
            [this](const std::filesystem::path& copy, const QModelIndex& row) {
                // A null group for the row means there is nothing to keep within, so the request
                // is dropped.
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

void DuplicatesListView::setGroupExpanded(const QModelIndex& groupRow, bool expanded)
{
    // Copy rows and invalid indexes are ignored, so callers can pass the current index as it is.
    if (!m_listModel->isGroupRow(groupRow))
        return;
    m_listModel->setExpanded(groupRow, expanded);
}

void DuplicatesListView::toggleRow(const QModelIndex& index)
{
    if (m_listModel->isGroupRow(index)) {
        setGroupExpanded(index, !m_listModel->isExpanded(index));
        return;
    }
    if (const auto* file = m_listModel->copy(index))
        m_model.toggleSelection(std::filesystem::path(*file));
}

// Return toggles a group just as Space does, but on a copy row it reveals the file instead of
// toggling its selection.
void DuplicatesListView::activateRow(const QModelIndex& index)
{
    if (m_listModel->isGroupRow(index)) {
        setGroupExpanded(index, !m_listModel->isExpanded(index));
        return;
    }
    if (const auto* file = m_listModel->copy(index))
        RevealInFileManager::reveal(*file);
}

QMenu* DuplicatesListView::showRowMenu(const QModelIndex& index, const QPoint& globalPosition)
{
    if (!index.isValid())
        return nullptr;
    // The menu deletes itself when it closes. It is returned so that a caller can reach the menu
    // while it is open.
    auto* menu = new QMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    // The persistent index follows its row through model changes. After a reset it becomes
    // invalid, group() returns null, and Keep Only does nothing.
    const QPersistentModelIndex row(index);
    if (m_listModel->isGroupRow(index)) {
        // The label and the action are fixed when the menu opens: the action sets the opposite of
        // the state seen then.
        const bool expanded = m_listModel->isExpanded(index);
        connect(menu->addAction(expanded ? tr("Collapse") : tr("Expand")), &QAction::triggered, this,
                [this, row, expanded] { setGroupExpanded(row, !expanded); });
    } else if (const auto* file = m_listModel->copy(index)) {
        // The copy is taken now: an action may change the groups before the next one reads them.
        const std::filesystem::path copy = *file;
        const bool selected = m_model.isSelected(copy);
        connect(menu->addAction(selected ? tr("Deselect") : tr("Select")), &QAction::triggered, this,
                [this, copy] { m_model.toggleSelection(copy); });
        connect(menu->addAction(tr("Keep Only")), &QAction::triggered, this, [this, copy, row] {
            if (const auto* group = m_listModel->group(row))
                m_model.keepOnly(copy, *group);
        });
        connect(menu->addAction(
                    symbolimage::icon(QStringLiteral("folder"), 16, palette().color(QPalette::ButtonText)),
                    tr("Show in File Manager")),
                &QAction::triggered, this, [copy] { RevealInFileManager::reveal(copy); });
    }
    menu->popup(globalPosition);
    return menu;
}

bool DuplicatesListView::handleKey(const QKeyEvent& key)
{
    const QModelIndex current = m_tree->currentIndex();
    // The keypad flag is removed so that keys such as keypad Enter or the arrows count as
    // unmodified.
    const auto modifiers = key.modifiers() & ~Qt::KeypadModifier;
    // The menu key is checked before the current row is. With no current row the menu is placed at
    // the viewport's origin, and showRowMenu returns without a menu while the key is still
    // consumed.
    if (isRowMenuKey(key)) {
        const QRect rect = m_tree->visualRect(current);
        showRowMenu(current, m_tree->viewport()->mapToGlobal(rect.isValid() ? rect.bottomLeft() : QPoint()));
        return true;
    }
    // Modified keys, and any key while no row is current, are left to the tree.
    if (modifiers != Qt::NoModifier || !current.isValid())
        return false;
    switch (key.key()) {
    case Qt::Key_Space:
        toggleRow(current);
        return true;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        activateRow(current);
        return true;
    // Left collapses a group or moves from a copy up to its group row. Right only expands, but it
    // is consumed on copy rows too.
    case Qt::Key_Left:
        if (m_listModel->isGroupRow(current))
            setGroupExpanded(current, false);
        else
            m_tree->setCurrentIndex(m_listModel->groupRowOf(current));
        return true;
    case Qt::Key_Right:
        if (m_listModel->isGroupRow(current))
            setGroupExpanded(current, true);
        return true;
    // Any other key returns false and is not handled here.
    default:
        return false;
    }
}

bool DuplicatesListView::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_tree &&
        filterRowListEvent(*m_tree, event, [this](const QKeyEvent& key) { return handleKey(key); }))
        return true;
    return QWidget::eventFilter(watched, event);
}

QString DuplicatesListView::countText(std::size_t groups)
{
    // The namespace is written out because this member's own name, countText, hides the free
    // function.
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
    // The header is filled with this widget's Base colour instead of its Window colour.
    header.setColor(QPalette::Window, palette().color(QPalette::Base));
    m_header->setPalette(header);
    m_count->setFont(textStyleFont(TextStyle::Headline, font()));
    setTextColor(*m_wasted, secondaryTextColor(palette()));
    m_autoSelect->setIcon(
        symbolimage::icon(QStringLiteral("wand.and.stars"), 16, palette().color(QPalette::ButtonText)));
}

} // namespace brimvale
