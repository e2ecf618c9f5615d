#include "widgets/FolderChooserDialog.h"

#include "support/Keyboard.h"
#include "support/Screenshot.h"
#include "support/TempHome.h"
#include "support/Wait.h"
#include "widgets/ChooserFolder.h"

#include <QApplication>
#include <QCheckBox>
#include <QCoreApplication>
#include <QEventLoop>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <atomic>
#include <condition_variable>
#include <ctime>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <mutex>
#include <unistd.h>

namespace bv = brimvale;
namespace fs = std::filesystem;
namespace test = brimvale::test;

namespace {

/// Runs the event loop until `dialog`'s listing under way has arrived (the main thread sleeps meanwhile).
bool waitForListing(bv::FolderChooserDialog& dialog, int milliseconds = 60'000)
{
    if (!dialog.isListing())
        return true;
    QEventLoop loop;
    QObject::connect(&dialog, &bv::FolderChooserDialog::listingFinished, &loop, &QEventLoop::quit);
    QTimer::singleShot(milliseconds, &loop, &QEventLoop::quit);
    loop.exec();
    return !dialog.isListing();
}

/// CPU time the calling thread has spent so far.
std::chrono::microseconds threadCpuTime()
{
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return std::chrono::seconds(now.tv_sec) + std::chrono::microseconds(now.tv_nsec / 1000);
}

/// Types `text` into the path field in place of what it holds, as a user does.
void typePath(bv::FolderChooserDialog& dialog, const QString& text)
{
    QLineEdit* field = dialog.pathField();
    field->setFocus();
    QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
    if (text.isEmpty())
        QTest::keyClick(field, Qt::Key_Backspace);
    // Each character as the key that types it, letters beyond ASCII too.
    for (const QChar character : text) {
        QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(character));
        QCoreApplication::sendEvent(field, &press);
    }
}

QString shown(const fs::path& path)
{
    return QString::fromStdString(path.native());
}

bv::FolderChooserDialog::Options options(bool several = false, bool canCreateFolders = false)
{
    return {QStringLiteral("Choose a Folder"),
            QStringLiteral("Pick the folder to look at."),
            QStringLiteral("Choose"),
            QStringLiteral("test"),
            several,
            canCreateFolders};
}

} // namespace

