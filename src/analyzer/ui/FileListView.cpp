#include "analyzer/ui/FileListView.h"

#include "analyzer/ui/FileListModel.h"
#include "analyzer/ui/FileListNameDelegate.h"
#include "analyzer/ui/FilePreviewDialog.h"
#include "base/ByteCountFormatter.h"
#include "base/CountText.h"
#include "widgets/FlowLayout.h"
#include "widgets/RevealInFileManager.h"
#include "widgets/SymbolImage.h"
#include "widgets/TextStyle.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSet>
#include <QStyle>
#include <QStyleOptionFrame>
#include <QTableView>
#include <QToolButton>
#include <QVBoxLayout>

namespace brimvale {
namespace {

QLabel* plainLabel(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    return label;
}

/// A picker with its caption, kept together on one row of the filter panel.
QWidget* captioned(const QString& caption, QComboBox* picker, QWidget* parent)
{
    auto* group = new QWidget(parent);
    auto* row = new QHBoxLayout(group);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    row->addWidget(plainLabel(caption, group));
    row->addWidget(picker);
    return group;
}

/// Makes a field at least as wide as its placeholder needs to show whole.
void fitPlaceholder(QLineEdit& field)
{
    QStyleOptionFrame option;
    option.initFrom(&field);
    option.lineWidth = field.style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, &field);
    const QMargins margins = field.textMargins() + field.contentsMargins();
    // QLineEdit keeps 2 points of its own on each side of the text.
    const int text = field.fontMetrics().horizontalAdvance(field.placeholderText()) + 2 * 2 + margins.left() +
                     margins.right() + 2;
    field.setMinimumWidth(
        field.style()
            ->sizeFromContents(QStyle::CT_LineEdit, &option, QSize(text, field.height()), &field)
            .width());
}

/// The "Name" column never narrows below this; the other columns give way first, down to their own minimums.
constexpr int nameMinimumWidth = 150;
struct ColumnWidths
{
    int column;
    int minimum;
    int ideal;
};
/// In the order they give way: the type first, a word that the name's tooltip also gives, then the figures;
/// none below what its figures, or the mark of another name, need to read whole.
constexpr ColumnWidths otherColumns[] = {
    {FileListModel::TypeColumn, 50, 70},
    {FileListModel::ItemsColumn, 40, 60},
    {FileListModel::SizeColumn, 60, 80},
};
/// The most "Type" takes from the name.
constexpr int typeMaximumWidth = 170;

} // namespace

