/*
 * Builds the screen that lists a clean-up's results: a header bar with the totals and
 * bulk-selection buttons, a tree over CleanupListModel, and a bottom bar with the messages, the
 * selected count and both deletion commands. Every user action (check marks, category clicks,
 * buttons, keys, the row menu) goes to SystemCleanupViewModel, and the widgets are refreshed only
 * from that model's signals. Which categories are open is held by the view model; syncExpansion
 * copies it into the tree, and m_syncingExpansion keeps the tree's own expanded/collapsed signals
 * from echoing back. Across list-model resets the current row is saved as a (category, item) pair
 * and restored within the new row counts.
 */
#include "cleanup/ui/CleanupListView.h"

#include "base/ByteCountFormatter.h"
#include "base/CountText.h"
#include "cleanup/ui/CleanupListDelegate.h"
#include "cleanup/ui/CleanupListModel.h"
#include "cleanup/ui/CleanupLook.h"
#include "cleanup/ui/SystemCleanupViewModel.h"
#include "deletion/CleanupSummary.h"
#include "deletion/ui/CleanupResultBanner.h"
#include "deletion/ui/CleanupReviewView.h"
#include "widgets/RevealInFileManager.h"
#include "widgets/SymbolImage.h"
#include "widgets/UserInput.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QToolButton>
#include <QTreeView>
#include <QVBoxLayout>

namespace brimvale {
namespace {

// Pixels of padding on every side of the header's and the bottom bar's contents.
constexpr int margin = 16;

/// A strip backed by the control background colour, as the header and the bottom bar are.
QWidget* makeBar(QWidget* parent)
{
    auto* bar = new QWidget(parent);
    // Without auto-fill the widget paints no background, so the palette change below would not
    // show.
    bar->setAutoFillBackground(true);
    QPalette palette = bar->palette();
    // Auto-fill paints with the Window role, so copying the Button colour into it gives the bar
    // the control background.
    palette.setColor(QPalette::Window, palette.color(QPalette::Button));
    bar->setPalette(palette);
    return bar;
}

/// A caption that wraps only when its line is narrower than its text. A plain wrapping label asks for a
/// short width and breaks even a few words over two lines with the whole bar to spare.
class MessageLabel : public QLabel
{
public:
    using QLabel::QLabel;

