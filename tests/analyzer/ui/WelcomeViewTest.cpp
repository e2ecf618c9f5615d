/*
 * Tests WelcomeView's two scan buttons and its file-drop handling, using real folders, files and a
 * symlink created in a temporary home. Drags and drops are simulated by sending enter, leave and
 * drop events straight to the view. A dropped folder is reported through folderDropped only after
 * settle has drained the global thread pool and processed pending events, and the tests check
 * which URLs lead to that signal, on which thread it arrives, and that nothing arrives once the
 * view is destroyed.
 */
#include "analyzer/ui/WelcomeView.h"

#include "support/Screenshot.h"
#include "support/TempHome.h"

#include <QApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QLabel>
#include <QMimeData>
#include <QPushButton>
#include <QSignalSpy>
#include <QThread>
#include <QThreadPool>
#include <QUrl>
#include <algorithm>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>

using namespace brimvale;
namespace fs = std::filesystem;

namespace {

/// Scratch folders and files in a temporary home.
class Scratch
{
public:
    // Creates the folder along with any missing parents and returns its path.
    fs::path folder(const std::string& name) const
    {
        const fs::path path = m_home.scratch() / name;
        fs::create_directories(path);
        return path;
    }

    fs::path file(const std::string& name) const
    {
        const fs::path path = m_home.scratch() / name;
        brimvale::test::writeFile(path, "contents");
        return path;
    }