FileListView::FileListView(QWidget* parent) : QWidget(parent), m_model(new FileListModel(this))
{
    // The filter panel.
    auto* panel = new QWidget(this);
    m_minimumSize = new QComboBox(panel);
    for (const Choice& choice : minimumSizeChoices)
        m_minimumSize->addItem(tr(choice.label), QVariant::fromValue<qlonglong>(choice.value));
    m_modified = new QComboBox(panel);
    for (const Choice& choice : modifiedChoices)
        m_modified->addItem(tr(choice.label), QVariant::fromValue<qlonglong>(choice.value));
    m_extensions = new QLineEdit(panel);
    m_extensions->setPlaceholderText(tr("Extensions: pdf, zip"));
    m_location = new QLineEdit(panel);
    m_location->setPlaceholderText(tr("Path contains…"));
    m_includeSubfolders = new QCheckBox(tr("Include subfolders"), panel);
    m_reset = new QPushButton(tr("Reset"), panel);
    m_reset->setAutoDefault(false);
    m_filterNote = plainLabel(
        tr("Filters apply to loaded entries. Open a summarized folder to load more details from the index."),
        panel);
    m_filterNote->setWordWrap(true);

    // Both lines wrap where the list is narrow, so that every caption, choice and placeholder reads whole.
    auto* pickers = new FlowLayout(nullptr, 14, 6);
    pickers->addWidget(captioned(tr("Minimum size"), m_minimumSize, panel));
    pickers->addWidget(captioned(tr("Modified"), m_modified, panel));
    m_extensions->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    m_location->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    auto* fields = new FlowLayout(nullptr, 8, 6);
    fields->addWidget(m_extensions);
    fields->addWidget(m_location);
    fields->addWidget(m_includeSubfolders);
    fields->addWidget(m_reset);
    m_filterPanel = panel;
    auto* panelLayout = new QVBoxLayout(panel);
    panelLayout->setContentsMargins(10, 10, 10, 10);
    panelLayout->setSpacing(8);
    panelLayout->addLayout(pickers);
    panelLayout->addLayout(fields);
    panelLayout->addWidget(m_filterNote);

    // The table.
    m_table = new QTableView(this);
    m_table->setModel(m_model);
    m_table->setItemDelegateForColumn(FileListModel::NameColumn, new FileListNameDelegate(m_table));
    m_table->setAlternatingRowColors(true);
    m_table->setShowGrid(false);
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setSelectionMode(QAbstractItemView::SingleSelection);
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->setWordWrap(false);
    // Rows are selected whole, so Tab has no cell to move to: it goes on to the next control.
    m_table->setTabKeyNavigation(false);
    m_table->setContextMenuPolicy(Qt::CustomContextMenu);
    m_table->verticalHeader()->hide();
    // Fixed row heights: a whole-subtree list can hold tens of thousands of rows.
    m_table->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    QHeaderView* header = m_table->horizontalHeader();
    header->setMinimumSectionSize(40);
    header->setSectionResizeMode(FileListModel::NameColumn, QHeaderView::Stretch);
    for (const ColumnWidths& column : otherColumns)
        header->resizeSection(column.column, column.ideal);
    m_table->viewport()->installEventFilter(this);
    // Said where the rows would be, so that a blank list is not taken for an empty folder.
    m_emptyNote = plainLabel(tr("No items match the filters"), m_table->viewport());
    m_emptyNote->setObjectName(QStringLiteral("emptyFilterNote"));
    m_emptyNote->setAlignment(Qt::AlignCenter);
    m_emptyNote->setWordWrap(true);
    m_emptyNote->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_emptyNote->hide();
    header->setSortIndicator(m_model->sortColumn(), m_model->sortOrder());
    m_table->setSortingEnabled(true);
    // "Items" and "Type" do not sort: a click there puts the indicator back where the rows are sorted.
    connect(header, &QHeaderView::sortIndicatorChanged, this, [this, header](int section, Qt::SortOrder) {
        if (FileListModel::isSortable(section))
            return;
        const QSignalBlocker blocker(header);
        header->setSortIndicator(m_model->sortColumn(), m_model->sortOrder());
    });

    // The space bar previews the selected row. It is taken before the table sees it (the table would use
    // it to select), and only there: in the search field a space is a space.
    m_table->installEventFilter(this);

    // Under the rows a search or filter gave: what they could not look at, the files summary rows stand for.
    m_unsearchedNote = plainLabel(QString(), this);
    m_unsearchedNote->setObjectName(QStringLiteral("unsearchedNote"));
    m_unsearchedNote->setWordWrap(true);
    m_unsearchedNote->setContentsMargins(10, 4, 10, 4);
    m_unsearchedNote->hide();

    auto* divider = new QFrame(this);
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Sunken);

    // The search bar.
    m_searchBar = new QWidget(this);
    m_searchBar->setAutoFillBackground(true);
    m_searchBar->setBackgroundRole(QPalette::Base);
    m_searchSymbol = new QLabel(m_searchBar);
    m_search = new QLineEdit(m_searchBar);
    m_search->setPlaceholderText(tr("Search"));
    m_search->setFrame(false);
    // Without a frame the focus ring goes round the field itself: the text keeps clear of it.
    m_search->setTextMargins(4, 0, 4, 0);
    m_clearSearch = new QToolButton(m_searchBar);
    m_clearSearch->setAutoRaise(true);
    m_clearSearch->setFocusPolicy(Qt::TabFocus);
    m_clearSearch->setAccessibleName(tr("Clear search"));
    m_clearSearch->hide();
    auto* searchLayout = new QHBoxLayout(m_searchBar);
    searchLayout->setContentsMargins(8, 8, 8, 8);
    searchLayout->addWidget(m_searchSymbol);
    searchLayout->addWidget(m_search, 1);
    searchLayout->addWidget(m_clearSearch);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(panel);
    layout->addWidget(m_table, 1);
    layout->addWidget(m_unsearchedNote);
    layout->addWidget(divider);
    layout->addWidget(m_searchBar);

    connect(m_minimumSize, &QComboBox::currentIndexChanged, this, &FileListView::applyFilters);
    connect(m_modified, &QComboBox::currentIndexChanged, this, &FileListView::applyFilters);
    connect(m_extensions, &QLineEdit::textChanged, this, &FileListView::applyFilters);
    connect(m_location, &QLineEdit::textChanged, this, &FileListView::applyFilters);
    connect(m_includeSubfolders, &QCheckBox::toggled, this, &FileListView::applyFilters);
    connect(m_search, &QLineEdit::textChanged, this, &FileListView::applyFilters);
    connect(m_reset, &QPushButton::clicked, this, &FileListView::reset);
    connect(m_clearSearch, &QToolButton::clicked, m_search, &QLineEdit::clear);

    connect(m_model, &QAbstractItemModel::modelReset, this, &FileListView::applySelection);
    connect(m_model, &QAbstractItemModel::modelReset, this, &FileListView::measureColumns);
    connect(m_model, &QAbstractItemModel::modelReset, this, [this] {
        const QString note = m_model->unsearchedNote();
        m_unsearchedNote->setText(note);
        m_unsearchedNote->setVisible(!note.isEmpty());
    });
    connect(m_model, &QAbstractItemModel::modelReset, this, &FileListView::updateEmptyNote);
    connect(m_model, &QAbstractItemModel::layoutChanged, this, &FileListView::applySelection);
    connect(m_table->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &FileListView::userSelectionChanged);
    connect(m_table, &QTableView::doubleClicked, this, &FileListView::openFolderAt);
    connect(m_table, &QTableView::customContextMenuRequested, this, [this](const QPoint& position) {
        const QModelIndex index = m_table->indexAt(position);
        QList<QUuid> ids;
        if (index.isValid())
            ids.append(m_model->nodeAt(index.row())->id());
        if (auto menu = contextMenu(ids))
            menu->exec(m_table->viewport()->mapToGlobal(position));
    });

    applyStyles();
    measureFigures();
    measureColumns();
}

