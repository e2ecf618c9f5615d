/*
 * Exercises the FileNode tree: plain files, directories and aggregates that stand for several
 * uncounted files. Sizes roll up through calculateSize, and sortChildrenBySize, findNode,
 * removeChild, collectFiles and countFilesAndDirectories are then run on the tree. Children are
 * held strongly and parents only weakly. Paths are built from a parent node, or set later with
 * placeIn. A last case builds a chain ten thousand folders deep and runs every operation inside
 * runOnSmallStack.
 */
#include "scan/FileNode.h"

#include "SmallStack.h"

#include <QFile>
#include <gtest/gtest.h>

using namespace brimvale;

namespace {

// A logicalSize of 0 means "the same as size", so this helper cannot make a file whose logical
// size is really zero.
FileNodePtr file(const std::string& path, std::int64_t size, std::int64_t logicalSize = 0)
{
    return FileNode::makeFile(path, size, logicalSize ? logicalSize : size, std::nullopt);
}

// Children are appended in the order given, which the sort and pre-order tests below rely on.
FileNodePtr folder(const std::string& path, std::initializer_list<FileNodePtr> children = {})
{
    auto node = FileNode::makeDirectory(path);
    for (const auto& child : children)
        node->appendChild(child);
    return node;
}

std::vector<std::string> names(const std::vector<FileNodePtr>& nodes)
{
    std::vector<std::string> result;
    for (const auto& node : nodes)
        result.push_back(node->name().toStdString());
    return result;
}

} // namespace

TEST(FileNode, BuildsTheThreeKindsWithTheirFields)
{
    const auto date = QDateTime::fromMSecsSinceEpoch(1'700'000'000'123, Qt::UTC);
    const auto a = FileNode::makeFile("/r/a.txt", 4096, 10, date.toMSecsSinceEpoch());
    EXPECT_FALSE(a->isDirectory());
    EXPECT_FALSE(a->isAggregate());
    EXPECT_EQ(a->name(), "a.txt");
    // A file stands for one file, an aggregate for the count it was given (3 here), and a
    // directory for none of its own.
    EXPECT_EQ(a->representedFileCount(), 1);
    EXPECT_EQ(a->modifiedAt(), date);
    EXPECT_FALSE(a->isExpanded());
    EXPECT_FALSE(a->isSelected());

    const auto other = FileNode::makeAggregate("/r", "Other scanned files (3)", 900, 3);
    EXPECT_TRUE(other->isAggregate());
    EXPECT_EQ(other->url(), "/r");
    EXPECT_EQ(other->name(), "Other scanned files (3)");
    EXPECT_EQ(other->logicalSize(), 900);
    EXPECT_EQ(other->representedFileCount(), 3);
    // An aggregate carries no modification time.
    EXPECT_FALSE(other->modifiedAt());

    const auto root = FileNode::makeDirectory("/", "Startup Disk");
    EXPECT_EQ(root->name(), "Startup Disk");
    EXPECT_EQ(root->representedFileCount(), 0);
    EXPECT_NE(root->id(), a->id());
    EXPECT_FALSE(*root == *a);
    EXPECT_TRUE(*a == *a);
    // Ids are random (version 4, DCE variant) UUIDs, so two nodes never share one by construction.
    EXPECT_EQ(a->id().version(), QUuid::Random);
    EXPECT_EQ(a->id().variant(), QUuid::DCE);
}

