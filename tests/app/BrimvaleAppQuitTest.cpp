// Quitting ends the program at once, whatever its work is doing: the program itself, started on an X server
// and quit with Ctrl+Q as a user does, while a volume that stopped answering holds its work.

#include "BrimvaleAppFixture.h"
#include "analyzer/ui/DiskScannerViewModelOptions.h"
#include "scan/DiskScanner.h"
#include "scan/ScanIndexDatabase.h"
#include "support/FuseFolder.h"
#include "support/MountNamespaceCopy.h"

#include <QElapsedTimer>
#include <QProcess>
#include <unistd.h>

namespace {

/// Runs `program` with `arguments` in `environment` to its end (at most `milliseconds`); its output, or
/// nothing when it failed or did not end.
std::optional<QString> outputOf(const QString& program, const QStringList& arguments,
                                const QProcessEnvironment& environment, int milliseconds = 60'000)
{
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(program, arguments);
    if (!process.waitForStarted() || !process.waitForFinished(milliseconds)) {
        process.kill();
        process.waitForFinished();
        return std::nullopt;
    }
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return std::nullopt;
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

/// An X server of the test's own (Xvfb), with the display it took; ended when it goes.
class XServer
{
public:
    XServer()
    {
        m_server.setProgram(QStringLiteral("Xvfb"));
        // The server picks a free display and names it on the descriptor given.
        m_server.setArguments({QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                               QStringLiteral("0"), QStringLiteral("1400x900x24"),
                               QStringLiteral("-nolisten"), QStringLiteral("tcp")});
        m_server.start();
        if (!m_server.waitForStarted())
            return;
        QElapsedTimer waited;
        waited.start();
        while (!m_server.canReadLine() && m_server.state() == QProcess::Running && waited.elapsed() < 30'000)
            m_server.waitForReadyRead(1000);
        const QString number = QString::fromUtf8(m_server.readLine()).trimmed();
        if (!number.isEmpty())
            m_display = QLatin1Char(':') + number;
    }
    ~XServer()
    {
        m_server.terminate();
        if (!m_server.waitForFinished(5000)) {
            m_server.kill();
            m_server.waitForFinished();
        }
    }

    /// ":N", or empty when no server could be started.
    const QString& display() const { return m_display; }

private:
    QProcess m_server;
    QString m_display;
};

} // namespace

// The saved scan lies on a volume whose server stopped (a network or USB disk that hung; here bindfs,
// stopped): the window comes up restoring it, and Ctrl+Q ends the program, although the restore's worker
// waits in the kernel.
TEST_F(BrimvaleApp, QuitEndsTheProgramWhileAVolumeThatDoesNotAnswerHoldsItsWork)
{
    if (bv::test::rerunInPrivateMountNamespace())
        return;
    if (::access("/usr/bin/xdotool", X_OK) != 0)
        GTEST_SKIP() << "xdotool is not installed (scripts/deps installs it)";
    const auto source = tempHome.scratch() / "disk";
    for (int folder = 0; folder < 3; ++folder)
        bv::test::writeFile(source / ("d" + std::to_string(folder)) / "file", std::string(5000, 'x'));
    const auto point = tempHome.home() / "Disk";
    bv::test::FuseFolder disk(source, point);
    if (!disk.mounted())
        GTEST_SKIP() << disk.why();
    bv::DiskScanner(bv::ScanIndexDatabase::defaultIndexPath())
        .scan(point, bv::diskmodel::folderOptions(true), {});
    bv::preferences::setHasCompletedOnboarding(true);
    disk.stopAnswering();

    const XServer server;
    if (server.display().isEmpty())
        GTEST_SKIP() << "no X server could be started (scripts/deps installs xvfb)";
    auto environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DISPLAY"), server.display());
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    QProcess program;
    program.setProcessEnvironment(environment);
    program.setProcessChannelMode(QProcess::MergedChannels);
    program.start(QStringLiteral(BRIMVALE_EXECUTABLE), {});
    ASSERT_TRUE(program.waitForStarted());
    const auto window =
        outputOf(QStringLiteral("xdotool"),
                 {QStringLiteral("search"), QStringLiteral("--sync"), QStringLiteral("--onlyvisible"),
                  QStringLiteral("--pid"), QString::number(program.processId()), QStringLiteral("--name"),
                  QStringLiteral("^Brimvale$")},
                 environment);
    ASSERT_TRUE(window && !window->isEmpty()) << "the window came up";
    // The restore's look at the volume waits in the kernel by now (where the kernel names where a thread
    // waits).
    waitUntil([&] { return bv::test::waitsForAFuseServer(static_cast<pid_t>(program.processId())); }, 10'000);
    const QString id = window->section(QLatin1Char('\n'), 0, 0);
    ASSERT_TRUE(outputOf(QStringLiteral("xdotool"),
                         {QStringLiteral("windowfocus"), QStringLiteral("--sync"), id, QStringLiteral("key"),
                          QStringLiteral("--clearmodifiers"), QStringLiteral("ctrl+q")},
                         environment));

    // Ended, and as a program that quit: not killed, with its usual code.
    EXPECT_TRUE(program.waitForFinished(30'000)) << "still running after Ctrl+Q";
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit) << program.readAll().toStdString();
    EXPECT_EQ(program.exitCode(), 0) << program.readAll().toStdString();
    if (program.state() != QProcess::NotRunning) {
        program.kill();
        program.waitForFinished();
    }
}