FileListView::~FileListView() = default;

void FileListView::setCurrentNode(FileNodePtr folder)
{
    m_model->setCurrentNode(std::move(folder));
}

void FileListView::setMarkedIds(const QSet<QUuid>& ids)
{
    m_model->setMarkedIds(ids);
}

void FileListView::setReadErrors(const std::vector<ScanError>& errors)
{
    m_model->setReadErrors(errors);
}

void FileListView::setSelectedNode(const FileNodePtr& node)
{
    const QUuid id = node ? node->id() : QUuid();
    if (id == m_selectedId)
        return;
    m_selectedId = id;
    applySelection();
}

void FileListView::setCanMark(std::function<bool(const FileNode&)> canMark)
{
    if (!canMark) {
        m_markable = nullptr;
        return;
    }
    m_markable = [canMark = std::move(canMark)](const QList<FileNodePtr>& nodes) {
        QList<FileNodePtr> accepted;
        for (const auto& node : nodes)
            if (canMark(*node))
                accepted.append(node);
        return accepted;
    };
}

QList<FileNodePtr> FileListView::markable(const QList<FileNodePtr>& nodes) const
{
    QList<FileNodePtr> candidates;
    for (const auto& node : nodes)
        if (node && !node->isAggregate() && node->id() != m_rootId)
            candidates.append(node);
    return m_markable && !candidates.isEmpty() ? m_markable(candidates) : candidates;
}

