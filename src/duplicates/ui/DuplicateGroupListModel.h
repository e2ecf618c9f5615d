#pragma once

#include "duplicates/DuplicateFinder.h"

#include <QAbstractListModel>
#include <QSet>
#include <QUuid>
#include <filesystem>
#include <vector>

namespace brimvale {

class DuplicateFinderViewModel;

/// The groups of the Duplicates model as one flat list of rows: each group's row, followed, while the group
/// is expanded, by one row per copy in the group's order. Expansion is kept here, by group id: every group
/// starts expanded, a collapsed one stays collapsed as long as it is listed (also when a deletion changes
/// the groups), and is forgotten when it leaves the list. Flat, because a tree view that expands ten
/// thousand groups one after another spends quadratic time moving its rows.
///
/// It reads the Duplicates model's groups in place and resets whenever they change; a change of the
/// selection changes no row (the rows paint it). Display text: "<n> copies - <name>" for a group, the file
/// name for each name of a copy. Tooltip: the whole path of a copy (of a group's first copy), which the rows
/// may cut. Accessible text: the display text; accessible description: the sizes of a group, and a copy's
/// folder, its note of other names and whether it is selected. Main thread only. The Duplicates model must
/// outlive it.
class DuplicateGroupListModel : public QAbstractListModel
{
    Q_OBJECT

public:
    explicit DuplicateGroupListModel(DuplicateFinderViewModel& source, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

    DuplicateFinderViewModel& source() const { return m_source; }
    bool isGroupRow(const QModelIndex& index) const;
    /// The group of a group row, or the group a copy row belongs to; null for an invalid index.
    const DuplicateFinder::DuplicateGroup* group(const QModelIndex& index) const;
    /// The copy of a copy row; null for a group row.
    const std::filesystem::path* copy(const QModelIndex& index) const;
    /// The row of the `groupPosition`-th group of the model.
    QModelIndex groupIndex(std::size_t groupPosition) const;
    /// The group row of a copy row (a group row gives itself).
    QModelIndex groupRowOf(const QModelIndex& index) const;

    bool isExpanded(const QModelIndex& groupRow) const;
    /// Shows or hides the copies of the group of `groupRow`.
    void setExpanded(const QModelIndex& groupRow, bool expanded);

    /// "<n> copies", physical files, followed by " (<m> names)" when some have several names listed;
    /// "Unknown" stands for the name of a group without files.
    static QString copiesText(const DuplicateFinder::DuplicateGroup& group);
    static QString firstName(const DuplicateFinder::DuplicateGroup& group);
    /// "(<wasted> wasted)", what deleting all copies but one frees on disk, in the shared byte-count text.
    QString wastedText(const DuplicateFinder::DuplicateGroup& group) const;
    /// The size on disk of one copy of `group`, as shown.
    QString sizeText(const DuplicateFinder::DuplicateGroup& group) const;
    /// The note of a name whose file has names its group does not list, which keep it: "Other names keep
    /// this file"; empty for any other name.
    QString otherNamesText(const std::filesystem::path& file) const;
    /// The last component of `path`, and the folder it lies in, as shown.
    static QString fileName(const std::filesystem::path& path);
    static QString parentFolder(const std::filesystem::path& path);

private:
    struct Row
    {
        std::size_t group;
        std::ptrdiff_t copy; ///< -1 for the group's own row
    };

    void rebuild();
    const Row* row(const QModelIndex& index) const;

    DuplicateFinderViewModel& m_source;
    std::vector<Row> m_rows;
    std::vector<int> m_groupRows; ///< the row of each group
    QSet<QUuid> m_collapsed;
};

} // namespace brimvale
