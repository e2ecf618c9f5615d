/*
 * Tests SunburstChartView, a ring chart of a folder's contents, together with its SunburstLegend.
 * The tests send synthetic mouse events to a 600×600 view and read back both the signals it emits
 * and the pixels it paints. Requests logs every navigate, mark, select and hover signal as text,
 * in order. Chart wraps the view and computes points inside rings for the layout the tests expect.
 * over and shareFarFromPalette compare rendered colours with every palette colour, plain and
 * hovered, to recognise the marked look. The fixtures are quarters, with four equal children, and
 * a seeded random tree for the screenshots.
 */
#include "analyzer/ui/SunburstChartView.h"

#include "analyzer/ui/SunburstLegend.h"
#include "support/Screenshot.h"
#include "support/TreeBuilders.h"
#include "widgets/ChartPalette.h"

#include <QApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QTest>
#include <QToolButton>
#include <cmath>
#include <gtest/gtest.h>
#include <numbers>
#include <random>
#include <string>

using namespace brimvale;
using brimvale::test::file;
using brimvale::test::folder;

namespace {

/// What the chart asked for, in order.
struct Requests
{
    // Each of the four signals appends one line, so the log shows both which requests fire and
    // their order.
    explicit Requests(SunburstChartView& view)
    {
        QObject::connect(&view, &SunburstChartView::navigateIntoRequested, &view,
                         [this](const FileNodePtr& node) { log.push_back("open " + name(node)); });
        QObject::connect(&view, &SunburstChartView::toggleMarkRequested, &view,
                         [this](const FileNodePtr& node) { log.push_back("mark " + name(node)); });
        QObject::connect(&view, &SunburstChartView::selectedNodeChanged, &view,
                         [this](const FileNodePtr& node) { log.push_back("select " + name(node)); });
        QObject::connect(&view, &SunburstChartView::hoveredNodeChanged, &view,
                         [this](const FileNodePtr& node) { log.push_back("hover " + name(node)); });
    }

    // A null node is written as "(none)", which is what a hover leaving every segment reports.
    static std::string name(const FileNodePtr& node) { return node ? node->name().toStdString() : "(none)"; }

    std::vector<std::string> log;
};

/// A chart of 600 × 600 points: hole radius 72, ring width 45.6.
struct Chart
{
    // At 600×600 the hole radius is 0.12 × 600 = 72 and each of the five rings is (300 − 72)/5 =
    // 45.6 wide, the figures at() and band() use.
    explicit Chart(FileNodePtr root)
    {
        view.resize(600, 600);
        view.setCurrentNode(std::move(root));
    }

    /// The point at `angle` (0 up, clockwise) in the middle of ring `ring` (-1: the centre).
    static QPointF at(double angle, int ring)
    {
        if (ring < 0)
            return {300, 300};
        // The middle of ring 1, for example, lies 72 + 1.5 × 45.6 = 140.4 points from the centre.
        const double distance = 72 + (ring + 0.5) * 45.6;
        // Subtracting 90° puts 0 straight up, and because screen y grows downward, increasing
        // angles run clockwise.
        const double radians = (angle - 90) * std::numbers::pi / 180;
        return {300 + distance * std::cos(radians), 300 + distance * std::sin(radians)};
    }

    /// Points well inside ring `ring` between the angles `from` and `to`, clear of the segments' edges.
    static std::vector<QPointF> band(double from, double to, int ring)
    {
        std::vector<QPointF> points;
        // Staying 5 points inside the inner edge and 6 inside the outer edge keeps samples off the
        // antialiased borders.
        const double inner = 72 + ring * 45.6 + 5;
        const double outer = 72 + (ring + 1) * 45.6 - 6;
        for (double distance = inner; distance <= outer; distance += 1.5) {
            // A step of 40/distance degrees gives about 0.7 points of arc between samples at every
            // radius.
            for (double angle = from; angle <= to; angle += 40 / distance) {
                const double radians = (angle - 90) * std::numbers::pi / 180;
                points.emplace_back(300 + distance * std::cos(radians), 300 + distance * std::sin(radians));
            }
        }
        return points;
    }

