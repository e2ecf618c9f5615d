/*
 * Tests ScanningProgressView, which turns a scan progress report and a full-disk flag into the
 * title, subtitle, three metric tiles and activity level of its GravitationalScanLoadingView. A
 * report is the file, folder and byte counts plus the current path. The table test drives
 * setProgress and reads the loader back. The second test shows the view with animations enabled,
 * checks the labels are visible and saves a screenshot.
 */
#include "analyzer/ui/ScanningProgressView.h"

#include "support/Screenshot.h"
#include "widgets/GravitationalScanLoadingView.h"
#include "widgets/ReducedMotionPreference.h"

#include <QApplication>
#include <QLabel>
#include <cmath>
#include <gtest/gtest.h>

using namespace brimvale;

TEST(ScanningProgressView, TurnsAReportIntoTheLoadersTextsTilesAndActivity)
{
    struct Case
    {
        std::int64_t files;
        std::int64_t folders;
        std::int64_t bytes;
        std::string path;
        bool fullDisk;
        QString title;
        QString subtitle;
        QStringList values;
        double activity;
    };
    const Case cases[] = {
        // Before the first report, and throughout a Refresh, which reports nothing.
        {0,
         0,
         0,
         "",
         false,
         "Building Disk Map",
         "Tracing folders and measuring storage gravity...",
         {"0", "0", "0 bytes"},
         1.0 / 3.4},
        // Counts as plain digits whatever the locale's grouping; bytes through the shared formatter.
        {1'234'567,
         8'901,
         3'450'000'000,
         "/usr/share/doc",
         true,
         "Mapping Computer",
         "/usr/share/doc",
         {"1,234,567", "8,901", "3.45 GB"},
         1.0},
        {2'000,
         400,
         12'345,
         "/home/ada/Music",
         false,
         "Building Disk Map",
         "/home/ada/Music",
         {"2,000", "400", "12 KB"},
         std::log10(2'410.0) / 3.4},
        // 2502 files and folders together are the first count at full activity.
        {2'000, 502, 0, "/srv", true, "Mapping Computer", "/srv", {"2,000", "502", "0 bytes"}, 1.0},
    };
    for (const Case& c : cases) {
        // A fresh view is made for each case, so no earlier report carries over.
        ScanningProgressView view;
        view.setFullDiskScan(c.fullDisk);
        view.setProgress(c.files, c.folders, c.bytes, c.path);
        const GravitationalScanLoadingView& loader = view.loader();
        EXPECT_EQ(loader.title(), c.title) << c.files;
        EXPECT_EQ(loader.subtitle(), c.subtitle) << c.files;
        ASSERT_EQ(loader.metrics().size(), 3);
        const QStringList labels{"Files", "Folders", "Measured"};
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(loader.metrics()[i].id, labels[i]);
            EXPECT_EQ(loader.metrics()[i].label, labels[i]);
            EXPECT_EQ(loader.metrics()[i].value, c.values[i]) << c.files;
        }
        // The expected levels fit log10(files + folders + 10) / 3.4, capped at 1. An empty report
        // gives 1/3.4, 2,400 items give log10(2,410)/3.4, and 10^3.4 ≈ 2,511.9 is first passed at
        // 2,502 items.
        EXPECT_NEAR(loader.activityLevel(), c.activity, 1e-9) << c.files;
    }
    // One item below that threshold stays under full activity.
    EXPECT_LT(ScanningProgressView::activityLevel(2'000, 501), 1.0);
}

TEST(ScanningProgressView, ShowsTheScanOnScreen)
{
    // Animations are switched on through the desktop setting, so the loader animates whatever the
    // machine's preference is.
    ReducedMotionPreference::desktop().applySetting(QStringLiteral("org.gnome.desktop.interface"),
                                                    QStringLiteral("enable-animations"), true);
    ScanningProgressView view;
    view.setFullDiskScan(true);
    view.setProgress(48'213, 6'120, 18'734'000'000, "/usr/lib/x86_64-linux-gnu/qt6/plugins/platforms");
    view.resize(960, 720);
    view.show();
    // Processing events lays out and shows the child labels before their visibility is checked.
    QApplication::processEvents();

    // On screen the tile labels appear in capitals, though their ids are mixed case.
    for (const char* text :
         {"Mapping Computer", "FILES", "48,213", "FOLDERS", "6,120", "MEASURED", "18.73 GB"}) {
        bool shown = false;
        for (QLabel* label : view.findChildren<QLabel*>())
            shown = shown || (label->text() == QLatin1String(text) && label->isVisible());
        EXPECT_TRUE(shown) << text;
    }
    EXPECT_TRUE(view.loader().isAnimating());
    brimvale::test::saveScreenshot(view, QStringLiteral("disk-space-scanning.png"));
}
