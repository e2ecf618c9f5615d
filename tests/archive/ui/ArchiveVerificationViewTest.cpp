/*
 * Tests the archive verification screen through its view model, with real widgets shown on screen.
 * makeArchive writes a folder of files plus a manifest that records each file's size and SHA-256.
 * Tests start a run by replacing the file dialog with a lambda and clicking the choose button,
 * then poll the model until it stops running. The fixture owns both objects, and each view is
 * built over a raw pointer to the model, so the model must exist first and be destroyed last. The
 * cases cover the empty screen, a passing archive, a failing archive, a file that is not a
 * manifest, and how long a run lives.
 */
#include "archive/ui/ArchiveVerificationView.h"

#include "archive/ArchiveManifest.h"
#include "archive/ui/ArchiveVerificationViewModel.h"
#include "base/BrimvaleError.h"
#include "base/FileHash.h"
#include "support/Screenshot.h"
#include "support/ShownText.h"
#include "support/TempHome.h"
#include "support/Wait.h"
#include "widgets/ChooserFolder.h"

#include <QApplication>
#include <QFileDialog>
#include <QHideEvent>
#include <QLabel>
#include <QListView>
#include <QPushButton>
#include <QThreadPool>
#include <atomic>
#include <gtest/gtest.h>
#include <memory>

namespace fs = std::filesystem;
namespace test = brimvale::test;
using brimvale::ArchiveEntry;
using brimvale::ArchiveManifest;
using brimvale::ArchiveVerificationReport;
using brimvale::ArchiveVerificationViewModel;
using View = brimvale::ArchiveVerificationView;

namespace {

// Returns the first button, at any depth, whose text matches exactly (including the ellipsis
// character), or nullptr when none does; callers dereference the result directly.
QPushButton* button(QWidget& view, const QString& text)
{
    for (auto* candidate : view.findChildren<QPushButton*>())
        if (candidate->text() == text)
            return candidate;
    return nullptr;
}

// Only labels visible relative to the view count, so a hidden label that still holds old text does
// not match.
bool showsText(QWidget& view, const QString& text)
{
    for (auto* label : view.findChildren<QLabel*>())
        if (label->isVisibleTo(&view) && label->text() == text)
            return true;
    return false;
}

} // namespace

// The fixture takes the widget's own name so test names read naturally; inside the tests, the
// widget type is reached through the View alias.
class ArchiveVerificationView : public test::TempHomeTest
{
protected:
    // This works because model is declared before view, so it is already constructed when the view
    // is built over model.get().
    ArchiveVerificationView() { view = makeView(); }

    // Runs before the temp-home base fixture is destroyed, so any pool work still queued is
    // finished before that teardown.
    ~ArchiveVerificationView() override
    {
        // The view holds a raw pointer to the model, so it goes first.
        view.reset();
        model.reset();
        QThreadPool::globalInstance()->waitForDone();
    }

    // Each call builds a fresh widget over the same model; this is how the tests mimic the screen
    // being rebuilt. The fixed size keeps screenshots and the wrapping check stable.
    std::unique_ptr<View> makeView()
    {
        auto screen = std::make_unique<View>(model.get());
        screen->resize(760, 560);
        screen->show();
        return screen;
    }

    /// An archive of three files with a matching manifest; returns the manifest's path.
    fs::path makeArchive(const std::vector<std::pair<std::string, std::string>>& files = {
                             {"README.md", "# My App\n"},
                             {"src/main.py", "print('hi')\n"},
                             {"src/util.py", "X = 1\n"}})
    {
        const auto archive = tempHome.scratch() / "My App-Brimvale-2026-12-14";
        ArchiveManifest manifest;
        // These names come back in the passing report as "Excluded folders: .venv, node_modules".
        manifest.excludedFolderNames = {".venv", "node_modules"};
        for (const auto& [name, contents] : files) {
            test::writeFile(archive / name, contents);
            // Each entry records the relative name, the byte count and the checksum of the file
            // just written, so a fresh archive matches its manifest exactly.
            manifest.entries.push_back({name, static_cast<std::int64_t>(contents.size()),
                                        brimvale::sha256HexOfFile(archive / name), std::nullopt});
        }
        // With the default three files this yields "All 3 recorded files verified".
        manifest.copiedFileCount = static_cast<std::int64_t>(files.size());
        // The manifest sits inside the archive folder, so callers recover the archive with
        // parent_path().
        test::writeFile(archive / ArchiveManifest::fileName, manifest.encode().toStdString());
        return archive / ArchiveManifest::fileName;
    }

    void verifyAndWait(const fs::path& manifest)
    {
        // Stands in for the real file dialog: it ignores the parent widget and always yields this
        // path.
        view->setManifestChooser([manifest](QWidget*) { return manifest; });
        button(*view, QStringLiteral("Choose archive manifest…"))->click();
        // An ASSERT inside a void helper returns only from the helper, so callers check the
        // model's report with their own ASSERT afterwards.
        ASSERT_TRUE(test::waitUntil([&] { return !model->isRunning(); }));
    }