    void move(QPointF point)
    {
        // The move carries no buttons and is sent straight to the view, so no real pointer or
        // focus is needed.
        QMouseEvent event(QEvent::MouseMove, point, view.mapToGlobal(point), Qt::NoButton, Qt::NoButton,
                          Qt::NoModifier);
        QApplication::sendEvent(&view, &event);
    }

    // A press and a release at the same point make the click; the press carries the button and the
    // release carries none.
    void click(QPointF point, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        QMouseEvent press(QEvent::MouseButtonPress, point, view.mapToGlobal(point), Qt::LeftButton,
                          Qt::LeftButton, modifiers);
        QApplication::sendEvent(&view, &press);
        QMouseEvent release(QEvent::MouseButtonRelease, point, view.mapToGlobal(point), Qt::LeftButton,
                            Qt::NoButton, modifiers);
        QApplication::sendEvent(&view, &release);
    }

    void leave()
    {
        QEvent event(QEvent::Leave);
        QApplication::sendEvent(&view, &event);
    }

    // Each call renders the view again, so the colour reflects any change since the previous call.
    QColor pixel(QPointF point) { return view.grab().toImage().pixelColor(point.toPoint()); }

    SunburstChartView view;
};

/// `color` laid over `background`, as the screen shows a translucent fill.
QColor over(const QColor& color, const QColor& background)
{
    // Ordinary alpha blending per channel; the result is opaque.
    const double a = color.alphaF();
    return QColor::fromRgbF(static_cast<float>(color.redF() * a + background.redF() * (1 - a)),
                            static_cast<float>(color.greenF() * a + background.greenF() * (1 - a)),
                            static_cast<float>(color.blueF() * a + background.blueF() * (1 - a)));
}

/// The share of `points` whose colour in `image` is far from every palette colour as ring `ring` shows it
/// over `window`: no chart colour, hovered or not, comes near the marked look's stripes.
double shareFarFromPalette(const QImage& image, const std::vector<QPointF>& points, int ring,
                           const QColor& window)
{
    int far = 0;
    for (const QPointF& point : points) {
        const QColor pixel = image.pixelColor(point.toPoint());
        bool nearSome = false;
        // Each pixel is compared with every hue in both its normal form and its hovered form,
        // brightened by 0.15, as ring `ring` shows them.
        for (int hue = 0; hue < chartPaletteSize; ++hue) {
            for (const QColor& shown : {over(segmentColor(hue, ring), window),
                                        over(adjustedBrightness(segmentColor(hue, ring), 0.15), window)}) {
                // The distance is the largest single channel difference, and 40 or less counts as
                // near.
                const int distance =
                    std::max({std::abs(pixel.red() - shown.red()), std::abs(pixel.green() - shown.green()),
                              std::abs(pixel.blue() - shown.blue())});
                nearSome = nearSome || distance <= 40;
            }
        }
        far += nearSome ? 0 : 1;
    }
    // An empty point set gives 0 instead of dividing by zero.
    return points.empty() ? 0 : static_cast<double>(far) / static_cast<double>(points.size());
}

// Three levels of slack per channel absorb rounding in the blend.
void expectColor(const QColor& actual, const QColor& expected, const char* what)
{
    EXPECT_NEAR(actual.red(), expected.red(), 3) << what;
    EXPECT_NEAR(actual.green(), expected.green(), 3) << what;
    EXPECT_NEAR(actual.blue(), expected.blue(), 3) << what;
}

/// Four quarters: a folder with two files, a file, an aggregate and a folder of one file.
FileNodePtr quarters()
{
    // Each child weighs 100 bytes, so each takes a quarter: docs 0–90°, movie 90–180°, the
    // aggregate 180–270° and src 270–360°.
    return folder("/scan",
                  {folder("/scan/docs", {file("/scan/docs/a.pdf", 60), file("/scan/docs/b.pdf", 40)}),
                   file("/scan/movie.mkv", 100),
                   FileNode::makeAggregate("/scan", QStringLiteral("12 files"), 100, 12),
                   folder("/scan/src", {file("/scan/src/main.cpp", 100)})});
}

/// A tree several levels deep, the same on every run, for the picture.
FileNodePtr generatedTree()
{
    // The fixed seed makes the tree, and so the screenshots, the same on every run.
    std::mt19937 random(7);
    std::function<FileNodePtr(const std::string&, int)> make = [&](const std::string& path, int depth) {
        auto node = FileNode::makeDirectory(path);
        // The top level has nine children, and deeper levels have one to six.
        const int count = depth == 0 ? 9 : static_cast<int>(random() % 6) + 1;
        for (int i = 0; i < count; ++i) {
            // Above depth 4 two in three children are folders, while at depth 4 all of them are
            // files.
            const std::string child = path + "/" + (depth < 4 && random() % 3 != 0 ? "folder" : "file") +
                                      std::to_string(depth) + "-" + std::to_string(i);
            // The name built just above decides the kind, and only folder names recurse.
            if (child.find("/folder" + std::to_string(depth)) != std::string::npos)
                node->appendChild(make(child, depth + 1));
            else
                node->appendChild(file(child + ".dat", static_cast<std::int64_t>(random() % 900 + 50) << 20));
        }
        return node;
    };
    auto root = make("/home/user/Projects", 0);
    // Sizes are summed and children sorted largest first before the chart sees the tree.
    root->calculateSize();
    root->sortChildrenBySize();
    return root;
}

} // namespace

