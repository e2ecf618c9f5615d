// brimvale-bench archive, verify and archive-project: the project archiver and the archive verifier.
//
//   archive SRC DEST                      plans and makes the archive of project SRC in folder DEST
//   verify MANIFEST                       verifies the archive that holds MANIFEST
//   archive-project DIR --files N --megabytes M [--seed S]
//                                         writes a synthetic project: N files of random content, M MB in
//                                         all, in nested source folders, plus a node_modules folder that
//                                         the archive leaves out
// Each prints one JSON object with its figures, "seconds" and "peakRssKiB".

#include "BenchCommand.h"
#include "BenchTiming.h"
#include "archive/ArchiveVerifier.h"
#include "archive/ProjectArchiver.h"
#include "base/BrimvaleError.h"

#include <QFile>
#include <QJsonObject>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace brimvale::bench {

namespace {

// Qt's file name decoding of the path's native bytes, for printing.
QString shown(const std::filesystem::path& path)
{
    return QFile::decodeName(QByteArray::fromStdString(path.native()));
}

// DIR comes first, and args.at throws when it is missing. Options are read as name-value pairs,
// and a final name without a value is not read. Defaults: 50,000 files, 2,000 MB, seed 1.
int archiveProject(const std::vector<std::string>& args)
{
    const std::filesystem::path root = args.at(1);
    std::int64_t files = 50'000;
    std::int64_t megabytes = 2'000;
    std::uint64_t seed = 1;
    for (std::size_t i = 2; i + 1 < args.size(); i += 2) {
        if (args[i] == "--files")
            files = std::stoll(args[i + 1]);
        else if (args[i] == "--megabytes")
            megabytes = std::stoll(args[i + 1]);
        else if (args[i] == "--seed")
            seed = std::stoull(args[i + 1]);
        else
            throw std::invalid_argument("unknown option " + args[i]);
    }
    // Sizes spread like a source tree: many small files and a few large assets, summing to M MB.
    std::mt19937_64 random(seed);
    // Roughly one file in a hundred weighs 200 to 999, the rest 1 to 20; a file's size is its
    // weight's share of M MB. With weight 10, total 500,000 and M 2,000 it gets 40,000 bytes;
    // truncation keeps the sum at or below M MB.
    std::vector<double> weights(static_cast<std::size_t>(files));
    double total = 0;
    for (auto& weight : weights) {
        weight = (random() % 100 == 0) ? 200.0 + static_cast<double>(random() % 800)
                                       : 1.0 + static_cast<double>(random() % 20);
        total += weight;
    }
    // One 1 MiB block of random bytes, filled after the weights are drawn, serves as every file's
    // content.
    std::vector<char> block(1 << 20);
    for (auto& c : block)
        c = static_cast<char>(random());
    std::int64_t written = 0;
    for (std::int64_t i = 0; i < files; ++i) {
        // File i goes to src/module(i % 400)/part(i % 7).
        const auto folder =
            root / "src" / ("module" + std::to_string(i % 400)) / ("part" + std::to_string(i % 7));
        std::filesystem::create_directories(folder);
        auto size = static_cast<std::int64_t>(weights[static_cast<std::size_t>(i)] / total *
                                              static_cast<double>(megabytes) * 1e6);
        std::ofstream out(folder / ("file" + std::to_string(i) + ".dat"), std::ios::binary);
        // Each file repeats the block from a random start below 4,096 to its end: with offset 100,
        // pieces are 1,048,476 bytes, the last one shorter.
        const auto offset = static_cast<std::size_t>(random() % 4096);
        out.write(reinterpret_cast<const char*>(&i), sizeof i); // no two files alike
        for (std::int64_t left = size; left > 0;) {
            const auto piece = std::min<std::int64_t>(left, static_cast<std::int64_t>(block.size() - offset));
            out.write(block.data() + offset, piece);
            left -= piece;
        }
        // written counts the 8-byte index prefix of each file as well as its content.
        written += size + static_cast<std::int64_t>(sizeof i);
    }
    // The 200 node_modules packages are not counted in files or bytes.
    for (int i = 0; i < 200; ++i) {
        const auto folder = root / "node_modules" / ("pkg" + std::to_string(i));
        std::filesystem::create_directories(folder);
        std::ofstream(folder / "index.js") << "module.exports = " << i << ";\n";
    }
    print({{"path", shown(std::filesystem::absolute(root))},
           {"files", static_cast<qint64>(files)},
           {"bytes", static_cast<qint64>(written)}});
    return 0;
}

int archive(const std::vector<std::string>& args)
{
    if (args.size() != 3)
        throw std::invalid_argument("usage: brimvale-bench archive SRC DEST");
    // Timing starts before planning: planSeconds covers the plan only, seconds the plan and the
    // copy.
    const auto start = std::chrono::steady_clock::now();
    VibeProject project;
    project.url = std::filesystem::absolute(args[1]);
    // Only url and isGitRepository are set; every other field of the project keeps its default.
    project.isGitRepository = true;
    ProjectArchiver archiver;
    // DEST is made absolute before planning, and the plan passes to archive unchanged.
    const auto plan = archiver.preparePlan(project, std::filesystem::absolute(args[2]), {});
    const double planSeconds = secondsSince(start);
    const auto result = archiver.archive(plan, {});
    print({{"destination", shown(result.destinationURL)},
           {"copiedFiles", static_cast<qint64>(result.copiedFileCount)},
           {"excludedFolders", static_cast<qint64>(result.excludedFolderCount)},
           {"planSeconds", planSeconds},
           {"seconds", secondsSince(start)},
           {"bytes", static_cast<qint64>(result.copiedBytes)},
           {"peakRssKiB", peakRssKiB()}});
    return 0;
}

int verify(const std::vector<std::string>& args)
{
    if (args.size() != 2)
        throw std::invalid_argument("usage: brimvale-bench verify MANIFEST");
    const auto start = std::chrono::steady_clock::now();
    // seconds also covers rereading and decoding the manifest, which runs after the verification
    // to sum the entries' bytes.
    const auto report = ArchiveVerifier().verify(args[1], {});
    std::int64_t bytes = 0;
    const auto manifest = ArchiveVerifier::decode([&] {
        QFile file(QFile::decodeName(QByteArray::fromStdString(args[1])));
        file.open(QIODevice::ReadOnly);
        return file.readAll();
    }());
    for (const auto& entry : manifest.entries)
        bytes += entry.bytes;
    print({{"checkedFiles", static_cast<qint64>(report.checkedFiles)},
           {"failures", static_cast<qint64>(report.failures.size())},
           {"seconds", secondsSince(start)},
           {"bytes", static_cast<qint64>(bytes)},
           {"peakRssKiB", peakRssKiB()}});
    // Exits with 1 when the report lists any failure, so scripts can test the outcome.
    return report.failures.empty() ? 0 : 1;
}

// Each element adds its command to the shared table while this file's globals are constructed.
const CommandRegistration registrations[] = {
    CommandRegistration{{"archive", "archive SRC DEST", Needs::coreApplication,
                         [](int, char**, const std::vector<std::string>& args) { return archive(args); }}},
    CommandRegistration{{"verify", "verify MANIFEST", Needs::coreApplication,
                         [](int, char**, const std::vector<std::string>& args) { return verify(args); }}},
    CommandRegistration{
        {"archive-project", "archive-project DIR --files N --megabytes M [--seed S]", Needs::coreApplication,
         [](int, char**, const std::vector<std::string>& args) { return archiveProject(args); }}},
};

} // namespace

} // namespace brimvale::bench