// The folders of a folder and nothing else, in the order a user reads names, by the folder last chosen;
// moving about by keyboard and by a typed path; a folder that cannot be listed leaves the dialog where it
// was and says why.
TEST(FolderChooserDialog, ListsTheFoldersOfAFolderAndMovesAboutByKeyboard)
{
    test::TempHome home;
    const fs::path projects = home.scratch() / "projects";
    for (const char* name : {"beta", "Alpha", "10-x", "2-x", ".hidden"})
        fs::create_directories(projects / name);
    fs::create_directories(home.scratch() / "other" / "inside");
    test::writeFile(projects / "notes.txt", "a file is no folder");
    fs::create_directory_symlink(home.scratch() / "other", projects / "linked");
    fs::create_symlink(projects / "notes.txt", projects / "link-to-a-file");
    fs::create_symlink(projects / "gone", projects / "dangling");
    bv::chooserfolder::remember(QStringLiteral("test"), projects / "beta");

    bv::FolderChooserDialog dialog(options(true));
    dialog.show();
    EXPECT_EQ(dialog.folder(), projects) << "by the folder last chosen";
    ASSERT_TRUE(waitForListing(dialog));
    EXPECT_EQ(dialog.shownNames(), (QStringList{"2-x", "10-x", "Alpha", "beta", "linked"}));
    EXPECT_EQ(dialog.chosenFolders(), std::vector<fs::path>{projects / "beta"}) << "it is selected";
    EXPECT_EQ(dialog.notice(), QString());
    EXPECT_EQ(dialog.findChild<QLabel*>(QStringLiteral("chooserMessage"))->text(),
              "Pick the folder to look at.");
    dialog.hiddenFoldersBox()->setChecked(true);
    EXPECT_TRUE(dialog.shownNames().contains(".hidden"));
    EXPECT_EQ(dialog.chosenFolders(), std::vector<fs::path>{projects / "beta"}) << "the selection stays";
    dialog.hiddenFoldersBox()->setChecked(false);
    test::saveScreenshot(dialog, QStringLiteral("folder-chooser.png"));

    // Return opens the current folder; Backspace goes back up, with the folder left selected.
    ASSERT_TRUE(test::activate(dialog));
    dialog.listView()->setFocus();
    test::press(Qt::Key_Up);
    test::press(Qt::Key_Return);
    ASSERT_TRUE(waitForListing(dialog));
    EXPECT_EQ(dialog.folder(), projects / "Alpha");
    EXPECT_TRUE(dialog.isVisible()) << "Return opened the folder and did not accept the dialog";
    EXPECT_EQ(dialog.notice(), "No folders");
    EXPECT_EQ(dialog.chosenFolders(), std::vector<fs::path>{projects / "Alpha"})
        << "nothing selected: itself";
    test::press(Qt::Key_Backspace);
    ASSERT_TRUE(waitForListing(dialog));
    EXPECT_EQ(dialog.folder(), projects);
    EXPECT_EQ(dialog.chosenFolders(), std::vector<fs::path>{projects / "Alpha"});

    // A link to a folder is entered as the folder it names, as the path the user took.
    dialog.openFolder(projects / "linked");
    ASSERT_TRUE(waitForListing(dialog));
    EXPECT_EQ(dialog.shownNames(), QStringList{"inside"});

    // A typed path, relative to the folder shown or from the home folder.
    dialog.pathField()->setText(QStringLiteral("inside"));
    dialog.pathField()->setFocus();
    test::press(Qt::Key_Return);
    ASSERT_TRUE(waitForListing(dialog));
    EXPECT_EQ(dialog.folder(), projects / "linked" / "inside");
    EXPECT_TRUE(dialog.isVisible());
    dialog.pathField()->setText(QStringLiteral("~/"));
    dialog.pathField()->setFocus();
    test::press(Qt::Key_Return);
    ASSERT_TRUE(waitForListing(dialog));
    EXPECT_EQ(dialog.folder(), home.home());

    // What cannot be listed: the dialog stays where it was and says why.
    for (const fs::path& refused : {projects / "notes.txt", projects / "missing"}) {
        dialog.openFolder(refused);
        ASSERT_TRUE(waitForListing(dialog));
        EXPECT_EQ(dialog.folder(), home.home());
        EXPECT_EQ(dialog.pathField()->text().toStdString(), home.home().native());
        EXPECT_TRUE(dialog.notice().startsWith(
            QString::fromStdString("“" + refused.filename().string() + "” cannot be opened: ")))
            << dialog.notice().toStdString();
    }

    // Several folders at once, in the list's order; accepting remembers the first.
    dialog.openFolder(projects);
    ASSERT_TRUE(waitForListing(dialog));
    dialog.selectFolder(projects / "beta");
    dialog.listView()->selectionModel()->select(dialog.listView()->model()->index(0, 0),
                                                QItemSelectionModel::Select);
    EXPECT_EQ(dialog.chosenFolders(), (std::vector<fs::path>{projects / "2-x", projects / "beta"}));
    dialog.acceptButton()->click();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(bv::chooserfolder::startFor(QStringLiteral("test"), true).selected, projects / "2-x");
}