TEST(SunburstChartView, ClicksAskTheOwnerToOpenOrSelect)
{
    Chart chart(quarters());
    Requests requests(chart.view);
    chart.click(Chart::at(45, 1));  // docs, a folder
    chart.click(Chart::at(135, 1)); // movie.mkv, a file
    chart.click(Chart::at(225, 1)); // the aggregate: selected like a file
    chart.click(Chart::at(-1, -1)); // the centre: the displayed folder itself
    chart.click(Chart::at(10, 0));  // ring 0: the same
    chart.click(QPointF(2, 2));     // outside every ring: nothing
    chart.click(Chart::at(135, 2)); // outside a file's segment: nothing
    // Each press first updates the hover, and a hover is reported only when it changes. The centre
    // and ring 0 both hit scan, so the second of those clicks logs no hover. The corner reports
    // (none) once, and the final miss adds nothing.
    const std::vector<std::string> expected{
        "hover docs",      "open docs",  "hover movie.mkv", "select movie.mkv", "hover 12 files",
        "select 12 files", "hover scan", "open scan",       "open scan",        "hover (none)",
    };
    EXPECT_EQ(requests.log, expected);
}

TEST(SunburstChartView, CtrlClickMarksOnlyWhatMayBeMarked)
{
    auto root = quarters();
    Chart chart(root);
    // The root id lets the view refuse to mark the scan's root.
    chart.view.setRootId(root->id());
    Requests requests(chart.view);
    chart.click(Chart::at(-1, -1), Qt::ControlModifier); // the scan's root
    chart.click(Chart::at(10, 0), Qt::ControlModifier);  // the root again, on ring 0
    chart.click(Chart::at(225, 1), Qt::ControlModifier); // an aggregate
    chart.click(Chart::at(135, 1), Qt::ControlModifier); // a file
    chart.click(Chart::at(45, 2), Qt::ControlModifier);  // a file in a folder
    chart.view.setCanMark([](const FileNode& node) { return node.name() != QLatin1String("movie.mkv"); });
    chart.click(Chart::at(135, 1), Qt::ControlModifier); // refused by the owner's rule
    chart.click(Chart::at(315, 1), Qt::ControlModifier); // a folder the rule accepts
    const std::vector<std::string> expected{
        "hover scan", "hover 12 files",  "hover movie.mkv", "mark movie.mkv", "hover a.pdf",
        "mark a.pdf", "hover movie.mkv", "hover src",       "mark src",
    };
    // Refused targets still report their hover: the root, the aggregate and, under the owner's
    // rule, movie.mkv log no mark. The second click on the root logs nothing at all.
    EXPECT_EQ(requests.log, expected);

    // A subfolder shown as ring 0 is not the scan's root: its centre may be marked.
    chart.view.setCurrentNode(root->children().front());
    requests.log.clear();
    chart.click(Chart::at(-1, -1), Qt::ControlModifier);
    EXPECT_EQ(requests.log, (std::vector<std::string>{"hover docs", "mark docs"}));
}

