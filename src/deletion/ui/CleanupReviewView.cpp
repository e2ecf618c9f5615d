#include "deletion/ui/CleanupReviewView.h"

#include "base/ByteCountFormatter.h"
#include "base/CountText.h"
#include "base/Task.h"
#include "deletion/CleanupOperation.h"
#include "deletion/ui/CleanupReviewDelegate.h"
#include "deletion/ui/CleanupReviewModel.h"
#include "deletion/ui/CleanupStyle.h"
#include "platform/DiskUsage.h"
#include "platform/FileStat.h"
#include "widgets/DestructiveConfirmation.h"
#include "widgets/FocusRing.h"
#include "widgets/OverflowScrollArea.h"
#include "widgets/ScreenFit.h"

#include <QAction>
#include <QCheckBox>
#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QListView>
#include <QMessageBox>
#include <QPushButton>
#include <QShowEvent>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <chrono>
#include <fcntl.h>
#include <unordered_map>
#include <utility>

namespace brimvale {
namespace {

std::function<void(const std::stop_token&)> measuringHook;
std::function<void(const std::stop_token&)> trashLookHook;

/// How long the look for rows already in a trash may take before its rows count as removed permanently:
/// well beyond what a healthy disk needs (20,000 rows in per-day folders of the Trash take a fraction of a
/// second), short enough for a press that waits for it.
constexpr std::chrono::milliseconds defaultTrashLookBound{5000};
std::chrono::milliseconds trashLookBound = defaultTrashLookBound;

} // namespace

CleanupReviewView::CleanupReviewView(std::vector<CleanupPreviewItem> items, bool protectRunningApplications,
                                     bool allowsPermanentDeletion, std::optional<QString> confirmLabel,
                                     std::function<void(bool)> onConfirm, QWidget* parent)
    : QDialog(parent), m_protectRunningApplications(protectRunningApplications),
      m_allowsPermanentDeletion(allowsPermanentDeletion), m_confirmLabel(std::move(confirmLabel)),
      m_onConfirm(std::move(onConfirm)), m_runningSource(&RunningApplication::runningApplications)
{
    m_model =
        new CleanupReviewModel(CleanupPreviewItem::displayedItems(items), m_protectRunningApplications, this);
    lookForTrashedRows();
    setWindowTitle(tr("Review cleanup"));
    setWindowModality(Qt::WindowModal);
    // 740 × 590, or what a smaller screen has room for: the sheet's content scrolls then.
    new ScreenFit(*this, ScreenFit::Limit::fixed, [] { return QSize(740, 590); });

    const QColor secondary = secondaryTextColor(palette());
    auto* content = new QWidget(this);
    auto* layout = new QVBoxLayout(content);
    layout->setContentsMargins(24, 24, 24, 24);
    layout->setSpacing(16);

    QLabel* title = makePlainLabel(tr("Review cleanup"), TextStyle::Title2, this);
    QFont titleFont = title->font();
    titleFont.setWeight(QFont::Bold);
    title->setFont(titleFont);
    layout->addWidget(title);

    m_subtitle = makePlainLabel(QString(), TextStyle::Body, this, secondary);
    m_subtitle->setObjectName(QStringLiteral("subtitle"));
    updateSubtitle();
    layout->addWidget(m_subtitle);

    layout->addWidget(makePlainLabel(tr("Review the paths and reasons below. Folder contents are included; "
                                        "nested selections are counted once."),
                                     TextStyle::Callout, this, {}, true));

    layout->addWidget(makeRowsList(), 1);

    if (m_allowsPermanentDeletion) {
        m_permanentToggle = new QCheckBox(tr("Permanently delete instead of moving to Trash"), this);
        m_permanentToggle->setObjectName(QStringLiteral("permanentToggle"));
        connect(m_permanentToggle, &QCheckBox::toggled, this, &CleanupReviewView::setPermanent);
        layout->addWidget(m_permanentToggle);
    }

    m_note = makePlainLabel(QString(), TextStyle::Caption, this, {}, true);
    m_note->setObjectName(QStringLiteral("note"));
    layout->addWidget(m_note);

    auto* footer = new QHBoxLayout;
    // What a press of the confirm button waits for, while it waits.
    m_confirmWaitNote =
        makePlainLabel(tr("Looking for items already in the Trash…"), TextStyle::Callout, this, secondary);
    m_confirmWaitNote->setObjectName(QStringLiteral("confirmWaitNote"));
    m_confirmWaitNote->hide();
    auto* cancel = new QPushButton(tr("Cancel"), this);
    cancel->setObjectName(QStringLiteral("cancelButton"));
    m_confirmButton = new QPushButton(this);
    m_confirmButton->setObjectName(QStringLiteral("confirmButton"));
    // Cancel is the default: Return and Escape cancel, unless the focus is on the confirm button, which
    // then shows itself as the default and takes Return, as it takes Space.
    cancel->setAutoDefault(false);
    setUpDestructiveConfirmation(*this, *cancel, *m_confirmButton);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_confirmButton, &QPushButton::clicked, this, &CleanupReviewView::confirmPressed);
    footer->addWidget(cancel, 0, Qt::AlignVCenter);
    footer->addStretch(1);
    footer->addWidget(m_confirmWaitNote, 0, Qt::AlignVCenter);
    footer->addWidget(m_confirmButton, 0, Qt::AlignVCenter);
    layout->addLayout(footer);
    auto* frame = new QVBoxLayout(this);
    frame->setContentsMargins(0, 0, 0, 0);
    frame->addWidget(new OverflowScrollArea(content, this));

