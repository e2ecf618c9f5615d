/*
 * Checks how interpreterNamed turns a program name into an Interpreter kind and how
 * interpreterScript finds the script that an interpreter's argument vector runs. Each test walks a
 * table of cases and labels every failure with the command line joined by spaces.
 * interpreterScript returns nothing when the line runs no script. Otherwise it returns the
 * script's name, whether that name is a module, and nextArgument, the index of the first argument
 * after the script.
 */
#include "services/InterpreterCommandLine.h"

#include <gtest/gtest.h>

using namespace brimvale;

// Versioned names such as "python3.12" or "perl5.36" keep their interpreter's kind. A name that
// only begins with an interpreter's name, such as "node-gyp", maps to none, as does the empty
// string.
TEST(InterpreterCommandLine, NamesTheInterpreterWithItsVersion)
{
    const std::pair<const char*, Interpreter> cases[] = {
        {"node", Interpreter::node},         {"nodejs", Interpreter::node},
        {"python", Interpreter::python},     {"python3", Interpreter::python},
        {"python3.12", Interpreter::python}, {"bun", Interpreter::bun},
        {"deno", Interpreter::deno},         {"perl5.36", Interpreter::other},
        {"bash", Interpreter::shell},        {"sh", Interpreter::shell},
        {"dash", Interpreter::shell},        {"zsh", Interpreter::shell},
        {"ruby", Interpreter::other},        {"codex", Interpreter::none},
        {"node-gyp", Interpreter::none},     {"", Interpreter::none},
    };
    // The name is streamed into the failure message so a broken case can be told apart from the
    // others in the table.
    for (const auto& [name, interpreter] : cases)
        EXPECT_EQ(interpreterNamed(name), interpreter) << name;
}

TEST(InterpreterCommandLine, TheScriptIsTheFirstArgumentThatIsNeitherAnOptionNorItsValue)
{
    // The struct's defaults let the no-script cases give only the arguments and std::nullopt.
    const struct
    {
        std::vector<std::string> arguments; // argv; argv[0] names the interpreter
        std::optional<std::string> script;  // nothing: no script
        // Only the python "-m" cases expect true, with the name being a module rather than a file.
        bool isModule = false;
        // For {"node", "--require", "ts-node/register", "cli.js"}, the script stands at index 3,
        // so nextArgument is 4. For {"python", "-maider"}, the module is glued to its option at
        // index 1, so it is 2.
        std::size_t nextArgument = 0;
    } cases[] = {
        // Options that take a value, before the script.
        {{"node", "-r", "/x/hook.js", "/l/@openai/codex/bin/codex.js", "exec"},
         "/l/@openai/codex/bin/codex.js",
         false,
         4},
        {{"node", "--require", "ts-node/register", "cli.js"}, "cli.js", false, 4},
        {{"node", "--import", "tsx", "--loader", "x.mjs", "--max-old-space-size=4096", "cli.js"},
         "cli.js",
         false,
         7},
        {{"node", "--require=./hook.js", "cli.js"}, "cli.js", false, 3},
        {{"nodejs", "--", "cli.js", "-r"}, "cli.js", false, 3},
        {{"python3.12", "-X", "dev", "/home/u/.local/bin/codex"}, "/home/u/.local/bin/codex", false, 4},
        {{"python3", "-Xdev", "-Bu", "-W", "ignore", "app.py", "-X"}, "app.py", false, 6},
        {{"python3", "--check-hash-based-pycs", "never", "app.py"}, "app.py", false, 4},
        {{"python", "-m", "aider", "--model", "x"}, "aider", true, 3},
        {{"python", "-um", "http.server"}, "http.server", true, 3},
        {{"python", "-maider"}, "aider", true, 2},
        {{"bun", "run", "/l/opencode-ai/bin/opencode", "serve"}, "/l/opencode-ai/bin/opencode", false, 3},
        {{"bun", "--cwd", "/srv", "run", "--preload", "x.ts", "cli.ts"}, "cli.ts", false, 7},
        {{"bun", "x", "some-tool"}, "some-tool", false, 3},
        {{"bun", "./cli.js"}, "./cli.js", false, 2},
        {{"deno", "run", "--allow-read", "-c", "deno.json", "main.ts"}, "main.ts", false, 6},
        {{"deno", "main.ts"}, "main.ts", false, 2},
        {{"bash", "-O", "extglob", "backup.sh"}, "backup.sh", false, 4},
        // Near misses: a value that is itself a tool's name is no script.
        {{"node", "-r", "codex", "/srv/app.js"}, "/srv/app.js", false, 4},
        {{"python3", "-W", "codex", "-X", "claude", "/srv/app.py"}, "/srv/app.py", false, 6},
        // No script at all.
        {{"node", "-e", "require('/x/codex.js')"}, std::nullopt},
        {{"node", "--eval=1", "codex.js"}, std::nullopt},
        {{"node", "-p", "1"}, std::nullopt},
        {{"node", "--version"}, std::nullopt},
        {{"python3", "-c", "import codex"}, std::nullopt},
        {{"python3", "-uc", "pass", "codex"}, std::nullopt},
        {{"python3", "-", "codex"}, std::nullopt},
        {{"python3", "-m"}, std::nullopt},
        {{"bun", "install", "codex"}, std::nullopt},
        {{"deno", "fmt", "main.ts"}, std::nullopt},
        {{"bash", "-c", "sleep 1", "codex"}, std::nullopt},
        {{"node", "--"}, std::nullopt},
        {{"node"}, std::nullopt},
    };
    for (const auto& c : cases) {
        // The joined line serves only the failure messages, trailing space included.
        std::string line;
        for (const auto& argument : c.arguments)
            line += argument + " ";
        // The kind comes from argv[0] through interpreterNamed, as for a real process, so these
        // cases also depend on the name table above.
        const auto script = interpreterScript(interpreterNamed(c.arguments.front()), c.arguments);
        // ASSERT stops the test here so that script is never dereferenced below when presence does
        // not match.
        ASSERT_EQ(script.has_value(), c.script.has_value()) << line;
        if (!script)
            continue;
        EXPECT_EQ(script->name, *c.script) << line;
        EXPECT_EQ(script->isModule, c.isModule) << line;
        EXPECT_EQ(script->nextArgument, c.nextArgument) << line;
    }
    // Without a known interpreter, no script is found, even when the second argument looks like
    // one.
    EXPECT_FALSE(interpreterScript(Interpreter::none, std::vector<std::string>{"codex", "cli.js"}));
}

