#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace brimvale {

// Reading an interpreter's command line for the script it runs: a program started through node, python,
// bun or deno (or a shell, perl, ruby, php, lua) shows as the interpreter in /proc, and only its
// arguments tell which program it is. A script whose first line is "#!/bin/sh -e" runs as
// "/bin/sh -e /path/to/script". Pure functions of their arguments; any thread.

/// The interpreters whose command lines are read, each with its own options.
enum class Interpreter
{
    none, ///< not an interpreter
    node, ///< node, nodejs
    python,
    bun,
    deno,
    shell, ///< sh, dash, bash, zsh, ksh
    other, ///< perl, ruby, php, lua: the options they share
};

/// The interpreter an executable's file name names; a version suffix belongs to the name ("python3.12",
/// "perl5.36"). Names are compared as given (executables are lower case).
Interpreter interpreterNamed(std::string_view fileName);

/// What an interpreter's command line runs.
struct InterpreterScript
{
    /// The script's path as written on the command line, or the module's name (python -m); a view into
    /// the arguments it was read from.
    std::string_view name;
    bool isModule = false;
    /// The index of the first argument after the script: the script's own arguments begin there.
    std::size_t nextArgument = 0;
};

/// The script that `interpreter` runs according to `arguments` (argv, argv[0] first): the first argument
/// that is neither an option nor the value of an option that takes one, after the subcommand that bun and
/// deno take first ("bun run X", "bun x X", "deno run X"); "--" ends the options. A shell's single-letter
/// options are flags, alone or combined ("-e", "-ex", "+x"), except that "-o"/"+o" (and bash's "-O"/"+O")
/// take the next argument as their value, and a lone "-" ends the options as "--" does. Nothing when the
/// command line runs code given inline (node -e/-p, python -c, a shell's "-c" anywhere in a cluster, ...), a
/// program from standard input ("-" for the other interpreters, a shell's "-s"), a subcommand that runs no
/// script ("bun install", "deno fmt"), or names nothing.
std::optional<InterpreterScript> interpreterScript(Interpreter interpreter,
                                                   std::span<const std::string> arguments);

} // namespace brimvale
