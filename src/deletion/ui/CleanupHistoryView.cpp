/*
 * Builds the Cleanup History screen: a header with a Clear button, captions, an error line, a list
 * of interrupted removals still waiting, and either an empty-state label or a tree fed by
 * CleanupHistoryModel and painted by CleanupHistoryDelegate. Loading runs through Task::run: the
 * store is read and each recorded Trash location is statted off the main thread, then the result
 * is applied on the main thread. A generation counter discards the results of reloads that were
 * overtaken. Reloads come from showing the screen, activating its window and the history notifier.
 * Expanded operations are tracked by id in m_expanded so a model reset can reopen them.
 */
#include "deletion/ui/CleanupHistoryView.h"

#include "base/ByteCountFormatter.h"
#include "base/Task.h"
#include "deletion/CleanupHistoryNotifier.h"
#include "deletion/CleanupHistoryStore.h"
#include "deletion/FileDeleter.h"
#include "deletion/ui/CleanupHistoryDelegate.h"
#include "deletion/ui/CleanupHistoryModel.h"
#include "deletion/ui/CleanupStyle.h"
#include "platform/FileStat.h"
#include "widgets/DestructiveConfirmation.h"
#include "widgets/RevealInFileManager.h"

#include <QAction>
#include <QClipboard>
#include <QFile>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QResizeEvent>
#include <QShowEvent>
#include <QTreeView>
#include <QVBoxLayout>
#include <algorithm>
#include <limits>

namespace brimvale {
namespace {

/// A tree whose rows wrap their text to its width: a change of width measures them again.
class WrappingTreeView : public QTreeView
{
public:
    using QTreeView::QTreeView;

protected:
    // Only a change of width alters how the delegate wraps text, so a height-only resize skips
    // relaying out every row.
    void resizeEvent(QResizeEvent* event) override
    {
        QTreeView::resizeEvent(event);
        if (event->oldSize().width() != event->size().width())
            scheduleDelayedItemsLayout();
    }
};

} // namespace

// A plus sign marks growth, zero stays plain, and a loss gets a sign character before its
// magnitude; nullopt reads Unavailable. A change of -1500 formats 1500 bytes after the sign.
QString freeSpaceChangeText(std::optional<std::int64_t> change)
{
    if (!change)
        return QCoreApplication::translate("CleanupHistoryView", "Unavailable");
    if (*change > 0)
        return QLatin1Char('+') + formatByteCount(*change);
    if (*change == 0)
        return formatByteCount(0);
    // The magnitude of the most negative value does not fit; a byte short of it reads the same.
    const std::int64_t loss = *change == std::numeric_limits<std::int64_t>::min()
                                  ? std::numeric_limits<std::int64_t>::max()
                                  : -*change;
    return QChar(0x2212) + formatByteCount(loss);
}

// Appends a note when the processed size was only partly measured.
QString processedBytesText(std::int64_t bytes, bool partial)
{
    QString text = formatByteCount(bytes);
    if (partial)
        text += QCoreApplication::translate("CleanupHistoryView", " (partial measurement)");
    return text;
}

// Words one pending removal by the reason it waits; folderAway leaves the switch and is worded by
// whether a mount point other than the root is recorded.
QString waitingRemovalText(const FileDeleter::WaitingRemoval& removal)
{
    const auto tr = [](const char* text) { return QCoreApplication::translate("CleanupHistoryView", text); };
    // Only the item's last path component is named; folders and mount points are decoded whole by
    // shown.
    const auto name = QFile::decodeName(removal.item.filename().c_str());
    const auto shown = [](const std::filesystem::path& path) { return QFile::decodeName(path.c_str()); };
    using Reason = FileDeleter::WaitingRemoval::Reason;
    switch (removal.reason) {
    case Reason::held:
        // One call for both: a name holding "%2" must stay the name.
        return tr("A deletion of %1 is held by process %2, which is still running; what it leaves unfinished "
                  "will be finished once it has ended")
            .arg(name, QString::number(removal.heldBy.value_or(0)));
    case Reason::notAnswering:
        return tr("An interrupted deletion of %1 waits: %2 does not answer; it will be finished once it does")
            .arg(name, shown(removal.folder));
    case Reason::finishLocked:
        return tr("An interrupted deletion of %1 waits: another finish holds its lock, or the lock cannot be "
                  "opened")
            .arg(name);
    case Reason::historyUnreadable:
        return tr("An interrupted deletion of %1 waits: the cleanup history cannot be read; it will be "
                  "finished once it can")
            .arg(name);
    case Reason::foundOther:
        return tr("An interrupted deletion of %1 waits for its own item: what lay under its hidden name in "
                  "%2 "
                  "was something else and was put back")
            .arg(name, shown(removal.folder));
    case Reason::folderAway:
        break;
    }
    // What is missing is the disk, wherever it was mounted; a run of an earlier version said only its
    // folder.
    if (removal.mountPoint && *removal.mountPoint != "/")
        return tr("An interrupted deletion of %1 will be finished when the disk that held it is mounted at "
                  "%2 "
                  "again")
            .arg(name, shown(*removal.mountPoint));
    // With no mount point recorded, or with the root as its mount point, the folder itself is
    // named.
    return tr("An interrupted deletion of %1 will be finished when %2 is back")
        .arg(name, shown(removal.folder));
}

// Delegates to the other constructor with the store returned by CleanupHistoryStore::shared().
CleanupHistoryView::CleanupHistoryView(QWidget* parent)
    : CleanupHistoryView(CleanupHistoryStore::shared(), parent)
{}

// m_reveal defaults to revealing in the file manager; setRevealFunction can replace it.
CleanupHistoryView::CleanupHistoryView(CleanupHistoryStore& store, QWidget* parent)
    : QWidget(parent), m_store(store), m_reveal(&RevealInFileManager::reveal)
{
    const QColor secondary = secondaryTextColor(palette());
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 24, 24, 24);
    layout->setSpacing(14);