    setPermanent(false);
    // The sheet opens on its first control, which shows the ring, not in the list of rows.
    focusFirstControl(*this);
}

const std::vector<CleanupPreviewItem>& CleanupReviewView::displayedItems() const
{
    return m_model->items();
}

void CleanupReviewView::lookForTrashedRows()
{
    // What lies in a trash already goes for good whatever is chosen here (the deletion service removes it,
    // with its record where it has one of its own): its row says so, and confirming asks the second
    // confirmation for it.
    std::vector<std::filesystem::path> urls;
    for (const auto& item : m_model->items())
        urls.push_back(item.url);
    m_lookingForTrashedRows = true;
    m_trashLook = Task::run(
        this,
        [urls = std::move(urls), hook = trashLookHook](std::stop_token stop) {
            if (hook)
                hook(stop);
            return Trash::placesOf(urls, stop);
        },
        [this](std::vector<Trash::Place> places) { applyTrashPlaces(places); },
        [this](const std::exception_ptr&) { applyTrashPlaces(std::nullopt); });
    // A look that a volume which stopped answering holds never ends: once the bound has passed, the rows it
    // could not place count as removed permanently, and a press that waits goes on to the second
    // confirmation. The look is let go of then.
    QTimer::singleShot(trashLookBound, this, [this, look = std::weak_ptr<TaskHandle>(m_trashLook)] {
        if (const auto held = look.lock(); held && held == m_trashLook)
            held->cancelNow();
    });
}

void CleanupReviewView::applyTrashPlaces(const std::optional<std::vector<Trash::Place>>& places)
{
    m_trashLook.reset();
    m_lookingForTrashedRows = false;
    if (places)
        m_model->setTrashPlaces(*places);
    else
        m_model->setTrashPlacesUnknown();
    setPermanent(m_permanent);
    Q_EMIT trashedRowsFound();
    const bool waited = m_confirmWaits;
    setConfirmWaits(false);
    if (waited && !m_finished)
        confirmPressed();
}

void CleanupReviewView::setConfirmWaits(bool waits)
{
    m_confirmWaits = waits;
    m_confirmWaitNote->setVisible(waits);
}

bool CleanupReviewView::isEveryRowTrashed() const
{
    return !m_model->items().empty() &&
           m_model->permanentRowCount() == static_cast<int>(m_model->items().size());
}

void CleanupReviewView::choosePermanentDeletion(bool permanent)
{
    if (m_permanentToggle)
        m_permanentToggle->setChecked(permanent);
}

void CleanupReviewView::setRunningApplicationsSource(RunningApplicationsSource source)
{
    m_runningSource = std::move(source);
}

