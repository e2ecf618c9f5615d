#include "services/InterpreterCommandLine.h"

#include <algorithm>
#include <cctype>

namespace brimvale {
namespace {

using Words = std::vector<std::string_view>;

bool isOneOf(std::string_view word, const Words& words)
{
    return std::find(words.begin(), words.end(), word) != words.end();
}

// The options of one interpreter that matter for finding its script. An option not listed here is taken
// as a flag; one written "--name=value" carries its value with it.
struct Options
{
    Words takesValue;         ///< the next argument is the option's value
    Words inlineCode;         ///< the program is given on the command line: there is no script
    Words runCommands;        ///< a subcommand after which the script follows (bun, deno)
    Words otherCommands = {}; ///< a subcommand that runs no script
};

const Options& optionsOf(Interpreter interpreter)
{
    static const Options node{{"-r",
                               "--require",
                               "--import",
                               "--loader",
                               "--experimental-loader",
                               "-C",
                               "--conditions",
                               "--input-type",
                               "--title",
                               "--env-file",
                               "--env-file-if-exists",
                               "--inspect-port",
                               "--openssl-config",
                               "--icu-data-dir",
                               "--redirect-warnings",
                               "--diagnostic-dir",
                               "--report-dir",
                               "--report-directory",
                               "--report-filename",
                               "--disable-warning",
                               "--watch-path"},
                              {"-e", "--eval", "-p", "--print", "-pe"},
                              {}};
    // Short options of python come in clusters ("-Bu", "-Xdev"); they are read letter by letter below.
    static const Options python{{"--check-hash-based-pycs"}, {}, {}};
    static const Options bun{{"-r",
                              "--preload",
                              "--cwd",
                              "--env-file",
                              "-c",
                              "--config",
                              "--tsconfig-override",
                              "--conditions",
                              "--main-fields",
                              "-l",
                              "--loader",
                              "-d",
                              "--define",
                              "--port",
                              "--extension-order",
                              "--jsx-factory",
                              "--jsx-fragment",
                              "--jsx-import-source",
                              "--jsx-runtime",
                              "--shell",
                              "--filter"},
                             {"-e", "--eval", "-p", "--print"},
                             {"run", "x"},
                             {"install",  "i",    "add",     "a",           "remove", "rm",      "update",
                              "outdated", "link", "unlink",  "pm",          "build",  "test",    "init",
                              "create",   "c",    "upgrade", "completions", "help",   "publish", "patch",
                              "audit",    "info", "why",     "repl",        "exec"}};
    static const Options deno{
        {"-c", "--config", "--import-map", "--location", "--seed", "--cert", "-L", "--log-level", "--ext"},
        {},
        {"run", "serve"},
        {"bench",     "bundle",  "cache",    "check",   "clean", "compile", "completions", "coverage",
         "doc",       "eval",    "fmt",      "help",    "info",  "init",    "install",     "jupyter",
         "lint",      "lsp",     "outdated", "publish", "repl",  "task",    "test",        "types",
         "uninstall", "upgrade", "vendor",   "add",     "remove"}};
    static const Options other{
        {"-W", "-X", "-I", "-r", "--require", "-o", "-O"}, {"-c", "-e", "-E", "--eval", "-p", "--print"}, {}};
    switch (interpreter) {
    case Interpreter::node:
        return node;
    case Interpreter::python:
        return python;
    case Interpreter::bun:
        return bun;
    case Interpreter::deno:
        return deno;
    case Interpreter::shell:
    case Interpreter::other:
    case Interpreter::none:
        break;
    }
    return other;
}

// What a shell's option word ("-e", "-ex", "+o", "-eo", "--rcfile") means for finding its script.
struct ShellOption
{
    enum class Kind
    {
        flags,    ///< only flags
        noScript, ///< "-c" (inline code follows) or "-s" (commands from standard input)
    };
    Kind kind = Kind::flags;
    std::size_t values = 0; ///< how many of the next arguments are the values of its options
};

ShellOption readShellOption(std::string_view word)
{
    if (word.starts_with("--")) // bash's long options; only these two take a value
        return {ShellOption::Kind::flags, word == "--rcfile" || word == "--init-file" ? 1u : 0u};
    ShellOption option;
    const bool minus = word.front() == '-';
    for (const char letter : word.substr(1)) {
        if (minus && (letter == 'c' || letter == 's'))
            return {ShellOption::Kind::noScript, 0};
        // "-o errexit", "+o posix", bash's "-O extglob": each such letter takes the next argument.
        if (letter == 'o' || letter == 'O')
            ++option.values;
    }
    return option;
}

// What one of python's short-option clusters ("-u", "-Bu", "-Xdev", "-mhttp.server", "-uc") means.
struct PythonCluster
{
    enum class Kind
    {
        flags,      ///< only flags
        takesNext,  ///< ends in an option whose value is the next argument
        inlineCode, ///< "-c": the program follows
        module,     ///< "-m": `attached` or else the next argument names the module
    };
    Kind kind = Kind::flags;
    std::string_view attached;
};

PythonCluster readPythonCluster(std::string_view cluster)
{
    for (std::size_t k = 1; k < cluster.size(); ++k) {
        const char letter = cluster[k];
        const auto rest = cluster.substr(k + 1);
        if (letter == 'c')
            return {PythonCluster::Kind::inlineCode, {}};
        if (letter == 'm')
            return {PythonCluster::Kind::module, rest};
        // "-X dev", "-W error", the value may also be attached ("-Xdev").
        if (letter == 'X' || letter == 'W' || letter == 'Q')
            return {rest.empty() ? PythonCluster::Kind::takesNext : PythonCluster::Kind::flags, {}};
    }
    return {};
}

} // namespace

Interpreter interpreterNamed(std::string_view name)
{
    while (!name.empty() && (std::isdigit(static_cast<unsigned char>(name.back())) || name.back() == '.'))
        name.remove_suffix(1); // "python3.12", "perl5.36"
    if (name == "node" || name == "nodejs")
        return Interpreter::node;
    if (name == "python")
        return Interpreter::python;
    if (name == "bun")
        return Interpreter::bun;
    if (name == "deno")
        return Interpreter::deno;
    static const Words shells = {"sh", "dash", "bash", "zsh", "ksh"};
    if (isOneOf(name, shells))
        return Interpreter::shell;
    static const Words others = {"perl", "ruby", "php", "lua"};
    if (isOneOf(name, others))
        return Interpreter::other;
    return Interpreter::none;
}

std::optional<InterpreterScript> interpreterScript(Interpreter interpreter,
                                                   std::span<const std::string> arguments)
{
    if (interpreter == Interpreter::none)
        return std::nullopt;
    const Options& options = optionsOf(interpreter);
    // bun and deno take a subcommand first; "bun script.js" and "deno script.ts" run the script directly.
    bool awaitsCommand = !options.runCommands.empty();
    const auto scriptAt = [&arguments](std::size_t index) -> std::optional<InterpreterScript> {
        if (index >= arguments.size() || arguments[index].empty())
            return std::nullopt;
        return InterpreterScript{arguments[index], false, index + 1};
    };
    for (std::size_t i = 1; i < arguments.size(); ++i) {
        const std::string_view argument = arguments[i];
        if (argument == "--")
            return scriptAt(i + 1);
        if (argument.empty())
            continue;
        if (interpreter == Interpreter::shell) {
            if (argument == "-") // a lone "-" ends a shell's options, as "--" does
                return scriptAt(i + 1);
            if (argument.front() != '-' && argument.front() != '+')
                return scriptAt(i);
            const auto option = readShellOption(argument);
            if (option.kind == ShellOption::Kind::noScript)
                return std::nullopt;
            i += option.values;
            continue;
        }
        if (argument == "-") // the program comes from standard input
            return std::nullopt;
        if (argument.front() != '-') {
            if (awaitsCommand) {
                awaitsCommand = false;
                if (isOneOf(argument, options.runCommands))
                    continue;
                if (isOneOf(argument, options.otherCommands))
                    return std::nullopt;
            }
            return scriptAt(i);
        }
        if (interpreter == Interpreter::python && !argument.starts_with("--")) {
            const auto cluster = readPythonCluster(argument);
            switch (cluster.kind) {
            case PythonCluster::Kind::inlineCode:
                return std::nullopt;
            case PythonCluster::Kind::module:
                if (!cluster.attached.empty())
                    return InterpreterScript{cluster.attached, true, i + 1};
                if (i + 1 < arguments.size() && !arguments[i + 1].empty())
                    return InterpreterScript{arguments[i + 1], true, i + 2};
                return std::nullopt;
            case PythonCluster::Kind::takesNext:
                ++i;
                break;
            case PythonCluster::Kind::flags:
                break;
            }
            continue;
        }
        // "--eval=code" gives the program as much as "--eval code"; "--require=x" carries its value along.
        if (isOneOf(argument.substr(0, argument.find('=')), options.inlineCode))
            return std::nullopt;
        if (isOneOf(argument, options.takesValue))
            ++i;
    }
    return std::nullopt;
}

} // namespace brimvale
