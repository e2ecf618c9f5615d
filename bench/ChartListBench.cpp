// brimvale-bench chart-list: the Disk Space screen's chart and file list on a scanned folder.
//
//   chart-list DIR [--budget N] [--repeat N] [--width W] [--height H]
//
// Scans DIR as the screen's scans do (links skipped, hidden files kept, at most N file nodes, 50,000 unless
// given), then times, each as the median of --repeat runs (default 15):
//   list*   the file list model over the scanned root with "Include subfolders" on: building the rows,
//   sorting
//           by name (the first sort makes the collation keys) and by size, a name search, an extension
//           filter, the 10 MB+ filter, and Reset; listView* the same through the list widget and its table;
//   chart*  the sunburst at W × H (default 1200 × 800): laying out the geometry alone, a first paint of a new
//           tree (layout, rendering the rings, painting), and a repaint after the pointer moved to another
//           segment.
// Prints one JSON object of milliseconds and counts.

#include "BenchCommand.h"
#include "TemporaryEnvironment.h"
#include "analyzer/ui/FileListModel.h"
#include "analyzer/ui/FileListView.h"
#include "analyzer/ui/SunburstChartView.h"
#include "analyzer/ui/SunburstGeometry.h"
#include "scan/DiskScanner.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QHeaderView>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QMouseEvent>
#include <QTableView>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace brimvale::bench {
namespace {

using Clock = std::chrono::steady_clock;

double milliseconds(Clock::duration duration)
{
    return std::chrono::duration<double, std::milli>(duration).count();
}

/// The median of `repeat` runs of `measure`, each returning its own duration in milliseconds (so set-up
/// work around the measured part stays out of the figure).
double median(int repeat, const std::function<double()>& measure)
{
    std::vector<double> samples;
    for (int i = 0; i < repeat; ++i)
        samples.push_back(measure());
    std::sort(samples.begin(), samples.end());
    return samples[samples.size() / 2];
}

double timed(const std::function<void()>& work)
{
    const auto started = Clock::now();
    work();
    return milliseconds(Clock::now() - started);
}

/// The middle of ring `ring` of `geometry` at `angle` degrees, in widget coordinates.
QPointF ringPoint(const SunburstGeometry& geometry, int ring, double angle)
{
    const double radius = geometry.innerRadius(ring) + geometry.ringWidth() / 2;
    const double radians = (angle - 90) * 3.14159265358979323846 / 180;
    return geometry.center() + QPointF(radius * std::cos(radians), radius * std::sin(radians));
}

void moveTo(QWidget& widget, QPointF point)
{
    QMouseEvent event(QEvent::MouseMove, point, widget.mapToGlobal(point), Qt::NoButton, Qt::NoButton,
                      Qt::NoModifier);
    QApplication::sendEvent(&widget, &event);
}

} // namespace