    /// A verification that reports its first entry and then runs until it is stopped.
    void verifyUntilStopped(std::atomic<bool>& started, std::atomic<bool>& stopped)
    {
        // The flags are captured by reference, so they must outlive the run. Reporting 1 of 100
        // produces the model text "Checking 1 of 100 files". The loop polls the stop token every 5
        // ms, and the thrown CancellationError is what the model shows as "Verification
        // cancelled.".
        model->setVerification([&](const fs::path&, const brimvale::ArchiveVerifier::Progress& progress,
                                   std::stop_token stop) -> ArchiveVerificationReport {
            progress(1, 100);
            started = true;
            while (!stop.stop_requested())
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            stopped = true;
            throw brimvale::CancellationError();
        });
    }

    // Created at construction so makeView can use it; the last test resets it early to test
    // teardown.
    std::unique_ptr<ArchiveVerificationViewModel> model = std::make_unique<ArchiveVerificationViewModel>();
    std::unique_ptr<View> view;
};

TEST_F(ArchiveVerificationView, StartsEmptyAndADismissedChooserChangesNothing)
{
    // A dismissed dialog yields nullopt. The model must then stay idle, with no report and no
    // error, and Cancel stays hidden.
    view->setManifestChooser([](QWidget*) { return std::nullopt; });
    button(*view, QStringLiteral("Choose archive manifest…"))->click();
    EXPECT_FALSE(model->isRunning());
    EXPECT_FALSE(model->report() || model->error());
    EXPECT_FALSE(button(*view, QStringLiteral("Cancel"))->isVisibleTo(view.get()));
    test::saveScreenshot(*view, QStringLiteral("verify-archive-empty.png"));

    // The chooser's title fits its title bar; what to choose is its first filter, which shows only
    // manifests, the plain name and the numbered ones.
    const std::unique_ptr<QFileDialog> chooser(View::makeManifestChooser(view.get()));
    EXPECT_EQ(chooser->windowTitle(), QStringLiteral("Choose Archive Manifest"));
    EXPECT_EQ(chooser->nameFilters(),
              (QStringList{QStringLiteral("Archive manifests (Brimvale-Archive-Manifest*.json)"),
                           QStringLiteral("JSON files (*.json)")}));
    EXPECT_EQ(chooser->fileMode(), QFileDialog::ExistingFile);
    EXPECT_TRUE(brimvale::chooserfolder::typesByName(*chooser));
}

TEST_F(ArchiveVerificationView, APassingArchiveShowsTheGreenReport)
{
    verifyAndWait(makeArchive());
    ASSERT_TRUE(model->report());
    EXPECT_TRUE(showsText(*view, QStringLiteral("All 3 recorded files verified")));
    EXPECT_TRUE(showsText(*view, QStringLiteral("Excluded folders: .venv, node_modules")));
    // A pass has no failure rows.
    EXPECT_EQ(view->findChild<QListView*>()->model()->rowCount(), 0);
    test::saveScreenshot(*view, QStringLiteral("verify-archive-passed.png"));
}

// Every failure line says what differs and shows whole: a line wider than the list wraps onto more rows,
// and each line is also its own tooltip.
TEST_F(ArchiveVerificationView, AChangedArchiveShowsWholeFailureLinesThatSayWhatDiffers)
{
    // This path is long enough that its failure line cannot fit on one row once the view is
    // narrowed to 420 pixels.
    const std::string deep = "packages/web-dashboard/src/components/dashboard/charts/time-series/annotations/"
                             "TimeSeriesChartWithAnnotations.tsx";
    const auto manifest = makeArchive({{"README.md", "# My App\n"},
                                       {"src/main.py", "print('hi')\n"},
                                       {"src/util.py", "X = 1\n"},
                                       {deep, "export const chart = 1;\n"}});
    const auto archive = manifest.parent_path();
    // Each change hits a different check. "# My App\n" is 9 bytes and "# My App!\n" is 10, so the
    // size check reports it. Both main.py texts are 12 bytes, so only the checksum catches that
    // one. util.py is removed, and the deep file keeps its length but changes one digit.
    test::writeFile(archive / "README.md", "# My App!\n");
    test::writeFile(archive / "src/main.py", "print('ho')\n");
    fs::remove(archive / "src/util.py");
    test::writeFile(archive / deep, "export const chart = 2;\n");
    verifyAndWait(manifest);
    ASSERT_TRUE(model->report());
    // All four recorded files failed, so the summary counts 4.
    EXPECT_TRUE(showsText(*view, QStringLiteral("4 files missing or changed")));
    auto* list = view->findChild<QListView*>();
    // The rows are expected in manifest order.
    const QStringList expected = {
        QStringLiteral("README.md: size differs: recorded 9 bytes, found 10 bytes"),
        QStringLiteral("src/main.py: content differs from the recorded checksum"),
        QStringLiteral("src/util.py: missing"),
        QString::fromStdString(deep) + QStringLiteral(": content differs from the recorded checksum"),
    };
    ASSERT_EQ(list->model()->rowCount(), expected.size());
    for (int row = 0; row < expected.size(); ++row) {
        const auto index = list->model()->index(row, 0);
        EXPECT_EQ(index.data().toString(), expected[row]);
        EXPECT_EQ(index.data(Qt::ToolTipRole).toString(), expected[row]);
    }
    // Any contrast problems found by the support helper are listed in the failure message.
    const QStringList faint = test::contrastProblems(*view);
    EXPECT_TRUE(faint.isEmpty()) << faint.join('\n').toStdString();
    test::saveScreenshot(*view, QStringLiteral("verify-archive-failed.png"));

    // Narrowed until the long line no longer fits in one row: it takes more rows, none is cut.
    view->resize(420, 560);
    // Lets the resize lay out again before row rectangles are measured.
    QApplication::processEvents();
    const auto longRow = list->visualRect(list->model()->index(3, 0));
    const auto shortRow = list->visualRect(list->model()->index(2, 0));
    // A height of at least two short rows means the long line wrapped. A right edge inside the
    // viewport means no part of it was cut off on the side.
    EXPECT_GE(longRow.height(), 2 * shortRow.height());
    EXPECT_LE(longRow.right(), list->viewport()->width());
}

