// brimvale-bench projects-home: a synthetic home folder of development projects.
//
//   projects-home DIR --projects N --files M [--seed S]
//
// Makes N projects under DIR/Projects, spread over a few nested groups, each a package.json project with
// AI-tool markers on most, a Git repository (without commits) on most, sources, a "dist" build folder and a
// "node_modules" tree holding most of the M files (small files, 0 to 8 KiB, a few hard-linked) in nested
// packages. Prints what it made.

#include "AIBenchSupport.h"

#include <QFile>
#include <fcntl.h>
#include <random>
#include <system_error>
#include <unistd.h>

namespace brimvale::bench {
namespace {

void writeText(const std::filesystem::path& file, const std::string& text)
{
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0 || ::write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
        throw std::system_error(errno, std::generic_category(), file.native());
    ::close(fd);
}

int projectsHome(const std::vector<std::string>& args)
{
    if (args.size() < 2)
        throw std::invalid_argument("projects-home needs a folder");
    const std::filesystem::path home = std::filesystem::absolute(args[1]);
    std::int64_t projects = -1;
    std::int64_t files = -1;
    std::uint64_t seed = 1;
    for (std::size_t i = 2; i < args.size(); ++i) {
        if (args[i] == "--projects")
            projects = optionNumber(args, i);
        else if (args[i] == "--files")
            files = optionNumber(args, i);
        else if (args[i] == "--seed")
            seed = static_cast<std::uint64_t>(optionNumber(args, i));
        else
            throw std::invalid_argument("unknown option " + args[i]);
    }
    if (projects < 1 || files < 0)
        throw std::invalid_argument("projects-home needs --projects and --files");

    std::mt19937_64 random(seed);
    const std::int64_t perProject = files / projects;
    std::int64_t made = 0;
    for (std::int64_t p = 0; p < projects; ++p) {
        const auto project =
            home / "Projects" / ("group-" + std::to_string(p % 5)) / ("app-" + std::to_string(p));
        std::filesystem::create_directories(project / "src" / "components");
        std::filesystem::create_directories(project / "dist");
        writeBytes(project / "package.json", 600);
        if (p % 4 != 0)
            writeBytes(project / "CLAUDE.md", 1'200);
        if (p % 3 == 0)
            writeBytes(project / "AGENTS.md", 800);
        if (p % 5 != 0) { // a repository without commits yet, its files not added
            std::filesystem::create_directories(project / ".git" / "objects");
            std::filesystem::create_directories(project / ".git" / "refs" / "heads");
            writeText(project / ".git" / "HEAD", "ref: refs/heads/main\n");
            writeText(project / ".git" / "config", "[core]\n\trepositoryformatversion = 0\n\tbare = false\n");
        }
        // A tenth of the files are sources and build output, the rest dependencies.
        const std::int64_t own = perProject / 10;
        for (std::int64_t i = 0; i < own; ++i, ++made)
            writeBytes(project / (i % 2 ? "src/components" : "dist") / ("f" + std::to_string(i) + ".js"),
                       random() % 8'193);
        std::filesystem::path package;
        for (std::int64_t i = own; i < perProject; ++i, ++made) {
            if ((i - own) % 40 == 0) {
                package = project / "node_modules" / ("pkg-" + std::to_string((i - own) / 40)) / "lib";
                std::filesystem::create_directories(package);
            }
            const auto file = package / ("m" + std::to_string(i) + ".js");
            if (i % 97 == 0 && i > own)
                std::filesystem::create_hard_link(project / "package.json", file);
            else
                writeBytes(file, random() % 8'193);
        }
    }
    print({{"path", QFile::decodeName(QByteArray::fromStdString(home.native()))},
           {"projects", static_cast<qint64>(projects)},
           {"files", static_cast<qint64>(made)}});
    return 0;
}

const CommandRegistration registration{
    {"projects-home", "projects-home DIR --projects N --files M [--seed S]", Needs::coreApplication,
     [](int, char**, const std::vector<std::string>& args) { return projectsHome(args); }}};

} // namespace

} // namespace brimvale::bench
