// brimvale-bench tree: generates a folder tree to measure scans and loads with. Always give a folder outside
// the repository (a temporary one); the folder is created and must not hold the tree's names already.
//
//   tree DIR --files N --dirs M [--seed S]        N small files (0 to 8 KiB) in M folders hung below random
//                                                  earlier ones
//   tree DIR --shape forest [--files N] [--dirs M] [--seed S]
//                                                  a source tree with dependency folders: projects whose
//                                                  "node_modules" hold packages (some scoped, some with their
//                                                  own "node_modules"), code folders, and file names and
//                                                  sizes as such trees have them; 1,000,000 files in 50,000
//                                                  folders unless given
//   tree DIR --shape flat [--files N] [--seed S]   one folder of N empty files named like a cache's entries
//                                                  (1,000,000 unless given)
//
// The same arguments always give the same names and sizes. Prints one JSON object: the tree's path, its
// files, its folders (the root included) and the logical bytes written.

#include "BenchCommand.h"

#include <QFile>
#include <QJsonObject>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <unordered_set>
#include <vector>

namespace brimvale::bench {
namespace {

namespace fs = std::filesystem;

// Wraps an errno value in a std::system_error whose message is `what`, a file or folder name;
// callers read errno into a local before any close() so that the close cannot change the code
// reported.
[[noreturn]] void fail(const std::string& what, int errorNumber)
{
    throw std::system_error(errorNumber, std::generic_category(), what);
}

// Creates `name` in the open folder `folderFd` with `length` bytes of content.
void writeFileAt(int folderFd, const std::string& name, std::size_t length, const std::string& contents)
{
    // O_EXCL makes the open fail when the name already exists, so a tree can never be written over
    // files that are already there; the 0644 mode is still reduced by the process umask.
    const int fd = ::openat(folderFd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0)
        fail(name, errno);
    std::size_t written = 0;
    // Writes `contents` over and over in chunks no longer than the buffer, so a file can be longer
    // than `contents`: with a 1 MiB buffer, a length of 2.5 MiB is written as 1 MiB, 1 MiB and 0.5
    // MiB. A short write just moves `written` on. A length of 0 skips the loop, which is how
    // flatTree makes empty files from an empty buffer.
    while (written < length) {
        const auto chunk = std::min(length - written, contents.size());
        const auto result = ::write(fd, contents.data(), chunk);
        // A write that returns 0 is handled as a failure, so the loop can never spin without
        // making progress.
        if (result <= 0) {
            const int error = errno;
            ::close(fd);
            fail(name, error);
        }
        written += static_cast<std::size_t>(result);
    }
    ::close(fd);
}

// Returns a folder descriptor for openat; the caller owns it and must close it.
int openFolder(const fs::path& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        fail(path.native(), errno);
    return fd;
}

// Totals reported for a generated tree; `directories` starts at 1 because the root counts.
struct Generated
{
    std::int64_t files = 0;
    std::int64_t directories = 1;
    std::int64_t logicalBytes = 0;
};

// ---- random: M folders hung below random earlier ones, N small files spread over them

Generated randomTree(const fs::path& root, std::int64_t files, std::int64_t dirs, std::uint64_t seed)
{
    // The same seed gives the same tree. Each parent is drawn from the root and the folders made
    // so far, so it always exists already and a plain create_directory is enough.
    std::mt19937_64 random(seed);
    std::vector<fs::path> folders{root};
    for (std::int64_t i = 0; i < dirs; ++i) {
        const auto& parent = folders[random() % folders.size()];
        auto folder = parent / std::string("d").append(std::to_string(i));
        fs::create_directory(folder);
        folders.push_back(std::move(folder));
    }
    const std::string contents(8192, 'x');
    // dirs + 1 counts the root as well as the M folders made above.
    Generated generated{files, dirs + 1, 0};
    for (std::int64_t i = 0; i < files; ++i) {
        // Drawn modulo 8193 to give 0 to 8192 bytes inclusive, never more than the 8 KiB buffer,
        // so each file takes one write.
        const std::size_t length = random() % 8193;
        const auto& folder = folders[random() % folders.size()];
        const int fd = openFolder(folder);
        writeFileAt(fd, std::string("f").append(std::to_string(i)).append(".dat"), length, contents);
        ::close(fd);
        generated.logicalBytes += static_cast<std::int64_t>(length);
    }
    return generated;
}

// ---- forest: projects with dependency folders

constexpr const char* syllables[] = {"re",     "act",   "lo",   "dash",  "ba",    "bel",   "web",   "pack",
                                     "ty",     "pe",    "es",   "lint",  "pret",  "ti",    "er",    "jest",
                                     "mo",     "cha",   "ex",   "press", "ax",    "ios",   "vue",   "rx",
                                     "js",     "core",  "util", "node",  "fs",    "glob",  "chalk", "yargs",
                                     "semver", "debug", "ms",   "uuid",  "tslib", "acorn", "post",  "css"};
// The empty suffix appears three times, so 3 names in 15 get no suffix.
constexpr const char* packageSuffixes[] = {"",       "",         "",        "-dom",   "-core",
                                           "-utils", "-plugin",  "-loader", "-cli",   "-parser",
                                           "-types", "-runtime", "-compat", ".merge", "-config"};
constexpr const char* codeFolders[] = {
    "lib",     "dist",    "src",        "esm",    "cjs",       "es",       "umd",    "types",  "internal",
    "utils",   "helpers", "components", "test",   "__tests__", "fixtures", "locale", "icons",  "build",
    "modules", "core",    "plugins",    "bin",    "scripts",   "docs",     "assets", "styles", "hooks",
    "api",     "server",  "client",     "shared", "config",    "vendor",   "compat", "legacy"};
constexpr const char* fileStems[] = {
    "index",   "main",    "utils",     "helpers",   "types",  "constants", "config",  "parser",   "lexer",
    "runtime", "compat",  "polyfill",  "events",    "stream", "buffer",    "request", "response", "router",
    "store",   "reducer", "actions",   "component", "button", "dialog",    "table",   "list",     "hooks",
    "context", "format",  "validate",  "schema",    "errors", "logger",    "cache",   "queue",    "worker",
    "plugin",  "loader",  "transform", "visitor",   "scope",  "node"};
// A file extension with its relative chance of being picked and a multiplier on the drawn file
// size.
struct Extension
{
    const char* text;
    double weight;
    double sizeFactor; // typical size relative to a source file
};
// The weights add up to 95.7, so ".js" is picked about 34 times in 95.7 (roughly 36%); ".node" and
// ".wasm" are rare but large.
constexpr Extension extensions[] = {
    {".js", 34, 1},     {".d.ts", 12, 0.5},  {".js.map", 9, 2.5}, {".ts", 8, 1},    {".mjs", 5, 1},
    {".cjs", 4, 1},     {".json", 6, 0.6},   {".md", 4, 1.5},     {".css", 2, 1.2}, {".png", 2, 6},
    {".svg", 2, 0.8},   {".tsx", 3, 1.2},    {".txt", 1, 0.5},    {".yml", 1, 0.3}, {".node", 0.1, 100},
    {".wasm", 0.1, 60}, {".min.js", 1.5, 8}, {".html", 1, 1}};
// A package folder's first files, up to five, take these names in this order.
constexpr const char* packageFiles[] = {"package.json", "README.md", "LICENSE", "index.js", "CHANGELOG.md"};

// One planned folder. `parent` indexes `folders` and is -1 only for the root at index 0; a child's
// index is always greater than its parent's.
struct Folder
{
    int parent = -1;
    std::string name;
    bool isPackage = false;
    std::int64_t files = 0;
};

// One or two syllables, then a suffix: for example "lo" + "dash" + "" gives "lodash", and "re" +
// "-dom" gives "re-dom".
std::string packageName(std::mt19937_64& random)
{
    std::string name = syllables[random() % std::size(syllables)];
    if (random() % 2)
        name += syllables[random() % std::size(syllables)];
    name += packageSuffixes[random() % std::size(packageSuffixes)];
    return name;
}

// A name not yet used among the children of `parent`.
std::string uniqueName(std::unordered_set<std::string>& taken, int parent, std::string name)
{
    // Keys are "parentIndex/name", so names only have to be unique among siblings. A second "src"
    // under folder 5 finds "5/src" taken and becomes "src-2", then "src-3" and so on.
    const std::string prefix = std::to_string(parent) + '/';
    if (taken.insert(prefix + name).second)
        return name;
    for (int n = 2;; ++n) {
        auto numbered = name + '-' + std::to_string(n);
        if (taken.insert(prefix + numbered).second)
            return numbered;
    }
}

// Walks parent links from `index` up to, but not including, the root, collecting names, then joins
// them from the top down. The cost grows with the folder's depth.
fs::path folderPath(const fs::path& root, const std::vector<Folder>& folders, int index)
{
    std::vector<const std::string*> names;
    for (int i = index; i > 0; i = folders[static_cast<std::size_t>(i)].parent)
        names.push_back(&folders[static_cast<std::size_t>(i)].name);
    fs::path path = root;
    for (auto it = names.rbegin(); it != names.rend(); ++it)
        path /= **it;
    return path;
}

Generated forestTree(const fs::path& root, std::int64_t fileCount, std::int64_t folderCount,
                     std::uint64_t seed)
{
    std::mt19937_64 random(seed);
    // Index 0 is the root, which has no name.
    std::vector<Folder> folders{{-1, {}, false, 0}};
    std::unordered_set<std::string> taken;
    std::vector<int> hosts; // "node_modules" folders
    std::vector<int> code;  // folders that get code subfolders
    const auto add = [&](int parent, const std::string& name, bool isPackage) {
        folders.push_back({parent, uniqueName(taken, parent, name), isPackage, 0});
        return static_cast<int>(folders.size() - 1);
    };
    // One project per thousand planned folders, at least one. For example, 50,000 folders gives 50
    // projects, each adding four folders (itself, src, test, node_modules). The loop stops early
    // if the folder budget runs out.
    const auto projects = std::max<std::int64_t>(1, folderCount / 1000);
    for (std::int64_t p = 0; p < projects && static_cast<std::int64_t>(folders.size()) < folderCount; ++p) {
        char name[32];
        std::snprintf(name, sizeof name, "project-%03lld", static_cast<long long>(p));
        const int project = add(0, name, true);
        code.push_back(add(project, "src", false));
        code.push_back(add(project, "test", false));
        hosts.push_back(add(project, "node_modules", false));
    }
    std::uniform_real_distribution<double> unit(0, 1);
    // Until the budget is used up, about 30% of the new folders are packages and 70% are code
    // folders.
    while (static_cast<std::int64_t>(folders.size()) < folderCount) {
        if (unit(random) < 0.3) {
            // A package, mostly in a project's own dependency folder, some scoped, a few with their own.
            int host = hosts[unit(random) < 0.7 ? random() % std::min<std::size_t>(hosts.size(), projects)
                                                : random() % hosts.size()];
            // One package in ten goes into a new "@scope" folder. The folder is always new, so a
            // scope name that repeats under the same host gets a numbered name such as "@ms-2".
            if (unit(random) < 0.1) {
                std::string scope = "@";
                scope += syllables[random() % std::size(syllables)];
                host = add(host, scope, false);
            }
            // Packages join `code` so that code folders can be made inside them.
            const int package = add(host, packageName(random), true);
            code.push_back(package);
            // Six packages in a hundred get their own node_modules folder, which then becomes a
            // host for later packages.
            if (unit(random) < 0.06)
                hosts.push_back(add(package, "node_modules", false));
        } else {
            // A code folder, mostly below one made shortly before: folders come in runs such as lib/internal.
            const std::size_t recent = std::min<std::size_t>(code.size(), 64);
            // 75% of the time the parent is one of the last 64 code entries; otherwise it is any
            // code entry.
            const int parent = unit(random) < 0.75 ? code[code.size() - 1 - random() % recent]
                                                   : code[random() % code.size()];
            code.push_back(add(parent, codeFolders[random() % std::size(codeFolders)], false));
        }
    }

    // Files go to folders by weight: most folders hold a handful, some hundreds.
    std::lognormal_distribution<double> weight(0, 1.1);
    // Running totals of the folder weights, so that a uniform draw over `total` selects a folder
    // in proportion to its weight. The root's weight is fixed at 0.1.
    std::vector<double> cumulative;
    cumulative.reserve(folders.size());
    double total = 0;
    for (std::size_t i = 0; i < folders.size(); ++i)
        cumulative.push_back(total += (i == 0 ? 0.1 : weight(random)));
    std::int64_t placed = 0;
    // Each package first gets up to five files (its packageFiles) while files remain. With
    // fileCount 3, the first package gets 3 and every later one gets 0.
    for (auto& folder : folders) {
        if (folder.isPackage) {
            folder.files = std::min<std::int64_t>(std::size(packageFiles), fileCount - placed);
            placed += folder.files;
        }
    }
    // The remaining files go one at a time to the first folder whose running total is above the
    // draw. The clamp keeps a draw at the very top from indexing past the last folder.
    for (; placed < fileCount; ++placed) {
        const auto at = std::upper_bound(cumulative.begin(), cumulative.end(), unit(random) * total);
        ++folders[static_cast<std::size_t>(std::min<std::ptrdiff_t>(
                      at - cumulative.begin(), static_cast<std::ptrdiff_t>(folders.size()) - 1))]
              .files;
    }

    // Folders are created in index order, and parents always have lower indexes than their
    // children, so each parent exists before its children are made.
    fs::create_directories(root);
    for (std::size_t i = 1; i < folders.size(); ++i)
        fs::create_directory(folderPath(root, folders, static_cast<int>(i)));

    // Files are written folder by folder on a few threads; each folder's names and sizes come from its own
    // generator, so the result does not depend on the threads.
    double extensionTotal = 0;
    for (const auto& extension : extensions)
        extensionTotal += extension.weight;
    // A shared counter hands each thread the next folder index; byte totals are added into an
    // atomic.
    std::atomic<std::size_t> nextFolder{0};
    std::atomic<std::int64_t> logicalBytes{0};
    const auto writeFolders = [&] {
        // A 1 MiB buffer of 'x' per thread, written repeatedly for files larger than it.
        const std::string contents(1 << 20, 'x');
        // Source file sizes follow a lognormal with a median of 1000 bytes; each extension's
        // sizeFactor scales the drawn size.
        std::lognormal_distribution<double> sourceSize(std::log(1000.0), 1.2);
        std::unordered_set<std::string> names;
        // `i` is assigned in the condition before it is used; each index is handed out exactly
        // once across all threads.
        for (std::size_t i; (i = nextFolder++) < folders.size();) {
            const Folder& folder = folders[i];
            if (folder.files == 0)
                continue;
            // A generator made from the seed and this folder's index, so the folder's names and
            // sizes are the same whichever thread writes it.
            std::mt19937_64 own(seed * 0x9E3779B97F4A7C15ull + i);
            const int fd = openFolder(folderPath(root, folders, static_cast<int>(i)));
            // Name checks apply only within one folder.
            names.clear();
            std::int64_t bytes = 0;
            for (std::int64_t f = 0; f < folder.files; ++f) {
                std::string name;
                double factor = 1;
                // A package's first five files keep their fixed names and a size factor of 1.
                if (folder.isPackage && f < static_cast<std::int64_t>(std::size(packageFiles))) {
                    name = packageFiles[f];
                } else {
                    // Picks an extension by subtracting weights until the result drops below zero.
                    // For example, a pick of 40 gives 40 − 34 = 6, then 6 − 12 = −6, so ".d.ts" is
                    // chosen. If the pick never goes negative, the last extension stays selected.
                    double pick = std::uniform_real_distribution<double>(0, extensionTotal)(own);
                    const Extension* extension = &extensions[0];
                    for (const auto& candidate : extensions) {
                        extension = &candidate;
                        if ((pick -= candidate.weight) < 0)
                            break;
                    }
                    // A stem, and in one name out of three a second stem joined by '-', such as
                    // "store-hooks".
                    name = fileStems[own() % std::size(fileStems)];
                    if (own() % 3 == 0)
                        name += std::string(1, '-') + fileStems[own() % std::size(fileStems)];
                    name += extension->text;
                    factor = extension->sizeFactor;
                }
                // A repeated name gets a random digit inserted before its first '.' (or at its
                // end), again and again until it is unique: "index.js" might become "index7.js".
                while (!names.insert(name).second)
                    name.insert(name.find('.') == std::string::npos ? name.size() : name.find('.'),
                                std::to_string(own() % 10));
                // The drawn size times the factor, capped at 4 MiB and truncated to whole bytes.
                const auto length = static_cast<std::size_t>(
                    std::min(sourceSize(own) * factor, static_cast<double>(4 << 20)));
                writeFileAt(fd, name, length, contents);
                bytes += static_cast<std::int64_t>(length);
            }
            ::close(fd);
            // Added once per folder rather than once per file.
            logicalBytes += bytes;
        }
    };
    std::vector<std::thread> writers;
    // Three extra threads plus the calling thread make four writers.
    for (unsigned t = 1; t < 4; ++t)
        writers.emplace_back(writeFolders);
    writeFolders();
    for (auto& writer : writers)
        writer.join();
    // Directories counts every planned folder, the root included.
    return {fileCount, static_cast<std::int64_t>(folders.size()), logicalBytes};
}

// ---- flat: one folder of empty files

Generated flatTree(const fs::path& root, std::int64_t files, std::uint64_t seed)
{
    // Creates the root folder, then opens it once so every file can be created with openat.
    fs::create_directories(root);
    const int fd = openFolder(root);
    std::mt19937_64 random(seed);
    // Forty hex digits plus the terminating NUL fit in 48 bytes.
    char name[48];
    for (std::int64_t i = 0; i < files; ++i) {
        // Forty hexadecimal digits, as a cache names its entries by a digest.
        const auto a = random(), b = random(), c = random();
        // Two full 64-bit draws give 16 digits each, and the top 32 bits of a third give 8.
        std::snprintf(name, sizeof name, "%016llx%016llx%08llx", static_cast<unsigned long long>(a),
                      static_cast<unsigned long long>(b), static_cast<unsigned long long>(c >> 32));
        writeFileAt(fd, name, 0, {});
    }
    ::close(fd);
    // One directory (the root) and no bytes, since every file is empty.
    return {files, 1, 0};
}

// Parses the command line, picks the shape, fills in its defaults, generates the tree and prints
// its totals.
int tree(const std::vector<std::string>& args)
{
    // Consumes the option's value and moves `i` past it. Because `i` has already moved on, the
    // error message shows the value text, not the option. std::stoll reads a leading number, so
    // "12abc" gives 12.
    const auto number = [&](std::size_t& i) -> std::int64_t {
        if (i + 1 >= args.size())
            throw std::invalid_argument(args[i] + " needs a value");
        try {
            return std::stoll(args[++i]);
        } catch (const std::exception&) {
            throw std::invalid_argument(args[i] + " is not a number");
        }
    };
    // args[0] is the command name and args[1] is the folder.
    if (args.size() < 2)
        throw std::invalid_argument("tree needs a folder");
    // A relative folder is resolved against the current working directory.
    const fs::path root = fs::absolute(args[1]);
    std::string shape = "random";
    // −1 stands for "not given", which is how the shapes tell whether to use their defaults.
    std::int64_t files = -1;
    std::int64_t dirs = -1;
    // A negative --seed wraps around to a large unsigned value.
    std::uint64_t seed = 1;
    for (std::size_t i = 2; i < args.size(); ++i) {
        if (args[i] == "--files")
            files = number(i);
        else if (args[i] == "--dirs")
            dirs = number(i);
        else if (args[i] == "--seed")
            seed = static_cast<std::uint64_t>(number(i));
        else if (args[i] == "--shape" && i + 1 < args.size())
            shape = args[++i];
        else
            throw std::invalid_argument("unknown option " + args[i]);
    }
    Generated generated;
    // Forest defaults to 1,000,000 files and files / 20 folders (50,000), with at least one
    // folder.
    if (shape == "forest") {
        files = files < 0 ? 1'000'000 : files;
        generated = forestTree(root, files, std::max<std::int64_t>(dirs < 0 ? files / 20 : dirs, 1), seed);
    } else if (shape == "flat") {
        // Flat ignores --dirs.
        generated = flatTree(root, files < 0 ? 1'000'000 : files, seed);
    } else if (shape == "random") {
        // The random shape has no defaults, so both counts must be given.
        if (files < 0 || dirs < 0)
            throw std::invalid_argument("tree needs --files and --dirs, or a --shape");
        // randomTree only calls create_directory, so the root and any missing parents are made
        // here.
        fs::create_directories(root);
        generated = randomTree(root, files, dirs, seed);
    } else {
        throw std::invalid_argument("unknown shape " + shape + " (random, forest or flat)");
    }
    // The path is turned from the platform's file name encoding into a QString for the JSON.
    print({{"path", QFile::decodeName(QByteArray::fromStdString(root.native()))},
           {"files", static_cast<qint64>(generated.files)},
           {"directories", static_cast<qint64>(generated.directories)},
           {"logicalBytes", static_cast<qint64>(generated.logicalBytes)}});
    return 0;
}

// Makes "tree" available as a sub-command that needs a core application.
const CommandRegistration registration{
    {"tree", "tree DIR (--files N --dirs M | --shape forest|flat [--files N] [--dirs M]) [--seed S]",
     Needs::coreApplication, [](int, char**, const std::vector<std::string>& args) { return tree(args); }}};

} // namespace
} // namespace brimvale::bench