TEST(SunburstChartView, HoverRecoloursOneSegmentAndKeepsTheLayout)
{
    auto root = quarters();
    Chart chart(root);
    chart.view.show();
    Requests requests(chart.view);
    // Segment fills are translucent, so expected colours are palette colours laid over the window
    // colour.
    const QColor window = chart.view.palette().color(QPalette::Window);
    const QPointF movie = Chart::at(135, 1);
    const QPointF docs = Chart::at(45, 1);

    // movie.mkv is the second segment of ring 1 and takes hue 1, while docs takes hue 0.
    expectColor(chart.pixel(movie), over(segmentColor(1, 1), window), "unhovered");
    // The segment's address in the layout is kept to prove that a hover does not rebuild the
    // layout.
    const auto* segmentBefore = &chart.view.geometry().ring(1)[1];
    const QPainterPath pathBefore = segmentBefore->path;

    chart.move(movie);
    EXPECT_EQ(chart.view.hoveredNode()->name(), "movie.mkv");
    EXPECT_EQ(chart.view.hoveredSegment(), chart.view.hoveredNode()->id());
    expectColor(chart.pixel(movie), over(adjustedBrightness(segmentColor(1, 1), 0.15), window), "hovered");
    expectColor(chart.pixel(docs), over(segmentColor(0, 1), window), "its neighbour");
    EXPECT_EQ(&chart.view.geometry().ring(1)[1], segmentBefore) << "a hover must not lay the chart out again";
    EXPECT_EQ(chart.view.geometry().ring(1)[1].path, pathBefore);

    // A marked segment keeps its marked look, hovered or not.
    chart.view.setMarkedIds({root->children()[1]->id()});
    // The band spans 95–175°, inside movie's quarter and clear of its edges.
    const auto movieBand = Chart::band(95, 175, 1);
    EXPECT_GT(shareFarFromPalette(chart.view.grab().toImage(), movieBand, 1, window), 0.2)
        << "marked, hovered";
    chart.move(docs);
    EXPECT_GT(shareFarFromPalette(chart.view.grab().toImage(), movieBand, 1, window), 0.2) << "marked";
    // docs, now hovered but not marked, shows only palette colours.
    EXPECT_EQ(shareFarFromPalette(chart.view.grab().toImage(), Chart::band(5, 85, 1), 1, window), 0)
        << "the hovered neighbour";

    chart.leave();
    EXPECT_EQ(chart.view.hoveredNode(), nullptr);
    EXPECT_TRUE(chart.view.hoveredSegment().isNull());
    EXPECT_EQ(requests.log, (std::vector<std::string>{"hover movie.mkv", "hover docs", "hover (none)"}));
}