TEST(FileNode, CalculateSizeSumsDirectoriesAndKeepsFileSizes)
{
    EXPECT_EQ(file("/f", 7)->calculateSize(), 7);
    EXPECT_EQ(FileNode::makeAggregate("/d", "x", 30, 2)->calculateSize(), 30);
    const auto empty = folder("/e");
    // A directory's stored size is overwritten by calculateSize. With no children it becomes 0
    // whatever was set before.
    empty->setSize(99);
    EXPECT_EQ(empty->calculateSize(), 0);
    EXPECT_EQ(empty->size(), 0);

    const auto inner =
        folder("/r/in", {file("/r/in/a", 100, 3), FileNode::makeAggregate("/r/in", "x", 50, 5)});
    const auto root = folder("/r", {inner, file("/r/b", 1)});
    // The sum uses each child's size, not its logical size: file a gives 100 and the aggregate 50,
    // so inner is 150, and adding file b's 1 gives 151.
    EXPECT_EQ(root->calculateSize(), 151);
    EXPECT_EQ(inner->size(), 150);
    EXPECT_EQ(inner->children()[0]->logicalSize(), 3) << "logical sizes are not touched";
}

TEST(FileNode, SortIsLargestFirstAndStableForEqualSizes)
{
    const auto sub = folder("/r/sub", {file("/r/sub/x", 1), file("/r/sub/y", 2)});
    const auto root = folder("/r", {file("/r/first", 10), sub, file("/r/big", 20), file("/r/second", 10)});
    root->calculateSize();
    // Sizes must be computed first, or sub would not rank by its total of 3. The sort puts the
    // largest first, keeps "first" before "second" at the same size, and recurses into sub,
    // putting y (2) before x (1).
    root->sortChildrenBySize();
    EXPECT_EQ(names(root->children()), (std::vector<std::string>{"big", "first", "second", "sub"}));
    EXPECT_EQ(names(sub->children()), (std::vector<std::string>{"y", "x"}));
}

TEST(FileNode, FindNodeSearchesTheSubtree)
{
    const auto deep = file("/r/a/deep", 1);
    const auto a = folder("/r/a", {deep});
    const auto root = folder("/r", {a});
    // findNode looks at the node itself and then its descendants, but never its ancestors.
    EXPECT_EQ(root->findNode(root->id()), root);
    EXPECT_EQ(root->findNode(deep->id()), deep);
    EXPECT_EQ(a->findNode(root->id()), nullptr) << "only the subtree is searched";
    EXPECT_EQ(root->findNode(QUuid::createUuid()), nullptr);
}

TEST(FileNode, RemoveChildRepairsEveryAncestor)
{
    const auto victim = file("/r/a/b/victim", 4096, 5000);
    const auto b = folder("/r/a/b", {victim, file("/r/a/b/keep", 100)});
    const auto a = folder("/r/a", {b, file("/r/a/other", 10)});
    const auto root = folder("/r", {a, file("/r/top", 1)});
    root->calculateSize();
    const auto before = root->countFilesAndDirectories();

    // Removing victim takes its 4096 off b, then off a and root: b=100, a=100+10=110,
    // root=110+1=111. The file count drops by one.
    b->removeChild(*victim);
    EXPECT_EQ(b->size(), 100);
    EXPECT_EQ(a->size(), 110);
    EXPECT_EQ(root->size(), 111);
    EXPECT_EQ(victim->parent(), b) << "the removed node keeps its parent link";
    EXPECT_EQ(victim->logicalSize(), 5000);
    EXPECT_EQ(root->countFilesAndDirectories().first, before.first - 1);

    // A node that is not a child removes nothing, yet the sizes are recomputed from what is stored one
    // level down.
    a->children()[1]->setSize(20); // "other" grows; its folder has not been told
    // Nothing is removed, but each ancestor is still re-summed from its children's stored sizes: a
    // = b 100 + other 20 = 120, and root = 121.
    b->removeChild(*file("/elsewhere", 5));
    EXPECT_EQ(b->children().size(), 1u);
    EXPECT_EQ(a->size(), 120);
    EXPECT_EQ(root->size(), 121);
}