    auto* header = new QHBoxLayout;
    header->addWidget(makePlainLabel(tr("Cleanup History"), TextStyle::LargeTitle, this));
    header->addStretch(1);
    m_clearButton = new QPushButton(tr("Clear history"), this);
    m_clearButton->setObjectName(QStringLiteral("clearButton"));
    m_clearButton->setAutoDefault(false);
    // Off until a loaded history turns out non-empty; showOperations keeps it in step.
    m_clearButton->setEnabled(false);
    connect(m_clearButton, &QPushButton::clicked, this, &CleanupHistoryView::askToClear);
    header->addWidget(m_clearButton);
    layout->addLayout(header);

    layout->addWidget(
        makePlainLabel(tr("The latest 100 operations are stored on this computer. Clearing history "
                          "does not delete or restore files."),
                       TextStyle::Body, this, secondary, true));
    layout->addWidget(makePlainLabel(
        tr("Free-space change is measured per volume before and after cleanup. Other apps, file-system "
           "snapshots "
           "and delayed reclamation can affect it; it is not a guaranteed saving attributable to these "
           "files."),
        TextStyle::Caption, this, secondary, true));

    // Hidden until setError is given a message; its colour is derived from the window background.
    m_errorLabel = makePlainLabel(QString(), TextStyle::Body, this,
                                  warningTextColor(palette().color(QPalette::Window)), true);
    m_errorLabel->setObjectName(QStringLiteral("error"));
    m_errorLabel->hide();
    layout->addWidget(m_errorLabel);

    m_waitingLabel = makePlainLabel(QString(), TextStyle::Body, this, {}, true);
    m_waitingLabel->setObjectName(QStringLiteral("waitingRemovals"));
    m_waitingLabel->hide();
    layout->addWidget(m_waitingLabel);

    // Stands in place of the tree while there are no operations; the tree starts hidden and
    // showOperations toggles the two together.
    m_emptyState = new QWidget(this);
    m_emptyState->setObjectName(QStringLiteral("emptyState"));
    auto* empty = new QVBoxLayout(m_emptyState);
    empty->setContentsMargins(0, 0, 0, 0);
    empty->addStretch(1);
    QWidget* emptyLabel =
        makeSymbolLabel(QStringLiteral("clock.arrow.circlepath"), tr("No cleanup operations yet"),
                        TextStyle::Body, secondary, m_emptyState, false);
    empty->addWidget(emptyLabel, 0, Qt::AlignHCenter);
    empty->addStretch(1);
    layout->addWidget(m_emptyState, 1);

