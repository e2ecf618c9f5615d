/*
 * Makes the two folder choosers of the AI Tool Health screen and keeps at most one of them open,
 * holding the newest confirmed choice until a screen takes it. Both choosers come from
 * folderChooser as non-modal windows of their own that delete themselves when closed. open closes
 * any earlier chooser, links the new one's acceptance to recording the choice and emitting chosen,
 * then shows it. Since m_chooser is a QPointer, it becomes null once its dialog deletes itself,
 * and takeChosen hands each choice out once.
 */
#include "ai/ui/AIHealthChoosers.h"

#include "ai/model/PathText.h"
#include "widgets/FolderChooserDialog.h"

namespace brimvale {
namespace {

/// A folder chooser of its own window, not attached to the main window, that deletes itself when closed.
FolderChooserDialog* folderChooser(FolderChooserDialog::Options options, QWidget* parent)
{
    auto* dialog = new FolderChooserDialog(std::move(options), parent);
    // The window flag makes the chooser a top-level window even though it has a parent, so it is
    // not embedded in the main window's layout.
    dialog->setWindowFlag(Qt::Window);
    dialog->setWindowModality(Qt::NonModal);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    return dialog;
}

} // namespace

AIHealthChoosers::AIHealthChoosers(QWidget* window, QObject* parent) : QObject(parent), m_window(window) {}

AIHealthChoosers::~AIHealthChoosers()
{
    // Only a chooser that is still open is closed here; one that already closed has deleted itself
    // and left m_chooser null.
    if (m_chooser)
        m_chooser->close();
}

FolderChooserDialog* AIHealthChoosers::makeProjectFolderChooser(QWidget* parent)
{
    // Linux keeps the chosen folders' paths; there is no access grant to store. Several folders at once,
    // and no new folders from here.
    return folderChooser(
        {tr("Add Vibe Project Folders"),
         tr("Choose a folder that contains AI-assisted projects, or select individual project "
            "folders. Brimvale remembers the chosen folders and scans metadata only."),
         tr("Add Folders"), QStringLiteral("projectFolders"), true, false},
        parent);
}

FolderChooserDialog* AIHealthChoosers::makeArchiveDestinationChooser(const VibeProject& project,
                                                                     QWidget* parent)
{
    // The last two options are the reverse of the project chooser's.
    return folderChooser({tr("Choose Archive Destination"),
                          tr("Choose a folder outside ") + lastComponentText(project.url) +
                              tr(". Brimvale will create a verified dependency-light copy and preserve the "
                                 "source project."),
                          tr("Use This Folder"), QStringLiteral("archiveDestination"), false, true},
                         parent);
}

void AIHealthChoosers::chooseProjectFolders()
{
    open(makeProjectFolderChooser(m_window), std::nullopt);
}

void AIHealthChoosers::chooseArchiveDestination(const VibeProject& project)
{
    open(makeArchiveDestinationChooser(project, m_window), project);
}

FolderChooserDialog* AIHealthChoosers::openChooser() const
{
    return m_chooser;
}

std::optional<AIHealthChoosers::Choice> AIHealthChoosers::takeChosen()
{
    // The waiting choice is returned and m_chosen is left empty, so a second call yields nullopt
    // until another choice is confirmed.
    return std::exchange(m_chosen, std::nullopt);
}

void AIHealthChoosers::open(FolderChooserDialog* dialog, std::optional<VibeProject> archivedProject)
{
    if (m_chooser)
        m_chooser->close();
    connect(dialog, &QDialog::accepted, this, [this, dialog, archivedProject = std::move(archivedProject)] {
        Choice choice{dialog->chosenFolders(), archivedProject};
        // An acceptance with no folders leaves any earlier untaken choice in place and emits
        // nothing.
        if (choice.folders.empty())
            return;
        // Any earlier untaken choice is replaced, so only the newest one waits.
        m_chosen = std::move(choice);
        Q_EMIT chosen();
    });
    m_chooser = dialog;
    dialog->show();
}

} // namespace brimvale