    // The preferred width fits the whole text on one line, and the height is what that width
    // needs, so the label asks for a single line.
    QSize sizeHint() const override
    {
        const QMargins margins = contentsMargins();
        // Inside this class margin() is QLabel's own member, which hides the file's constant of
        // the same name.
        const int oneLine =
            fontMetrics().horizontalAdvance(text()) + margins.left() + margins.right() + 2 * margin() + 1;
        return {oneLine, heightForWidth(oneLine)};
    }
};

/// A line of a symbol and a caption in `color`, hidden until it has something to say.
QWidget* makeMessageLine(const QString& symbol, const QColor& color, QLabel*& text, QWidget* parent)
{
    auto* line = new QWidget(parent);
    auto* layout = new QHBoxLayout(line);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    auto* icon = new QLabel(line);
    // The symbol is as tall as a line of caption text.
    const int side = QFontMetrics(textStyleFont(TextStyle::Caption, parent->font())).height();
    icon->setPixmap(symbolimage::cachedPixmap(symbol, side, color, parent->devicePixelRatioF()));
    text = new MessageLabel(line);
    text->setTextFormat(Qt::PlainText);
    text->setFont(textStyleFont(TextStyle::Caption, parent->font()));
    text->setWordWrap(true);
    setTextColor(*text, color);
    // The stretches on both sides centre the symbol and caption together in the bar.
    layout->addStretch(1);
    // Top-aligned so the symbol stays beside the first line when the caption wraps.
    layout->addWidget(icon, 0, Qt::AlignTop);
    layout->addWidget(text, 0);
    layout->addStretch(1);
    // updateMessages shows the line once there is a message for it.
    line->hide();
    return line;
}

} // namespace

CleanupListView::CleanupListView(SystemCleanupViewModel& model, QWidget* parent)
    : QWidget(parent), m_model(model)
{
    // No margins or spacing, so the header, the tree and the bottom bar meet edge to edge.
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(makeHeader());

    // Parented to this view, which deletes it, and reading the same view model.
    m_listModel = new CleanupListModel(model, this);
    m_tree = new QTreeView(this);
    m_tree->setObjectName(QStringLiteral("cleanupList"));
    m_tree->setModel(m_listModel);
    // Parented to the tree; its check-mark, reveal and category click signals are connected below.
    auto* delegate = new CleanupListDelegate(m_tree);
    m_tree->setItemDelegate(delegate);
    m_tree->setHeaderHidden(true);
    m_tree->setUniformRowHeights(false);
    // The check marks, held in the view model, are the selection; the tree keeps only a current
    // row for the keyboard.
    m_tree->setSelectionMode(QAbstractItemView::NoSelection);
    m_tree->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Expansion goes through the view model, so the tree must not open rows by itself on a double
    // click.
    m_tree->setExpandsOnDoubleClick(false);
    m_tree->setMouseTracking(true);
    m_tree->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_tree->setFrameShape(QFrame::NoFrame);
    m_tree->setIndentation(24);
    // The tree takes focus from Tab and from clicks, so handleKey can act on its current row.
    m_tree->setFocusPolicy(Qt::StrongFocus);
    m_tree->setContextMenuPolicy(Qt::CustomContextMenu);
    // Routes the tree's events through eventFilter before the tree handles them.
    m_tree->installEventFilter(this);
    layout->addWidget(m_tree, 1);
    layout->addWidget(makeBottomBar());

    connect(delegate, &CleanupListDelegate::checkMarkClicked, this, &CleanupListView::toggleCheckMark);
    // A right-click makes the clicked row current first; on empty space the index is invalid and
    // showRowMenu shows nothing.
    connect(m_tree, &QTreeView::customContextMenuRequested, this, [this](const QPoint& position) {
        const QModelIndex index = m_tree->indexAt(position);
        if (index.isValid())
            m_tree->setCurrentIndex(index);
        showRowMenu(index, m_tree->viewport()->mapToGlobal(position));
    });
    // New categories (a scan, a deletion) keep the current row where it was, as near as they can.
    connect(m_listModel, &QAbstractItemModel::modelAboutToBeReset, this, [this] {
        const QModelIndex current = m_tree->currentIndex();
        // For example, item 3 of category 1 is saved as (1, 3), category 2 itself as (2, -1), and
        // no current row as (-1, -1).
        m_currentBeforeReset = !current.isValid()           ? std::pair(-1, -1)
                               : current.parent().isValid() ? std::pair(current.parent().row(), current.row())
                                                            : std::pair(current.row(), -1);
    });
    connect(m_listModel, &QAbstractItemModel::modelReset, this, [this] {
        // Reads the saved position and resets it to (-1, -1) in one step.
        const auto [category, item] = std::exchange(m_currentBeforeReset, std::pair(-1, -1));
        // The tree forgets on a reset which categories are open. Opened again from the model first: a
        // current item in a category the tree holds closed would open it, and that change, taken for the
        // user's, would close it in the model.
        syncExpansion();
        const int categories = m_listModel->rowCount();
        // Nothing to restore when there was no current row or the list is now empty.
        if (category < 0 || categories == 0)
            return;
        // Clamped to the new count: a saved category 5 with only 3 categories left becomes
        // category 2, the last.
        const QModelIndex owner = m_listModel->index(std::min(category, categories - 1), 0);
        const int items = m_listModel->rowCount(owner);
        // An item of a closed category is out of sight: the category itself is then the current row.
        m_tree->setCurrentIndex(item >= 0 && items > 0 && m_tree->isExpanded(owner)
                                    ? m_listModel->index(std::min(item, items - 1), 0, owner)
                                    : owner);
    });
    // Only item rows have a URL to reveal; for any other row the lookup gives null and the click
    // does nothing.
    connect(delegate, &CleanupListDelegate::revealClicked, this, [this](const QModelIndex& index) {
        if (const auto* item = m_listModel->item(index))
            RevealInFileManager::reveal(item->url);
    });
    // Only the model is told; the tree follows once the model emits expansionChanged.
    connect(delegate, &CleanupListDelegate::categoryClicked, this, [this](const QModelIndex& index) {
        if (const auto* category = m_listModel->category(index))
            m_model.toggleExpanded(category->id);
    });
    // The disclosure arrow asks for a change; the model decides, and the tree follows the model.
    auto disclosed = [this](const QModelIndex& index) {
        // syncExpansion's own setExpanded calls emit expanded and collapsed as well; without this
        // check they would be taken as user toggles and flip the model back.
        if (m_syncingExpansion)
            return;
        if (const auto* category = m_listModel->category(index))
            m_model.toggleExpanded(category->id);
        // Synced right away, so the tree matches the model even when the model leaves the category
        // as it was.
        syncExpansion();
    };
    // One handler for both signals, because the model toggles a category rather than setting it.
    connect(m_tree, &QTreeView::expanded, this, disclosed);
    connect(m_tree, &QTreeView::collapsed, this, disclosed);

    // Expansion, totals and button states all depend on the categories, so all three are
    // refreshed.
    connect(&model, &SystemCleanupViewModel::categoriesChanged, this, [this] {
        syncExpansion();
        updateTotals();
        updateButtons();
    });
    connect(&model, &SystemCleanupViewModel::expansionChanged, this, &CleanupListView::syncExpansion);
    connect(&model, &SystemCleanupViewModel::selectedItemsChanged, this, [this] {
        updateTotals();
        updateButtons();
    });
    connect(&model, &SystemCleanupViewModel::isDeletingChanged, this, &CleanupListView::updateButtons);
    connect(&model, &SystemCleanupViewModel::errorChanged, this, &CleanupListView::updateMessages);
    connect(&model, &SystemCleanupViewModel::lastDeletedCountChanged, this, &CleanupListView::updateMessages);

    // Fills the widgets from the model's current state, before any of its signals arrive.
    syncExpansion();
    updateTotals();
    updateMessages();
    updateButtons();
}

QWidget* CleanupListView::makeHeader()
{
    auto* header = makeBar(this);
    auto* layout = new QHBoxLayout(header);
    layout->setContentsMargins(margin, margin, margin, margin);

    auto* left = new QVBoxLayout;
    left->addWidget(makeCleanupLabel(tr("Cleanable space found"), TextStyle::Headline, header));
    m_total = makeCleanupLabel(QString(), TextStyle::Title2, header);
    m_total->setObjectName(QStringLiteral("totalCleanable"));
    QFont bold = m_total->font();
    bold.setWeight(QFont::Bold);
    m_total->setFont(bold);
    // The accent, deep enough (or light enough) to read on the bar.
    setTextColor(*m_total, accentTextColor(palette(), header->palette().color(QPalette::Window), bold));
    left->addWidget(m_total);
    layout->addLayout(left);
    layout->addStretch(1);

    auto* right = new QVBoxLayout;
    m_selectedSize =
        makeCleanupLabel(QString(), TextStyle::Body, header, secondaryTextColor(header->palette()));
    m_selectedSize->setObjectName(QStringLiteral("selectedSize"));
    right->addWidget(m_selectedSize, 0, Qt::AlignRight);
    auto* buttons = new QHBoxLayout;
    auto* collapse = new QPushButton(tr("Collapse All"), header);
    m_selectSafe = new QPushButton(tr("Select Safe"), header);
    m_deselect = new QPushButton(tr("Deselect"), header);
    // With autoDefault off, none of these buttons becomes the default button that Return would
    // press.
    for (auto* button : {collapse, m_selectSafe, m_deselect}) {
        button->setAutoDefault(false);
        buttons->addWidget(button);
    }
    // The buttons only call the model; labels and enabled states change through the model's
    // signals.
    connect(collapse, &QPushButton::clicked, this, [this] { m_model.collapseAll(); });
    connect(m_selectSafe, &QPushButton::clicked, this, [this] { m_model.selectSafeItems(); });
    connect(m_deselect, &QPushButton::clicked, this, [this] { m_model.deselectAll(); });
    right->addLayout(buttons);
    layout->addLayout(right);
    return header;
}

QWidget* CleanupListView::makeBottomBar()
{
    auto* bar = makeBar(this);
    auto* layout = new QVBoxLayout(bar);
    layout->setContentsMargins(margin, margin, margin, margin);
    layout->setSpacing(8);

    // Both lines stand on the bar, in colours deep enough to read on it.
    const QColor background = bar->palette().color(QPalette::Window);
    const QFont caption = textStyleFont(TextStyle::Caption, bar->font());
    // m_errorText and m_successText are filled through makeMessageLine's reference parameter.
    m_errorLine = makeMessageLine(QStringLiteral("exclamationmark.triangle.fill"),
                                  warningTextColor(background, caption), m_errorText, bar);
    m_errorText->setObjectName(QStringLiteral("errorText"));
    layout->addWidget(m_errorLine);
    m_successLine = makeMessageLine(QStringLiteral("checkmark.circle.fill"),
                                    successTextColor(background, caption), m_successText, bar);
    m_successText->setObjectName(QStringLiteral("successText"));
    layout->addWidget(m_successLine);

    auto* row = new QHBoxLayout;
    m_selectedCount =
        makeCleanupLabel(QString(), TextStyle::Caption, bar, secondaryTextColor(bar->palette()));
    m_selectedCount->setObjectName(QStringLiteral("selectedCount"));
    row->addWidget(m_selectedCount);
    row->addStretch(1);

    m_moveToTrash = new QPushButton(tr("Move to Trash"), bar);
    m_moveToTrash->setObjectName(QStringLiteral("moveToTrashButton"));
    m_moveToTrash->setAutoDefault(false);
    makeProminent(*m_moveToTrash);
    m_moveToTrash->setIcon(
        symbolimage::icon(QStringLiteral("trash"), 16, m_moveToTrash->palette().color(QPalette::ButtonText)));
    const QFontMetrics metrics(m_moveToTrash->font());
    // The width is the text's advance plus 16 (the icon's size), 6 and twice 12: text 100 pixels
    // wide gives 146; the height is the font height plus 12.
    m_moveToTrash->setMinimumSize(metrics.horizontalAdvance(m_moveToTrash->text()) + 16 + 6 + 2 * 12,
                                  metrics.height() + 2 * 6);
    // false chooses the Trash in the review sheet.
    connect(m_moveToTrash, &QPushButton::clicked, this, [this] { presentReview(false); });
    row->addWidget(m_moveToTrash);

    m_more = new QToolButton(bar);
    m_more->setObjectName(QStringLiteral("moreButton"));
    m_more->setText(tr("More"));
    m_more->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    m_more->setIcon(
        symbolimage::icon(QStringLiteral("ellipsis.circle"), 16, palette().color(QPalette::ButtonText)));
    m_more->setAutoRaise(true);
    // InstantPopup opens the menu on a press anywhere on the button.
    m_more->setPopupMode(QToolButton::InstantPopup);
    auto* menu = new QMenu(m_more);
    // The action is kept so updateButtons can enable and disable it alongside "Move to Trash".
    m_deletePermanently = menu->addAction(symbolimage::icon(QStringLiteral("trash.fill"), 16, systemRed()),
                                          tr("Delete Permanently…"));
    connect(m_deletePermanently, &QAction::triggered, this, [this] { presentReview(true); });
    m_more->setMenu(menu);
    row->addWidget(m_more);
    layout->addLayout(row);
    return bar;
}

void CleanupListView::presentReview(bool permanent)
{
    // presentReview is public, so it repeats the buttons' conditions; m_reviewSheet is a QPointer
    // that goes null when the sheet deletes itself, so only one sheet is open at a time.
    if (m_reviewSheet || m_model.selectedItems().isEmpty() || m_model.isDeleting())
        return;
    // Both commands open the same sheet, each with its own choice made; the choice confirmed in it decides
    // how the items go.
    auto* sheet = new CleanupReviewView(
        m_model.cleanupPreviewItems(), true, true, std::nullopt,
        [model = &m_model](bool permanent) { model->deleteSelected(permanent); }, this);
    // Preselects the choice matching the command that opened the sheet.
    sheet->choosePermanentDeletion(permanent);
    // The sheet deletes itself on close, which nulls m_reviewSheet and allows the next review.
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    m_reviewSheet = sheet;
    sheet->open();
}

void CleanupListView::toggleCheckMark(const QModelIndex& index)
{
    // Category rows toggle the whole category and item rows a single item by id; any other index
    // does nothing.
    if (const auto* category = m_listModel->category(index))
        m_model.toggleCategory(*category);
    else if (const auto* item = m_listModel->item(index))
        m_model.toggleItem(item->id);
}

void CleanupListView::activateRow(const QModelIndex& index)
{
    // Return or the menu's second action: a category opens or closes through the model, and an
    // item is revealed in the file manager.
    if (const auto* category = m_listModel->category(index))
        m_model.toggleExpanded(category->id);
    else if (const auto* item = m_listModel->item(index))
        RevealInFileManager::reveal(item->url);
}

QMenu* CleanupListView::showRowMenu(const QModelIndex& index, const QPoint& globalPosition)
{
    if (!index.isValid())
        return nullptr;
    auto* menu = new QMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    // The actions hold a QPersistentModelIndex, which follows the row across model changes made
    // while the menu is open.
    const QPersistentModelIndex row(index);
    // The check state decides the wording: a checked row offers "Deselect", an unchecked one
    // "Select".
    const bool checked = index.data(CleanupListModel::CheckedRole).toBool();
    if (const auto* category = m_listModel->category(index)) {
        connect(menu->addAction(checked ? tr("Deselect All") : tr("Select All")), &QAction::triggered, this,
                [this, row] { toggleCheckMark(row); });
        const bool expanded = m_model.isExpanded(category->id);
        connect(menu->addAction(expanded ? tr("Collapse") : tr("Expand")), &QAction::triggered, this,
                [this, row] { activateRow(row); });
    } else if (m_listModel->item(index)) {
        connect(menu->addAction(checked ? tr("Deselect") : tr("Select")), &QAction::triggered, this,
                [this, row] { toggleCheckMark(row); });
        connect(menu->addAction(
                    symbolimage::icon(QStringLiteral("folder"), 16, palette().color(QPalette::ButtonText)),
                    tr("Show in File Manager")),
                &QAction::triggered, this, [this, row] { activateRow(row); });
    }
    // popup does not block; the menu deletes itself on close, so the returned pointer is valid
    // only while it is open.
    menu->popup(globalPosition);
    return menu;
}

bool CleanupListView::handleKey(const QKeyEvent& key)
{
    const QModelIndex current = m_tree->currentIndex();
    // The keypad modifier is dropped, so Enter on the keypad counts as an unmodified key.
    const auto modifiers = key.modifiers() & ~Qt::KeypadModifier;
    // Checked before the modifier test below, which would otherwise reject a shifted key.
    if (isRowMenuKey(key)) {
        const QRect rect = m_tree->visualRect(current);
        // Anchored at the current row's bottom-left corner; with no current row the index is
        // invalid and showRowMenu shows nothing, though the key is still consumed.
        showRowMenu(current, m_tree->viewport()->mapToGlobal(rect.isValid() ? rect.bottomLeft() : QPoint()));
        return true;
    }
    // Keys with other modifiers, and any key while there is no current row, are left to the tree.
    if (modifiers != Qt::NoModifier || !current.isValid())
        return false;
    switch (key.key()) {
    case Qt::Key_Space:
        toggleCheckMark(current);
        return true;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        activateRow(current);
        return true;
    default:
        // The arrows are the tree's: Left and Right close and open a category through its disclosure.
        return false;
    }
}

bool CleanupListView::eventFilter(QObject* watched, QEvent* event)
{
    // Only the tree's events go through filterRowListEvent, with handleKey as its key handler;
    // when it reports an event handled, the tree never sees it.
    if (watched == m_tree &&
        filterRowListEvent(*m_tree, event, [this](const QKeyEvent& key) { return handleKey(key); }))
        return true;
    return QWidget::eventFilter(watched, event);
}

void CleanupListView::syncExpansion()
{
    // Set for the whole loop so the disclosed handler ignores the tree's expanded and collapsed
    // signals.
    m_syncingExpansion = true;
    // Only the top-level rows are visited, and only those that are categories are opened or
    // closed.
    for (int row = 0; row < m_listModel->rowCount(); ++row) {
        const QModelIndex index = m_listModel->index(row, 0);
        if (const auto* category = m_listModel->category(index))
            m_tree->setExpanded(index, m_model.isExpanded(category->id));
    }
    m_syncingExpansion = false;
}

void CleanupListView::updateTotals()
{
    m_total->setText(formatByteCount(m_model.totalCleanableSize()));
    m_selectedSize->setText(tr("Selected: %1").arg(formatByteCount(m_model.selectedSize())));
    m_selectedCount->setText(
        tr("%1 selected").arg(countText(m_model.selectedItems().size(), tr("item"), tr("items"))));
}

void CleanupListView::updateMessages()
{
    const auto& error = m_model.error();
    m_errorText->setText(error.value_or(QString()));
    // The error line shows whenever the model holds an error, even an empty one.
    m_errorLine->setVisible(error.has_value());
    // The same words as the result banner: one line for every run of the deletion.
    const auto summary = CleanupSummary::of(m_model.lastCleanup());
    m_successText->setText(CleanupResultBanner::doneText(summary));
    // The text is set every time, but the line shows only once at least one item of the last run
    // succeeded.
    m_successLine->setVisible(summary.succeededCount() >= 1);
}

void CleanupListView::updateButtons()
{
    const bool anySelected = !m_model.selectedItems().isEmpty();
    m_deselect->setEnabled(anySelected);
    // Pressed when every safe item is selected already, it would do nothing a user could see.
    m_selectSafe->setEnabled(m_model.canSelectSafeItems());
    // Both deletion commands are off while a deletion runs, matching presentReview's own guard.
    m_moveToTrash->setEnabled(anySelected && !m_model.isDeleting());
    m_deletePermanently->setEnabled(anySelected && !m_model.isDeleting());
}

} // namespace brimvale