QListView* CleanupReviewView::makeRowsList()
{
    m_list = new QListView(this);
    m_list->setObjectName(QStringLiteral("rows"));
    // Rows wrap their paths to the list's width, so they are measured again when it changes. Tens of
    // thousands of rows take seconds to measure: the list lays them out a batch at a time, between the
    // window's other events, and is given its rows only once it is set up, so that nothing lays them out
    // before the sheet shows.
    m_list->setResizeMode(QListView::Adjust);
    m_list->setUniformItemSizes(false);
    m_list->setLayoutMode(QListView::Batched);
    m_list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_list->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_list->setItemDelegate(new CleanupReviewDelegate(m_list));
    m_list->setModel(m_model);
    useTintedSelection(*m_list);

    auto* copy = new QAction(tr("Copy Path"), m_list);
    copy->setShortcut(QKeySequence::Copy);
    copy->setShortcutContext(Qt::WidgetShortcut);
    connect(copy, &QAction::triggered, this, &CleanupReviewView::copySelectedPaths);
    m_list->addAction(copy);
    m_list->setContextMenuPolicy(Qt::ActionsContextMenu);
    return m_list;
}

void CleanupReviewView::copySelectedPaths()
{
    QModelIndexList selected = m_list->selectionModel()->selectedRows();
    std::sort(selected.begin(), selected.end());
    QStringList paths;
    for (const QModelIndex& index : selected)
        paths << index.data(CleanupReviewModel::PathRole).toString();
    if (!paths.isEmpty())
        QGuiApplication::clipboard()->setText(paths.join(QLatin1Char('\n')));
}

void CleanupReviewView::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    if (m_runningRequested)
        return;
    m_runningRequested = true;
    // Rows the run will skip are left out of what it frees, so with running applications protected the
    // measure waits for them.
    if (!m_protectRunningApplications)
        measureItems();
    // /proc and the desktop entries are read on a worker: hundreds of processes must not stall the sheet.
    Task::run(
        this, [source = m_runningSource](std::stop_token) { return source(); },
        [this](std::vector<RunningApplication> running) { applyRunningApplications(std::move(running)); },
        [this](const std::exception_ptr&) { applyRunningApplications({}); });
}

void CleanupReviewView::updateSubtitle()
{
    const auto& displayed = m_model->items();
    QString text = tr("%1 · %2 estimated data")
                       .arg(countText(static_cast<std::int64_t>(displayed.size()), tr("item"), tr("items")),
                            formatByteCount(m_model->estimatedFreedBytes()));
    // What the run will skip is no part of what it frees.
    if (const int skipped = m_model->skippedRowCount(); skipped > 0)
        text += tr(" · %1 left out while their applications run")
                    .arg(countText(skipped, tr("item"), tr("items")));
    m_subtitle->setText(text);
}

