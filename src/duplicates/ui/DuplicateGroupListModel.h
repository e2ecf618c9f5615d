#pragma once

#include "duplicates/DuplicateFinder.h"

#include <QAbstractItemModel>
#include <filesystem>

namespace brimvale {

class DuplicateFinderViewModel;

/// The groups of the Duplicates model as a two-level item model: one top-level row per group, in the
/// model's order, and below it one row per copy, in the group's order. It reads the Duplicates model's
/// groups in place and resets whenever they change; a change of the selection changes no row (the rows
/// paint it). Display text: "<n> copies - <name>" for a group, the file name for a copy.
///
/// Main thread only. The Duplicates model must outlive it.
class DuplicateGroupListModel : public QAbstractItemModel
{
    Q_OBJECT

public:
    explicit DuplicateGroupListModel(DuplicateFinderViewModel& source, QObject* parent = nullptr);

    QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

    DuplicateFinderViewModel& source() const { return m_source; }
    bool isGroupRow(const QModelIndex& index) const;
    /// The group of a group row, or the group a copy row belongs to; null for an invalid index.
    const DuplicateFinder::DuplicateGroup* group(const QModelIndex& index) const;
    /// The copy of a copy row; null for a group row.
    const std::filesystem::path* copy(const QModelIndex& index) const;

    /// "<n> copies"; "Unknown" stands for the name of a group without files.
    static QString copiesText(const DuplicateFinder::DuplicateGroup& group);
    static QString firstName(const DuplicateFinder::DuplicateGroup& group);
    /// "(<wasted> wasted)", the wasted bytes in the shared byte-count text.
    static QString wastedText(const DuplicateFinder::DuplicateGroup& group);
    /// The last component of `path`, and the folder it lies in, as shown.
    static QString fileName(const std::filesystem::path& path);
    static QString parentFolder(const std::filesystem::path& path);

private:
    DuplicateFinderViewModel& m_source;
};

} // namespace brimvale
