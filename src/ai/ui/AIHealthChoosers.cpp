#include "ai/ui/AIHealthChoosers.h"

#include "ai/model/PathText.h"
#include "widgets/ChooserFolder.h"

#include <QAbstractItemView>
#include <QFile>
#include <QFileDialog>
#include <QGridLayout>
#include <QLabel>

namespace brimvale {
namespace {

/// A folder chooser of its own window, not attached to the main window, that deletes itself when closed.
QFileDialog* folderChooser(const QString& title, const QString& message, const QString& prompt,
                           QWidget* parent)
{
    // The desktop's own dialog cannot pick several folders at once; Qt's can.
    auto* dialog = new QFileDialog(parent, title);
    dialog->setWindowFlag(Qt::Window);
    dialog->setWindowModality(Qt::NonModal);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setOption(QFileDialog::DontUseNativeDialog);
    dialog->setOption(QFileDialog::ShowDirsOnly);
    dialog->setFileMode(QFileDialog::Directory);
    dialog->setLabelText(QFileDialog::Accept, prompt);
    if (auto* grid = qobject_cast<QGridLayout*>(dialog->layout())) {
        auto* label = new QLabel(message, dialog);
        label->setObjectName(QStringLiteral("chooserMessage"));
        label->setTextFormat(Qt::PlainText);
        label->setWordWrap(true);
        grid->addWidget(label, grid->rowCount(), 0, 1, grid->columnCount());
    }
    return dialog;
}

std::vector<std::filesystem::path> chosenFolders(const QFileDialog& dialog)
{
    std::vector<std::filesystem::path> folders;
    for (const QString& file : dialog.selectedFiles())
        folders.emplace_back(QFile::encodeName(file).toStdString());
    return folders;
}

} // namespace

AIHealthChoosers::AIHealthChoosers(QWidget* window, QObject* parent) : QObject(parent), m_window(window) {}

AIHealthChoosers::~AIHealthChoosers()
{
    if (m_chooser)
        m_chooser->close();
}

QFileDialog* AIHealthChoosers::makeProjectFolderChooser(QWidget* parent)
{
    // Linux keeps the chosen folders' paths; there is no access grant to store.
    QFileDialog* dialog = folderChooser(
        tr("Add Vibe Project Folders"),
        tr("Choose a folder that contains AI-assisted projects, or select individual project folders. "
           "Brimvale remembers the chosen folders and scans metadata only."),
        tr("Add Folders"), parent);
    dialog->setOption(QFileDialog::ReadOnly); // creates no folders
    chooserfolder::attach(*dialog, QStringLiteral("projectFolders"));
    // Several folders at once: the dialog's views allow a multiple selection.
    for (auto* view : dialog->findChildren<QAbstractItemView*>())
        view->setSelectionMode(QAbstractItemView::ExtendedSelection);
    return dialog;
}

QFileDialog* AIHealthChoosers::makeArchiveDestinationChooser(const VibeProject& project, QWidget* parent)
{
    QFileDialog* dialog = folderChooser(
        tr("Choose Archive Destination"),
        tr("Choose a folder outside ") + lastComponentText(project.url) +
            tr(". Brimvale will create a verified dependency-light copy and preserve the source "
               "project."),
        tr("Use This Folder"), parent);
    chooserfolder::attach(*dialog, QStringLiteral("archiveDestination"));
    return dialog;
}

void AIHealthChoosers::chooseProjectFolders()
{
    open(makeProjectFolderChooser(m_window), std::nullopt);
}

void AIHealthChoosers::chooseArchiveDestination(const VibeProject& project)
{
    open(makeArchiveDestinationChooser(project, m_window), project);
}

QFileDialog* AIHealthChoosers::openChooser() const
{
    return m_chooser;
}

std::optional<AIHealthChoosers::Choice> AIHealthChoosers::takeChosen()
{
    return std::exchange(m_chosen, std::nullopt);
}

void AIHealthChoosers::open(QFileDialog* dialog, std::optional<VibeProject> archivedProject)
{
    if (m_chooser)
        m_chooser->close();
    connect(dialog, &QFileDialog::accepted, this,
            [this, dialog, archivedProject = std::move(archivedProject)] {
                Choice choice{chosenFolders(*dialog), archivedProject};
                if (choice.folders.empty())
                    return;
                m_chosen = std::move(choice);
                Q_EMIT chosen();
            });
    m_chooser = dialog;
    dialog->show();
}

} // namespace brimvale