    m_model = new CleanupHistoryModel(this);
    m_list = new WrappingTreeView(this);
    m_list->setObjectName(QStringLiteral("operations"));
    m_list->setModel(m_model);
    // The delegate reports the clicked row; the model is asked again for its Trash path, so a row
    // whose location was found gone does nothing.
    m_list->setItemDelegate(new CleanupHistoryDelegate(m_list, [this](const QModelIndex& index) {
        if (const auto trashPath = m_model->trashPath(index))
            locateInTrash(*trashPath);
    }));
    m_list->setHeaderHidden(true);
    // Rows differ in height because the delegate wraps text, so uniform heights would clip them.
    m_list->setUniformRowHeights(false);
    m_list->setRootIsDecorated(true);
    m_list->setIndentation(20);
    m_list->setExpandsOnDoubleClick(true);
    m_list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    // With no horizontal scroll bar, the viewport width is what rows wrap to.
    m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_list->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_list->setAllColumnsShowFocus(true);
    useTintedSelection(*m_list);
    m_list->hide();
    // Only top-level rows are recorded, by operation id rather than index, since indexes do not
    // survive a model reset.
    connect(m_list, &QTreeView::expanded, this, [this](const QModelIndex& index) {
        if (!index.parent().isValid())
            m_expanded.insert(index.data(CleanupHistoryModel::IdRole).toUuid());
    });
    connect(m_list, &QTreeView::collapsed, this, [this](const QModelIndex& index) {
        if (!index.parent().isValid())
            m_expanded.remove(index.data(CleanupHistoryModel::IdRole).toUuid());
    });

    auto* locate = new QAction(tr("Locate in Trash"), m_list);
    connect(locate, &QAction::triggered, this, &CleanupHistoryView::locateSelectedItem);
    auto* copy = new QAction(tr("Copy Path"), m_list);
    // Widget-scoped, so the copy shortcut fires only while the tree has focus.
    copy->setShortcut(QKeySequence::Copy);
    copy->setShortcutContext(Qt::WidgetShortcut);
    connect(copy, &QAction::triggered, this, &CleanupHistoryView::copySelectedPaths);
    m_list->addAction(locate);
    m_list->addAction(copy);
    m_list->setContextMenuPolicy(Qt::ActionsContextMenu);
    // Enabled only when the current row has a Trash path the model still believes present.
    const auto updateLocate = [this, locate] {
        locate->setEnabled(m_model->trashPath(m_list->currentIndex()).has_value());
    };
    connect(m_list->selectionModel(), &QItemSelectionModel::currentChanged, locate, updateLocate);
    // A new look at the Trash may find the current row's item gone, or back.
    connect(m_model, &QAbstractItemModel::dataChanged, locate, updateLocate);
    locate->setEnabled(false);
    layout->addWidget(m_list, 1);

    // Queued from the saving thread (this object lives on the main thread); a save made on the main
    // thread arrives directly, which is just as well.
    connect(&CleanupHistoryNotifier::instance(), &CleanupHistoryNotifier::cleanupHistoryChanged, this,
            [this] {
                // A hidden screen skips the reload; showEvent reloads when it is shown again.
                if (isVisible())
                    reload();
            });
}

void CleanupHistoryView::setRevealFunction(RevealFunction reveal)
{
    m_reveal = std::move(reveal);
}

void CleanupHistoryView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Show events that the window system sends on its own are skipped; a show made by the program,
    // such as opening this screen, reloads.
    if (!event->spontaneous())
        reload();
}

void CleanupHistoryView::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    // Reloads each time the window holding the visible screen becomes active, so changes made
    // elsewhere to the Trash or the history show on return.
    if (event->type() == QEvent::ActivationChange && isVisible() && isActiveWindow())
        reload();
}

