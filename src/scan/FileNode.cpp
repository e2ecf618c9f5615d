#include "scan/FileNode.h"

#include "scan/TreeArena.h"

#include <QFile>
#include <QRandomGenerator>
#include <algorithm>
#include <random>

namespace brimvale {

// A whole-disk tree holds a node per folder; keep an eye on what one costs (the shared_ptr control block and
// the path's heap text come on top).
static_assert(sizeof(FileNode) <= 168, "FileNode grew: every folder of a scanned disk pays for it");

QUuid newNodeId()
{
    // QUuid::createUuid draws from the system generator on every call; a per-thread engine seeded once from
    // it gives the same kind of random version 4 id at a fraction of the cost.
    thread_local std::mt19937_64 engine = [] {
        std::seed_seq seed{QRandomGenerator::system()->generate(), QRandomGenerator::system()->generate(),
                           QRandomGenerator::system()->generate(), QRandomGenerator::system()->generate()};
        return std::mt19937_64(seed);
    }();
    const std::uint64_t high = engine();
    const std::uint64_t low = engine();
    QUuid id;
    id.data1 = static_cast<uint>(high >> 32);
    id.data2 = static_cast<ushort>(high >> 16);
    id.data3 = static_cast<ushort>((high & 0x0FFF) | 0x4000); // version 4
    for (int i = 0; i < 8; ++i)
        id.data4[i] = static_cast<uchar>(low >> (56 - 8 * i));
    id.data4[0] = static_cast<uchar>((id.data4[0] & 0x3F) | 0x80); // RFC 4122 variant
    return id;
}

FileNode::FileNode(Private, Kind kind, std::string path)
    : m_id(newNodeId()), m_path(std::move(path)), m_kind(kind)
{}

FileNode::~FileNode()
{
    // Releasing the children one by one would recurse once per level of the tree and can overflow a worker
    // thread's stack on a deep tree. Take over every grandchild that only this tree still holds, so each
    // node dies with no children of its own.
    std::vector<FileNodePtr> pending = std::move(m_children);
    while (!pending.empty()) {
        FileNodePtr node = std::move(pending.back());
        pending.pop_back();
        if (node.use_count() == 1) {
            for (auto& child : node->m_children)
                pending.push_back(std::move(child));
            node->m_children.clear();
        }
    }
}

FileNodePtr FileNode::make(TreeArena* arena, Kind kind, std::string path)
{
    if (arena)
        return std::allocate_shared<FileNode>(TreeArenaAllocator<FileNode>(*arena), Private{}, kind,
                                              std::move(path));
    return std::make_shared<FileNode>(Private{}, kind, std::move(path));
}

FileNodePtr FileNode::makeDirectory(std::string path, QString name, TreeArena* arena)
{
    auto node = make(arena, Kind::directory, std::move(path));
    node->m_name = std::move(name);
    return node;
}

FileNodePtr FileNode::makeFile(std::string path, std::int64_t size, std::int64_t logicalSize,
                               std::optional<std::int64_t> modifiedAtMSecs, TreeArena* arena)
{
    auto node = make(arena, Kind::file, std::move(path));
    node->m_size = size;
    node->m_logicalSize = logicalSize;
    if (modifiedAtMSecs && *modifiedAtMSecs != noDate)
        node->m_modifiedMSecs = *modifiedAtMSecs;
    node->m_representedFileCount = 1;
    return node;
}

FileNodePtr FileNode::makeAggregate(std::string folderPath, QString name, std::int64_t size,
                                    std::int64_t fileCount, TreeArena* arena)
{
    auto node = make(arena, Kind::aggregate, std::move(folderPath));
    node->m_name = std::move(name);
    node->m_size = size;
    node->m_logicalSize = size;
    node->m_representedFileCount = fileCount;
    return node;
}

void FileNode::appendChild(FileNodePtr child)
{
    child->m_parent = weak_from_this();
    m_children.push_back(std::move(child));
}

void FileNode::replaceChildren(std::vector<FileNodePtr> children)
{
    for (const auto& child : children)
        child->m_parent = weak_from_this();
    m_children = std::move(children);
}

QString FileNode::name() const
{
    if (!m_name.isNull())
        return m_name;
    const auto slash = m_path.rfind('/');
    const char* last = m_path.c_str() + (slash == std::string::npos ? 0 : slash + 1);
    return QFile::decodeName(
        QByteArray::fromRawData(last, static_cast<qsizetype>(m_path.size()) - (last - m_path.c_str())));
}

std::optional<QDateTime> FileNode::modifiedAt() const
{
    if (m_modifiedMSecs == noDate)
        return std::nullopt;
    return QDateTime::fromMSecsSinceEpoch(m_modifiedMSecs, Qt::UTC);
}

std::optional<std::int64_t> FileNode::modifiedAtMSecs() const
{
    if (m_modifiedMSecs == noDate)
        return std::nullopt;
    return m_modifiedMSecs;
}

std::int64_t FileNode::calculateSize()
{
    if (!isDirectory())
        return m_size;
    // Post-order with an explicit stack: a folder is summed once all of its children have been.
    struct Frame
    {
        FileNode* node;
        std::size_t next;
    };
    std::vector<Frame> stack{{this, 0}};
    while (!stack.empty()) {
        auto& frame = stack.back();
        if (frame.next < frame.node->m_children.size()) {
            FileNode* child = frame.node->m_children[frame.next++].get();
            if (child->isDirectory())
                stack.push_back({child, 0});
            continue;
        }
        std::int64_t sum = 0;
        for (const auto& child : frame.node->m_children)
            sum += child->m_size;
        frame.node->m_size = sum;
        stack.pop_back();
    }
    return m_size;
}

void FileNode::sortOwnChildrenBySize()
{
    const auto larger = [](const FileNodePtr& a, const FileNodePtr& b) { return a->m_size > b->m_size; };
    auto& children = m_children;
    // A tree holds a list per folder, mostly of a few entries: a short list is sorted by insertion, which
    // allocates nothing (a merge sort takes a buffer for every list), and one in order is left alone.
    if (children.size() <= 16) {
        for (std::size_t i = 1; i < children.size(); ++i) {
            std::size_t j = i;
            for (; j > 0 && larger(children[i], children[j - 1]); --j) {
            }
            std::rotate(children.begin() + static_cast<std::ptrdiff_t>(j),
                        children.begin() + static_cast<std::ptrdiff_t>(i),
                        children.begin() + static_cast<std::ptrdiff_t>(i) + 1);
        }
    } else if (!std::is_sorted(children.begin(), children.end(), larger)) {
        std::stable_sort(children.begin(), children.end(), larger);
    }
}

void FileNode::sortChildrenBySize()
{
    std::vector<FileNode*> stack{this};
    while (!stack.empty()) {
        FileNode* node = stack.back();
        stack.pop_back();
        node->sortOwnChildrenBySize();
        for (const auto& child : node->m_children) {
            if (!child->m_children.empty())
                stack.push_back(child.get());
        }
    }
}

namespace {

/// Visits the descendants of `children` in pre-order (each node before its children, children in order)
/// with an explicit stack, so depth never costs call stack. Stops when `visit` returns true.
template <typename Visit>
void visitDescendantsPreOrder(const std::vector<FileNodePtr>& children, Visit&& visit)
{
    // Children are pushed in reverse so the first child is visited first.
    std::vector<const FileNodePtr*> stack;
    for (auto it = children.rbegin(); it != children.rend(); ++it)
        stack.push_back(&*it);
    while (!stack.empty()) {
        const FileNodePtr& node = *stack.back();
        stack.pop_back();
        if (visit(node))
            return;
        for (auto it = node->children().rbegin(); it != node->children().rend(); ++it)
            stack.push_back(&*it);
    }
}

} // namespace

FileNodePtr FileNode::findNode(const QUuid& id) const
{
    if (m_id == id)
        return std::const_pointer_cast<FileNode>(shared_from_this());
    FileNodePtr found;
    visitDescendantsPreOrder(m_children, [&](const FileNodePtr& node) {
        if (node->m_id != id)
            return false;
        found = node;
        return true;
    });
    return found;
}

void FileNode::removeChild(const FileNode& child)
{
    std::erase_if(m_children, [&](const FileNodePtr& entry) { return entry->m_id == child.m_id; });
    auto repair = [](FileNode& node) {
        if (!node.isDirectory())
            return;
        std::int64_t sum = 0;
        for (const auto& entry : node.m_children)
            sum += entry->m_size;
        node.m_size = sum;
    };
    repair(*this);
    for (auto ancestor = m_parent.lock(); ancestor; ancestor = ancestor->m_parent.lock())
        repair(*ancestor);
}

std::vector<FileNodePtr> FileNode::collectFiles() const
{
    std::vector<FileNodePtr> files;
    if (m_kind == Kind::file)
        files.push_back(std::const_pointer_cast<FileNode>(shared_from_this()));
    visitDescendantsPreOrder(m_children, [&](const FileNodePtr& node) {
        if (node->m_kind == Kind::file)
            files.push_back(node);
        return false;
    });
    return files;
}

std::pair<std::int64_t, std::int64_t> FileNode::countFilesAndDirectories() const
{
    std::int64_t files = 0;
    std::int64_t directories = 0;
    std::vector<const FileNode*> stack{this};
    while (!stack.empty()) {
        const FileNode* node = stack.back();
        stack.pop_back();
        if (!node->isDirectory()) {
            files += node->m_representedFileCount;
            continue;
        }
        ++directories;
        for (const auto& child : node->m_children)
            stack.push_back(child.get());
    }
    return {files, directories};
}

} // namespace brimvale