int chartList(int argc, char* argv[], const std::vector<std::string>& args)
{
    if (args.size() < 2)
        throw std::invalid_argument("chart-list needs a folder");
    std::int64_t budget = 50'000;
    int repeat = 15;
    int width = 1200;
    int height = 800;
    for (std::size_t i = 2; i < args.size(); ++i) {
        if (i + 1 >= args.size())
            throw std::invalid_argument(args[i] + " needs a value");
        const auto value = std::stoll(args[i + 1]);
        if (args[i] == "--budget")
            budget = value;
        else if (args[i] == "--repeat")
            repeat = static_cast<int>(std::max<long long>(1, value));
        else if (args[i] == "--width")
            width = static_cast<int>(value);
        else if (args[i] == "--height")
            height = static_cast<int>(value);
        else
            throw std::invalid_argument("unknown option " + args[i]);
        ++i;
    }

    // No display is needed: everything is painted into images. The widgets read no settings of the user's:
    // home and XDG folders point into a temporary folder for the run.
    useOffscreenUnlessChosen();
    const TemporaryEnvironment environment;
    QApplication application(argc, argv);

    DiskScanOptions options;
    options.skipSymbolicLinks = true;
    options.maximumRetainedFiles = budget;
    DiskScanner scanner(std::nullopt);
    const ScanResult result = scanner.scan(args[1], options, std::stop_token());
    const FileNodePtr root = result.rootNode;

    QJsonObject figures{{"retainedFileNodes", static_cast<qint64>(scanner.retainedFileNodes())},
                        {"repeat", repeat}};

    // The file list with every file below the root.
    FileListModel model;
    model.setCurrentNode(root);
    figures.insert("listSubtreeRowsMs", median(repeat, [&] {
                       model.setIncludeSubfolders(false);
                       return timed([&] { model.setIncludeSubfolders(true); });
                   }));
    figures.insert("listRows", model.rowCount());
    figures.insert("listFirstSortByNameMs", median(repeat, [&] {
                       model.setCurrentNode(root); // forgets the collation keys
                       model.sort(FileListModel::SizeColumn, Qt::DescendingOrder);
                       return timed([&] { model.sort(FileListModel::NameColumn, Qt::AscendingOrder); });
                   }));
    figures.insert("listSortByNameMs", median(repeat, [&] {
                       return timed([&] { model.sort(FileListModel::NameColumn, Qt::DescendingOrder); });
                   }));
    figures.insert("listSortBySizeMs", median(repeat, [&] {
                       return timed([&] { model.sort(FileListModel::SizeColumn, Qt::DescendingOrder); });
                   }));
    figures.insert("listSearchMs", median(repeat, [&] {
                       model.setSearchText({});
                       return timed([&] { model.setSearchText(QStringLiteral("lib")); });
                   }));
    figures.insert("listSearchRows", model.rowCount());
    model.setSearchText({});
    FileFilterCriteria extensions;
    extensions.extensionFilter = QStringLiteral("so, h, py");
    figures.insert("listExtensionFilterMs", median(repeat, [&] {
                       model.setCriteria({});
                       return timed([&] { model.setCriteria(extensions); });
                   }));
    figures.insert("listExtensionFilterRows", model.rowCount());
    FileFilterCriteria large;
    large.minimumSize = 10'485'760;
    figures.insert("listMinimumSizeFilterMs", median(repeat, [&] {
                       model.setCriteria({});
                       return timed([&] { model.setCriteria(large); });
                   }));
    figures.insert("listResetMs", median(repeat, [&] {
                       model.setFilters(true, QStringLiteral("lib"), extensions);
                       return timed([&] { model.setFilters(true, {}, {}); });
                   }));

    // The same through the widget, as the user drives it: the table takes every reset and sort too.
    FileListView list;
    list.resize(600, 800);
    list.setCurrentNode(root);
    figures.insert("listViewSubtreeMs", median(repeat, [&] {
                       list.includeSubfoldersBox().setChecked(false);
                       return timed([&] { list.includeSubfoldersBox().setChecked(true); });
                   }));
    QHeaderView& header = *list.table().horizontalHeader();
    figures.insert("listViewSortByNameMs", median(repeat, [&] {
                       header.setSortIndicator(FileListModel::SizeColumn, Qt::DescendingOrder);
                       return timed(
                           [&] { header.setSortIndicator(FileListModel::NameColumn, Qt::AscendingOrder); });
                   }));
    figures.insert("listViewExtensionFilterMs", median(repeat, [&] {
                       list.extensionField().clear();
                       return timed([&] { list.extensionField().setText(QStringLiteral("so, h, py")); });
                   }));

    // The chart.
    const QSizeF area(width, height);
    figures.insert("chartGeometryMs",
                   median(repeat, [&] { return timed([&] { SunburstGeometry geometry(root, area); }); }));
    const SunburstGeometry layout(root, area);
    qint64 segments = 0;
    qint64 drawn = 0;
    for (int ring = 0; ring < SunburstGeometry::ringCount; ++ring) {
        segments += static_cast<qint64>(layout.ring(ring).size());
        drawn += std::count_if(layout.ring(ring).begin(), layout.ring(ring).end(),
                               [](const SunburstGeometry::Segment& s) { return s.drawn; });
    }
    figures.insert("chartSegments", segments);
    figures.insert("chartDrawnSegments", drawn);

    SunburstChartView chart;
    chart.resize(width, height);
    QImage canvas(width, height, QImage::Format_ARGB32_Premultiplied);
    figures.insert("chartFirstPaintMs", median(repeat, [&] {
                       return timed([&] {
                           chart.setCurrentNode(root);
                           chart.render(&canvas);
                       });
                   }));
    // The pointer moves between two segments of ring 1, so every repaint recolours another segment.
    const QPointF first = ringPoint(layout, 1, 1);
    const QPointF second = ringPoint(layout, 1, 359);
    int step = 0;
    figures.insert("chartHoverRepaintMs", median(repeat, [&] {
                       return timed([&] {
                           moveTo(chart, ++step % 2 ? first : second);
                           chart.render(&canvas);
                       });
                   }));

    std::fputs(QJsonDocument(figures).toJson(QJsonDocument::Compact).constData(), stdout);
    std::fputc('\n', stdout);
    return 0;
}

namespace {
const CommandRegistration registration{{"chart-list",
                                        "chart-list DIR [--budget N] [--repeat N] [--width W] [--height H]",
                                        Needs::widgetApplication, chartList}};
} // namespace

} // namespace brimvale::bench
