#include "scan/FileNode.h"

#include "scan/TreeArena.h"

#include <QFile>
#include <QRandomGenerator>
#include <algorithm>
#include <atomic>
#include <cstring>
#include <limits>
#include <new>
#include <random>
#include <stdexcept>

namespace brimvale {

// A whole-disk tree holds a node per folder; keep an eye on what one costs (the shared_ptr control block and
// the path part come on top).
static_assert(sizeof(FileNode) <= 144, "FileNode grew: every folder of a scanned disk pays for it");

/// A piece of a node's path: its text, after the path of the part above it (and a "/" between them unless
/// that path ends in one). A part with nothing above it holds a whole path, or a single component until it
/// is placed. Parts are shared and counted: a node holds a use of its own part, and each part a use of the
/// one above it. The text follows the part in the same allocation.
struct FileNode::PathPart
{
    std::atomic<std::uint32_t> uses;
    std::uint32_t length : 31;
    std::uint32_t endsWithSlash : 1; // the whole path this part ends ends in "/"
    PathPart* above;                 // one use; null for a part that starts its path

    const char* text() const { return reinterpret_cast<const char*>(this + 1); }
    std::string_view view() const { return {text(), length}; }
    /// The separator between the path of `above` and this part's text.
    std::size_t separatorLength() const { return above && !above->endsWithSlash ? 1 : 0; }

    static PathPart* make(std::string_view text, PathPart* above)
    {
        if (text.size() >= (std::size_t{1} << 31))
            throw std::length_error("a path longer than a node can hold");
        void* memory = ::operator new(sizeof(PathPart) + text.size());
        auto* part = new (memory) PathPart{{1}, static_cast<std::uint32_t>(text.size()), 0, above};
        if (!text.empty())
            std::memcpy(const_cast<char*>(part->text()), text.data(), text.size());
        part->endsWithSlash = text.empty() ? (above != nullptr) : text.back() == '/';
        if (above)
            above->retain();
        return part;
    }

    void retain() { uses.fetch_add(1, std::memory_order_relaxed); }

    /// Gives a use back; a part that has none left goes, and so, in a loop, does every part above it that
    /// this one held the last use of.
    static void release(PathPart* part)
    {
        while (part && part->uses.fetch_sub(1, std::memory_order_acq_rel) == 1) {
            PathPart* above = part->above;
            part->~PathPart();
            ::operator delete(part);
            part = above;
        }
    }

    /// The length of the whole path this part ends.
    std::size_t pathLength() const
    {
        std::size_t total = 0;
        for (const PathPart* part = this; part; part = part->above)
            total += part->length + part->separatorLength();
        return total;
    }
};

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

FileNode::FileNode(Private, Kind kind, PathPart* path) : m_id(newNodeId()), m_path(path), m_kind(kind) {}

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
    PathPart::release(m_path);
}

FileNodePtr FileNode::make(TreeArena* arena, Kind kind, PathPart* path)
{
    try {
        if (arena)
            return std::allocate_shared<FileNode>(TreeArenaAllocator<FileNode>(*arena), Private{}, kind, path);
        return std::make_shared<FileNode>(Private{}, kind, path);
    } catch (...) {
        PathPart::release(path);
        throw;
    }
}

FileNodePtr FileNode::makeDirectory(std::string path, QString name, TreeArena* arena)
{
    auto node = make(arena, Kind::directory, PathPart::make(path, nullptr));
    node->m_name = std::move(name);
    return node;
}

FileNodePtr FileNode::makeDirectory(const FileNode& folder, std::string_view name, QString shownName,
                                    TreeArena* arena)
{
    auto node = make(arena, Kind::directory, PathPart::make(name, folder.m_path));
    node->m_name = std::move(shownName);
    return node;
}

FileNodePtr FileNode::makeFile(std::string path, std::int64_t size, std::int64_t logicalSize,
                               std::optional<std::int64_t> modifiedAtMSecs, TreeArena* arena)
{
    auto node = make(arena, Kind::file, PathPart::make(path, nullptr));
    node->setFileValues(size, logicalSize, modifiedAtMSecs);
    return node;
}

FileNodePtr FileNode::makeFile(const FileNode& folder, std::string_view name, std::int64_t size,
                               std::int64_t logicalSize, std::optional<std::int64_t> modifiedAtMSecs,
                               TreeArena* arena)
{
    auto node = make(arena, Kind::file, PathPart::make(name, folder.m_path));
    node->setFileValues(size, logicalSize, modifiedAtMSecs);
    return node;
}

void FileNode::setFileValues(std::int64_t size, std::int64_t logicalSize,
                             std::optional<std::int64_t> modifiedAtMSecs)
{
    m_size = size;
    m_logicalSize = logicalSize;
    if (modifiedAtMSecs && *modifiedAtMSecs != noDate)
        m_modifiedMSecs = *modifiedAtMSecs;
    m_representedFileCount = 1;
}

