#include "services/PermissionManager.h"

#include "services/PermissionProbe.h"
#include "support/RunAsNobody.h"
#include "support/TempHome.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>
#include <QThreadPool>
#include <QTimer>
#include <atomic>
#include <future>
#include <gtest/gtest.h>
#include <unistd.h>

using namespace brimvale;

namespace {

// Runs the event loop until `done` is true or five seconds pass.
void processEventsUntil(const std::function<bool()>& done)
{
    QEventLoop loop;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, &loop, [&] {
        if (done())
            loop.quit();
    });
    timer.start(5);
    QTimer::singleShot(5000, &loop, &QEventLoop::quit);
    loop.exec();
}

} // namespace

TEST(PermissionManager, ProbeListsTheHomeFolder)
{
    test::TempHome home;
    EXPECT_TRUE(detectFullDiskAccess());
    PermissionManager manager;
    EXPECT_TRUE(manager.hasFullDiskAccess());
    EXPECT_TRUE(manager.permissionCheckCompleted());

    // A data folder that cannot be used is no sign of a sandbox: one that does not exist yet (a new
    // account), nor a file where the folder should be (the saved scan says what that costs).
    ::setenv("XDG_DATA_HOME", (home.root() / "not-created-yet").c_str(), 1);
    EXPECT_TRUE(detectFullDiskAccess());
    test::writeFile(home.root() / "a-file", "x");
    ::setenv("XDG_DATA_HOME", (home.root() / "a-file" / "share").c_str(), 1);
    EXPECT_TRUE(detectFullDiskAccess());
    ::setenv("XDG_DATA_HOME", home.dataHome().c_str(), 1);
    // A sandbox that hides the home folder makes it look missing.
    ::setenv("HOME", (home.root() / "hidden-home").c_str(), 1);
    EXPECT_FALSE(detectFullDiskAccess());
    ::setenv("HOME", home.home().c_str(), 1);
    EXPECT_TRUE(detectFullDiskAccess());

    // A home folder reached through a link is still the home folder.
    std::filesystem::create_directory_symlink(home.home(), home.root() / "linked-home");
    ::setenv("HOME", (home.root() / "linked-home").c_str(), 1);
    EXPECT_TRUE(detectFullDiskAccess());
    ::setenv("HOME", home.home().c_str(), 1);
}

TEST(PermissionManager, ProbeAnswersFalseWhenListingIsRefused)
{
    // Root lists any folder whatever its mode, so the probe runs as an unprivileged user.
    test::TempHome home;
    std::filesystem::permissions(home.home(), std::filesystem::perms::owner_exec);
    test::runAsNobody({home.root()}, [] { EXPECT_FALSE(detectFullDiskAccess()); });
    std::filesystem::permissions(home.home(), std::filesystem::perms::owner_all);
}

TEST(PermissionManager, CheckProbesOffTheMainThreadAndPublishesOnIt)
{
    std::atomic<bool> answer = true;
    std::atomic<Qt::HANDLE> probeThread = nullptr;
    PermissionManager manager([&] {
        probeThread = QThread::currentThreadId();
        return answer.load();
    });
    EXPECT_EQ(probeThread.load(), QThread::currentThreadId()) << "creation probes synchronously";
    EXPECT_TRUE(manager.hasFullDiskAccess());
    EXPECT_TRUE(manager.permissionCheckCompleted());

    std::vector<bool> published;
    QObject::connect(&manager, &PermissionManager::hasFullDiskAccessChanged, &manager,
                     [&](bool value) { published.push_back(value); });
    answer = false;
    bool completed = false;
    bool flagWhenCompleted = true;
    manager.checkPermission(&manager, [&] {
        completed = true;
        flagWhenCompleted = manager.hasFullDiskAccess();
        EXPECT_EQ(QThread::currentThread(), QCoreApplication::instance()->thread());
    });
    EXPECT_TRUE(manager.hasFullDiskAccess()) << "nothing is published before the event loop runs";
    processEventsUntil([&] { return completed; });
    ASSERT_TRUE(completed);
    EXPECT_NE(probeThread.load(), QThread::currentThreadId());
    EXPECT_FALSE(flagWhenCompleted);
    EXPECT_EQ(published, std::vector<bool>{false});
    EXPECT_TRUE(manager.permissionCheckCompleted());

    // The activation handler's own answer; publishing the same answer again changes nothing.
    manager.publish(true);
    manager.publish(true);
    EXPECT_EQ(published, (std::vector<bool>{false, true}));

    // A completion whose context is gone is skipped; the answer is still published.
    answer = false;
    auto* context = new QObject;
    bool skippedRan = false;
    bool lastRan = false;
    manager.checkPermission(context, [&] { skippedRan = true; });
    delete context;
    manager.checkPermission(nullptr, [&] { lastRan = true; });
    processEventsUntil([&] { return lastRan && !manager.hasFullDiskAccess(); });
    EXPECT_TRUE(lastRan);
    EXPECT_FALSE(skippedRan);
    EXPECT_FALSE(manager.hasFullDiskAccess());
}

TEST(PermissionManager, ManagerDestroyedDuringACheckReceivesNothing)
{
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<int> calls = 0;
    bool completed = false;
    {
        PermissionManager manager([&, released] {
            if (calls++ > 0)
                released.wait();
            return true;
        });
        manager.checkPermission(nullptr, [&] { completed = true; });
    }
    release.set_value();
    QThreadPool::globalInstance()->waitForDone();
    QCoreApplication::processEvents();
    EXPECT_EQ(calls.load(), 2);
    EXPECT_FALSE(completed);
}