    // Builds the path without creating anything, for the symlink and the folder that does not
    // exist.
    fs::path path(const std::string& name) const { return m_home.scratch() / name; }

private:
    brimvale::test::TempHome m_home;
};

/// A file URL for `path`, built from its bytes (so names that are not UTF-8 stay exact).
QUrl fileUrl(const fs::path& path)
{
    // Percent-encodes the raw native bytes while keeping "/" unescaped, so a byte that is not
    // valid UTF-8 becomes a %XX escape instead of passing through QString conversion.
    return QUrl::fromEncoded(QByteArray("file://") +
                             QByteArray::fromStdString(path.native()).toPercentEncoding("/"));
}

QMimeData* urlData(const QList<QUrl>& urls)
{
    // The caller owns the returned object; the tests hold it in a unique_ptr.
    auto* data = new QMimeData;
    data->setUrls(urls);
    return data;
}

/// Drags `data` over the view; returns whether the view would take it.
bool enter(WelcomeView& view, const QMimeData& data)
{
    QDragEnterEvent event(view.rect().center(), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    // Clears acceptance first, so the returned value reflects only what the view's handler
    // decided.
    event.ignore();
    QApplication::sendEvent(&view, &event);
    return event.isAccepted();
}

/// Drags `data` over the view and drops it there, as a drag does; returns whether the drop was accepted.
bool drop(WelcomeView& view, const QMimeData& data)
{
    // Sends an enter first, as a real drag does; the view's targeted state is set on enter and
    // cleared again by the drop.
    enter(view, data);
    QDropEvent event(QPointF(view.rect().center()), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    event.ignore();
    QApplication::sendEvent(&view, &event);
    return event.isAccepted();
}

/// Lets the folder test finish and its result reach the main thread.
void settle()
{
    // Waits for every task in the global pool, then processes events so that a signal queued for
    // the main thread is delivered before the test checks it.
    QThreadPool::globalInstance()->waitForDone();
    QApplication::processEvents();
}

// Finds a button by its visible text, or returns nullptr if no child button has that text.
QPushButton* button(WelcomeView& view, const QString& text)
{
    for (QPushButton* candidate : view.findChildren<QPushButton*>()) {
        if (candidate->text() == text)
            return candidate;
    }
    return nullptr;
}

} // namespace

// Each button emits only its own signal, once per click, and neither of them emits folderDropped.
TEST(WelcomeView, EachButtonRequestsOnlyItsOwnScan)
{
    WelcomeView view;
    QSignalSpy disk(&view, &WelcomeView::scanEntireDiskRequested);
    QSignalSpy chosen(&view, &WelcomeView::scanFolderRequested);
    QSignalSpy dropped(&view, &WelcomeView::folderDropped);
    QPushButton* scanDisk = button(view, QStringLiteral("Scan Entire Disk"));
    QPushButton* chooseFolder = button(view, QStringLiteral("Choose a Folder Instead"));
    ASSERT_NE(scanDisk, nullptr);
    ASSERT_NE(chooseFolder, nullptr);

    scanDisk->click();
    EXPECT_EQ(disk.count(), 1);
    EXPECT_EQ(chosen.count(), 0);
    chooseFolder->click();
    chooseFolder->click();
    EXPECT_EQ(disk.count(), 1);
    EXPECT_EQ(chosen.count(), 2);
    EXPECT_EQ(dropped.count(), 0);
}

TEST(WelcomeView, ADroppedFolderStartsOneScanAndAnythingElseNone)
{
    const Scratch scratch;
    const fs::path music = scratch.folder("Music");
    const fs::path photos = scratch.folder("Photos");
    const fs::path videos = scratch.folder("Videos");
    const fs::path notes = scratch.file("notes.txt");
    const fs::path rawName = scratch.folder(std::string("caf\xe9-latin1"));
    const fs::path link = scratch.path("music-link");
    fs::create_directory_symlink(music, link);
    const fs::path gone = scratch.path("gone");

    struct Case
    {
        const char* name;
        QList<QUrl> urls;
        bool accepted;
        std::optional<fs::path> scanned;
    };
    // File URLs are accepted even when no scan follows (a file, a missing folder), while a web
    // address or an empty list is refused. Only the first URL counts, and a symlink is reported as
    // the link's own path rather than its target.
    const Case cases[] = {
        {"a folder", {fileUrl(music)}, true, music},
        {"a file", {fileUrl(notes)}, true, std::nullopt},
        {"three folders: the first only", {fileUrl(photos), fileUrl(music), fileUrl(videos)}, true, photos},
        {"a file before a folder: the file only", {fileUrl(notes), fileUrl(music)}, true, std::nullopt},
        {"a folder that no longer exists", {fileUrl(gone)}, true, std::nullopt},
        {"a link to a folder", {fileUrl(link)}, true, link},
        {"a name that is not UTF-8", {fileUrl(rawName)}, true, rawName},
        {"a web address", {QUrl(QStringLiteral("https://example.org/folder"))}, false, std::nullopt},
        {"no items", {}, false, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WelcomeView view;
        view.resize(800, 600);
        QSignalSpy dropped(&view, &WelcomeView::folderDropped);
        QThread* emittedOn = nullptr;
        // The context object is the view, and the lambda records the thread the signal is emitted
        // on.
        QObject::connect(&view, &WelcomeView::folderDropped, &view,
                         [&] { emittedOn = QThread::currentThread(); });
        const std::unique_ptr<QMimeData> data(urlData(c.urls));

        EXPECT_EQ(drop(view, *data), c.accepted);
        // The folder check finishes later, so the signal may only appear after settle().
        EXPECT_EQ(dropped.count(), 0) << "never from inside the drop event";
        settle();
        if (!c.scanned) {
            EXPECT_EQ(dropped.count(), 0);
            continue;
        }
        ASSERT_EQ(dropped.count(), 1);
        // The signal's single argument carries an fs::path inside its QVariant.
        EXPECT_EQ(dropped.at(0).at(0).value<fs::path>(), *c.scanned);
        EXPECT_EQ(emittedOn, QApplication::instance()->thread());
    }
}

// The view is destroyed before settle(), while the receiver (the application) outlives it. Nothing
// received shows that the pending result is not delivered for a view that no longer exists.
TEST(WelcomeView, ADropOnAViewThatIsGoneReachesNobody)
{
    const Scratch scratch;
    const fs::path music = scratch.folder("Music");
    const std::unique_ptr<QMimeData> data(urlData({fileUrl(music)}));
    int received = 0;
    {
        WelcomeView view;
        QObject::connect(&view, &WelcomeView::folderDropped, QApplication::instance(), [&] { ++received; });
        EXPECT_TRUE(drop(view, *data));
    }
    settle();
    EXPECT_EQ(received, 0);
}

// Text-only data is refused and leaves the view untargeted. A file drag targets it, and both a
// leave and a drop clear that state. The final settle() lets the background check finish before
// the test ends.
TEST(WelcomeView, AFileDragShowsTheDropZoneUntilItLeavesOrDrops)
{
    const Scratch scratch;
    const fs::path music = scratch.folder("Music");
    WelcomeView view;
    view.resize(900, 640);
    const std::unique_ptr<QMimeData> files(urlData({fileUrl(music)}));
    QMimeData text;
    text.setText(QStringLiteral("just words"));

    EXPECT_FALSE(enter(view, text));
    EXPECT_FALSE(view.isTargeted());

    EXPECT_TRUE(enter(view, *files));
    EXPECT_TRUE(view.isTargeted());
    QDragLeaveEvent leave;
    QApplication::sendEvent(&view, &leave);
    EXPECT_FALSE(view.isTargeted());

    EXPECT_TRUE(drop(view, *files));
    EXPECT_FALSE(view.isTargeted());
    settle();
}

TEST(WelcomeView, ShowsItsTitleActionsAndDropHint)
{
    WelcomeView view;
    view.resize(960, 720);
    // Shows the view and processes events so that isVisible reflects the shown state.
    view.show();
    QApplication::processEvents();
    for (const QString& text :
         {QStringLiteral("Scan Entire Disk"), QStringLiteral("Choose a Folder Instead")}) {
        QPushButton* action = button(view, text);
        ASSERT_NE(action, nullptr);
        EXPECT_TRUE(action->isVisible() && action->isEnabled()) << text.toStdString();
    }
    // The large symbol is the external drive; the button keeps the internal one.
    const auto symbols = view.findChildren<QLabel*>();
    // Looks for a label whose accessible name is "externaldrive" and that actually holds a pixmap.
    EXPECT_TRUE(std::any_of(symbols.begin(), symbols.end(), [](const QLabel* label) {
        return label->accessibleName() == QStringLiteral("externaldrive") && !label->pixmap().isNull();
    }));
    // Saves an image of the view under the given file name.
    brimvale::test::saveScreenshot(view, QStringLiteral("disk-space-welcome.png"));
}
