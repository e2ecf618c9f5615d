#pragma once

#include "ai/model/VibeProject.h"

#include <QObject>
#include <QPointer>
#include <filesystem>
#include <optional>
#include <vector>

class QWidget;

namespace brimvale {

class FolderChooserDialog;

/// The two folder choosers of the AI Tool Health screen ("Add Vibe Project Folders" and "Choose Archive
/// Destination"), kept by the main window rather than by the screen: the main window makes the screen anew
/// on every tab change, and a chooser stays open until the user closes it, whatever tab is shown meanwhile.
/// One chooser is open at a time; opening one closes the other.
///
/// A confirmed choice waits here until a screen takes it (`takeChosen`): the screen takes it at once while
/// it is shown (`chosen` says one is ready) and otherwise when it is shown again. Only the newest
/// choice waits. Cancelling a chooser leaves nothing.
///
/// Main thread only. The choosers are windows of their own, children of `window`, which must outlive this
/// object; destroying it closes the open chooser.
class AIHealthChoosers : public QObject
{
    Q_OBJECT

public:
    /// A confirmed choice: project folders to add, or the destination folder of `project`'s archive.
    struct Choice
    {
        std::vector<std::filesystem::path> folders;
        /// Set for an archive destination (the first of `folders`); empty for project folders.
        std::optional<VibeProject> archivedProject;
    };

    explicit AIHealthChoosers(QWidget* window, QObject* parent = nullptr);
    ~AIHealthChoosers() override;

    /// Opens the chooser of project folders to add, several folders at once.
    void chooseProjectFolders();
    /// Opens the chooser of an archive destination for `project`.
    void chooseArchiveDestination(const VibeProject& project);

    /// The open chooser; null while none is.
    FolderChooserDialog* openChooser() const;
    /// The confirmed choice no screen has taken yet, which taking clears.
    std::optional<Choice> takeChosen();

    /// The chooser of project folders ("Add Vibe Project Folders"); not yet shown. It deletes itself when
    /// closed.
    static FolderChooserDialog* makeProjectFolderChooser(QWidget* parent);
    /// The chooser of an archive destination for `project`; not yet shown. It deletes itself when closed.
    static FolderChooserDialog* makeArchiveDestinationChooser(const VibeProject& project, QWidget* parent);

Q_SIGNALS:
    /// A choice was confirmed and waits for `takeChosen`.
    void chosen();

private:
    void open(FolderChooserDialog* dialog, std::optional<VibeProject> archivedProject);

    QWidget* m_window; ///< not owned
    QPointer<FolderChooserDialog> m_chooser;
    std::optional<Choice> m_chosen;
};

} // namespace brimvale