void FileListView::applyFilters()
{
    FileFilterCriteria criteria;
    criteria.minimumSize = m_minimumSize->currentData().toLongLong();
    criteria.olderThanDays = static_cast<int>(m_modified->currentData().toLongLong());
    criteria.extensionFilter = m_extensions->text();
    criteria.locationFilter = m_location->text();
    m_clearSearch->setVisible(!m_search->text().isEmpty());
    m_model->setFilters(m_includeSubfolders->isChecked(), m_search->text(), criteria);
}

void FileListView::reset()
{
    // Every control is put back first and the rows are rebuilt once at the end.
    {
        const QSignalBlocker blockSize(m_minimumSize);
        const QSignalBlocker blockModified(m_modified);
        const QSignalBlocker blockExtensions(m_extensions);
        const QSignalBlocker blockLocation(m_location);
        const QSignalBlocker blockSubfolders(m_includeSubfolders);
        const QSignalBlocker blockSearch(m_search);
        m_minimumSize->setCurrentIndex(0);
        m_modified->setCurrentIndex(0);
        m_extensions->clear();
        m_location->clear();
        m_includeSubfolders->setChecked(false);
        m_search->clear();
    }
    applyFilters();
}

void FileListView::applySelection()
{
    m_applyingSelection = true;
    const int row = m_model->rowOf(m_selectedId);
    if (row < 0)
        m_table->clearSelection();
    else
        m_table->selectRow(row);
    m_applyingSelection = false;
}

void FileListView::userSelectionChanged()
{
    if (m_applyingSelection)
        return;
    const QModelIndexList rows = m_table->selectionModel()->selectedRows();
    const FileNodePtr node = rows.isEmpty() ? nullptr : m_model->nodeAt(rows.first().row());
    const QUuid id = node ? node->id() : QUuid();
    if (id == m_selectedId)
        return;
    m_selectedId = id;
    Q_EMIT selectedNodeChanged(node);
}

std::unique_ptr<QMenu> FileListView::contextMenu(const QList<QUuid>& ids)
{
    if (ids.isEmpty())
        return nullptr;
    auto menu = std::make_unique<QMenu>(this);
    const QColor iconColor = palette().color(QPalette::WindowText);

    QList<FileNodePtr> rows;
    for (const QUuid& id : ids)
        if (FileNodePtr node = m_model->nodeWithId(id))
            rows.append(std::move(node));
    const QList<FileNodePtr> markable = this->markable(rows);
    QAction* add = menu->addAction(symbolimage::icon(QStringLiteral("trash.badge.plus"), 16, iconColor),
                                   tr("Add to Deletion Queue"));
    add->setEnabled(!markable.isEmpty());
    connect(add, &QAction::triggered, this, [this, markable] { Q_EMIT markRequested(markable); });
    QAction* remove = menu->addAction(symbolimage::icon(QStringLiteral("trash.slash"), 16, iconColor),
                                      tr("Remove from Queue"));
    // Only an item in the queue can leave it.
    remove->setEnabled(std::any_of(ids.begin(), ids.end(),
                                   [this](const QUuid& id) { return m_model->markedIds().contains(id); }));
    connect(remove, &QAction::triggered, this, [this, ids] { Q_EMIT unmarkRequested(ids); });
    menu->addSeparator();

    const FileNodePtr first = m_model->nodeWithId(ids.first());
    if (first && !first->isAggregate()) {
        QAction* preview =
            menu->addAction(symbolimage::icon(QStringLiteral("eye"), 16, iconColor), tr("Preview"));
        preview->setShortcut(Qt::Key_Space);
        connect(preview, &QAction::triggered, this, [this, first] { showPreview(first); });
        QAction* reveal = menu->addAction(symbolimage::icon(QStringLiteral("folder"), 16, iconColor),
                                          tr("Show in File Manager"));
        const std::filesystem::path path = first->url();
        connect(reveal, &QAction::triggered, this, [path] { RevealInFileManager::reveal(path); });
    }
    return menu;
}