TEST(FileNode, CollectFilesSkipsAggregatesAndCountsWhatTheyStandFor)
{
    const auto f =
        folder("/f", {file("/f/one", 1), FileNode::makeAggregate("/f", "Other", 300, 30), file("/f/two", 2)});
    EXPECT_EQ(names(f->collectFiles()), (std::vector<std::string>{"one", "two"}));
    // The aggregate adds the 30 files it stands for to the two real ones, giving 32. The folder
    // counts itself as a directory, so even an empty folder gives {0, 1}.
    EXPECT_EQ(f->countFilesAndDirectories(), (std::pair<std::int64_t, std::int64_t>{32, 1}));
    EXPECT_EQ(folder("/empty")->countFilesAndDirectories(), (std::pair<std::int64_t, std::int64_t>{0, 1}));

    // Pre-order, children in order.
    const auto root = folder("/r", {file("/r/a", 1), folder("/r/d", {file("/r/d/b", 1)}), file("/r/c", 1)});
    EXPECT_EQ(names(root->collectFiles()), (std::vector<std::string>{"a", "b", "c"}));
    // Two directories are counted: r itself and d.
    EXPECT_EQ(root->countFilesAndDirectories(), (std::pair<std::int64_t, std::int64_t>{3, 2}));
    const auto single = file("/x", 1);
    // A file collects just itself.
    EXPECT_EQ(single->collectFiles(), std::vector<FileNodePtr>{single});
}

TEST(FileNode, ParentLinkNeverKeepsATreeAlive)
{
    std::weak_ptr<FileNode> watchedRoot;
    FileNodePtr survivor;
    {
        // Only this scope holds the root. The test then checks that the child's back link to its
        // parent does not keep the root alive.
        const auto root = folder("/r", {folder("/r/a", {file("/r/a/f", 1)})});
        watchedRoot = root;
        survivor = root->children()[0];
        EXPECT_EQ(survivor->parent(), root);
    }
    EXPECT_TRUE(watchedRoot.expired()) << "releasing the root releases the tree";
    EXPECT_EQ(survivor->parent(), nullptr) << "a parent that went away leaves no link";
    ASSERT_EQ(survivor->children().size(), 1u) << "a node held elsewhere keeps its own children";
    EXPECT_EQ(survivor->children()[0]->parent(), survivor);
}

// A child's path is its folder's path joined with its name. No slash is doubled under "/",
// relative folders stay relative, and raw bytes are kept in the path while name() decodes them
// with QFile::decodeName.
TEST(FileNode, NodesMadeForAFolderShareItsPath)
{
    const struct
    {
        const char* folder;
        const char* name;
        const char* path;
    } cases[] = {
        {"/", "usr", "/usr"},
        {"/r", "a.txt", "/r/a.txt"},
        {"relative", "x", "relative/x"},
        {"/r/\xff", "\xfe", "/r/\xff/\xfe"}, // raw bytes stay as they are
    };
    for (const auto& c : cases) {
        const auto parent = FileNode::makeDirectory(c.folder);
        const auto inside = FileNode::makeDirectory(*parent, c.name);
        const auto leaf = FileNode::makeFile(*inside, "f", 5, 4, 1000);
        EXPECT_EQ(inside->path(), c.path);
        EXPECT_EQ(inside->name().toStdString(), QFile::decodeName(c.name).toStdString());
        EXPECT_EQ(leaf->path(), std::string(c.path) + "/f");
        EXPECT_EQ(leaf->name(), "f");
        EXPECT_EQ(leaf->modifiedAtMSecs(), 1000);
        std::string appended = "> ";
        // appendPath adds the path to the end of what the string already holds rather than
        // replacing it.
        leaf->appendPath(appended);
        EXPECT_EQ(appended, "> " + leaf->path());
        const auto rest = FileNode::makeAggregate(*inside, "Other scanned files (2)", 8, 2);
        // An aggregate takes its folder's path as its own and carries only a display name.
        EXPECT_EQ(rest->path(), c.path) << "an aggregate stands in its folder";
        EXPECT_EQ(rest->name(), "Other scanned files (2)");
    }

    // A node kept after its folders went away keeps its whole path.
    FileNodePtr kept;
    {
        // The file outlives both folders and still reports its full path, so the path does not
        // depend on a live parent link.
        const auto root = FileNode::makeDirectory("/r");
        const auto a = FileNode::makeDirectory(*root, "a");
        root->appendChild(a);
        kept = FileNode::makeFile(*a, "kept", 1, 1, std::nullopt);
        a->appendChild(kept);
    }
    EXPECT_EQ(kept->parent(), nullptr);
    EXPECT_EQ(kept->path(), "/r/a/kept");
}

