#pragma once

#include "base/RawValue.h"

#include <QString>
#include <QStringView>
#include <array>

namespace brimvale {

/// A technology stack of a project, in declaration order (also the order of `allProjectStacks`). The raw
/// value of each case is its name; raw values are stable and must not change.
enum class VibeProjectStack
{
    node,
    python,
    swift,
    rust,
    go,
    flutter,
    ruby,
    php,
    java,
    solidity,
};

inline constexpr std::array allProjectStacks = {
    VibeProjectStack::node, VibeProjectStack::python,   VibeProjectStack::swift, VibeProjectStack::rust,
    VibeProjectStack::go,   VibeProjectStack::flutter,  VibeProjectStack::ruby,  VibeProjectStack::php,
    VibeProjectStack::java, VibeProjectStack::solidity,
};

template <> struct RawValue<VibeProjectStack>
{
    using Type = QStringView;
};

QString toRaw(VibeProjectStack value);
template <> std::optional<VibeProjectStack> fromRaw<VibeProjectStack>(QStringView raw);

/// "Node / Web", "Python", "Swift / Apple", "Rust", "Go", "Flutter", "Ruby", "PHP", "Java / Kotlin",
/// "Solidity".
QString displayName(VibeProjectStack value);

/// The symbol the screens show for the stack.
QString iconName(VibeProjectStack value);

} // namespace brimvale
