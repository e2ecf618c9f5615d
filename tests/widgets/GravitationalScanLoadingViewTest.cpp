/*
 * Tests the scan loading view through what it shows and paints. Titles and metric tiles are found
 * as labels by their text and position, and tile placement is checked at several sizes. Animation
 * is checked against visibility and the desktop's reduced-motion setting, and subtitles are
 * checked for shortening to two lines. Frames painted straight through the static paintFrame are
 * compared pixel for pixel with what the canvas renders. The reduced-motion setting lives on the
 * shared desktop() preference, so tests that depend on it hold a MotionAllowed guard to keep it
 * from leaking between tests.
 */
#include "widgets/GravitationalScanLoadingView.h"

#include "widgets/ReducedMotionPreference.h"

#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <cmath>
#include <cstdlib>
#include <gtest/gtest.h>
#include <limits>

using namespace brimvale;

namespace {

/// Sets what the desktop says about motion, as the portal would.
void setDesktopReducesMotion(bool reduced)
{
    // The GNOME key is inverted: enable-animations false means reduce, so the value applied is the
    // negation of `reduced`.
    ReducedMotionPreference::desktop().applySetting(QStringLiteral("org.gnome.desktop.interface"),
                                                    QStringLiteral("enable-animations"), !reduced);
}

/// Lets the desktop allow motion for the life of the object, whatever a test sets meanwhile.
struct MotionAllowed
{
    MotionAllowed() { setDesktopReducesMotion(false); }
    // Resetting on both construction and destruction means a test starts with motion allowed
    // whatever ran before, and a test that turns reduced motion on cannot leave it on for the next
    // one. Copying is deleted so each guard resets exactly once on each end.
    ~MotionAllowed() { setDesktopReducesMotion(false); }
    MotionAllowed(const MotionAllowed&) = delete;
    MotionAllowed& operator=(const MotionAllowed&) = delete;
};

/// The one visible label showing `text` inside `root`, or null.
QLabel* visibleLabel(QWidget& root, const QString& text)
{
    // Labels hidden within root are skipped. A second visible match fails the current test through
    // EXPECT, but the function still returns the last match instead of aborting.
    QLabel* found = nullptr;
    for (QLabel* label : root.findChildren<QLabel*>()) {
        if (label->text() == text && label->isVisibleTo(&root)) {
            EXPECT_EQ(found, nullptr) << "two labels show " << text.toStdString();
            found = label;
        }
    }
    return found;
}

// Paints one frame at time t onto a transparent square of the canvas size, outside any widget, so
// a test can compare the painter's output directly with what the live canvas draws.
QImage frame(double t, double activity, const QColor& accent = QColor(10, 132, 255))
{
    QImage image(GravitationalScanLoadingView::canvasSide, GravitationalScanLoadingView::canvasSide,
                 QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    GravitationalScanLoadingView::paintFrame(painter, image.size(), t, activity, accent);
    return image;
}

/// The square child the picture is drawn on.
QWidget* canvasOf(QWidget& view)
{
    // The canvas is recognised only by its exact canvasSide square size. The first such descendant
    // is returned, and null means none was found.
    for (QWidget* child : view.findChildren<QWidget*>()) {
        if (child->size() ==
            QSize(GravitationalScanLoadingView::canvasSide, GravitationalScanLoadingView::canvasSide))
            return child;
    }
    return nullptr;
}

QImage renderCanvas(QWidget& canvas)
{
    QImage image(canvas.size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    // Empty render flags draw neither the widget's background nor its children, so the image holds
    // only what the canvas paints itself, matching what frame() produces.
    canvas.render(&image, QPoint(), QRegion(), QWidget::RenderFlags());
    return image;
}

// The first two fields are the same in every call and only the Files value varies, so a second
// call with another value describes the same tiles with new contents.
QList<ScanLoaderMetric> threeTiles(const QString& files = QStringLiteral("1204"))
{
    return {{QStringLiteral("Files"), QStringLiteral("Files"), files},
            {QStringLiteral("Folders"), QStringLiteral("Folders"), QStringLiteral("87")},
            {QStringLiteral("Measured"), QStringLiteral("Measured"), QStringLiteral("3.45 GB")}};
}

} // namespace

TEST(GravitationalScanLoadingView, ShowsItsTextsAndTilesInOrder)
{
    const MotionAllowed motion;
    GravitationalScanLoadingView view;
    view.setTitle(QStringLiteral("Finding Duplicates"));
    view.setSubtitle(QStringLiteral("Comparing 12 groups"));
    view.setMetrics(threeTiles());
    view.resize(900, 800);
    view.show();
    // Processing events lets the show and the layout complete before any label position is read.
    QApplication::processEvents();

    EXPECT_NE(visibleLabel(view, QStringLiteral("Finding Duplicates")), nullptr);
    // The tiles show their captions in upper case even though the metrics give them in title case.
    const QStringList captions{QStringLiteral("FILES"), QStringLiteral("FOLDERS"),
                               QStringLiteral("MEASURED")};
    const QStringList values{QStringLiteral("1204"), QStringLiteral("87"), QStringLiteral("3.45 GB")};
    // Starting at the int minimum lets the first tile pass. Each later caption must start right of
    // the previous caption's right edge: a caption at x=40 with width 60 forces the next one to
    // start beyond x=100.
    int previousRight = std::numeric_limits<int>::min();
    for (int i = 0; i < 3; ++i) {
        QLabel* caption = visibleLabel(view, captions[i]);
        QLabel* value = visibleLabel(view, values[i]);
        ASSERT_NE(caption, nullptr) << captions[i].toStdString();
        ASSERT_NE(value, nullptr) << values[i].toStdString();
        // Caption above its value in one tile; tiles left to right in list order.
        const QPoint captionAt = caption->mapTo(&view, QPoint());
        const QPoint valueAt = value->mapTo(&view, QPoint());
        EXPECT_LT(captionAt.y(), valueAt.y());
        EXPECT_EQ(captionAt.x(), valueAt.x());
        EXPECT_GT(captionAt.x(), previousRight);
        previousRight = captionAt.x() + caption->width();
    }

    // A new report with the same tiles updates them in place; different ids replace them.
    QLabel* filesCaption = visibleLabel(view, QStringLiteral("FILES"));
    view.setMetrics(threeTiles(QStringLiteral("5000")));
    QApplication::processEvents();
    // Getting the same pointer back proves the caption label was reused rather than recreated.
    EXPECT_EQ(visibleLabel(view, QStringLiteral("FILES")), filesCaption);
    EXPECT_NE(visibleLabel(view, QStringLiteral("5000")), nullptr);
    EXPECT_EQ(visibleLabel(view, QStringLiteral("1204")), nullptr);

    view.setMetrics({{QStringLiteral("Groups"), QStringLiteral("Groups"), QStringLiteral("4")}});
    QApplication::processEvents();
    EXPECT_NE(visibleLabel(view, QStringLiteral("GROUPS")), nullptr);
    // findChildren with an empty name counts every QLabel descendant, visible or not, so three
    // means the replaced tiles' labels are gone rather than merely hidden.
    EXPECT_EQ(view.findChildren<QLabel*>(QString()).size(), 3); // title plus one tile's two texts
}

TEST(GravitationalScanLoadingView, TilesStandInARowWhenTheRowFitsElseInAColumn)
{
    const MotionAllowed motion;
    const QList<ScanLoaderMetric> wideTiles{
        {QStringLiteral("Files"), QStringLiteral("Files"), QStringLiteral("123456789012 files")},
        {QStringLiteral("Folders"), QStringLiteral("Folders"), QStringLiteral("123456789012 folders")},
        {QStringLiteral("Measured"), QStringLiteral("Measured"), QStringLiteral("123,456.78 GB measured")}};
    struct Case
    {
        QSize size;
        bool inRow;
    };
    // Placed inside a host without a layout, so the view gets exactly the space offered, even less than it
    // would ask for.
    for (const Case& c : {Case{{1000, 800}, true}, Case{{480, 800}, false}, Case{{1000, 520}, false}}) {
        QWidget host;
        host.resize(1000, 800);
        // The host owns the view, so each iteration's view is destroyed with its host at the end
        // of the loop body.
        auto* view = new GravitationalScanLoadingView(&host);
        view->setTitle(QStringLiteral("Building Disk Map"));
        view->setSubtitle(QStringLiteral("/home"));
        view->setMetrics(wideTiles);
        view->setGeometry(QRect(QPoint(), c.size));
        host.show();
        QApplication::processEvents();
        // tilesInRow reports the chosen placement, and the label positions must agree with it: the
        // same top in a row, Files above Folders in a column.
        EXPECT_EQ(view->tilesInRow(), c.inRow) << c.size.width() << "x" << c.size.height();
        const QPoint files = visibleLabel(*view, QStringLiteral("FILES"))->mapTo(view, QPoint());
        const QPoint folders = visibleLabel(*view, QStringLiteral("FOLDERS"))->mapTo(view, QPoint());
        if (c.inRow)
            EXPECT_EQ(files.y(), folders.y());
        else
            EXPECT_LT(files.y(), folders.y());
    }
}

TEST(GravitationalScanLoadingView, AnimatesOnlyWhileShownAndMotionIsAllowed)
{
    const MotionAllowed motion;
    // At most 30 frames a second.
    EXPECT_GE(GravitationalScanLoadingView::frameInterval.count() * 30, 1000);

    QWidget window;
    auto* view = new GravitationalScanLoadingView(&window);
    // The checks after each hide and show run without processing events, so the animation state
    // must follow visibility at once, both the view's own and its window's.
    EXPECT_FALSE(view->isAnimating()) << "never shown";
    window.show();
    QApplication::processEvents();
    EXPECT_TRUE(view->isAnimating());

    view->hide();
    EXPECT_FALSE(view->isAnimating()) << "hidden itself";
    view->show();
    EXPECT_TRUE(view->isAnimating());
    window.hide();
    EXPECT_FALSE(view->isAnimating()) << "hidden with its window";
    window.show();
    EXPECT_TRUE(view->isAnimating());

    // Reduced motion stops a running animation, and showing the window again does not restart it.
    // Clearing the setting restarts it while the view is shown.
    setDesktopReducesMotion(true);
    EXPECT_FALSE(view->isAnimating()) << "reduced motion";
    window.hide();
    window.show();
    EXPECT_FALSE(view->isAnimating()) << "shown again under reduced motion";
    setDesktopReducesMotion(false);
    EXPECT_TRUE(view->isAnimating());
}

TEST(GravitationalScanLoadingView, ReducedMotionShowsTheStillFrameOfTimeZero)
{
    const MotionAllowed motion;
    GravitationalScanLoadingView view;
    view.setActivityLevel(0.6);
    view.resize(900, 800);
    view.show();
    QApplication::processEvents();
    QWidget* canvas = canvasOf(view);
    ASSERT_NE(canvas, nullptr);
    // The expected still frame is painted directly at time zero with the view's own activity and
    // accent.
    const QImage still = frame(0.0, 0.6, view.accent());

    // While animating, the canvas shows the clock's current time, so it must differ from the
    // time-zero frame. Once motion is reduced, it must match that frame exactly.
    EXPECT_NE(renderCanvas(*canvas), still) << "a moving picture runs on the clock";
    setDesktopReducesMotion(true);
    EXPECT_EQ(renderCanvas(*canvas), still);
}

TEST(GravitationalScanLoadingView, AFrameDependsOnlyOnTimeAndTheClampedActivity)
{
    // A NaN activity must draw like the lower bound, 0.15.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    EXPECT_EQ(frame(812.5, 0.4), frame(812.5, 0.4));
    EXPECT_NE(frame(812.5, 0.4), frame(813.5, 0.4));
    EXPECT_NE(frame(812.5, 0.15), frame(812.5, 1.0));
    // Activity is clamped to the range 0.15 to 1.0 before drawing, so values beyond either end
    // give identical pixels to the bound.
    EXPECT_EQ(frame(812.5, 0.05), frame(812.5, 0.15)) << "below the range draws like 0.15";
    EXPECT_EQ(frame(812.5, 7.0), frame(812.5, 1.0)) << "above the range draws like 1.0";
    EXPECT_EQ(frame(812.5, nan), frame(812.5, 0.15));
    EXPECT_NE(frame(0.0, 0.4), QImage()) << "time zero draws a picture too";
}

TEST(GravitationalScanLoadingView, SubtitleWrapsToTwoLinesAndShortensInTheMiddle)
{
    QFont font;
    const QString shortText = QStringLiteral("/home/ada/Projects");
    // Text that fits within 520 pixels comes back as a single, unchanged line.
    EXPECT_EQ(GravitationalScanLoadingView::subtitleLines(shortText, font, 520), QStringList{shortText});

    // Forty folder components make the path far wider than two 520-pixel lines, so its middle must
    // be replaced by an ellipsis while its head and tail stay.
    QString longPath = QStringLiteral("/home/ada");
    for (int i = 0; i < 40; ++i)
        longPath += QStringLiteral("/folder%1").arg(i);
    longPath += QStringLiteral("/last-file.txt");
    const QStringList lines = GravitationalScanLoadingView::subtitleLines(longPath, font, 520);
    ASSERT_EQ(lines.size(), 2);
    const QString shown = lines.join(QString());
    EXPECT_TRUE(shown.startsWith(QStringLiteral("/home/ada/folder0/"))) << shown.toStdString();
    EXPECT_TRUE(shown.endsWith(QStringLiteral("/last-file.txt"))) << shown.toStdString();
    EXPECT_TRUE(shown.contains(QStringLiteral("…")));
    const QFontMetrics metrics(font);
    for (const QString& line : lines)
        EXPECT_LE(metrics.horizontalAdvance(line), 520) << line.toStdString();

    // The path of a folder a hundred thousand levels deep comes out the same way, and no longer than the
    // path of one a few hundred levels deep: only as much of it as could show is laid out.
    QString deepPath = QStringLiteral("/chain");
    for (int i = 0; i < 100'000; ++i)
        deepPath += QStringLiteral("/d");
    // deepPath holds 6 + 200,000 characters, so keeping all but 199,000 leaves 1,006: "/chain"
    // plus 500 "/d" levels, before "/deepest" is added.
    const auto fewerLevels = deepPath.left(deepPath.size() - 199'000) + QStringLiteral("/deepest");
    deepPath += QStringLiteral("/deepest");
    const QStringList deepLines = GravitationalScanLoadingView::subtitleLines(deepPath, font, 520);
    ASSERT_EQ(deepLines.size(), 2);
    EXPECT_TRUE(deepLines.front().startsWith(QStringLiteral("/chain/d/d/")));
    EXPECT_TRUE(deepLines.back().endsWith(QStringLiteral("/d/deepest")));
    // As much is shown as of the shallower path: at most a character or two apart, where a line breaks.
    const QStringList fewerLines = GravitationalScanLoadingView::subtitleLines(fewerLevels, font, 520);
    // The shown lengths of the 100,000-level path and the 500-level path may differ only by the
    // character or two lost where the line breaks.
    EXPECT_LE(std::abs(deepLines.join(QString()).size() - fewerLines.join(QString()).size()), 2);
    for (const QString& line : deepLines)
        EXPECT_LE(metrics.horizontalAdvance(line), 520) << line.toStdString();

    // Text that takes two lines keeps every character.
    const QString twoLines = longPath.left(60);
    // Two thirds of the text's own width forces a second line but leaves room for all of it, so no
    // ellipsis is needed.
    const int narrow = metrics.horizontalAdvance(twoLines) * 2 / 3;
    const QStringList unshortened = GravitationalScanLoadingView::subtitleLines(twoLines, font, narrow);
    ASSERT_EQ(unshortened.size(), 2);
    EXPECT_EQ(unshortened.join(QString()), twoLines);
}