TEST(SunburstChartView, MarkedSegmentsStandApartFromEveryHue)
{
    // Thirteen equal children take the thirteen hues in ring 1; every other one is marked.
    std::vector<FileNodePtr> children;
    for (int i = 0; i < chartPaletteSize; ++i)
        children.push_back(file("/all/" + std::to_string(i), 1000));
    auto root = folder("/all", children);
    Chart chart(root);
    chart.view.show();
    QSet<QUuid> marked;
    // Children with odd indices are marked.
    for (int i = 1; i < chartPaletteSize; i += 2)
        marked.insert(root->children()[static_cast<std::size_t>(i)]->id());
    chart.view.setMarkedIds(marked);
    const QImage image = chart.view.grab().toImage();
    const QColor window = chart.view.palette().color(QPalette::Window);
    // Each child spans 360/chartPaletteSize degrees, and the band trims 3° from each side.
    const double sweep = 360.0 / chartPaletteSize;
    for (int i = 0; i < chartPaletteSize; ++i) {
        const auto points = Chart::band(i * sweep + 3, (i + 1) * sweep - 3, 1);
        const double share = shareFarFromPalette(image, points, 1, window);
        if (i % 2 == 1)
            EXPECT_GT(share, 0.2) << "marked hue " << i;
        else
            EXPECT_EQ(share, 0) << "unmarked hue " << i;
    }

    // The legend's "Selected for deletion" swatch has the same look; the swatches of the entries do not.
    SunburstLegend legend;
    legend.setRoot(root);
    int entrySwatches = 0;
    for (QLabel* label : legend.findChildren<QLabel*>()) {
        const QImage swatch = label->pixmap().toImage();
        if (swatch.isNull())
            continue;
        std::vector<QPointF> inside;
        // A 3-pixel border is skipped so the swatch's edge does not count.
        for (int y = 3; y < swatch.height() - 3; ++y)
            for (int x = 3; x < swatch.width() - 3; ++x)
                inside.emplace_back(x, y);
        // Swatches are judged against the ring 0 colours.
        const double share = shareFarFromPalette(swatch, inside, 0, window);
        if (label == legend.markedSwatchLabel()) {
            EXPECT_GT(share, 0.2) << "the marked swatch";
        } else {
            ++entrySwatches;
            EXPECT_EQ(share, 0) << "an entry's swatch";
        }
    }
    // The thirteen children fill the legend up to maximumItems entries.
    EXPECT_EQ(entrySwatches, SunburstLegend::maximumItems);
}

TEST(SunburstChartView, WithoutAFolderShowsNothingAndIgnoresThePointer)
{
    // With no current node there is nothing to lay out or hit.
    Chart chart(nullptr);
    chart.view.show();
    Requests requests(chart.view);
    chart.move(Chart::at(-1, -1));
    chart.click(Chart::at(-1, -1));
    chart.click(Chart::at(90, 1), Qt::ControlModifier);
    EXPECT_TRUE(requests.log.empty());
    EXPECT_FALSE(chart.view.legendButton().isVisible());
    // The centre shows only the window colour.
    expectColor(chart.pixel(Chart::at(-1, -1)), chart.view.palette().color(QPalette::Window), "empty area");
}

TEST(SunburstChartView, ResizeLaysOutAgainAfterAPause)
{
    Chart chart(quarters());
    chart.view.show();
    // The grab forces a paint and with it the first layout.
    chart.view.grab();
    EXPECT_EQ(chart.view.geometry().area(), QSizeF(600, 600));
    chart.view.resize(800, 500);
    // Until the pause is over the old layout stays, centred where the chart is now, and hits follow it.
    EXPECT_EQ(chart.view.geometry().area(), QSizeF(600, 600));
    // The chart is now centred at (400, 250), while the distance is still ring 1's middle in the
    // old 600×600 layout.
    EXPECT_EQ(Requests::name(chart.view.nodeAt(QPointF(400, 250 - 72 - 45.6 * 1.5))), "docs");
    // The new layout arrives only after the pause, so events are processed until the area changes.
    EXPECT_TRUE(QTest::qWaitFor([&] { return chart.view.geometry().area() == QSizeF(800, 500); }));
    // At 800×500 the shorter side rules: the hole is 0.12 × 500 = 60 and each ring is (250 − 60)/5
    // = 38 wide.
    EXPECT_EQ(Requests::name(chart.view.nodeAt(QPointF(400, 250 - 60 - 38 * 1.5))), "docs");

    // The contents margins are padding around the chart: it lays out in what is left, at once.
    chart.view.setContentsMargins(100, 50, 100, 50);
    chart.view.grab();
    // Margins of 100 + 100 and 50 + 50 leave 600×400 for the chart.
    EXPECT_EQ(chart.view.geometry().area(), QSizeF(600, 400));
    // With 400 as the shorter side the hole is 48 and each ring is 30.4 wide.
    EXPECT_EQ(Requests::name(chart.view.nodeAt(QPointF(400, 250 - 48 - 30.4 * 1.5))), "docs");
    // The outer ring ends at 48 + 5 × 30.4 = 200 from the centre, that is at y = 50, so y = 45
    // lies beyond it.
    EXPECT_EQ(chart.view.nodeAt(QPointF(400, 45)), nullptr) << "in the margin, beyond the rings";
}

