/*
 * Helpers for the project scanner tests. git and du are run through QProcess so that repositories
 * are built, and disk usage measured, independently of the scanner. The fixture's analyze runs a
 * folder through analyzeCandidate and then analyzeProject, the order the scanner needs.
 */
#include "ProjectFixtures.h"

#include <QProcess>
#include <QRegularExpression>
#include <gtest/gtest.h>

namespace brimvale::test {

QString git(const std::filesystem::path& repository, const QStringList& arguments)
{
    QProcess process;
    auto environment = QProcessEnvironment::systemEnvironment();
    // Keeps the machine's system git settings out; the fixed author and committer identities let
    // commit succeed without any configured identity.
    environment.insert("GIT_CONFIG_NOSYSTEM", "1");
    environment.insert("GIT_AUTHOR_NAME", "Test");
    environment.insert("GIT_AUTHOR_EMAIL", "test@example.invalid");
    environment.insert("GIT_COMMITTER_NAME", "Test");
    environment.insert("GIT_COMMITTER_EMAIL", "test@example.invalid");
    process.setProcessEnvironment(environment);
    process.start("/usr/bin/git", QStringList{"-C", QString::fromStdString(repository.native())} + arguments);
    // A minute's wait; a timeout or a non-zero exit is recorded as a failure without aborting, and
    // whatever output was produced is still returned.
    EXPECT_TRUE(process.waitForFinished(60'000));
    EXPECT_EQ(process.exitCode(), 0) << arguments.join(' ').toStdString() << ": "
                                     << process.readAllStandardError().toStdString();
    return QString::fromUtf8(process.readAllStandardOutput());
}

void makeRepository(const std::filesystem::path& folder, const std::vector<std::string>& files)
{
    std::filesystem::create_directories(folder);
    // "-b main" fixes the branch name that the git state test reads back.
    git(folder, {"init", "-q", "-b", "main"});
    for (const auto& file : files)
        writeFile(folder / file, file + "\n");
    git(folder, {"add", "-A"});
    git(folder, {"commit", "-q", "-m", "first"});
}

void writeSized(const std::filesystem::path& file, std::size_t bytes)
{
    writeFile(file, std::string(bytes, 'x'));
}

std::int64_t diskUsage(const std::filesystem::path& path)
{
    QProcess process;
    process.start("/usr/bin/du", {"-sB1", "--", QString::fromStdString(path.native())});
    EXPECT_TRUE(process.waitForFinished(60'000));
    const auto output = QString::fromUtf8(process.readAllStandardOutput());
    // du prints the byte count, whitespace and the path, so the first field is the size. If
    // nothing was printed, the empty first field converts to 0.
    return output.split(QRegularExpression("\\s+")).value(0).toLongLong();
}

} // namespace brimvale::test

brimvale::VibeProject VibeProjectScanner::analyze(const std::filesystem::path& folder)
{
    const auto candidate = scanner.analyzeCandidate(folder);
    EXPECT_TRUE(candidate) << folder;
    // If the folder is not a candidate, the failure is recorded and a candidate holding only the
    // URL is analysed anyway, so the test can continue.
    brimvale::VibeProjectScanner::ProjectCandidate fallback;
    fallback.url = folder;
    return scanner.analyzeProject(candidate.value_or(fallback));
}
