#pragma once

#include <QDateTime>
#include <QString>
#include <QUuid>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace brimvale {

class FileNode;
class TreeArena;
using FileNodePtr = std::shared_ptr<FileNode>;

/// One node of a scanned tree: a folder, a file (anything that is not a folder, symbolic links included) or
/// an aggregate that stands for many files of one folder folded into a single node.
///
/// Ownership: a node owns its children through `std::shared_ptr`; the parent link is a `std::weak_ptr` and
/// never keeps a node alive, so releasing the last holder of the root releases the whole tree. A node that
/// someone else still holds after its tree went away keeps its parent link until that parent is gone, and
/// then `parent()` yields nothing.
///
/// Paths: a node made for a folder node keeps only its own name and shares the folder's path, which lives as
/// long as any node made below it (counted, freed in a loop, never a call per level), so a node kept after
/// its tree went away still has its whole path.
///
/// Identity: two nodes are equal exactly when their ids are equal; every node built gets a fresh random id.
///
/// Invariants every builder leaves and the operations keep: each child's parent is the node whose children
/// hold it; files and aggregates have no children; a directory's size is the sum of its children's sizes;
/// after a scan or a load every children list is ordered by size, largest first, equal sizes in the order
/// they were added.
///
/// Threading: nodes carry no lock. A tree is changed only by its current owner (its builder on a worker
/// thread, then the main thread); a reader on another thread must work on a tree nobody changes meanwhile.
/// Every operation walks the tree with an explicit stack, so a tree of any depth is safe on a worker
/// thread's stack; destroying a deep tree is iterative too.
class FileNode : public std::enable_shared_from_this<FileNode>
{
    struct Private
    {};

public:
    enum class Kind : std::uint8_t
    {
        directory,
        file,
        aggregate,
    };

    struct PathPart;

    /// Use the factories below; the tag keeps construction behind them while `std::make_shared` works. The
    /// node takes over a use of `path`.
    FileNode(Private, Kind kind, PathPart* path);
    ~FileNode();
    FileNode(const FileNode&) = delete;
    FileNode& operator=(const FileNode&) = delete;

    /// A folder node at the absolute `path`: size 0, no children. `name` is needed only where the display
    /// name is not the last component of the path (the root of a volume); null means "the last component".
    ///
    /// Every factory builds the node in `arena` when one is given (a builder of many nodes at once: see
    /// TreeArena), else on the heap.
    static FileNodePtr makeDirectory(std::string path, QString name = {}, TreeArena* arena = nullptr);
    /// A file node: `size` allocated bytes, `logicalSize` the file's length, the modification date as
    /// milliseconds since 1970 UTC (absent when unknown), count 1.
    static FileNodePtr makeFile(std::string path, std::int64_t size, std::int64_t logicalSize,
                                std::optional<std::int64_t> modifiedAtMSecs, TreeArena* arena = nullptr);
    /// An aggregate standing for `fileCount` files of the folder `folderPath` whose allocated sizes sum to
    /// `size`; its logical size is its size until a builder that knows the longest file sets it.
    static FileNodePtr makeAggregate(std::string folderPath, QString name, std::int64_t size,
                                     std::int64_t fileCount, TreeArena* arena = nullptr);

    /// The same nodes, located by the folder node they are made for: the path is `folder`'s path, a "/"
    /// (none after a path that ends in one, as "/" does) and `name`, a single component. The node shares the
    /// text of `folder`'s path instead of holding a copy of its own, so a tree's paths take memory in
    /// proportion to its nodes and not to its depth times its nodes. The node is not added to `folder`.
    static FileNodePtr makeDirectory(const FileNode& folder, std::string_view name, QString shownName = {},
                                     TreeArena* arena = nullptr);
    static FileNodePtr makeFile(const FileNode& folder, std::string_view name, std::int64_t size,
                                std::int64_t logicalSize, std::optional<std::int64_t> modifiedAtMSecs,
                                TreeArena* arena = nullptr);
    /// An aggregate whose path is `folder`'s own.
    static FileNodePtr makeAggregate(const FileNode& folder, QString name, std::int64_t size,
                                     std::int64_t fileCount, TreeArena* arena = nullptr);