// Once the path field was edited, the accept button takes the folder it names, by mouse and by keyboard
// alike, whatever row the list highlights; a path that names no folder is refused in words and the dialog
// stays open. The list's selection counts again once the field shows the folder listed.
TEST(FolderChooserDialog, TheAcceptButtonTakesATypedFolderAndRefusesOneThatIsNone)
{
    test::TempHome home;
    fs::create_directories(home.home() / "alpha");
    fs::create_directories(home.home() / "beta" / "inner");
    test::writeFile(home.home() / "notes.txt", "a file is no folder");
    struct Press
    {
        const char* how;
        QString typed;
        std::function<void(bv::FolderChooserDialog&)> press;
    };
    const Press presses[] = {
        {"mouse", QStringLiteral("~/beta/inner"),
         [](bv::FolderChooserDialog& dialog) { QTest::mouseClick(dialog.acceptButton(), Qt::LeftButton); }},
        {"keyboard", QStringLiteral("beta/inner/"),
         [](bv::FolderChooserDialog& dialog) {
             ASSERT_TRUE(test::tabUntil([&](QWidget* focused) { return focused == dialog.acceptButton(); }));
             test::press(Qt::Key_Space);
         }},
    };
    for (const auto& [how, typed, press] : presses) {
        SCOPED_TRACE(how);
        bv::chooserfolder::remember(QStringLiteral("test"), home.home() / "alpha");
        bv::FolderChooserDialog dialog(options());
        ASSERT_TRUE(test::activate(dialog));
        ASSERT_TRUE(waitForListing(dialog));
        ASSERT_EQ(dialog.folder(), home.home());
        ASSERT_EQ(dialog.chosenFolders(), std::vector<fs::path>{home.home() / "alpha"}) << "highlighted";

        struct Refused
        {
            QString typed;
            QString notice;
        };
        for (const auto& [wrong, notice] :
             {Refused{shown(home.home() / "beta" / "iner"),
                      "“" + shown(home.home() / "beta/iner") + "” does not exist."},
              Refused{QStringLiteral("~/notes.txt"),
                      "“" + shown(home.home() / "notes.txt") + "” is not a folder."},
              Refused{QStringLiteral("notes.txt/x"),
                      "“" + shown(home.home() / "notes.txt/x") + "” does not exist."},
              Refused{QString(), QStringLiteral("Type the path of a folder, or choose one in the list.")}}) {
            SCOPED_TRACE(wrong.toStdString());
            typePath(dialog, wrong);
            press(dialog);
            ASSERT_TRUE(test::waitUntil([&] { return dialog.notice() == notice; }))
                << dialog.notice().toStdString();
            EXPECT_TRUE(dialog.isVisible());
            EXPECT_EQ(dialog.pathField()->text(), wrong) << "what was typed stays to be mended";
        }

        typePath(dialog, typed);
        EXPECT_EQ(dialog.chosenFolders(), std::vector<fs::path>{home.home() / "beta" / "inner"});
        press(dialog);
        ASSERT_TRUE(test::waitUntil([&] { return !dialog.isVisible(); }));
        EXPECT_EQ(dialog.result(), QDialog::Accepted);
        EXPECT_EQ(dialog.chosenFolders(), std::vector<fs::path>{home.home() / "beta" / "inner"});
        EXPECT_EQ(bv::chooserfolder::startFor(QStringLiteral("test"), true).selected,
                  home.home() / "beta" / "inner");
    }

    // The folder shown typed whole is the choice too, not the row the list highlights (the folder last
    // chosen): by mouse and by keyboard, also after the field held something else.
    for (const auto& [how, typed, press] : presses) {
        SCOPED_TRACE(std::string(how) + ", the folder shown");
        bv::chooserfolder::remember(QStringLiteral("test"), home.home() / "Ünïcode");
        fs::create_directories(home.home() / "Ünïcode");
        bv::FolderChooserDialog dialog(options());
        ASSERT_TRUE(test::activate(dialog));
        ASSERT_TRUE(waitForListing(dialog));
        ASSERT_EQ(dialog.chosenFolders(), std::vector<fs::path>{home.home() / "Ünïcode"}) << "highlighted";
        typePath(dialog, QStringLiteral("~/beta"));
        typePath(dialog, shown(home.home()));
        EXPECT_EQ(dialog.chosenFolders(), std::vector<fs::path>{home.home()});
        press(dialog);
        ASSERT_TRUE(test::waitUntil([&] { return !dialog.isVisible(); }));
        EXPECT_EQ(dialog.result(), QDialog::Accepted);
        EXPECT_EQ(dialog.chosenFolders(), std::vector<fs::path>{home.home()});
        EXPECT_EQ(bv::chooserfolder::startFor(QStringLiteral("test"), true).selected, home.home());
    }
}