TEST(SunburstChartView, LegendListsTheLargestEntriesAsPlainText)
{
    SunburstLegend legend;
    legend.setRoot(folder("/empty"));
    EXPECT_TRUE(legend.rows().empty());

    // A name that looks like markup must appear literally.
    legend.setRoot(folder("/three", {file("/three/small", 10), file("/three/<b>big &amp; bold", 30),
                                     file("/three/middle", 20)}));
    ASSERT_EQ(legend.rows().size(), 3u);
    // Rows are sorted by size, largest first.
    EXPECT_EQ(legend.rows()[0].name->text(), "<b>big &amp; bold");
    EXPECT_EQ(legend.rows()[0].name->textFormat(), Qt::PlainText);
    EXPECT_EQ(legend.rows()[1].name->text(), "middle");
    EXPECT_EQ(legend.rows()[2].name->text(), "small");
    for (QLabel* label : legend.findChildren<QLabel*>()) {
        if (!label->text().isEmpty()) { // the swatches hold only a picture
            EXPECT_EQ(label->textFormat(), Qt::PlainText) << label->text().toStdString();
        }
    }

    std::vector<FileNodePtr> many;
    // There are eleven files of 100 to 110 bytes, and the legend keeps the eight largest, names 10
    // down to 3.
    for (int i = 0; i < 11; ++i)
        many.push_back(file("/many/" + std::to_string(i), 100 + i));
    const auto items = SunburstLegend::legendItems(*folder("/many", many));
    ASSERT_EQ(items.size(), 8u);
    EXPECT_EQ(items.front()->name(), "10");
    EXPECT_EQ(items.back()->name(), "3");
}

TEST(SunburstChartView, LegendButtonTogglesTheCard)
{
    Chart chart(generatedTree());
    chart.view.show();
    EXPECT_FALSE(chart.view.isLegendShown());
    EXPECT_EQ(chart.view.legendButton().toolTip(), "Show color legend");
    chart.view.legendButton().click();
    EXPECT_TRUE(chart.view.isLegendShown());
    // The card does not show at once on toggling, so its visibility is polled.
    EXPECT_TRUE(QTest::qWaitFor([&] { return chart.view.legend().isVisible(); }));
    EXPECT_EQ(chart.view.legend().rows().size(), 8u);
    brimvale::test::saveScreenshot(chart.view, QStringLiteral("sunburst-legend.png"));
    chart.view.legendButton().click();
    EXPECT_FALSE(chart.view.isLegendShown());
    EXPECT_TRUE(QTest::qWaitFor([&] { return !chart.view.legend().isVisible(); }));
}

TEST(SunburstChartView, Screenshot)
{
    auto root = generatedTree();
    Chart chart(root);
    chart.view.resize(760, 620);
    chart.view.show();
    chart.view.grab();
    // One folder marked, the pointer over a segment of ring 2.
    chart.view.setMarkedIds({root->children()[2]->id()});
    const QPointF centre(380, 310);
    // The middle of ring 2 at a height of 620 is 0.12 × 620 + 2.5 × (310 − 74.4)/5 = 74.4 + 117.8
    // = 192.2 from the centre.
    const double radius = 0.12 * 620 + 2.5 * (0.5 * 620 - 0.12 * 620) / 5;
    // The angle is 0.6 radians clockwise from straight up, the same 0-up convention at() uses.
    const QPointF point(centre.x() + radius * std::sin(0.6), centre.y() - radius * std::cos(0.6));
    QMouseEvent event(QEvent::MouseMove, point, chart.view.mapToGlobal(point), Qt::NoButton, Qt::NoButton,
                      Qt::NoModifier);
    QApplication::sendEvent(&chart.view, &event);
    ASSERT_NE(chart.view.hoveredNode(), nullptr);
    brimvale::test::saveScreenshot(chart.view, QStringLiteral("sunburst.png"));
}
