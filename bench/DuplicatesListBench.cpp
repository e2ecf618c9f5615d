// brimvale-bench dupes-list: the Duplicates screen's list on a large result.
//
//   dupes-list [--groups N] [--copies K] [--repeat R]
//
// Writes N groups of K identical small files (10,000 × 3 unless given) into a temporary folder, sets the
// minimum duplicate size to 1 byte and runs the Duplicates model's scan over them, with the screen shown
// offscreen at 1100 × 700. Then it times, in milliseconds:
//   listShownMs     from the model publishing its groups to the list laid out and painted once;
//   scrollStepMs    the median of R page-down scrolls, each followed by a repaint (rowsPaintedPerStep says
//                   how many rows each repaint drew: the visible ones only);
//   selectAllMs     Auto-Select "Select All Duplicates" on every group plus the repaint that shows it;
//   keepNewestMs    Auto-Select "Keep Newest", which reads each copy's date once.
// Prints one JSON object.

#include "BenchCommand.h"
#include "TemporaryEnvironment.h"
#include "duplicates/ui/DuplicateFinderViewModel.h"
#include "duplicates/ui/DuplicateGroupDelegate.h"
#include "duplicates/ui/DuplicateGroupListModel.h"
#include "duplicates/ui/DuplicatesListView.h"
#include "duplicates/ui/DuplicatesView.h"
#include "scan/FileNode.h"
#include "settings/Preferences.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QScrollBar>
#include <QTreeView>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <stdexcept>
#include <string>
#include <unistd.h>
#include <vector>

namespace brimvale::bench {
namespace {

using Clock = std::chrono::steady_clock;

double milliseconds(Clock::duration duration)
{
    return std::chrono::duration<double, std::milli>(duration).count();
}

/// The list's delegate, counting the rows it paints.
class CountingDelegate : public DuplicateGroupDelegate
{
public:
    using DuplicateGroupDelegate::DuplicateGroupDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        ++painted;
        DuplicateGroupDelegate::paint(painter, option, index);
    }
    mutable long painted = 0;
};

void writeSmall(const std::string& path, const std::string& contents)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0 || ::write(fd, contents.data(), contents.size()) != static_cast<ssize_t>(contents.size()))
        throw std::runtime_error("cannot write " + path);
    ::close(fd);
}

} // namespace

int duplicatesList(int argc, char* argv[], const std::vector<std::string>& args)
{
    int groups = 10'000;
    int copies = 3;
    int repeat = 30;
    for (std::size_t i = 1; i < args.size(); ++i) {
        if (i + 1 >= args.size())
            throw std::invalid_argument(args[i] + " needs a value");
        if (args[i] == "--groups")
            groups = std::stoi(args[++i]);
        else if (args[i] == "--copies")
            copies = std::stoi(args[++i]);
        else if (args[i] == "--repeat")
            repeat = std::stoi(args[++i]);
        else
            throw std::invalid_argument("unknown option " + args[i]);
    }

    // No display is needed, and no setting of the user's is read or written.
    useOffscreenUnlessChosen();
    const TemporaryEnvironment environment;
    QApplication application(argc, argv);
    // The smallest size the settings offer; a size they do not offer reads as the default.
    const auto smallest = static_cast<std::size_t>(preferences::kMinimumDuplicateSizeChoices[0]);
    preferences::setMinimumDuplicateSize(static_cast<qint64>(smallest));

    const std::string root = (environment.root() / "tree").native();
    auto tree = FileNode::makeDirectory(root);
    for (int c = 0; c < copies; ++c) {
        const std::string folder = root + "/copy" + std::to_string(c);
        QDir().mkpath(QFile::decodeName(QByteArray::fromStdString(folder)));
        auto node = FileNode::makeDirectory(folder);
        for (int g = 0; g < groups; ++g) {
            const std::string path = folder + "/file" + std::to_string(g) + ".dat";
            std::string contents = "group " + std::to_string(g) + "\n";
            contents.resize(smallest, '.');
            writeSmall(path, contents);
            const auto size = static_cast<std::int64_t>(contents.size());
            node->appendChild(FileNode::makeFile(path, size, size, std::nullopt));
        }
        tree->appendChild(node);
    }

    DuplicateFinderViewModel model;
    Clock::time_point published;
    // Connected first, so the time starts before the screen reacts to the groups.
    QObject::connect(&model, &DuplicateFinderViewModel::duplicateGroupsChanged, &application,
                     [&] { published = Clock::now(); });
    DuplicatesView screen(model, {});
    screen.resize(1100, 700);
    screen.show();
    QApplication::processEvents();

    model.scan(tree);
    while (model.isScanning())
        QApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    // The screen switched to the list when the scan ended; lay it out and paint it once.
    QApplication::processEvents();
    DuplicatesListView* list = screen.listView();
    if (!list || model.duplicateGroups().size() != static_cast<std::size_t>(groups))
        throw std::runtime_error("the scan did not find the groups");
    list->tree().viewport()->repaint();
    const double listShown = milliseconds(Clock::now() - published);

    auto* counting = new CountingDelegate(list->listModel(), list);
    list->tree().setItemDelegate(counting);
    QScrollBar* bar = list->tree().verticalScrollBar();
    std::vector<double> steps;
    counting->painted = 0;
    for (int i = 0; i < repeat; ++i) {
        const auto started = Clock::now();
        bar->setValue(bar->value() + bar->pageStep());
        list->tree().viewport()->repaint();
        steps.push_back(milliseconds(Clock::now() - started));
    }
    std::sort(steps.begin(), steps.end());
    const double rowsPerStep = static_cast<double>(counting->painted) / repeat;

    auto started = Clock::now();
    model.selectAllDuplicates();
    QApplication::processEvents();
    list->tree().viewport()->repaint();
    const double selectAll = milliseconds(Clock::now() - started);

    started = Clock::now();
    model.keepNewest();
    QApplication::processEvents();
    list->tree().viewport()->repaint();
    const double keepNewest = milliseconds(Clock::now() - started);

    const QJsonObject object{{"groups", groups},
                             {"copies", static_cast<qint64>(groups) * copies},
                             {"listShownMs", listShown},
                             {"scrollStepMs", steps[steps.size() / 2]},
                             {"rowsPaintedPerStep", rowsPerStep},
                             {"selectAllMs", selectAll},
                             {"keepNewestMs", keepNewest},
                             {"selected", static_cast<qint64>(model.selectedForDeletion().size())}};
    std::fputs(QJsonDocument(object).toJson(QJsonDocument::Compact).constData(), stdout);
    std::fputc('\n', stdout);
    return 0;
}

namespace {
const CommandRegistration registration{{"dupes-list", "dupes-list [--groups N] [--copies K] [--repeat R]",
                                        Needs::widgetApplication, duplicatesList}};
} // namespace

} // namespace brimvale::bench
