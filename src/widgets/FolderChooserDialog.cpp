#include "widgets/FolderChooserDialog.h"

#include "base/BrimvaleError.h"
#include "base/HomeDirectory.h"
#include "base/Task.h"
#include "widgets/ChooserFolder.h"
#include "widgets/FolderChooserModel.h"
#include "widgets/ScreenFit.h"
#include "widgets/TextStyle.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFile>
#include <QHBoxLayout>
#include <QInputDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QScopedValueRollback>
#include <QStyle>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <cerrno>
#include <functional>
#include <stop_token>
#include <sys/stat.h>
#include <system_error>
#include <thread>

namespace brimvale {

namespace fs = std::filesystem;

namespace {

using folderchooser::listFolders;
using folderchooser::Listing;
using folderchooser::release;

/// How long a listing, or a look at a typed folder, may take before the dialog says so.
constexpr auto readingNoticeDelay = std::chrono::milliseconds(200);

/// Tests only: runs on the thread of each look at a typed folder before it looks.
std::function<void()> checkHold;

QString shownPath(const fs::path& path)
{
    return QFile::decodeName(QByteArray::fromStdString(path.native()));
}

fs::path pathOf(const QString& text)
{
    return fs::path(QFile::encodeName(text).toStdString());
}

QString readingText(const fs::path& folder)
{
    return FolderChooserDialog::tr("Reading “%1”…")
        .arg(shownPath(folder.filename().empty() ? folder : folder.filename()));
}

QString failureText(const fs::path& folder, const std::error_code& error)
{
    return FolderChooserDialog::tr("“%1” cannot be opened: %2")
        .arg(shownPath(folder.filename().empty() ? folder : folder.filename()),
             SystemError::describe(error.value()));
}

/// Why `folder` (a typed path) cannot be chosen, in words; empty when it is a folder, reached through links
/// as the user named it. Runs on a thread of its own: the file system may not answer at once.
QString refusalOf(const fs::path& folder)
{
    struct stat info
    {};
    if (::stat(folder.c_str(), &info) == 0)
        return S_ISDIR(info.st_mode)
                   ? QString()
                   : FolderChooserDialog::tr("“%1” is not a folder.").arg(shownPath(folder));
    const int error = errno;
    if (error == ENOENT || error == ENOTDIR)
        return FolderChooserDialog::tr("“%1” does not exist.").arg(shownPath(folder));
    return FolderChooserDialog::tr("“%1” cannot be opened: %2")
        .arg(shownPath(folder), SystemError::describe(error));
}

} // namespace

/// One listing under way: the folder, the folder to make in it first (if any), its stop, how often the
/// user had changed the path field when it began, and whether the folder is the one typed there.
struct FolderChooserDialog::Job
{
    fs::path folder;
    std::string create;
    std::stop_source stop;
    std::uint64_t pathEdits = 0;
    bool typed = false;
};

/// One look at a typed folder for the accept button.
struct FolderChooserDialog::Check
{
    fs::path folder;
};

FolderChooserDialog::FolderChooserDialog(Options options, QWidget* parent)
    : QDialog(parent), m_options(std::move(options))
{
    setWindowTitle(m_options.title);
    resize(640, 460);
    auto* layout = new QVBoxLayout(this);

    auto* bar = new QHBoxLayout;
    m_up = new QToolButton(this);
    m_up->setIcon(style()->standardIcon(QStyle::SP_FileDialogToParent));
    m_up->setToolTip(tr("Enclosing Folder (Alt+Up)"));
    m_up->setAccessibleName(tr("Enclosing Folder"));
    m_up->setShortcut(QKeySequence(Qt::ALT | Qt::Key_Up));
    connect(m_up, &QToolButton::clicked, this, &FolderChooserDialog::goUp);
    m_home = new QToolButton(this);
    m_home->setIcon(style()->standardIcon(QStyle::SP_DirHomeIcon));
    m_home->setToolTip(tr("Home Folder (Alt+Home)"));
    m_home->setAccessibleName(tr("Home Folder"));
    m_home->setShortcut(QKeySequence(Qt::ALT | Qt::Key_Home));
    connect(m_home, &QToolButton::clicked, this, [this] { openFolder(realHomeDirectory()); });
    m_path = new QLineEdit(this);
    m_path->setAccessibleName(tr("Folder"));
    m_path->installEventFilter(this);
    // Only what the user does to the field counts (typing, pasting, undoing), not what the dialog shows.
    // What it holds is the choice from then on, also when it names the folder shown; a look at what it
    // held before no longer answers the question.
    connect(m_path, &QLineEdit::textEdited, this, [this] {
        ++m_pathEdits;
        m_pathTyped = true;
        if (m_check)
            endCheck();
    });
    bar->addWidget(m_up);
    bar->addWidget(m_home);
    bar->addWidget(m_path, 1);
    layout->addLayout(bar);

    m_model = new folderchooser::Model(*style(), this);
    m_list = new QListView(this);
    m_list->setModel(m_model);
    // Every row one line of the same height: the view lays out a folder of any size without measuring it.
    m_list->setUniformItemSizes(true);
    const int iconSide = style()->pixelMetric(QStyle::PM_SmallIconSize, nullptr, m_list);
    m_list->setIconSize(QSize(iconSide, iconSide));
    m_list->setSelectionMode(m_options.allowsSeveral ? QAbstractItemView::ExtendedSelection
                                                     : QAbstractItemView::SingleSelection);
    m_list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_list->setAccessibleName(tr("Folders"));
    m_list->installEventFilter(this);
    connect(m_list, &QListView::doubleClicked, this, [this] { openCurrentRow(); });
    // A folder picked in the list is the choice from then on, the row already selected too (a press on it,
    // or Space, changes no selection).
    connect(m_list->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &FolderChooserDialog::takeListAsChoice);
    connect(m_list, &QListView::pressed, this, &FolderChooserDialog::takeListAsChoice);
    layout->addWidget(m_list, 1);
    m_notice = new QLabel(this);
    m_notice->setWordWrap(true);
    m_notice->setTextFormat(Qt::PlainText);
    setTextColor(*m_notice, secondaryTextColorOn(palette(), palette().color(QPalette::Window), font()));
    m_notice->hide();
    layout->addWidget(m_notice);

    m_showHidden = new QCheckBox(tr("Show hidden folders"), this);
    connect(m_showHidden, &QCheckBox::toggled, this, [this](bool shown) {
        const auto selected = listedSelection();
        m_model->setShowsHidden(shown);
        selectNames(selected);
        showNotice(m_failure);
    });
    layout->addWidget(m_showHidden);

    if (!m_options.message.isEmpty()) {
        auto* message = new QLabel(m_options.message, this);
        message->setObjectName(QStringLiteral("chooserMessage"));
        message->setTextFormat(Qt::PlainText);
        message->setWordWrap(true);
        layout->addWidget(message);
    }

    auto* buttons = new QDialogButtonBox(this);
    if (m_options.canCreateFolders) {
        m_newFolder = buttons->addButton(tr("New Folder"), QDialogButtonBox::ActionRole);
        connect(m_newFolder, &QPushButton::clicked, this, &FolderChooserDialog::askForNewFolder);
    }
    buttons->addButton(QDialogButtonBox::Cancel);
    // The default button: Return accepts, except in the list and the path field, where it opens a folder.
    m_accept = buttons->addButton(m_options.acceptLabel, QDialogButtonBox::AcceptRole);
    m_accept->setDefault(true);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(buttons, &QDialogButtonBox::accepted, this, &FolderChooserDialog::accept);
    layout->addWidget(buttons);

    setTabOrder(m_path, m_list);
    m_list->setFocus();

    const auto start = chooserfolder::startFor(m_options.purpose, true);
    m_folder = start.folder;
    m_path->setText(shownPath(m_folder));
    // Opens at its usual size where the screen has room for it, and never asks for more than the room
    // (a small screen at a large scale): the list shrinks instead.
    new ScreenFit(*this, ScreenFit::Limit::minimum, [this] { return minimumSizeHint(); });
    openFolder(start.folder, start.selected);
}

FolderChooserDialog::~FolderChooserDialog()
{
    if (m_listing)
        m_listing->stop.request_stop();
    release(m_model->setEntries({}));
}

void FolderChooserDialog::accept()
{
    // One look at a time: a folder that does not answer must not gather a thread for every press.
    if (m_check)
        return;
    const auto typed = typedFolder();
    if (!typed) {
        chooserfolder::remember(m_options.purpose, listedSelection().front());
        QDialog::accept();
        return;
    }
    if (typed->empty()) {
        m_failure = tr("Type the path of a folder, or choose one in the list.");
        showNotice(m_failure);
        return;
    }
    auto check = std::make_shared<Check>(Check{*typed});
    m_check = check;
    // A look that takes long says so. The accept button stays as it is, with the focus it had: a press
    // meanwhile (Return included) waits for the answer, which chooses. A button disabled here gave its focus
    // to Cancel, and Return then closed the dialog.
    QTimer::singleShot(readingNoticeDelay, this, [this, check] {
        if (m_check == check)
            showNotice(tr("Looking at “%1”…").arg(shownPath(check->folder)));
    });
    const QPointer<QObject> guard(this);
    try {
        std::thread([this, guard, check, hold = checkHold] {
            if (hold)
                hold();
            QString refusal = refusalOf(check->folder);
            postToMainThread(guard,
                             [this, check, refusal = std::move(refusal)] { takeCheck(check, refusal); });
        }).detach();
    } catch (const std::system_error& error) {
        takeCheck(check, SystemError::describe(error.code().value()));
    }
}

void FolderChooserDialog::takeCheck(const std::shared_ptr<Check>& check, const QString& refusal)
{
    // The field changed, a folder was picked in the list or the dialog closed meanwhile: what was looked at
    // is no longer the choice.
    if (m_check != check)
        return;
    endCheck();
    if (typedFolder() != check->folder)
        return;
    if (!refusal.isEmpty()) {
        m_failure = refusal;
        showNotice(m_failure);
        return;
    }
    chooserfolder::remember(m_options.purpose, check->folder);
    QDialog::accept();
}

void FolderChooserDialog::endCheck()
{
    m_check.reset();
    // The look's notice gives way to what the dialog said before it.
    showNotice(m_listing ? readingText(m_listing->folder) : m_failure);
}

void FolderChooserDialog::done(int result)
{
    // A look still under way answers nobody once the dialog closed.
    m_check.reset();
    QDialog::done(result);
}

void FolderChooserDialog::takeListAsChoice()
{
    if (m_selectingNames || !typedFolder())
        return;
    // The path field shows the folder listed again, and what was typed there (with why it was refused, or
    // the look at it under way) no longer counts.
    m_pathTyped = false;
    m_path->setText(shownPath(m_folder));
    if (!m_listing)
        m_failure.clear();
    endCheck();
}

void FolderChooserDialog::setCheckHoldForTesting(std::function<void()> hold)
{
    checkHold = std::move(hold);
}

void FolderChooserDialog::openFolder(const fs::path& folder, const fs::path& selected)
{
    std::vector<fs::path> selection;
    if (!selected.empty())
        selection.push_back(selected);
    startListing(folder, std::move(selection));
}

void FolderChooserDialog::selectFolder(const fs::path& folder)
{
    if (folder.parent_path() == m_folder && !m_listing)
        selectNames({folder});
    else
        openFolder(folder.parent_path(), folder);
}

std::vector<fs::path> FolderChooserDialog::chosenFolders() const
{
    if (auto typed = typedFolder())
        return {std::move(*typed)};
    return listedSelection();
}

std::vector<fs::path> FolderChooserDialog::listedSelection() const
{
    if (m_listing && !m_pendingSelection.empty())
        return m_pendingSelection;
    std::vector<fs::path> chosen;
    auto rows = m_list->selectionModel()->selectedRows();
    std::sort(rows.begin(), rows.end(),
              [](const QModelIndex& a, const QModelIndex& b) { return a.row() < b.row(); });
    for (const QModelIndex& row : rows)
        chosen.push_back(m_folder / m_model->entry(row.row()).name);
    if (chosen.empty())
        chosen.push_back(m_folder);
    return chosen;
}

QStringList FolderChooserDialog::shownNames() const
{
    QStringList names;
    for (int row = 0; row < m_model->rowCount({}); ++row)
        names << m_model->entry(row).shown;
    return names;
}

QString FolderChooserDialog::notice() const
{
    return m_notice->isHidden() ? QString() : m_notice->text();
}

void FolderChooserDialog::startListing(const fs::path& folder, std::vector<fs::path> selected)
{
    if (m_listing)
        m_listing->stop.request_stop();
    auto job = std::make_shared<Job>();
    job->folder = folder;
    job->pathEdits = m_pathEdits;
    startJob(job, std::move(selected));
}

void FolderChooserDialog::startJob(const std::shared_ptr<Job>& job, std::vector<fs::path> selected)
{
    m_listing = job;
    m_pendingSelection = std::move(selected);
    const QPointer<QObject> guard(this);
    try {
        // A thread of its own, never the shared pool: a folder that does not answer (a network mount gone
        // stale) holds this thread only, and the listing of the next folder asked for starts beside it.
        std::thread([this, guard, job] {
            Listing listing;
            if (!job->create.empty() && ::mkdir((job->folder / job->create).c_str(), 0777) != 0) {
                listing.error = std::error_code(errno, std::system_category());
                listing.createFailed = true;
            } else {
                listing = listFolders(job->folder, job->stop.get_token());
                // A typed folder that cannot be listed is named whole, with why it cannot be chosen.
                if (job->typed && listing.error && listing.folders.empty() && !job->stop.stop_requested())
                    listing.refusal = refusalOf(job->folder);
            }
            postToMainThread(guard, [this, job, listing = std::move(listing)]() mutable {
                takeListing(job, std::move(listing));
            });
        }).detach();
    } catch (const std::system_error& error) {
        takeListing(job, Listing{{}, error.code(), false, {}});
        return;
    }
    QTimer::singleShot(readingNoticeDelay, this, [this, job] {
        if (m_listing == job)
            showNotice(readingText(job->folder));
    });
}

void FolderChooserDialog::takeListing(const std::shared_ptr<Job>& job, Listing listing)
{
    if (m_listing != job)
        return; // a later request replaced it
    m_listing.reset();
    auto selection = std::exchange(m_pendingSelection, {});
    if (listing.createFailed) {
        m_failure = tr("The folder “%1” could not be made: %2")
                        .arg(QFile::decodeName(QByteArray::fromStdString(job->create)),
                             SystemError::describe(listing.error.value()));
        showNotice(m_failure);
        Q_EMIT listingFinished();
        return;
    }
    if (listing.error && listing.folders.empty()) {
        // The dialog stays where it was: what it shows is still true. A typed folder stays in the field,
        // for the user to mend, named whole in the notice.
        if (job->typed) {
            m_failure = !listing.refusal.isEmpty()
                            ? listing.refusal
                            : tr("“%1” cannot be opened: %2")
                                  .arg(shownPath(job->folder), SystemError::describe(listing.error.value()));
        } else {
            m_failure = failureText(job->folder, listing.error);
            showFolderInPath(*job);
        }
        showNotice(m_failure);
        Q_EMIT listingFinished();
        return;
    }
    m_failure.clear();
    m_folder = job->folder;
    showFolderInPath(*job);
    // A typed folder that opened: the keyboard goes on in its list.
    if (job->typed && m_path->hasFocus())
        m_list->setFocus();
    if (!job->create.empty())
        selection = {m_folder / job->create};
    release(m_model->setEntries(std::move(listing.folders)));
    selectNames(selection);
    showNotice({});
    Q_EMIT listingFinished();
}

void FolderChooserDialog::showFolderInPath(const Job& job)
{
    if (m_pathEdits != job.pathEdits)
        return;
    m_path->setText(shownPath(m_folder));
    m_pathTyped = false;
}

void FolderChooserDialog::showNotice(const QString& text)
{
    QString shown = text;
    if (shown.isEmpty() && !m_listing && m_model->rowCount({}) == 0)
        shown = tr("No folders");
    m_notice->setText(shown);
    m_notice->setVisible(!shown.isEmpty());
}

void FolderChooserDialog::selectNames(const std::vector<fs::path>& folders)
{
    const QScopedValueRollback selecting(m_selectingNames, true);
    auto* selection = m_list->selectionModel();
    selection->clearSelection();
    QModelIndex first;
    for (const auto& folder : folders) {
        if (folder.parent_path() != m_folder)
            continue;
        const int row = m_model->rowOf(folder.filename().native());
        if (row < 0)
            continue;
        const QModelIndex index = m_model->index(row);
        selection->select(index, QItemSelectionModel::Select);
        if (!first.isValid())
            first = index;
    }
    if (first.isValid()) {
        selection->setCurrentIndex(first, QItemSelectionModel::NoUpdate);
        m_list->scrollTo(first, QAbstractItemView::PositionAtCenter);
    } else if (m_model->rowCount({}) > 0) {
        selection->setCurrentIndex(m_model->index(0), QItemSelectionModel::NoUpdate);
    }
}

void FolderChooserDialog::openCurrentRow()
{
    const QModelIndex current = m_list->currentIndex();
    if (current.isValid() && !m_listing)
        openFolder(m_folder / m_model->entry(current.row()).name);
}

void FolderChooserDialog::goUp()
{
    if (m_folder.has_relative_path())
        openFolder(m_folder.parent_path(), m_folder);
}

std::optional<fs::path> FolderChooserDialog::typedFolder() const
{
    if (!m_pathTyped && m_path->text() == shownPath(m_folder))
        return std::nullopt;
    const QString text = m_path->text().trimmed();
    if (text.isEmpty())
        return fs::path();
    fs::path typed = pathOf(text);
    if (text == QLatin1String("~") || text.startsWith(QLatin1String("~/")))
        typed = realHomeDirectory() / pathOf(text.mid(2));
    else if (typed.is_relative())
        typed = m_folder / typed;
    typed = typed.lexically_normal();
    if (typed.has_relative_path() && !typed.has_filename())
        typed = typed.parent_path(); // "/a/b/" names "/a/b"
    return typed;
}

void FolderChooserDialog::openTypedPath()
{
    const auto typed = typedFolder();
    if (!typed) {
        openFolder(m_folder);
        m_list->setFocus();
        return;
    }
    if (typed->empty())
        return;
    if (m_listing)
        m_listing->stop.request_stop();
    auto job = std::make_shared<Job>();
    job->folder = *typed;
    job->pathEdits = m_pathEdits;
    job->typed = true;
    startJob(job, {});
}

void FolderChooserDialog::askForNewFolder()
{
    bool confirmed = false;
    const QString name = QInputDialog::getText(this, tr("New Folder"), tr("Name of the new folder:"),
                                               QLineEdit::Normal, tr("untitled folder"), &confirmed);
    if (confirmed)
        makeFolder(name.trimmed());
}

void FolderChooserDialog::makeFolder(const QString& name)
{
    if (name.isEmpty() || name.contains(QLatin1Char('/')) || name == QLatin1String(".") ||
        name == QLatin1String("..")) {
        m_failure = tr("A folder name cannot be empty, “.” or “..”, nor contain “/”.");
        showNotice(m_failure);
        return;
    }
    if (m_listing)
        m_listing->stop.request_stop();
    auto job = std::make_shared<Job>();
    job->folder = m_folder;
    job->create = QFile::encodeName(name).toStdString();
    job->pathEdits = m_pathEdits;
    startJob(job, {});
}

bool FolderChooserDialog::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() != QEvent::KeyPress)
        return QDialog::eventFilter(watched, event);
    const auto* key = static_cast<QKeyEvent*>(event);
    const bool plain = key->modifiers() == Qt::NoModifier || key->modifiers() == Qt::KeypadModifier;
    const bool enter = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
    // Return opens a folder (the list's) or goes to one (the path field's); it must not also reach the
    // dialog, whose default button would accept it.
    if (watched == m_list && plain && enter) {
        openCurrentRow();
        return true;
    }
    if (watched == m_path && plain && enter) {
        openTypedPath();
        return true;
    }
    // Space picks the current row, also the one already selected; the list then selects it as usual.
    if (watched == m_list && plain && key->key() == Qt::Key_Space)
        takeListAsChoice();
    if (watched == m_list && key->key() == Qt::Key_Backspace && key->modifiers() == Qt::NoModifier) {
        goUp();
        return true;
    }
    return QDialog::eventFilter(watched, event);
}

} // namespace brimvale
