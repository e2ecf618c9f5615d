/*
 * Tests TreeArena as a memory resource. Pieces of many sizes and alignments keep their alignment
 * and contents as more are allocated, and a pmr vector grows in it. A tree of FileNodes built in
 * it outlives the arena handle, and its memory goes with the last node still held.
 */
#include "scan/TreeArena.h"

#include "scan/FileNode.h"

#include <cstdint>
#include <cstring>
#include <gtest/gtest.h>
#include <memory_resource>
#include <vector>

using namespace brimvale;

TEST(TreeArena, HandsOutAlignedMemoryThatStaysWhereItIs)
{
    const TreeArena::Use arena(TreeArena::create());
    struct Piece
    {
        char* memory;
        std::size_t size;
        std::size_t alignment;
    };
    std::vector<Piece> pieces;
    // Small and odd sizes, then pieces larger than any block: each keeps its alignment and its bytes.
    const std::size_t sizes[] = {1, 3, 24, 192, 4096, 100'000, 3u << 20, 40u << 20};
    for (int round = 0; round < 200; ++round) {
        for (const std::size_t size : sizes) {
            // Pieces over 4096 bytes are taken only in the first three rounds, so the large ones
            // come to about 130 MiB in all.
            if (size > 4096 && round > 2)
                continue;
            // The alignment cycles through 1, 2, 4 and on up to 64 as the rounds advance.
            const std::size_t alignment = std::size_t{1} << (round % 7);
            auto* memory = static_cast<char*>(arena->allocate(size, alignment));
            ASSERT_EQ(reinterpret_cast<std::uintptr_t>(memory) % alignment, 0u);
            // Each piece is filled with its own index modulo 128. Any overlap with a later piece
            // would change its first or last byte.
            std::memset(memory, static_cast<int>(pieces.size() & 0x7f), size);
            pieces.push_back({memory, size, alignment});
        }
    }
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(pieces[i].memory[0], static_cast<char>(i & 0x7f));
        EXPECT_EQ(pieces[i].memory[pieces[i].size - 1], static_cast<char>(i & 0x7f));
    }

    std::pmr::vector<std::int64_t> numbers(arena.get());
    for (std::int64_t i = 0; i < 1'000'000; ++i)
        numbers.push_back(i);
    EXPECT_EQ(numbers[999'999], 999'999);
}

TEST(TreeArena, NodesBuiltInItOutliveTheBuilderAndFreeItWithTheLastOfThem)
{
    FileNodePtr kept;
    {
        FileNodePtr root;
        {
            // The Use handle ends with this block, before the tree is sized or read. Nodes made
            // through arena.get() must keep the memory alive themselves.
            const TreeArena::Use arena(TreeArena::create());
            root = FileNode::makeDirectory("/r", {}, arena.get());
            for (int i = 0; i < 10'000; ++i) {
                auto folder = FileNode::makeDirectory("/r/d" + std::to_string(i), {}, arena.get());
                folder->appendChild(FileNode::makeFile(
                    "/r/d" + std::to_string(i) + "/a long enough file name", i, i + 1, 1'000, arena.get()));
                folder->appendChild(
                    FileNode::makeAggregate(folder->path(), QStringLiteral("Other"), 7, 3, arena.get()));
                root->appendChild(std::move(folder));
            }
        }
        root->calculateSize();
        // 40,000 files is four per folder, the one file plus the aggregate's 3. 10,001 directories
        // is the folders plus the root.
        EXPECT_EQ(root->countFilesAndDirectories(),
                  std::make_pair(std::int64_t{40'000}, std::int64_t{10'001}));
        kept = root->children()[9'999]->children()[0];
    }
    // The tree is gone; the one node still held keeps its memory, and the sanitiser's leak check sees the
    // arena freed with it.
    EXPECT_EQ(kept->path(), "/r/d9999/a long enough file name");
    // For i = 9999 the file was made with a logical size of i + 1 = 10,000 and a modified time of
    // 1,000.
    EXPECT_EQ(kept->logicalSize(), 10'000);
    EXPECT_EQ(kept->modifiedAtMSecs(), 1'000);
    EXPECT_FALSE(kept->parent());
    kept.reset();
}