void CleanupReviewView::measureItems()
{
    // Every row the run will not skip is measured on disk as one set, in the order the deletion service
    // takes the items: a file counts only when all its names lie among them, and each row's part of that
    // is the part the history will record.
    const auto& displayed = m_model->items();
    std::vector<std::filesystem::path> paths;
    for (std::size_t row = 0; row < displayed.size(); ++row) {
        if (!m_model->isSkipped(static_cast<int>(row)))
            paths.push_back(displayed[row].url);
    }
    // Keyed by text: tens of thousands of rows compared component by component took most of a second.
    std::unordered_map<std::string, int> rowOf;
    for (std::size_t row = 0; row < displayed.size(); ++row)
        rowOf.emplace(displayed[row].id().native(), static_cast<int>(row));
    struct Ordered
    {
        int row;
        std::filesystem::path url;
        bool contentsOnly;
    };
    std::vector<Ordered> ordered;
    for (const auto& path : normalizedSelection(paths)) {
        const auto row = rowOf.find(standardizedPath(path).native());
        if (row != rowOf.end())
            ordered.push_back(
                {row->second, row->first, displayed[static_cast<std::size_t>(row->second)].contentsOnly});
    }
    if (ordered.empty())
        return;
    using Measured = std::vector<std::pair<int, CleanupOperation::Measurement>>;
    // A folder of hundreds of thousands of items takes seconds to walk: never on the main thread.
    m_measuring = Task::run(
        this,
        [ordered, hook = measuringHook](std::stop_token stop) {
            if (hook)
                hook(stop);
            std::vector<std::filesystem::path> items;
            for (const auto& entry : ordered)
                items.push_back(entry.url);
            auto set = CleanupOperation::measureSet(items, stop);
            Measured measured;
            if (stop.stop_requested())
                return measured;
            for (std::size_t i = 0; i < ordered.size(); ++i) {
                auto& measurement = set.items[i];
                // A folder that the run empties keeps its own blocks (one name: they always count).
                FileStat folder;
                if (ordered[i].contentsOnly && measurement.bytes && !statPath(ordered[i].url, folder) &&
                    folder.isDirectory) {
                    const std::int64_t own = allocatedBytes(folder);
                    measurement.bytes = std::max<std::int64_t>(0, *measurement.bytes - own);
                    if (measurement.freedBytes)
                        measurement.freedBytes = std::max<std::int64_t>(0, *measurement.freedBytes - own);
                }
                measured.emplace_back(ordered[i].row, std::move(measurement));
            }
            return measured;
        },
        [this](Measured measured) {
            m_measuring.reset();
            for (const auto& [row, measurement] : measured) {
                // A file counts itself and nothing below it; a folder, even an empty one, does otherwise.
                const std::optional<bool> isFolder =
                    measurement.bytes ? std::optional(measurement.files != 1 || measurement.entries != 0)
                                      : std::nullopt;
                m_model->setMeasurement(row, measurement.bytes, measurement.freedBytes, measurement.entries,
                                        isFolder);
            }
            updateSubtitle();
            Q_EMIT measurementsLoaded();
        },
        [this](const std::exception_ptr&) { m_measuring.reset(); });
}

void CleanupReviewView::stopMeasuring()
{
    if (m_measuring)
        m_measuring->cancel();
    m_measuring.reset();
}

CleanupReviewView::~CleanupReviewView()
{
    stopMeasuring();
}

void CleanupReviewView::done(int result)
{
    // Whatever ends the sheet ends its measure: a walk left running would compete with the deletion.
    stopMeasuring();
    if (m_trashLook)
        m_trashLook->cancel();
    m_trashLook.reset();
    setConfirmWaits(false);
    QDialog::done(result);
}

void CleanupReviewView::setMeasuringHookForTesting(std::function<void(const std::stop_token&)> hook)
{
    measuringHook = std::move(hook);
}

void CleanupReviewView::setTrashLookHookForTesting(std::function<void(const std::stop_token&)> hook)
{
    trashLookHook = std::move(hook);
}

void CleanupReviewView::setTrashLookBoundForTesting(std::optional<std::chrono::milliseconds> bound)
{
    trashLookBound = bound.value_or(defaultTrashLookBound);
}

void CleanupReviewView::applyRunningApplications(std::vector<RunningApplication> running)
{
    m_running = std::move(running);
    m_model->setRunningApplications(m_running);
    if (m_protectRunningApplications && !m_finished && isVisible()) {
        updateSubtitle();
        measureItems();
    }
    Q_EMIT runningApplicationsLoaded();
}

void CleanupReviewView::setPermanent(bool permanent)
{
    m_permanent = permanent && m_allowsPermanentDeletion;
    const int rows = static_cast<int>(m_model->items().size());
    if (m_permanent || isEveryRowTrashed()) {
        // With every row in a trash already, nothing goes to the Trash whatever is chosen: the sheet says
        // what happens instead.
        QString note = tr("Permanent deletion cannot be undone.");
        if (!m_permanent && m_model->areTrashPlacesUnknown())
            note = (rows == 1 ? tr("Whether this item lies in the Trash could not be told in time: if it "
                                   "does, it will be deleted permanently.")
                              : tr("Whether these %1 items lie in the Trash could not be told in time: any "
                                   "that do will be deleted permanently.")
                                    .arg(groupedCount(rows))) +
                   QLatin1Char(' ') + note;
        else if (!m_permanent)
            note =
                (rows == 1 ? tr("This item is already in the Trash: it will be deleted permanently.")
                           : tr("These %1 items are already in the Trash: they will be deleted permanently.")
                                 .arg(groupedCount(rows))) +
                QLatin1Char(' ') + note;
        m_note->setText(note);
        setTextColor(*m_note, destructiveTextColor(palette().color(QPalette::Window), m_note->font()));
    } else {
        QString note = tr("Moving to Trash usually does not free disk space until Trash is emptied. "
                          "History will show where each item was moved.");
        if (const int always = m_model->permanentRowCount(); always > 0)
            note += QLatin1Char(' ') + (always == 1
                                            ? tr("1 item already in the Trash will be deleted permanently.")
                                            : tr("%1 items already in the Trash will be deleted permanently.")
                                                  .arg(groupedCount(always)));
        m_note->setText(note);
        setTextColor(*m_note, secondaryTextColor(palette()));
    }
    updateConfirmButton();
}