// Return in the path field goes to the folder typed; when that is no folder, the text stays to be mended
// and the notice names it whole, and the accept button refuses it again rather than taking the row the
// list highlights.
TEST(FolderChooserDialog, ReturnOnAPathThatIsNoFolderKeepsItAndNamesItWhole)
{
    test::TempHome home;
    fs::create_directories(home.home() / "Ünïcode");
    test::writeFile(home.home() / "notes.txt", "a file is no folder");
    bv::chooserfolder::remember(QStringLiteral("test"), home.home() / "Ünïcode");
    bv::FolderChooserDialog dialog(options());
    ASSERT_TRUE(test::activate(dialog));
    ASSERT_TRUE(waitForListing(dialog));
    struct Case
    {
        QString typed;
        QString notice;
    };
    for (const auto& [typed, notice] :
         {Case{QStringLiteral("~/Ünïcde"), "“" + shown(home.home() / "Ünïcde") + "” does not exist."},
          Case{QStringLiteral("notes.txt"), "“" + shown(home.home() / "notes.txt") + "” is not a folder."}}) {
        SCOPED_TRACE(typed.toStdString());
        typePath(dialog, typed);
        test::press(Qt::Key_Return);
        ASSERT_TRUE(waitForListing(dialog));
        EXPECT_EQ(dialog.folder(), home.home()) << "the dialog stays where it was";
        EXPECT_EQ(dialog.pathField()->text(), typed);
        EXPECT_EQ(dialog.notice(), notice);
        EXPECT_EQ(QApplication::focusWidget(), dialog.pathField()) << "to be mended";

        QTest::mouseClick(dialog.acceptButton(), Qt::LeftButton);
        ASSERT_TRUE(test::waitUntil([&] { return !dialog.isChecking(); }));
        EXPECT_TRUE(dialog.isVisible()) << "the highlighted row was not taken";
        EXPECT_EQ(dialog.notice(), notice);
    }

    // Mended, Return goes there and the keyboard goes on in its list.
    typePath(dialog, QStringLiteral("~/Ünïcode"));
    test::press(Qt::Key_Return);
    ASSERT_TRUE(waitForListing(dialog));
    EXPECT_EQ(dialog.folder(), home.home() / "Ünïcode");
    EXPECT_EQ(dialog.pathField()->text(), shown(home.home() / "Ünïcode"));
    EXPECT_EQ(QApplication::focusWidget(), dialog.listView());
}

