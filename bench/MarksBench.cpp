// brimvale-bench marks: what many marks cost the Disk Space screen.
//
//   marks --nodes N --marks M [--repeat R]
//
// Builds a saved scan of about N nodes (folders eight to a level, 50,000 files among the deepest of them, and
// a summary node per folder whose files the load folds), loads it into the Disk Space model as the
// application restores it at start, marks M nodes spread evenly over the tree (folders and files), and
// creates the marked items on disk so that the deletion service's checks meet real files. Then, each as the
// median of R rounds (default 3, each on a freshly loaded tree):
//   markSeconds            the main thread's time to mark the M nodes at once, as the file list's "Add to
//                          Deletion Queue" does for its rows (the deletion service asked for all of them);
//   reviewSeconds          the main thread's time to build the review (the marks found in the tree);
//   reviewReadySeconds     until the review's items are ready for the sheet, the checks on disk included;
//   confirmSeconds         the main thread's time to start the deletion, up to its checks on a worker;
//   reviewCpuSeconds, confirmCpuSeconds   the same as CPU time of the main thread (steadier on a busy
//                          machine);
//   deletionSeconds        until the deletion (permanent) has ended and the tree is patched.
// Prints one JSON object.

#include "BenchCommand.h"
#include "BenchTiming.h"
#include "TemporaryEnvironment.h"
#include "analyzer/ui/DiskScannerViewModel.h"
#include "scan/ScanIndexDatabase.h"

#include <QApplication>
#include <QJsonObject>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <time.h>
#include <unistd.h>
#include <vector>