void CleanupReviewView::updateConfirmButton()
{
    if (m_permanent || isEveryRowTrashed())
        m_confirmButton->setText(tr("Review permanent deletion…"));
    else
        m_confirmButton->setText(m_confirmLabel.value_or(tr("Move to Trash")));
    m_confirmButton->setEnabled(!m_model->items().empty());
}

void CleanupReviewView::confirmPressed()
{
    if (m_model->items().empty())
        return;
    // Which rows go for good whatever the choice is not known yet: the press waits for the answer, and says
    // so.
    if (!m_permanent && m_lookingForTrashedRows) {
        setConfirmWaits(true);
        return;
    }
    // A press that goes on now (with the switch turned to permanent meanwhile) takes the place of one still
    // waiting: the look's answer must not press again, nor bring back a second confirmation cancelled since.
    setConfirmWaits(false);
    // Rows deleted permanently whatever the choice need the second confirmation too.
    if (m_permanent || m_model->permanentRowCount() > 0)
        showPermanentConfirmation();
    else
        finish(false);
}

void CleanupReviewView::showPermanentConfirmation()
{
    if (m_permanentConfirmation)
        return;
    auto* box = new QMessageBox(this);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::WindowModal);
    box->setIcon(QMessageBox::Warning);
    const std::size_t count =
        m_permanent ? m_model->items().size() : static_cast<std::size_t>(m_model->permanentRowCount());
    const QString title = tr("Permanently delete %1?")
                              .arg(countText(static_cast<std::int64_t>(count), tr("item"), tr("items")));
    box->setWindowTitle(title);
    box->setText(title);
    // "Files" only where every one is known to be a file: a folder goes with everything in it.
    if (!m_permanent && m_model->areTrashPlacesUnknown())
        box->setInformativeText(
            tr("Whether they lie in the Trash could not be told in time. Those that do "
               "will be deleted permanently and cannot be restored from cleanup history."));
    else
        box->setInformativeText(
            count == 1 ? tr("This item will bypass Trash and cannot be restored from cleanup history.")
            : m_model->mayHoldFolders(!m_permanent)
                ? tr("These items will bypass Trash and cannot be restored from cleanup history.")
                : tr("These files will bypass Trash and cannot be restored from cleanup history."));
    QPushButton* cancel = box->addButton(tr("Cancel"), QMessageBox::RejectRole);
    QPushButton* remove = box->addButton(tr("Delete Permanently"), QMessageBox::DestructiveRole);
    remove->setObjectName(QStringLiteral("deletePermanentlyButton"));
    setUpDestructiveConfirmation(*box, *cancel, *remove);
    fitAlertToTitle(*box);
    connect(box, &QMessageBox::buttonClicked, this, [this, remove](QAbstractButton* button) {
        if (button == remove)
            finish(m_permanent);
    });
    m_permanentConfirmation = box;
    box->open();
}

void CleanupReviewView::finish(bool permanent)
{
    if (m_finished)
        return;
    m_finished = true;
    accept();
    // The callback may delete the sheet (it has done its job); the signal goes out only while it lives.
    const QPointer<CleanupReviewView> self(this);
    if (auto onConfirm = m_onConfirm)
        onConfirm(permanent);
    if (self)
        Q_EMIT confirmed(permanent);
}

} // namespace brimvale