TEST(FileNode, AFolderMadeBeforeItsParentIsPlacedInItOnce)
{
    // Made with its name alone, with a file made for it, and placed afterwards: the file follows.
    const auto inner = FileNode::makeDirectory(std::string("b"), QStringLiteral("Shown"));
    const auto file = FileNode::makeFile(*inner, "f", 1, 1, std::nullopt);
    EXPECT_EQ(file->path(), "b/f");
    const auto outer = FileNode::makeDirectory(std::string("a"));
    // Placing outer afterwards carries the new prefix down to inner and to the file made inside
    // it.
    inner->placeIn(*outer);
    outer->placeIn("/top");
    EXPECT_EQ(outer->path(), "/top/a");
    EXPECT_EQ(inner->path(), "/top/a/b");
    EXPECT_EQ(inner->name(), "Shown");
    EXPECT_EQ(file->path(), "/top/a/b/f");
    const auto underRoot = FileNode::makeDirectory(std::string("usr"));
    underRoot->placeIn("/");
    EXPECT_EQ(underRoot->path(), "/usr");

    // A node can be placed only once, and only when its name is a single non-empty component, so
    // "/x/y" and "" are refused with logic_error.
    EXPECT_THROW(inner->placeIn("/elsewhere"), std::logic_error) << "placed already";
    EXPECT_THROW(FileNode::makeDirectory(std::string("/x/y"))->placeIn("/top"), std::logic_error);
    EXPECT_THROW(FileNode::makeDirectory(std::string())->placeIn("/top"), std::logic_error);
    // A refused placing leaves the path as it was.
    EXPECT_EQ(inner->path(), "/top/a/b") << "a refused placing changes nothing";
}

TEST(FileNode, TenThousandFoldersDeepWorkOnASmallStack)
{
    constexpr int depth = 10'000;
    // Every tree operation runs on a chain 10,000 folders deep inside runOnSmallStack, including
    // the release of the tree at the end.
    runOnSmallStack([&] {
        auto root = FileNode::makeDirectory("/deep");
        FileNodePtr current = root;
        std::string path = "/deep";
        for (int i = 0; i < depth; ++i) {
            path += "/d";
            auto next = FileNode::makeDirectory(*current, "d");
            current->appendChild(next);
            current = next;
        }
        const auto leaf = FileNode::makeFile(*current, "leaf", 4096, 4096, std::nullopt);
        EXPECT_EQ(leaf->path(), path + "/leaf");
        current->appendChild(leaf);
        current->appendChild(file(path + "/other", 1));

        // The sum is the 4096-byte leaf plus the 1-byte file, which is 4097, carried up through
        // all 10,000 levels.
        EXPECT_EQ(root->calculateSize(), 4097);
        root->sortChildrenBySize();
        EXPECT_EQ(root->findNode(leaf->id()), leaf);
        EXPECT_EQ(root->collectFiles().size(), 2u);
        // There are two files and depth + 1 directories, counting /deep itself.
        EXPECT_EQ(root->countFilesAndDirectories(), (std::pair<std::int64_t, std::int64_t>{2, depth + 1}));
        current->removeChild(*leaf);
        // Removing the leaf leaves only the 1-byte file, and every ancestor up to root is updated.
        EXPECT_EQ(root->size(), 1);
        // The tree goes first; the leaf keeps the path of the whole chain, and then releases it, here on
        // this small stack too.
        root.reset();
        // Dropping root and current releases the chain while the leaf is still held, and its path
        // remains complete afterwards.
        current.reset();
        EXPECT_EQ(leaf->path(), path + "/leaf");
    });
}
