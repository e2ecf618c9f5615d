#pragma once

#include "scan/FileNode.h"

#include <optional>
#include <string>
#include <vector>

namespace brimvale::test {

/// A folder node holding `children`, its size summed from them.
inline FileNodePtr folder(const std::string& path, std::vector<FileNodePtr> children = {})
{
    auto node = FileNode::makeDirectory(path);
    for (auto& child : children)
        node->appendChild(std::move(child));
    node->calculateSize();
    return node;
}

/// A file node whose allocated and logical sizes are both `size`.
inline FileNodePtr file(const std::string& path, std::int64_t size)
{
    return FileNode::makeFile(path, size, size, std::nullopt);
}

} // namespace brimvale::test
