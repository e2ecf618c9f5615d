#include "archive/ui/ArchiveVerificationView.h"

#include "archive/ArchiveManifest.h"
#include "base/BrimvaleError.h"
#include "base/FileHash.h"
#include "support/Screenshot.h"
#include "support/TempHome.h"
#include "support/Wait.h"

#include <QLabel>
#include <QListView>
#include <QPushButton>
#include <atomic>
#include <gtest/gtest.h>

namespace fs = std::filesystem;
namespace test = brimvale::test;
using brimvale::ArchiveEntry;
using brimvale::ArchiveManifest;
using brimvale::ArchiveVerificationReport;
using View = brimvale::ArchiveVerificationView;

namespace {

QPushButton* button(View& view, const QString& text)
{
    for (auto* candidate : view.findChildren<QPushButton*>())
        if (candidate->text() == text)
            return candidate;
    return nullptr;
}

bool showsText(View& view, const QString& text)
{
    for (auto* label : view.findChildren<QLabel*>())
        if (label->isVisibleTo(&view) && label->text() == text)
            return true;
    return false;
}

} // namespace

class ArchiveVerificationView : public test::TempHomeTest
{
protected:
    ArchiveVerificationView()
    {
        view.resize(760, 560);
        view.show();
    }

    /// An archive of three files with a matching manifest; returns the manifest's path.
    fs::path makeArchive()
    {
        const auto archive = tempHome.scratch() / "My App-Brimvale-2026-12-14";
        ArchiveManifest manifest;
        manifest.excludedFolderNames = {".venv", "node_modules"};
        for (const auto& [name, contents] : {std::pair<std::string, std::string>{"README.md", "# My App\n"},
                                             {"src/main.py", "print('hi')\n"},
                                             {"src/util.py", "X = 1\n"}}) {
            test::writeFile(archive / name, contents);
            manifest.entries.push_back({name, static_cast<std::int64_t>(contents.size()),
                                        brimvale::sha256HexOfFile(archive / name), std::nullopt});
        }
        manifest.copiedFileCount = 3;
        test::writeFile(archive / ArchiveManifest::fileName, manifest.encode().toStdString());
        return archive / ArchiveManifest::fileName;
    }

    void verifyAndWait(const fs::path& manifest)
    {
        view.setManifestChooser([manifest](QWidget*) { return manifest; });
        button(view, QStringLiteral("Choose archive manifest…"))->click();
        ASSERT_TRUE(test::waitUntil([&] { return !view.isRunning(); }));
    }

    View view;
};

TEST_F(ArchiveVerificationView, StartsEmptyAndADismissedChooserChangesNothing)
{
    view.setManifestChooser([](QWidget*) { return std::nullopt; });
    button(view, QStringLiteral("Choose archive manifest…"))->click();
    EXPECT_FALSE(view.isRunning());
    EXPECT_FALSE(view.report() || view.error());
    EXPECT_FALSE(button(view, QStringLiteral("Cancel"))->isVisibleTo(&view));
    test::saveScreenshot(view, QStringLiteral("verify-archive-empty.png"));
}

TEST_F(ArchiveVerificationView, APassingArchiveShowsTheGreenReport)
{
    verifyAndWait(makeArchive());
    ASSERT_TRUE(view.report());
    EXPECT_TRUE(showsText(view, QStringLiteral("All 3 recorded files verified")));
    EXPECT_TRUE(showsText(view, QStringLiteral("Excluded folders: .venv, node_modules")));
    EXPECT_EQ(view.findChild<QListView*>()->model()->rowCount(), 0);
    test::saveScreenshot(view, QStringLiteral("verify-archive-passed.png"));
}

TEST_F(ArchiveVerificationView, AChangedArchiveShowsTheOrangeReportWithOneLinePerFailure)
{
    const auto manifest = makeArchive();
    test::writeFile(manifest.parent_path() / "README.md", "# Not My App\n");
    fs::remove(manifest.parent_path() / "src/util.py");
    verifyAndWait(manifest);
    ASSERT_TRUE(view.report());
    EXPECT_TRUE(showsText(view, QStringLiteral("2 files missing or changed")));
    auto* list = view.findChild<QListView*>();
    ASSERT_EQ(list->model()->rowCount(), 2);
    EXPECT_TRUE(list->model()->index(0, 0).data().toString().startsWith(QStringLiteral("README.md: ")));
    EXPECT_TRUE(list->model()->index(1, 0).data().toString().startsWith(QStringLiteral("src/util.py: ")));
    test::saveScreenshot(view, QStringLiteral("verify-archive-failed.png"));

    // Without excluded folders the line says so; a manifest of another version is an error, not a report.
    EXPECT_EQ(View::summaryText({0, {}, {}}), QStringLiteral("All 0 recorded files verified"));
    test::writeFile(manifest,
                    R"({"formatVersion":3,"copiedFileCount":0,"entries":[],"excludedFolderNames":[]})");
    verifyAndWait(manifest);
    EXPECT_FALSE(view.report());
    ASSERT_TRUE(view.error());
    EXPECT_TRUE(view.error()->startsWith(QStringLiteral("Could not verify this archive: ")));
}

// While a run goes on the chooser cannot be pressed; Cancel ends it with its own message, and leaving the
// screen cancels too.
TEST_F(ArchiveVerificationView, CancelAndHidingEndARunningVerification)
{
    std::atomic<bool> started = false;
    view.setVerification([&](const fs::path&, const brimvale::ArchiveVerifier::Progress& progress,
                             std::stop_token stop) -> ArchiveVerificationReport {
        progress(1, 100);
        started = true;
        while (!stop.stop_requested())
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        throw brimvale::CancellationError();
    });
    for (const bool byHiding : {false, true}) {
        started = false;
        view.show();
        view.setManifestChooser([](QWidget*) { return fs::path("/nowhere/manifest.json"); });
        button(view, QStringLiteral("Choose archive manifest…"))->click();
        ASSERT_TRUE(view.isRunning());
        EXPECT_FALSE(button(view, QStringLiteral("Choose archive manifest…"))->isEnabled());
        ASSERT_TRUE(
            test::waitUntil([&] { return started && view.progressText() == "Checking 1 of 100 files"; }));
        EXPECT_TRUE(button(view, QStringLiteral("Cancel"))->isVisibleTo(&view));
        if (byHiding)
            view.hide();
        else
            button(view, QStringLiteral("Cancel"))->click();
        ASSERT_TRUE(test::waitUntil([&] { return !view.isRunning(); }));
        EXPECT_EQ(view.error(), QStringLiteral("Verification cancelled."));
        EXPECT_TRUE(button(view, QStringLiteral("Choose archive manifest…"))->isEnabled());
    }
}
