#pragma once

#include <QDialog>
#include <QString>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QCheckBox;
class QLabel;
class QLineEdit;
class QListView;
class QPushButton;
class QToolButton;

namespace brimvale {

namespace folderchooser {
struct Listing;
class Model;
} // namespace folderchooser

/// The dialog that picks one folder or several, for every folder chooser of the program (Scan Folder, the
/// watched folders, the AI screen's project folders and archive destination).
///
/// It shows the folders of one folder, never its files. Every look at the file system happens on a thread
/// of its own (one per listing, so a folder on a network mount that does not answer holds that thread and
/// never the window, nor the shared worker pool): the folder is listed there, its links and items of
/// unknown kind are looked at, and the names are sorted; the main thread receives the sorted folders in one
/// piece. So a folder of hundreds of thousands of files opens at once and costs the memory of its folders
/// only, and the memory a large listing took is returned when the dialog lets it go. A folder that cannot
/// be listed leaves the dialog where it was and says why.
///
/// It opens where `chooserfolder::startFor` says for its purpose (by the folder last chosen, or in the home
/// folder) and remembers what it accepts. What it hands back: while the path field shows the folder listed,
/// the selected folders in the list's order, or the folder shown when none is selected; once the user
/// edited the field, the folder it names ("~" for the home folder, relative to the folder shown), also when
/// that is the folder shown. The accept button takes a typed folder only when it is one, looked at on a
/// thread of its own, one look at a time; a look that takes long says so under the list, a press of the
/// button meanwhile (Return too: the button keeps the focus) waits for the answer, which chooses, and a look
/// that answers after the dialog closed, or after the field changed or a folder was picked in the list, is
/// let go. A typed folder that is none leaves the dialog open, saying
/// why. A folder then picked in the list (by a press on a row or Space, the row already selected
/// included) puts the folder listed back in the field, and is the choice. A listing that arrives shows
/// its folder in the path field only when the user typed nothing there since it began.
///
/// Keyboard: the list has the focus; Return or a double-click opens the current folder, Backspace or Alt+Up
/// goes to the folder above, Alt+Home to the home folder; the path field goes to a typed folder on Return
/// (the keyboard then goes on in the list), and keeps the text when it is no folder, the notice naming it
/// whole. Main thread only.
class FolderChooserDialog : public QDialog
{
    Q_OBJECT

public:
    struct Options
    {
        QString title;
        /// Shown above the buttons, wrapped; none when empty.
        QString message;
        /// The confirm button's text.
        QString acceptLabel;
        /// The preference under which the folder last chosen is kept (`chooserfolder`).
        QString purpose;
        bool allowsSeveral = false;
        /// Offers "New Folder", which makes a folder in the one shown.
        bool canCreateFolders = false;
    };

    explicit FolderChooserDialog(Options options, QWidget* parent = nullptr);
    ~FolderChooserDialog() override;

    /// The folder whose folders the list shows.
    const std::filesystem::path& folder() const { return m_folder; }
    /// Shows the folders of `folder` once it is listed, with `selected` (one of them) selected. Until the
    /// listing arrives, the dialog stays where it was; when it cannot be listed, there too, saying why.
    void openFolder(const std::filesystem::path& folder, const std::filesystem::path& selected = {});
    /// Selects `folder` in the list: at once when it is a folder shown, else in the folder that holds it
    /// (opened as `openFolder` does).
    void selectFolder(const std::filesystem::path& folder);
    /// What the dialog hands back when accepted now (see the class comment); a typed folder as typed, not
    /// yet looked at.
    std::vector<std::filesystem::path> chosenFolders() const;
    /// Makes the folder `name` in the folder shown and selects it ("New Folder" asks for the name). A name
    /// that is no folder name, or a folder that cannot be made, is refused with the reason under the list.
    void makeFolder(const QString& name);

    /// True from `openFolder` until its listing arrived or failed.
    bool isListing() const { return m_listing != nullptr; }
    /// True while a typed folder is being looked at for the accept button.
    bool isChecking() const { return m_check != nullptr; }
    /// The names the list shows now, in its order (hidden folders only while they are shown).
    QStringList shownNames() const;
    /// What the line under the list says: that a folder is still being read, why it could not be shown, why
    /// a typed folder cannot be chosen, or that the folder shown holds no folders; empty otherwise.
    QString notice() const;

    const Options& options() const { return m_options; }
    QListView* listView() const { return m_list; }
    QLineEdit* pathField() const { return m_path; }
    QCheckBox* hiddenFoldersBox() const { return m_showHidden; }
    QPushButton* acceptButton() const { return m_accept; }
    QPushButton* newFolderButton() const { return m_newFolder; }

    /// Closes the dialog as accepted and remembers the first folder chosen for the purpose; for a typed
    /// folder, once it is found to be a folder (otherwise the dialog stays open and `notice` says why).
    /// While a look at a typed folder is under way it starts no other: that look's answer chooses.
    void accept() override;
    /// Closes the dialog; a look at a typed folder under way is let go.
    void done(int result) override;

    /// Tests only: called on the thread of each look at a typed folder before it looks (a folder that does
    /// not answer); empty for none. Set it while no dialog looks.
    static void setCheckHoldForTesting(std::function<void()> hold);

Q_SIGNALS:
    /// A listing arrived or failed (the list and `notice` show it).
    void listingFinished();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Job;
    struct Check;

    void startListing(const std::filesystem::path& folder, std::vector<std::filesystem::path> selected);
    void startJob(const std::shared_ptr<Job>& job, std::vector<std::filesystem::path> selected);
    void takeListing(const std::shared_ptr<Job>& job, folderchooser::Listing listing);
    void showNotice(const QString& text);
    void openCurrentRow();
    void goUp();
    void openTypedPath();
    /// The folder the path field names once the user edited it, also when that is the folder listed; none
    /// while the field shows the folder listed as the dialog put it there, an empty path when it holds
    /// nothing.
    std::optional<std::filesystem::path> typedFolder() const;
    /// The selected folders in the list's order, or the folder shown when none is selected.
    std::vector<std::filesystem::path> listedSelection() const;
    void takeCheck(const std::shared_ptr<Check>& check, const QString& refusal);
    /// Lets go of the look under way, if any, with its notice; the accept button takes presses again.
    void endCheck();
    /// A folder was picked in the list: after an edit of the path field, the list is the choice again.
    void takeListAsChoice();
    /// Shows the folder listed in the path field, unless the user typed there since `job` began.
    void showFolderInPath(const Job& job);
    void askForNewFolder();
    void selectNames(const std::vector<std::filesystem::path>& folders);

    Options m_options;
    std::filesystem::path m_folder;
    std::shared_ptr<Job> m_listing; ///< the listing under way, if any
    /// Folders to select once the listing under way arrives (as paths, so nothing depends on its rows).
    std::vector<std::filesystem::path> m_pendingSelection;
    QString m_failure;              ///< why the last folder asked for could not be shown
    std::shared_ptr<Check> m_check; ///< the look at a typed folder under way, if any
    std::uint64_t m_pathEdits = 0;  ///< how often the user changed the path field
    /// The user edited the path field since the dialog last filled it (with the folder shown).
    bool m_pathTyped = false;
    bool m_selectingNames = false; ///< the dialog itself is selecting rows, not the user

    folderchooser::Model* m_model;
    QLineEdit* m_path;
    QToolButton* m_up;
    QToolButton* m_home;
    QListView* m_list;
    QLabel* m_notice;
    QCheckBox* m_showHidden;
    QPushButton* m_newFolder = nullptr;
    QPushButton* m_accept;
};

} // namespace brimvale