// A look at a typed folder that does not answer (a network mount gone stale) says so; it is one look however
// often the button is pressed, and the button keeps the focus: Return meanwhile waits for the answer, which
// chooses (a button disabled here gave its focus to Cancel, and Return closed the dialog). One that answers
// after Cancel, or after the field changed, accepts nothing.
TEST(FolderChooserDialog, ALookThatTakesLongSaysSoAndCancelEndsIt)
{
    test::TempHome home;
    fs::create_directories(home.home() / "alpha");
    fs::create_directories(home.home() / "slow");
    struct Gate
    {
        std::mutex mutex;
        std::condition_variable changed;
        bool open = false;
        std::atomic<int> looks = 0;
    };
    auto gate = std::make_shared<Gate>();
    bv::FolderChooserDialog::setCheckHoldForTesting([gate] {
        ++gate->looks;
        std::unique_lock lock(gate->mutex);
        gate->changed.wait(lock, [&] { return gate->open; });
    });
    const auto release = [&] {
        {
            const std::lock_guard lock(gate->mutex);
            gate->open = true;
        }
        gate->changed.notify_all();
    };
    const QString looking = "Looking at “" + shown(home.home() / "slow") + "”…";

    // Cancel while the look holds: the dialog closes rejected, and the answer that comes later accepts
    // nothing.
    {
        bv::chooserfolder::remember(QStringLiteral("test"), home.home() / "alpha");
        bv::FolderChooserDialog dialog(options());
        ASSERT_TRUE(test::activate(dialog));
        ASSERT_TRUE(waitForListing(dialog));
        typePath(dialog, QStringLiteral("~/slow"));
        QTest::mouseClick(dialog.acceptButton(), Qt::LeftButton);
        ASSERT_TRUE(test::waitUntil([&] { return dialog.notice() == looking; }))
            << dialog.notice().toStdString();
        EXPECT_TRUE(dialog.acceptButton()->isEnabled());
        QTest::mouseClick(dialog.acceptButton(), Qt::LeftButton);
        dialog.accept();
        EXPECT_EQ(gate->looks, 1) << "one look, however often the button is pressed";
        test::press(Qt::Key_Escape);
        EXPECT_FALSE(dialog.isVisible());
        EXPECT_EQ(dialog.result(), QDialog::Rejected);
        release();
        ASSERT_TRUE(test::waitUntil([&] { return gate->looks == 1; }));
        QTest::qWait(100);
        EXPECT_EQ(dialog.result(), QDialog::Rejected);
        EXPECT_EQ(bv::chooserfolder::startFor(QStringLiteral("test"), true).selected, home.home() / "alpha");
    }

    // Return while the look holds, the button pressed with the focus on it: the press waits, and the answer
    // chooses the folder typed.
    {
        gate->open = false;
        gate->looks = 0;
        bv::FolderChooserDialog dialog(options());
        ASSERT_TRUE(test::activate(dialog));
        ASSERT_TRUE(waitForListing(dialog));
        typePath(dialog, QStringLiteral("~/slow"));
        dialog.acceptButton()->setFocus();
        test::press(Qt::Key_Space);
        ASSERT_TRUE(test::waitUntil([&] { return dialog.notice() == looking; }));
        EXPECT_EQ(QApplication::focusWidget(), dialog.acceptButton()) << "the focus stays on the button";
        test::saveScreenshot(dialog, QStringLiteral("folder-chooser-looking.png"));
        test::press(Qt::Key_Return);
        QApplication::processEvents();
        EXPECT_TRUE(dialog.isVisible()) << "Return waits for the look";
        EXPECT_EQ(gate->looks, 1);
        release();
        ASSERT_TRUE(test::waitUntil([&] { return !dialog.isVisible(); }));
        EXPECT_EQ(dialog.result(), QDialog::Accepted);
        EXPECT_EQ(dialog.chosenFolders(), std::vector<fs::path>{home.home() / "slow"});
    }

    // A change of the field while the look holds ends the look; its answer then counts for nothing, and the
    // folder now typed is looked at anew.
    {
        gate->open = false;
        gate->looks = 0;
        bv::FolderChooserDialog dialog(options());
        ASSERT_TRUE(test::activate(dialog));
        ASSERT_TRUE(waitForListing(dialog));
        typePath(dialog, QStringLiteral("~/slow"));
        QTest::mouseClick(dialog.acceptButton(), Qt::LeftButton);
        ASSERT_TRUE(test::waitUntil([&] { return dialog.notice() == looking; }));
        typePath(dialog, QStringLiteral("~/alpha"));
        EXPECT_TRUE(dialog.acceptButton()->isEnabled());
        EXPECT_EQ(dialog.notice(), QString());
        release();
        QTest::qWait(100);
        EXPECT_TRUE(dialog.isVisible()) << "the answer about another folder accepts nothing";
        QTest::mouseClick(dialog.acceptButton(), Qt::LeftButton);
        ASSERT_TRUE(test::waitUntil([&] { return !dialog.isVisible(); }));
        EXPECT_EQ(dialog.result(), QDialog::Accepted);
        EXPECT_EQ(dialog.chosenFolders(), std::vector<fs::path>{home.home() / "alpha"});
        EXPECT_EQ(gate->looks, 2);
    }
    bv::FolderChooserDialog::setCheckHoldForTesting({});
}