bool FileListView::openFolderAt(const QModelIndex& index)
{
    if (!index.isValid())
        return false;
    // A copy: opening the folder rebuilds the rows that `nodeAt` refers into.
    const FileNodePtr node = m_model->nodeAt(index.row());
    if (!node->isDirectory())
        return false;
    Q_EMIT navigateIntoRequested(node);
    return true;
}

void FileListView::previewSelectedRow()
{
    const QModelIndexList rows = m_table->selectionModel()->selectedRows();
    if (rows.isEmpty())
        return;
    const FileNodePtr node = m_model->nodeAt(rows.first().row());
    if (!node->isAggregate())
        showPreview(node);
}

void FileListView::showPreview(FileNodePtr node)
{
    if (!m_preview)
        m_preview = new FilePreviewDialog(this);
    m_preview->showItem(std::move(node));
}

QSize FileListView::minimumSizeHint() const
{
    int columns = nameMinimumWidth + 2 * m_table->frameWidth() +
                  style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, m_table);
    for (const ColumnWidths& column : otherColumns)
        columns += std::max(column.minimum, m_figureWidths.value(column.column));
    const QSize contents = QWidget::minimumSizeHint();
    return {std::max(contents.width(), columns), contents.height()};
}

int FileListView::cellWidth(const QString& text) const
{
    const int cellMargin = 2 * (style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, m_table) + 1) + 6;
    return QFontMetrics(m_table->font()).horizontalAdvance(text) + cellMargin;
}

