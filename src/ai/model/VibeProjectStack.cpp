/*
 * Maps each technology stack to three texts: the raw name written when a stack is stored, the
 * label the screens show, and the symbol name drawn beside it. fromRaw reads a raw name back by
 * handing it, with the full list allProjectStacks, to caseWithRaw. The three switches cover the
 * same ten cases, so a new stack needs an entry in each switch and in allProjectStacks.
 */
#include "ai/model/VibeProjectStack.h"

namespace brimvale {

// Each raw text is the case's own name; the header requires them to stay unchanged.
QString toRaw(VibeProjectStack value)
{
    switch (value) {
    case VibeProjectStack::node:
        return QStringLiteral("node");
    case VibeProjectStack::python:
        return QStringLiteral("python");
    case VibeProjectStack::swift:
        return QStringLiteral("swift");
    case VibeProjectStack::rust:
        return QStringLiteral("rust");
    case VibeProjectStack::go:
        return QStringLiteral("go");
    case VibeProjectStack::flutter:
        return QStringLiteral("flutter");
    case VibeProjectStack::ruby:
        return QStringLiteral("ruby");
    case VibeProjectStack::php:
        return QStringLiteral("php");
    case VibeProjectStack::java:
        return QStringLiteral("java");
    case VibeProjectStack::solidity:
        return QStringLiteral("solidity");
    }
    // Reached only by a value outside the ten cases, such as an integer cast; like the other two
    // switches it then yields an empty string.
    return {};
}

template <> std::optional<VibeProjectStack> fromRaw<VibeProjectStack>(QStringView raw)
{
    return caseWithRaw(allProjectStacks, raw);
}

// Some labels name two ecosystems, so users see java as "Java / Kotlin" and swift as "Swift /
// Apple".
QString displayName(VibeProjectStack value)
{
    switch (value) {
    case VibeProjectStack::node:
        return QStringLiteral("Node / Web");
    case VibeProjectStack::python:
        return QStringLiteral("Python");
    case VibeProjectStack::swift:
        return QStringLiteral("Swift / Apple");
    case VibeProjectStack::rust:
        return QStringLiteral("Rust");
    case VibeProjectStack::go:
        return QStringLiteral("Go");
    case VibeProjectStack::flutter:
        return QStringLiteral("Flutter");
    case VibeProjectStack::ruby:
        return QStringLiteral("Ruby");
    case VibeProjectStack::php:
        return QStringLiteral("PHP");
    case VibeProjectStack::java:
        return QStringLiteral("Java / Kotlin");
    case VibeProjectStack::solidity:
        return QStringLiteral("Solidity");
    }
    return {};
}

// Symbol names, not labels: python gets a generic code symbol, and flutter and ruby are told apart
// only by an outlined and a filled diamond.
QString iconName(VibeProjectStack value)
{
    switch (value) {
    case VibeProjectStack::node:
        return QStringLiteral("globe");
    case VibeProjectStack::python:
        return QStringLiteral("chevron.left.forwardslash.chevron.right");
    case VibeProjectStack::swift:
        return QStringLiteral("swift");
    case VibeProjectStack::rust:
        return QStringLiteral("gearshape.2");
    case VibeProjectStack::go:
        return QStringLiteral("hare");
    case VibeProjectStack::flutter:
        return QStringLiteral("diamond");
    case VibeProjectStack::ruby:
        return QStringLiteral("diamond.fill");
    case VibeProjectStack::php:
        return QStringLiteral("server.rack");
    case VibeProjectStack::java:
        return QStringLiteral("cup.and.saucer.fill");
    case VibeProjectStack::solidity:
        return QStringLiteral("cube.transparent");
    }
    return {};
}

} // namespace brimvale