FileNodePtr FileNode::makeAggregate(std::string folderPath, QString name, std::int64_t size,
                                    std::int64_t fileCount, TreeArena* arena)
{
    auto node = make(arena, Kind::aggregate, PathPart::make(folderPath, nullptr));
    node->setAggregateValues(std::move(name), size, fileCount);
    return node;
}

FileNodePtr FileNode::makeAggregate(const FileNode& folder, QString name, std::int64_t size,
                                    std::int64_t fileCount, TreeArena* arena)
{
    folder.m_path->retain();
    auto node = make(arena, Kind::aggregate, folder.m_path);
    node->setAggregateValues(std::move(name), size, fileCount);
    return node;
}

void FileNode::setAggregateValues(QString name, std::int64_t size, std::int64_t fileCount)
{
    m_name = std::move(name);
    m_size = size;
    m_logicalSize = size;
    m_representedFileCount = fileCount;
}

void FileNode::placeIn(const FileNode& folder)
{
    placeUnder(folder.m_path);
}

void FileNode::placeIn(std::string_view folderPath)
{
    PathPart* above = PathPart::make(folderPath, nullptr);
    try {
        placeUnder(above);
    } catch (...) {
        PathPart::release(above);
        throw;
    }
    PathPart::release(above); // the use this node's part took is the one that stays
}

void FileNode::placeUnder(PathPart* above)
{
    PathPart& part = *m_path;
    if (part.above || part.length == 0 || part.view().find('/') != std::string_view::npos)
        throw std::logic_error("only a single component is placed in a folder");
    above->retain();
    part.above = above;
}

std::string FileNode::path() const
{
    std::string text;
    appendPath(text);
    return text;
}

void FileNode::appendPath(std::string& out) const
{
    // Filled from its end: each part's text, and the separator before it, go right before the last one's.
    const std::size_t start = out.size();
    out.resize(start + m_path->pathLength());
    char* end = out.data() + out.size();
    for (const PathPart* part = m_path; part; part = part->above) {
        end -= part->length;
        if (part->length)
            std::memcpy(end, part->text(), part->length);
        if (part->separatorLength())
            *--end = '/';
    }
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

void FileNode::insertChildren(std::span<const std::size_t> positions, std::span<FileNodePtr> children,
                              std::size_t moreRoom)
{
    const auto self = weak_from_this();
    std::vector<FileNodePtr> merged;
    merged.reserve(m_children.size() + children.size() + moreRoom);
    std::size_t next = 0;
    for (std::size_t i = 0; i < children.size(); ++i) {
        for (; next < positions[i] && next < m_children.size(); ++next)
            merged.push_back(std::move(m_children[next]));
        children[i]->m_parent = self;
        merged.push_back(std::move(children[i]));
    }
    for (; next < m_children.size(); ++next)
        merged.push_back(std::move(m_children[next]));
    m_children = std::move(merged);
}

QString FileNode::name() const
{
    if (!m_name.isNull())
        return m_name;
    // The last component lies in the node's own part: a part after another holds a whole component, and
    // one that holds a whole path holds its last one. (A part placed after a path ending in "/" with an
    // empty text would end in "", as its path does.)
    const std::string_view text = m_path->view();
    const auto slash = text.rfind('/');
    const std::string_view last = slash == std::string_view::npos ? text : text.substr(slash + 1);
    return QFile::decodeName(QByteArray::fromRawData(last.data(), static_cast<qsizetype>(last.size())));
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

void FileNode::setOwnSize(std::int64_t bytes)
{
    constexpr std::int64_t mostBlocks = std::numeric_limits<std::uint32_t>::max();
    m_ownBlocks = static_cast<std::uint32_t>(std::clamp<std::int64_t>((bytes + 511) / 512, 0, mostBlocks));
}

std::int64_t FileNode::itemCount() const
{
    std::int64_t items = 0;
    for (const auto& child : m_children)
        items += child->isAggregate() ? child->m_representedFileCount : 1;
    return items;
}

void FileNode::adjustAggregate(std::int64_t files, std::int64_t bytes)
{
    if (!isAggregate())
        return;
    m_representedFileCount = std::max<std::int64_t>(0, m_representedFileCount + files);
    m_size = std::max<std::int64_t>(0, m_size + bytes);
    // The logical size stays: a file that left may have been the longest, and what stays is an upper bound,
    // which is all a search for long files needs.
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
        std::int64_t sum = frame.node->ownSize();
        for (const auto& child : frame.node->m_children)
            sum += child->countedSize();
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
        std::int64_t sum = node.ownSize();
        for (const auto& entry : node.m_children)
            sum += entry->countedSize();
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