void CleanupHistoryView::reload()
{
    // Each call takes a new generation; a result that arrives after a newer reload started is
    // dropped, so overlapping reloads apply only the latest.
    const quint64 generation = ++m_reloadGeneration;
    // The worker lambda captures the store, not this, so the background step never touches the
    // widget.
    CleanupHistoryStore* store = &m_store;
    struct Loaded
    {
        std::vector<CleanupOperation> operations;
        std::set<std::filesystem::path> goneFromTrash;
        std::set<std::filesystem::path> foldersInTrash;
        std::optional<QString> setAsideNotice; ///< a damaged history was set aside: where it is kept
        std::vector<FileDeleter::WaitingRemoval> waiting;
    };
    Task::run(
        this,
        [store](std::stop_token) {
            // Reading the history, the set-aside notice, the waiting removals and the Trash checks
            // all happen here, off the main thread.
            Loaded loaded{
                store->loadOperations(), {}, {}, store->setAsideNotice(), FileDeleter().waitingRemovals()};
            // "Locate in Trash" is offered only where something still is; looked at without following a
            // link, as locating does. The same look tells a folder from a file for the row's symbol.
            for (const auto& operation : loaded.operations) {
                for (const auto& item : operation.items) {
                    FileStat stat;
                    if (item.error || !item.trashPath)
                        continue;
                    // A true result from statPath is taken as nothing found at the location;
                    // otherwise a directory is noted so its row shows the folder symbol.
                    if (statPath(*item.trashPath, stat))
                        loaded.goneFromTrash.insert(*item.trashPath);
                    else if (stat.isDirectory)
                        loaded.foldersInTrash.insert(*item.trashPath);
                }
            }
            return loaded;
        },
        [this, generation](Loaded loaded) {
            if (generation != m_reloadGeneration)
                return;
            // m_shownGeneration records which reload's outcome is on screen, whether rows or an
            // error.
            m_shownGeneration = generation;
            // No notice clears any earlier error.
            setError(std::move(loaded.setAsideNotice));
            QStringList waiting;
            for (const auto& removal : loaded.waiting)
                waiting << waitingRemovalText(removal);
            setWaitingRemovals(std::move(waiting));
            showOperations(std::move(loaded.operations), std::move(loaded.goneFromTrash),
                           std::move(loaded.foldersInTrash));
            Q_EMIT reloaded();
        },
        [this, generation](const std::exception_ptr& error) {
            if (generation != m_reloadGeneration)
                return;
            m_shownGeneration = generation;
            // On failure the rows of the previous load stay as they were; only the error line
            // changes.
            setError(tr("History could not be read: %1").arg(errorMessage(error)));
            Q_EMIT reloaded();
        });
}

void CleanupHistoryView::setError(std::optional<QString> error)
{
    m_error = std::move(error);
    m_errorLabel->setText(m_error.value_or(QString()));
    m_errorLabel->setVisible(m_error.has_value());
}

void CleanupHistoryView::setWaitingRemovals(QStringList lines)
{
    m_waiting = std::move(lines);
    m_waitingLabel->setText(m_waiting.join(QLatin1Char('\n')));
    // Each waiting removal is one line; the label hides when none wait.
    m_waitingLabel->setVisible(!m_waiting.isEmpty());
}

const std::vector<CleanupOperation>& CleanupHistoryView::operations() const
{
    return m_model->operations();
}

void CleanupHistoryView::setExpanded(const QUuid& id, bool expanded)
{
    if (expanded)
        m_expanded.insert(id);
    else
        m_expanded.remove(id);
    // The wish is recorded even when the operation is not loaded, so the next reset opens it once
    // it appears.
    const QModelIndex index = m_model->operationIndex(id);
    if (index.isValid())
        m_list->setExpanded(index, expanded);
}

void CleanupHistoryView::showOperations(std::vector<CleanupOperation> operations,
                                        std::set<std::filesystem::path> goneFromTrash,
                                        std::set<std::filesystem::path> foldersInTrash)
{
    // Compares whole operation vectors; equal lists mean only the Trash state could differ.
    if (operations == m_model->operations()) {
        // The same history read again (the window came back, say): only what the Trash holds may differ,
        // and those rows change in place, so the current row, the selection and the scroll stay where the
        // user left them.
        m_model->setGoneFromTrash(std::move(goneFromTrash), std::move(foldersInTrash));
    } else {
        // The reset collapses every row; the open ones are opened again from the set, which the reset
        // leaves alone (an id whose operation is gone stays in it, harmlessly).
        const QSet<QUuid> expanded = m_expanded;
        m_model->setOperations(std::move(operations), std::move(goneFromTrash), std::move(foldersInTrash));
        // The loop walks a copy, because expand() emits expanded and its handler inserts into
        // m_expanded.
        for (const QUuid& id : expanded) {
            const QModelIndex index = m_model->operationIndex(id);
            if (index.isValid())
                m_list->expand(index);
        }
        m_expanded = expanded;
    }
    // The empty state and the tree swap places, and Clear is enabled only when there is something
    // to clear.
    const bool empty = m_model->operations().empty();
    m_clearButton->setEnabled(!empty);
    m_emptyState->setVisible(empty);
    m_list->setVisible(!empty);
}