// After a typed path was refused (or the field emptied), a folder picked in the list, by mouse or by
// keyboard, is the choice: the field shows the folder listed again, as the refusal asked.
TEST(FolderChooserDialog, AFolderPickedInTheListAfterARefusalIsTheChoice)
{
    test::TempHome home;
    for (const char* name : {"alpha", "beta", "gamma"})
        fs::create_directories(home.home() / name);
    struct Pick
    {
        const char* how;
        const char* picked;
        std::function<void(bv::FolderChooserDialog&)> pick;
    };
    const auto clickRow = [](bv::FolderChooserDialog& dialog, int row) {
        QListView* list = dialog.listView();
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                          list->visualRect(list->model()->index(row, 0)).center());
    };
    // The row the list highlights (the folder last chosen) is a pick too, though it changes no selection.
    const Pick picks[] = {
        {"mouse", "beta", [&](bv::FolderChooserDialog& dialog) { clickRow(dialog, 1); }},
        {"keyboard", "beta",
         [](bv::FolderChooserDialog& dialog) {
             ASSERT_TRUE(test::tabUntil([&](QWidget* focused) { return focused == dialog.listView(); }));
             test::press(Qt::Key_Down);
         }},
        {"mouse on the highlighted row", "alpha",
         [&](bv::FolderChooserDialog& dialog) { clickRow(dialog, 0); }},
        {"Space on the highlighted row", "alpha",
         [](bv::FolderChooserDialog& dialog) {
             ASSERT_TRUE(test::tabUntil([&](QWidget* focused) { return focused == dialog.listView(); }));
             test::press(Qt::Key_Space);
         }},
    };
    for (const auto& [how, picked, pick] : picks) {
        for (const QString& typed : {QString(), QStringLiteral("~/bet")}) {
            SCOPED_TRACE(std::string(how) + " after \"" + typed.toStdString() + "\"");
            bv::chooserfolder::remember(QStringLiteral("test"), home.home() / "alpha");
            bv::FolderChooserDialog dialog(options());
            ASSERT_TRUE(test::activate(dialog));
            ASSERT_TRUE(waitForListing(dialog));
            typePath(dialog, typed);
            QTest::mouseClick(dialog.acceptButton(), Qt::LeftButton);
            ASSERT_TRUE(test::waitUntil([&] { return !dialog.notice().isEmpty(); }));
            ASSERT_TRUE(dialog.isVisible());

            dialog.pathField()->setFocus();
            pick(dialog);
            EXPECT_EQ(dialog.pathField()->text(), shown(home.home()));
            EXPECT_EQ(dialog.notice(), QString()) << "the refusal is gone with what it refused";
            EXPECT_EQ(dialog.chosenFolders(), std::vector<fs::path>{home.home() / picked});
            QTest::mouseClick(dialog.acceptButton(), Qt::LeftButton);
            ASSERT_TRUE(test::waitUntil([&] { return !dialog.isVisible(); }));
            EXPECT_EQ(dialog.result(), QDialog::Accepted);
            EXPECT_EQ(bv::chooserfolder::startFor(QStringLiteral("test"), true).selected,
                      home.home() / picked);
        }
    }
}