    /// For a builder that makes a folder before the folder that holds it: the path of this node, so far the
    /// single component it was made with (no slash), becomes `folder`'s path followed by it, as if it had
    /// been made for `folder`; nodes already made for this one follow. Throws std::logic_error when the path
    /// is not a single component or was placed already. Only while no other thread reads the node.
    void placeIn(const FileNode& folder);
    /// The same below the folder at the path `folderPath`, which has no node.
    void placeIn(std::string_view folderPath);

    /// Appends `child` to this node's children and points the child's parent link here. This node must be
    /// held by a `std::shared_ptr` (every factory makes one).
    void appendChild(FileNodePtr child);
    /// Makes room for `count` children in all, so that a builder that knows how many come allocates once.
    void reserveChildren(std::size_t count) { m_children.reserve(count); }
    /// Replaces every child by `children` (in that order), pointing their parent links here. The sizes of
    /// this node and its ancestors are left as they are.
    void replaceChildren(std::vector<FileNodePtr> children);
    /// Puts each of `children` among the present children, before the one at its position in `positions`
    /// (ascending; past the end: after the last), in their order, pointing their parent links here, with room
    /// for `moreRoom` children appended later. The present children keep their order and links; the sizes
    /// are left as they are.
    void insertChildren(std::span<const std::size_t> positions, std::span<FileNodePtr> children,
                        std::size_t moreRoom = 0);

    const QUuid& id() const { return m_id; }
    /// The item's absolute location as raw bytes; for an aggregate, the folder it stands in. Built on each
    /// call from the parts the node shares with the folders above it (a tree of every folder of a disk, or
    /// of a chain of thousands of them, cannot afford a whole copy per node).
    std::string path() const;
    /// Appends the same text to `out`, which saves the allocation of a new string.
    void appendPath(std::string& out) const;
    /// The same location as a path object (built on each call).
    std::filesystem::path url() const { return path(); }
    /// The display name: the given name when one was set, else the last path component.
    QString name() const;
    void setName(QString name) { m_name = std::move(name); }

    bool isDirectory() const { return m_kind == Kind::directory; }
    bool isAggregate() const { return m_kind == Kind::aggregate; }
    Kind kind() const { return m_kind; }

    /// Bytes allocated on disk, as `du -sB1` counts them: for a directory its own blocks plus what its
    /// children count (`countedSize`).
    std::int64_t size() const { return m_size; }
    void setSize(std::int64_t size) { m_size = size; }
    /// What this node adds to the folder that holds it: its size, or 0 for another name of a file whose
    /// blocks a name met earlier in the walk counts already.
    std::int64_t countedSize() const { return m_isCountedElsewhere ? 0 : m_size; }
    /// A folder's own allocated bytes (the blocks of its listing), part of its size; 0 for files and
    /// aggregates. Kept in 512-byte blocks, as the kernel counts them; a value that is no whole number of
    /// blocks is rounded up, and one beyond 2 TiB is held at that.
    std::int64_t ownSize() const { return std::int64_t{m_ownBlocks} * 512; }
    void setOwnSize(std::int64_t bytes);
    /// True for a file node that is another name (a hard link) of a file counted at a name met earlier:
    /// it shows its own size but adds nothing to its folders.
    bool isCountedElsewhere() const { return m_isCountedElsewhere; }
    void setCountedElsewhere(bool elsewhere) { m_isCountedElsewhere = elsewhere; }
    /// True for a file node that is a symbolic link: measured by its own blocks (a long target takes one of
    /// its own), never followed.
    bool isSymbolicLink() const { return m_isSymbolicLink; }
    void setSymbolicLink(bool link) { m_isSymbolicLink = link; }
    /// The logical length of a file; 0 for a directory. For an aggregate, the longest of the files it stands
    /// for (symbolic links left out), as far as its builder knew: its `size` unless set, and never less than
    /// the truth once files leave it, so a search for files of some length knows whether it lost any.
    std::int64_t logicalSize() const { return m_logicalSize; }
    void setLogicalSize(std::int64_t size) { m_logicalSize = size; }
    /// The content modification date of a file (UTC); absent for folders, aggregates and unreadable dates.
    std::optional<QDateTime> modifiedAt() const;
    /// The same date as milliseconds since 1970, cheaper to compare than a QDateTime.
    std::optional<std::int64_t> modifiedAtMSecs() const;
    /// Files this node stands for: 1 for a file, n for an aggregate, 0 for a directory.
    std::int64_t representedFileCount() const { return m_representedFileCount; }
    /// The items directly in this folder: each child once, an aggregate as the files it stands for (so a
    /// folder reads the same whether its files were loaded or folded); 0 for files and aggregates.
    std::int64_t itemCount() const;
    /// For an aggregate: the files it stands for change by `files` and what they count by `bytes` (a file
    /// taken out, a name that counts its file now); count and sizes never fall below 0, and its logical size
    /// stays. The folders above it are left as they are (`calculateSize` of the root brings them up to
    /// date).
    void adjustAggregate(std::int64_t files, std::int64_t bytes);