// The kind is passed as shell outright, so names missing from interpreterNamed's table, such as
// "ksh" or "/bin/sh", still get the shell rules.
TEST(InterpreterCommandLine, AShellsLettersAreFlagsExceptTheValuesOfOAndTheProgramOfC)
{
    const struct
    {
        std::vector<std::string> arguments;
        std::optional<std::string> script;
        // For {"bash", "-euo", "pipefail", "-O", "extglob", "run.sh", "-c"}, the "o" ends its
        // cluster and takes "pipefail", "-O" takes "extglob", and "run.sh" at index 5 gives 6; the
        // trailing "-c" comes after the script and is not read as an option.
        std::size_t nextArgument = 0;
    } cases[] = {
        // "#!/bin/sh -e" in the script's first line.
        {{"/bin/sh", "-e", "/path/to/tool", "exec"}, "/path/to/tool", 3},
        {{"sh", "-ex", "/opt/codex/bin/codex"}, "/opt/codex/bin/codex", 3},
        {{"dash", "+x", "-e", "tool"}, "tool", 4},
        {{"ksh", "-e", "tool"}, "tool", 3},
        // Options that take a value, alone or at the end of a cluster.
        {{"bash", "-euo", "pipefail", "-O", "extglob", "run.sh", "-c"}, "run.sh", 6},
        {{"zsh", "+o", "nomatch", "-f", "script.zsh"}, "script.zsh", 5},
        {{"bash", "--norc", "--rcfile", "/x/rc", "tool"}, "tool", 5},
        // A lone "-" ends the options, as "--" does.
        {{"sh", "-", "tool"}, "tool", 3},
        {{"sh", "-e", "--", "-tool"}, "-tool", 4},
        // No script: inline code (wherever "c" stands in a cluster), standard input, or nothing left.
        {{"sh", "-c", "exec codex", "codex"}, std::nullopt},
        {{"bash", "-ec", "codex"}, std::nullopt},
        {{"sh", "-s", "codex"}, std::nullopt},
        {{"bash", "-o", "errexit"}, std::nullopt},
        {{"zsh", "-e"}, std::nullopt},
        {{"sh"}, std::nullopt},
    };
    for (const auto& c : cases) {
        std::string line;
        for (const auto& argument : c.arguments)
            line += argument + " ";
        const auto script = interpreterScript(Interpreter::shell, c.arguments);
        ASSERT_EQ(script.has_value(), c.script.has_value()) << line;
        if (!script)
            continue;
        EXPECT_EQ(script->name, *c.script) << line;
        // A shell never runs a module, so every found script must have isModule false.
        EXPECT_FALSE(script->isModule) << line;
        EXPECT_EQ(script->nextArgument, c.nextArgument) << line;
    }
}