// A folder opened from the list shows in the path field once it is listed, unless the user typed there
// meanwhile: what was typed stays, and is what the accept button takes.
TEST(FolderChooserDialog, AListingThatArrivesKeepsWhatWasTypedMeanwhile)
{
    test::TempHome home;
    fs::create_directories(home.home() / "alpha");
    fs::create_directories(home.home() / "beta");
    bv::FolderChooserDialog dialog(options());
    ASSERT_TRUE(test::activate(dialog));
    ASSERT_TRUE(waitForListing(dialog));
    dialog.selectFolder(home.home() / "beta");
    dialog.listView()->setFocus();
    QTest::keyClick(dialog.listView(), Qt::Key_Return);
    ASSERT_TRUE(dialog.isListing());
    dialog.pathField()->setFocus();
    QTest::keyClicks(dialog.pathField(), QStringLiteral("/alpha"));
    // The listing's answer waits in the event loop, which has not run since the listing began.
    ASSERT_TRUE(dialog.isListing());
    ASSERT_TRUE(waitForListing(dialog));
    EXPECT_EQ(dialog.folder(), home.home() / "beta");
    EXPECT_EQ(dialog.pathField()->text(), shown(home.home() / "alpha"));
    EXPECT_EQ(dialog.chosenFolders(), std::vector<fs::path>{home.home() / "alpha"});

    // Without typing, the folder listed shows.
    dialog.openFolder(home.home());
    ASSERT_TRUE(waitForListing(dialog));
    EXPECT_EQ(dialog.pathField()->text(), shown(home.home()));
}

TEST(FolderChooserDialog, MakesANewFolderWhereAsked)
{
    test::TempHome home;
    bv::FolderChooserDialog plain(options());
    EXPECT_EQ(plain.newFolderButton(), nullptr);

    bv::FolderChooserDialog dialog(options(false, true));
    ASSERT_NE(dialog.newFolderButton(), nullptr);
    ASSERT_TRUE(waitForListing(dialog));
    dialog.makeFolder(QStringLiteral("Archives"));
    ASSERT_TRUE(waitForListing(dialog));
    EXPECT_TRUE(fs::is_directory(home.home() / "Archives"));
    EXPECT_EQ(dialog.chosenFolders(), std::vector<fs::path>{home.home() / "Archives"}) << "and selected";
    for (const QString& name : {QStringLiteral(""), QStringLiteral(".."), QStringLiteral("a/b")}) {
        dialog.makeFolder(name);
        EXPECT_FALSE(dialog.isListing());
        EXPECT_TRUE(dialog.notice().startsWith("A folder name cannot be")) << dialog.notice().toStdString();
    }
    dialog.makeFolder(QStringLiteral("Archives"));
    ASSERT_TRUE(waitForListing(dialog));
    EXPECT_TRUE(dialog.notice().startsWith("The folder “Archives” could not be made: "))
        << dialog.notice().toStdString();
}

// Entering a folder of 300,000 files (and some folders) costs the main thread next to nothing: the listing,
// the look at each entry and the sorting happen on the listing's own thread, and the dialog receives the
// folders alone. Measured as the main thread's CPU time, which does not count the time it sleeps waiting.
TEST(FolderChooserDialog, EnteringAFolderOfManyFilesCostsTheMainThreadLittle)
{
    test::TempHome home;
    const fs::path crowded = home.scratch() / "crowded";
    fs::create_directories(crowded);
    constexpr int files = 300'000;
    constexpr int folders = 300;
    const int fd = ::open(crowded.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    for (int i = 0; i < files; ++i) {
        const std::string name = "file-" + std::to_string(i);
        const int file = ::openat(fd, name.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        ASSERT_GE(file, 0) << name;
        ::close(file);
    }
    ::close(fd);
    for (int i = 0; i < folders; ++i)
        fs::create_directory(crowded / ("folder-" + std::to_string(i)));

    bv::FolderChooserDialog dialog(options());
    dialog.show();
    ASSERT_TRUE(waitForListing(dialog));
    const auto started = threadCpuTime();
    dialog.openFolder(crowded);
    ASSERT_TRUE(waitForListing(dialog, 120'000));
    QCoreApplication::processEvents();
    const auto busy = threadCpuTime() - started;
    EXPECT_EQ(dialog.folder(), crowded);
    EXPECT_EQ(dialog.shownNames().size(), folders);
    EXPECT_EQ(dialog.shownNames().front(), "folder-0");
    EXPECT_LT(busy, std::chrono::milliseconds(500)) << "main thread busy for " << busy.count() << " µs";
}