void CleanupHistoryView::copySelectedPaths()
{
    QModelIndexList selected = m_list->selectionModel()->selectedRows();
    // Sorts rows into display order: an operation keys as (row, 0) and its item n as (row, n + 1),
    // so item 0 of operation 1 at (1, 1) follows the operation at (1, 0).
    std::sort(selected.begin(), selected.end(), [](const QModelIndex& a, const QModelIndex& b) {
        const auto key = [](const QModelIndex& index) {
            return index.parent().isValid() ? std::pair(index.parent().row(), index.row() + 1)
                                            : std::pair(index.row(), 0);
        };
        return key(a) < key(b);
    });
    QStringList paths;
    for (const QModelIndex& index : selected) {
        // Only item rows contribute; selected operation and hint rows are skipped, and the
        // clipboard is left alone when no item is selected.
        if (index.data(CleanupHistoryModel::KindRole).value<CleanupHistoryModel::RowKind>() ==
            CleanupHistoryModel::RowKind::Item)
            paths << index.data(CleanupHistoryModel::PathRole).toString();
    }
    if (!paths.isEmpty())
        QGuiApplication::clipboard()->setText(paths.join(QLatin1Char('\n')));
}

void CleanupHistoryView::locateSelectedItem()
{
    // The current row, not the whole selection, is located.
    if (const auto trashPath = m_model->trashPath(m_list->currentIndex()))
        locateInTrash(*trashPath);
}

void CleanupHistoryView::locateInTrash(const std::filesystem::path& trashPath)
{
    // Without following a link: a trashed symbolic link is an item in the Trash even when its target is gone.
    Task::run(
        this,
        [trashPath](std::stop_token) {
            FileStat stat;
            // A false result from statPath is read as the location existing; the check runs on a
            // worker and its result is applied on the main thread.
            return !statPath(trashPath, stat);
        },
        [this, trashPath](bool exists) {
            // A location gone since the last look is reported on the error line instead of being
            // revealed.
            if (exists)
                m_reveal(trashPath);
            else
                setError(
                    tr("This item is no longer at its recorded Trash location. It may have been restored "
                       "or Trash may have been emptied."));
            // locateFinished is emitted on every outcome, the error path included.
            Q_EMIT locateFinished();
        },
        [this](const std::exception_ptr& error) {
            setError(errorMessage(error));
            Q_EMIT locateFinished();
        });
}

void CleanupHistoryView::askToClear()
{
    // A pending confirmation blocks a second one.
    if (m_clearConfirmation)
        return;
    auto* box = new QMessageBox(this);
    // The box deletes itself when closed.
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::WindowModal);
    box->setIcon(QMessageBox::Warning);
    // The question stands in the alert; the title bar, which cuts a long title, names the action.
    box->setWindowTitle(tr("Clear History"));
    box->setText(tr("Clear cleanup history?"));
    box->setInformativeText(
        tr("Recorded paths and operation results will be removed. Files in Trash will remain there."));
    QPushButton* cancel = box->addButton(tr("Cancel"), QMessageBox::RejectRole);
    QPushButton* confirm = box->addButton(tr("Clear history"), QMessageBox::DestructiveRole);
    confirm->setObjectName(QStringLiteral("confirmClearButton"));
    // Return and Escape cancel, unless the focus is on "Clear history".
    setUpDestructiveConfirmation(*box, *cancel, *confirm);
    fitAlertToTitle(*box);
    // Only the destructive button clears; Cancel, Escape or closing the alert does nothing.
    connect(box, &QMessageBox::buttonClicked, this, [this, confirm](QAbstractButton* button) {
        if (button == confirm)
            clear();
    });
    m_clearConfirmation = box;
    // open() shows the window-modal alert and returns at once; the answer arrives through
    // buttonClicked.
    box->open();
}

void CleanupHistoryView::clear()
{
    CleanupHistoryStore* store = &m_store;
    // Clearing runs on a worker; on success the reload shows the now-empty history, and a failure
    // appears on the error line with the old rows left in place.
    Task::run(
        this, [store](std::stop_token) { store->clearOperations(); }, [this] { reload(); },
        [this](const std::exception_ptr& error) { setError(errorMessage(error)); });
}

} // namespace brimvale