namespace brimvale::bench {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

/// Writes the saved index of a tree of about `nodes` nodes below `root`.
void writeIndex(const fs::path& root, std::int64_t nodes)
{
    constexpr std::int64_t fanOut = 8;
    const std::int64_t files = std::min<std::int64_t>(50'000, nodes / 20);
    const std::int64_t folders = std::max<std::int64_t>(1, nodes - files);

    // Folder i (0 the root) has the number i + 1 and lies in folder (i - 1) / fanOut.
    ScanIndexDatabase index(ScanIndexDatabase::defaultIndexPath(), true);
    std::vector<ScanIndexDatabase::NodeRow> rows;
    // The rows' names point into `names`, which never grows past its first allocation.
    constexpr std::size_t batch = 4096;
    std::vector<std::string> names;
    rows.reserve(batch);
    names.reserve(batch);
    const auto flush = [&] {
        index.insertNodes(rows);
        rows.clear();
        names.clear();
    };
    const auto add = [&](std::optional<std::int64_t> parent, std::string name,
                         std::optional<std::int64_t> folder) {
        names.push_back(std::move(name));
        ScanIndexDatabase::NodeRow row;
        row.parent = parent;
        row.name = names.back();
        row.folder = folder;
        // 4 KiB a node is near enough: the figures are not under test.
        row.size = 4096;
        row.ownSize = folder ? 4096 : 0;
        row.logicalSize = folder ? 0 : 1000;
        rows.push_back(row);
        if (rows.size() == batch)
            flush();
    };
    add(std::nullopt, root.native(), 1);
    for (std::int64_t i = 1; i < folders; ++i)
        add((i - 1) / fanOut + 1, std::string("d").append(std::to_string(i % fanOut)), i + 1);
    // The files go to the last folders made, the deepest ones.
    for (std::int64_t i = 0; i < files; ++i)
        add(folders - i % (folders / 2 + 1), std::string("f").append(std::to_string(i)).append(".dat"),
            std::nullopt);
    flush();
    index.writeMeta(root, false, 0);
}

void createOnDisk(const FileNode& node)
{
    const fs::path path = node.path();
    if (node.isDirectory()) {
        fs::create_directories(path);
        return;
    }
    fs::create_directories(path.parent_path());
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        throw std::system_error(errno, std::generic_category(), path.native());
    ::close(fd);
}

/// The CPU time the calling thread has used, in seconds: what a busy machine does not add to.
double threadSeconds()
{
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

int marks(int argc, char* argv[], const std::vector<std::string>& args)
{
    std::int64_t nodes = 1'000'000;
    std::int64_t markCount = 50;
    int repeat = 3;
    for (std::size_t i = 1; i < args.size(); ++i) {
        if (i + 1 >= args.size())
            throw std::invalid_argument(args[i] + " needs a value");
        const long long value = std::stoll(args[i + 1]);
        if (args[i] == "--nodes")
            nodes = std::max<long long>(10, value);
        else if (args[i] == "--marks")
            markCount = std::max<long long>(1, value);
        else if (args[i] == "--repeat")
            repeat = static_cast<int>(std::max<long long>(1, value));
        else
            throw std::invalid_argument("unknown option " + args[i]);
        ++i;
    }
    useOffscreenUnlessChosen();
    const TemporaryEnvironment environment;
    QApplication application(argc, argv);
    const fs::path root = fs::path(qgetenv("HOME").toStdString()) / "tree";
    fs::create_directories(root);
    writeIndex(root, nodes);
    // Every round starts from the same saved scan: the deletions take their items out of the index.
    const fs::path index = ScanIndexDatabase::defaultIndexPath();
    const fs::path pristine = index.string() + ".pristine";
    fs::copy_file(index, pristine);

    std::vector<double> mark, review, reviewCpu, reviewReady, confirm, confirmCpu, deletion;
    std::int64_t treeNodes = 0;
    std::size_t reviewed = 0;
    int deleted = 0;
    for (int round = 0; round < repeat; ++round) {
        fs::copy_file(pristine, index, fs::copy_options::overwrite_existing);
        // The model lets go of its tree on a thread of its own; the bench frees it before the next round
        // instead, so that no round is measured while the last one's million nodes are freed beside it.
        FileNodePtr tree;
        {
            DiskScannerViewModel model;
            model.restoreSavedScan();
            spinUntil([&] { return !model.isScanning(); });
            if (!model.scanResult())
                throw std::runtime_error("the saved scan did not load: " +
                                         model.error().value_or(QString()).toStdString());

            // Every node in pre-order, then every k-th one that may be marked.
            std::vector<FileNodePtr> all;
            std::vector<const FileNodePtr*> stack{&model.scanResult()->rootNode};
            while (!stack.empty()) {
                const FileNodePtr& node = *stack.back();
                stack.pop_back();
                all.push_back(node);
                for (const auto& child : node->children())
                    stack.push_back(&child);
            }
            treeNodes = static_cast<std::int64_t>(all.size());
            const std::size_t step =
                std::max<std::size_t>(1, all.size() / static_cast<std::size_t>(markCount));
            QList<FileNodePtr> chosen;
            for (std::size_t i = step / 2; i < all.size() && chosen.size() < markCount; i += step) {
                if (all[i]->isAggregate())
                    continue;
                chosen.append(all[i]);
                createOnDisk(*all[i]);
            }
            all.clear();
            // Marked as the file list's "Add to Deletion Queue" marks many rows at once.
            const auto marking = Clock::now();
            QSet<QUuid> ids;
            for (const auto& node : model.selectableForDeletion(chosen))
                ids.insert(node->id());
            mark.push_back(secondsSince(marking));
            chosen.clear();
            model.setSelectedForDeletion(ids);
            tree = model.scanResult()->rootNode;

            std::optional<std::size_t> items;
            QObject::connect(&model, &DiskScannerViewModel::cleanupPreviewReady, &model,
                             [&](const std::vector<CleanupPreviewItem>& ready) { items = ready.size(); });
            auto started = Clock::now();
            double cpu = threadSeconds();
            model.prepareCleanupPreview();
            review.push_back(secondsSince(started));
            reviewCpu.push_back(threadSeconds() - cpu);
            spinUntil([&] { return items.has_value(); });
            reviewReady.push_back(secondsSince(started));
            reviewed = *items;

            std::optional<int> finished;
            QObject::connect(&model, &DiskScannerViewModel::deletionFinished, &model,
                             [&](int count) { finished = count; });
            started = Clock::now();
            cpu = threadSeconds();
            model.deleteSelected(true);
            confirm.push_back(secondsSince(started));
            confirmCpu.push_back(threadSeconds() - cpu);
            spinUntil([&] { return finished.has_value(); });
            deletion.push_back(secondsSince(started));
            deleted = *finished;
        }
        while (tree.use_count() > 1)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        tree.reset();
    }
    print({{"nodes", static_cast<qint64>(treeNodes)},
           {"marks", static_cast<qint64>(markCount)},
           {"reviewedItems", static_cast<qint64>(reviewed)},
           {"deletedItems", deleted},
           {"repeat", repeat},
           {"markSeconds", median(mark)},
           {"reviewSeconds", median(review)},
           {"reviewCpuSeconds", median(reviewCpu)},
           {"confirmCpuSeconds", median(confirmCpu)},
           {"reviewReadySeconds", median(reviewReady)},
           {"confirmSeconds", median(confirm)},
           {"deletionSeconds", median(deletion)}});
    // The tree's nodes need not be freed one by one at exit.
    std::fflush(stdout);
    std::_Exit(0);
}

const CommandRegistration registration{
    {"marks", "marks [--nodes N] [--marks M] [--repeat R]", Needs::widgetApplication, marks}};

} // namespace
} // namespace brimvale::bench
