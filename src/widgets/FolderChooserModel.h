#pragma once

#include <QAbstractListModel>
#include <QIcon>
#include <QString>
#include <filesystem>
#include <memory>
#include <stop_token>
#include <string>
#include <system_error>
#include <vector>

class QStyle;

/// The folder chooser's listings: what a listing thread reads of one folder (its folders, sorted as a user
/// reads names) and the list model that shows it. Listing runs on the listing's own thread; the model and
/// `release` belong to the main thread.
namespace brimvale::folderchooser {

/// One folder of a listing: its name's bytes (what a path is built from) and the text shown for it.
struct Entry
{
    std::string name;
    QString shown;
    bool hidden = false;
    bool link = false; ///< a symbolic link to a folder
};

/// What a listing thread hands to the dialog: the folders, sorted as the user reads names, and why the
/// listing failed (the folder could not be opened or read, or the folder to create could not be made).
struct Listing
{
    std::vector<Entry> folders;
    std::error_code error;
    bool createFailed = false;
    /// Why a typed folder that could not be listed cannot be chosen, in the dialog's words; empty otherwise.
    QString refusal;
};

/// Lists the folders of `folder` (reached through links, as the user named it), sorted by name as a user
/// reads them. Runs on a listing thread; stops early, with what it found so far, once `stop` is requested.
Listing listFolders(const std::filesystem::path& folder, std::stop_token stop);

/// The folders of the listing shown, hidden ones left out unless asked for.
class Model final : public QAbstractListModel
{
public:
    Model(const QStyle& style, QObject* parent);

    int rowCount(const QModelIndex& parent) const override
    {
        return parent.isValid() ? 0 : static_cast<int>(m_shown.size());
    }

    QVariant data(const QModelIndex& index, int role) const override
    {
        if (!index.isValid() || index.row() >= rowCount({}))
            return {};
        const Entry& entry = this->entry(index.row());
        if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole)
            return entry.shown;
        if (role == Qt::DecorationRole)
            return entry.link ? m_linkIcon : m_folderIcon;
        return {};
    }

    const Entry& entry(int row) const { return (*m_entries)[m_shown[static_cast<std::size_t>(row)]]; }

    /// The row of the folder named `name`, or -1 when it is not shown.
    int rowOf(const std::string& name) const
    {
        for (std::size_t row = 0; row < m_shown.size(); ++row)
            if ((*m_entries)[m_shown[row]].name == name)
                return static_cast<int>(row);
        return -1;
    }

    /// Shows `entries` and hands back the entries shown before.
    std::shared_ptr<std::vector<Entry>> setEntries(std::vector<Entry> entries)
    {
        beginResetModel();
        auto previous = std::exchange(m_entries, std::make_shared<std::vector<Entry>>(std::move(entries)));
        filter();
        endResetModel();
        return previous;
    }

    void setShowsHidden(bool showsHidden)
    {
        beginResetModel();
        m_showsHidden = showsHidden;
        filter();
        endResetModel();
    }

private:
    void filter()
    {
        m_shown.clear();
        for (std::size_t index = 0; index < m_entries->size(); ++index)
            if (m_showsHidden || !(*m_entries)[index].hidden)
                m_shown.push_back(index);
        m_shown.shrink_to_fit();
    }

    std::shared_ptr<std::vector<Entry>> m_entries = std::make_shared<std::vector<Entry>>();
    std::vector<std::size_t> m_shown;
    bool m_showsHidden = false;
    QIcon m_folderIcon;
    QIcon m_linkIcon;
};

/// Lets go of a large listing beside the main thread and returns its memory; a small one goes at once.
void release(std::shared_ptr<std::vector<Entry>> entries);

} // namespace brimvale::folderchooser