void FileListView::measureFigures()
{
    // The widest text of each kind of size, a count of six digits and the mark of another name: the widths
    // below which they would be cut, whatever the rows hold. The size's is fixed, so the columns do not
    // jump at a refresh; the mark's, so that any folder's hard links read as such at the list's minimum.
    int size = 0;
    for (const std::int64_t bytes :
         {std::int64_t{999}, std::int64_t{999'499}, std::int64_t{999'949'999}, std::int64_t{999'994'999'999},
          std::int64_t{999'994'999'999'999}, std::int64_t{999'994'999'999'999'999}})
        size = std::max(size, cellWidth(formatByteCount(bytes)));
    m_figureWidths[FileListModel::SizeColumn] = size;
    m_figureWidths[FileListModel::ItemsColumn] = cellWidth(groupedCount(999'999));
    m_figureWidths[FileListModel::TypeColumn] = cellWidth(FileListModel::anotherNameText());
    updateGeometry();
}

void FileListView::measureColumns()
{
    // Counts and types are short, and the rows of one folder hold few distinct ones: the columns keep what
    // their widest text and their header need, and "Name" gets the rest. The size keeps one width that
    // every size fits in: sizes change with every refresh and would make the columns jump.
    const QHeaderView* header = m_table->horizontalHeader();
    m_rowFigureWidths.clear();
    for (const ColumnWidths& column : otherColumns) {
        if (column.column == FileListModel::SizeColumn) {
            m_neededWidths[column.column] =
                std::max(column.ideal, m_figureWidths.value(column.column, column.minimum));
            continue;
        }
        // These headers never sort, so they need no room for the sort arrow that the header's own size
        // hint counts in.
        const QString title = m_model->headerData(column.column, Qt::Horizontal).toString();
        int widest = QFontMetrics(header->font()).horizontalAdvance(title) +
                     4 * header->style()->pixelMetric(QStyle::PM_HeaderMargin, nullptr, header);
        QSet<QString> measured;
        int widestText = 0;
        for (int row = 0; row < m_model->rowCount(); ++row) {
            const QString text = m_model->data(m_model->index(row, column.column)).toString();
            if (!measured.contains(text)) {
                measured.insert(text);
                widestText = std::max(widestText, cellWidth(text));
            }
        }
        widest = std::max(widest, widestText);
        if (column.column == FileListModel::ItemsColumn) {
            // A count reads whole: the column is as wide as the widest one, past its ideal width if need be.
            m_rowFigureWidths[column.column] = widestText;
            m_neededWidths[column.column] = std::max(column.minimum, widest);
        } else {
            // A type takes what it needs where there is room, up to a limit.
            m_neededWidths[column.column] = std::clamp(widest, column.minimum, typeMaximumWidth);
        }
    }
    fitColumns();
}

void FileListView::fitColumns()
{
    // The other columns keep the widths they need (at most their ideal ones) while "Name" keeps its
    // minimum, and give way one after the other down to their own minimums when the list narrows further;
    // "Name" stretches over the rest.
    const auto needed = [this](const ColumnWidths& column) {
        return m_neededWidths.value(column.column, column.ideal);
    };
    int neededSum = 0;
    for (const ColumnWidths& column : otherColumns)
        neededSum += needed(column);
    int missing = std::max(0, nameMinimumWidth + neededSum - m_table->viewport()->width());
    QHeaderView* header = m_table->horizontalHeader();
    for (const ColumnWidths& column : otherColumns) {
        // A column gives way no further than its figures (or the mark) allow.
        const int floor = std::max({column.minimum, m_figureWidths.value(column.column),
                                    m_rowFigureWidths.value(column.column)});
        const int given = std::clamp(needed(column) - floor, 0, missing);
        header->resizeSection(column.column, needed(column) - given);
        missing -= given;
    }
    m_emptyNote->setGeometry(m_table->viewport()->rect().adjusted(12, 12, -12, -12));
}

void FileListView::updateEmptyNote()
{
    m_emptyNote->setVisible(m_model->filtersLeftNothing());
}

bool FileListView::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_table->viewport() && event->type() == QEvent::Resize)
        fitColumns();
    if (watched == m_table && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Space && key->modifiers() == Qt::NoModifier) {
            previewSelectedRow();
            return true;
        }
        // Return opens the selected folder, as a double-click does; on a file it does nothing here.
        const bool plain = (key->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
        if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) && plain) {
            const QModelIndexList rows = m_table->selectionModel()->selectedRows();
            if (!rows.isEmpty() && openFolderAt(rows.first()))
                return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void FileListView::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::FontChange)
        applyStyles();
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) {
        measureFigures();
        measureColumns();
    }
}

void FileListView::applyStyles()
{
    const QColor secondary = secondaryTextColor(palette());
    // The rows' own surfaces, the alternate one included.
    m_model->setSecondaryTextColor(secondaryTextColor(palette(), QPalette::Text));
    m_filterNote->setFont(textStyleFont(TextStyle::Caption2, font()));
    setTextColor(*m_filterNote, secondary);
    m_unsearchedNote->setFont(textStyleFont(TextStyle::Caption, font()));
    setTextColor(*m_unsearchedNote, secondary);
    setTextColor(*m_emptyNote, secondaryTextColor(palette(), QPalette::Text));
    const int side = QFontMetrics(font()).height();
    m_searchSymbol->setPixmap(
        symbolimage::pixmap(QStringLiteral("magnifyingglass"), side, secondary, devicePixelRatioF()));
    m_clearSearch->setIcon(symbolimage::icon(QStringLiteral("xmark.circle.fill"), side, secondary));
    m_clearSearch->setIconSize(QSize(side, side));
    fitPlaceholder(*m_extensions);
    fitPlaceholder(*m_location);
}

} // namespace brimvale