TEST_F(ArchiveVerificationView, AFileThatIsNotAManifestIsAnError)
{
    // A report with zero entries still uses the plural noun.
    EXPECT_EQ(ArchiveVerificationViewModel::summaryText({0, {}, {}}),
              QStringLiteral("All 0 recorded files verified"));
    const auto manifest = tempHome.scratch() / "package.json";
    // Valid JSON that is not a manifest, so the failure comes from reading the manifest rather
    // than from parsing JSON.
    test::writeFile(manifest, R"({"name":"my-app","version":"1.0.0"})");
    verifyAndWait(manifest);
    EXPECT_FALSE(model->report());
    EXPECT_EQ(model->error(),
              QStringLiteral("Could not verify this archive: This file is not a Brimvale archive manifest."));
    // The error is shown word for word in a visible label.
    EXPECT_TRUE(showsText(*view, *model->error()));
}

// A running verification stops only on Cancel: hiding or minimising the screen, or building it anew (as a
// tab switch does), leaves it running, and the new screen shows it. Destroying the model stops it.
TEST_F(ArchiveVerificationView, OnlyCancelOrTheModelsEndStopARunningVerification)
{
    std::atomic<bool> started = false;
    std::atomic<bool> stopped = false;
    verifyUntilStopped(started, stopped);
    // The path does not exist, but the fake verification ignores it.
    view->setManifestChooser([](QWidget*) { return fs::path("/nowhere/manifest.json"); });
    button(*view, QStringLiteral("Choose archive manifest…"))->click();
    ASSERT_TRUE(model->isRunning());
    EXPECT_FALSE(button(*view, QStringLiteral("Choose archive manifest…"))->isEnabled());
    // Progress arrives asynchronously, so the test waits for both the fake's flag and the model's
    // text.
    ASSERT_TRUE(
        test::waitUntil([&] { return started && model->progressText() == "Checking 1 of 100 files"; }));

    // Minimising, an explicit hide event and hiding are each tried, because any of them could be
    // wired to stop the run.
    view->setWindowState(Qt::WindowMinimized);
    QHideEvent hide;
    QApplication::sendEvent(view.get(), &hide);
    view->hide();
    // Assigning a new view destroys the old one; the new one must pick up the running state and
    // progress from the model.
    view = makeView(); // the tab left and chosen again
    QApplication::processEvents();
    EXPECT_TRUE(model->isRunning());
    EXPECT_FALSE(stopped);
    EXPECT_TRUE(showsText(*view, QStringLiteral("Checking 1 of 100 files")));
    EXPECT_FALSE(button(*view, QStringLiteral("Choose archive manifest…"))->isEnabled());

    // Cancel requests stop on the token; the fake then throws and the model records the
    // cancellation.
    button(*view, QStringLiteral("Cancel"))->click();
    ASSERT_TRUE(test::waitUntil([&] { return !model->isRunning(); }));
    EXPECT_EQ(model->error(), QStringLiteral("Verification cancelled."));
    EXPECT_TRUE(showsText(*view, QStringLiteral("Verification cancelled.")));
    EXPECT_TRUE(button(*view, QStringLiteral("Choose archive manifest…"))->isEnabled());

    // The main window's teardown: the model goes and its run stops.
    started = stopped = false;
    // The run is started on the model directly, with no view involved.
    model->startVerification("/nowhere/manifest.json");
    ASSERT_TRUE(test::waitUntil([&] { return started.load(); }));
    view.reset();
    // Destroying the model must request stop; the wait confirms the fake saw it. The fixture's
    // destructor then resets pointers that are already empty.
    model.reset();
    ASSERT_TRUE(test::waitUntil([&] { return stopped.load(); }));
}