    const std::vector<FileNodePtr>& children() const { return m_children; }
    /// The folder that holds this node, or nothing for the root and for a node whose parent is gone.
    FileNodePtr parent() const { return m_parent.lock(); }

    /// Not read or changed by any tree operation; kept for views.
    bool isExpanded() const { return m_isExpanded; }
    void setExpanded(bool expanded) { m_isExpanded = expanded; }
    bool isSelected() const { return m_isSelected; }
    void setSelected(bool selected) { m_isSelected = selected; }

    /// Recomputes and stores the sizes of every directory in the subtree (its own blocks plus its children's
    /// counted sizes); returns this node's size. Files and aggregates keep their sizes; logical sizes and
    /// counts are not touched.
    std::int64_t calculateSize();
    /// Orders every children list of the subtree by size, largest first; the sort is stable.
    void sortChildrenBySize();
    /// Orders this node's children by size, largest first (stably); the lists below are left as they are. A
    /// builder that sorts each list once it is complete needs no second walk of the tree.
    void sortOwnChildrenBySize();
    /// The node of the subtree with this id (pre-order, children in order), or nothing.
    FileNodePtr findNode(const QUuid& id) const;
    /// Removes every child whose id equals `child`'s id (the removed node keeps its parent link), then sets
    /// the size of this node and of every ancestor that is a directory to its own blocks plus its children's
    /// stored counted sizes, bottom up. Logical sizes, counts and the order of children are not changed.
    void removeChild(const FileNode& child);
    /// The file nodes of the subtree in pre-order; aggregates and directories contribute nothing themselves.
    std::vector<FileNodePtr> collectFiles() const;
    /// Files (aggregates count every file they stand for) and directories (this one included) of the subtree.
    std::pair<std::int64_t, std::int64_t> countFilesAndDirectories() const;

    friend bool operator==(const FileNode& a, const FileNode& b) { return a.m_id == b.m_id; }

private:
    static FileNodePtr make(TreeArena* arena, Kind kind, PathPart* path);
    void setFileValues(std::int64_t size, std::int64_t logicalSize,
                       std::optional<std::int64_t> modifiedAtMSecs);
    void setAggregateValues(QString name, std::int64_t size, std::int64_t fileCount);
    void placeUnder(PathPart* above);

    // Kept lean: a whole-disk tree holds one node per folder of the disk.
    static constexpr std::int64_t noDate = INT64_MIN;

    QUuid m_id;
    PathPart* m_path; // one use, owned: the last component (or more), and the path of the folder above
    QString m_name;   // null unless the display name differs from the last component of the path
    std::int64_t m_size = 0;
    std::int64_t m_logicalSize = 0;
    std::int64_t m_modifiedMSecs = noDate;
    std::int64_t m_representedFileCount = 0;
    std::vector<FileNodePtr> m_children; // owning
    std::weak_ptr<FileNode> m_parent;    // non-owning
    Kind m_kind;
    bool m_isExpanded : 1 = false;
    bool m_isSelected : 1 = false;
    bool m_isCountedElsewhere : 1 = false;
    bool m_isSymbolicLink : 1 = false;
    std::uint32_t m_ownBlocks = 0; // a folder's own blocks of 512 bytes; fits beside the flags
};

/// A fresh random (version 4) id. Cheaper than QUuid::createUuid, which matters when a scan builds hundreds
/// of thousands of nodes; ids are unique within the process with overwhelming probability. Any thread.
QUuid newNodeId();

} // namespace brimvale

/// Nodes hash by their id alone.
template <> struct std::hash<brimvale::FileNode>
{
    std::size_t operator()(const brimvale::FileNode& node) const noexcept { return qHash(node.id()); }
};
