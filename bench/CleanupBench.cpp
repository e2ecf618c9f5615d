// brimvale-bench cleanup-scan and cleanup-home: the system cleanup's scan, and a home to run it on.
//
//   cleanup-scan [--home DIR] [--threads N]
//       Scans DIR as a home folder (every folder in its default place, the AI tools' places too; without
//       --home, the real home with this process's environment, read only) with N measuring threads
//       (default: the processor count, at most 8) and prints the categories, their items ("name", "path",
//       "level", "size", "frees" (what removing it alone frees: files with names elsewhere keep their
//       blocks), and "lockedBy" with the running application's name for an item that one holds; each
//       category's "size" and "frees" count every file once) and {"seconds", "peakRssKiB", "items",
//       "totalCleanableSize"} (what removing every item frees).
//   cleanup-home DIR --gib N [--seed S]
//       Makes a synthetic home of about N GiB in DIR: caches of several browsers, package caches of many
//       small files, old and new downloads and installers, a Trash with its info files, other application
//       caches, logs and screenshots. Files are allocated (fallocate), not written, so building it is fast;
//       their allocated sizes are real. Prints {"path", "files", "folders", "bytes"}.
//
// To compare with du over the same folders:
//   brimvale-bench cleanup-scan --home DIR | jq -r '.categories[].items[].path' | tr '\n' '\0' | xargs -0 du
//   -s

#include "BenchCommand.h"
#include "cleanup/SystemCleaner.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fcntl.h>
#include <optional>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace brimvale::bench {
namespace {

namespace fs = std::filesystem;

QString shown(const fs::path& path)
{
    return QFile::decodeName(QByteArray::fromStdString(path.native()));
}

std::string value(const std::vector<std::string>& args, std::size_t& i)
{
    if (i + 1 >= args.size())
        throw std::invalid_argument(args[i] + " needs a value");
    return args[++i];
}

long long number(const std::vector<std::string>& args, std::size_t& i)
{
    const auto text = value(args, i);
    try {
        return std::stoll(text);
    } catch (const std::exception&) {
        throw std::invalid_argument(args[i - 1] + " is not followed by a number");
    }
}

/// Builds the synthetic home: folders made as needed, files allocated to their size.
class HomeBuilder
{
public:
    HomeBuilder(fs::path home, std::uint64_t seed) : m_home(std::move(home)), m_random(seed) {}

    std::uint64_t uniform(std::uint64_t low, std::uint64_t high)
    {
        return std::uniform_int_distribution<std::uint64_t>(low, high)(m_random);
    }
    /// Sizes spread over orders of magnitude, as cache entries are: log-uniform between the bounds.
    std::uint64_t spread(std::uint64_t low, std::uint64_t high)
    {
        const double exponent =
            std::uniform_real_distribution<double>(std::log(double(low)), std::log(double(high)))(m_random);
        return static_cast<std::uint64_t>(std::exp(exponent));
    }

    void file(const fs::path& relative, std::uint64_t bytes, int ageDays = -1)
    {
        const auto path = m_home / relative;
        folder(path.parent_path());
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0)
            throw std::system_error(errno, std::generic_category(), path.native());
        if (bytes > 0 && ::posix_fallocate(fd, 0, static_cast<off_t>(bytes)) != 0) {
            ::close(fd);
            throw std::runtime_error("cannot allocate " + path.native());
        }
        ::close(fd);
        if (ageDays >= 0)
            age(relative, ageDays);
        ++m_files;
        m_bytes += bytes;
    }

    void text(const fs::path& relative, const std::string& contents)
    {
        const auto path = m_home / relative;
        folder(path.parent_path());
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd < 0 || ::write(fd, contents.data(), contents.size()) != static_cast<ssize_t>(contents.size()))
            throw std::runtime_error("cannot write " + path.native());
        ::close(fd);
        ++m_files;
        m_bytes += contents.size();
    }

    void age(const fs::path& relative, int days)
    {
        const auto when = std::chrono::system_clock::now() - std::chrono::hours(24) * days;
        timespec times[2];
        times[0].tv_sec = times[1].tv_sec = std::chrono::system_clock::to_time_t(when);
        times[0].tv_nsec = times[1].tv_nsec = 0;
        ::utimensat(AT_FDCWD, (m_home / relative).c_str(), times, AT_SYMLINK_NOFOLLOW);
    }

    /// Files of `low`..`high` bytes below `relative`, spread over `fanout` levels of hashed folders of
    /// `width` names each, until `budget` bytes are used.
    void cache(const fs::path& relative, std::uint64_t budget, std::uint64_t low, std::uint64_t high,
               int fanout, const char* extension = "", std::uint64_t width = 256)
    {
        std::uint64_t used = 0;
        for (int i = 0; used < budget; ++i) {
            fs::path path = relative;
            for (int level = 0; level < fanout; ++level)
                path /= hex(uniform(0, width - 1));
            path /= hex(m_random()) + hex(static_cast<std::uint64_t>(i)) + extension;
            const auto bytes = spread(low, high);
            file(path, bytes);
            used += bytes;
        }
    }

    std::uint64_t files() const { return m_files; }
    std::uint64_t bytes() const { return m_bytes; }
    std::uint64_t folders() const { return m_folders; }
    const fs::path& home() const { return m_home; }

private:
    static std::string hex(std::uint64_t value)
    {
        char text[17];
        std::snprintf(text, sizeof text, "%02llx", static_cast<unsigned long long>(value));
        return text;
    }

    void folder(const fs::path& path)
    {
        if (m_made.count(path.native()))
            return;
        std::error_code error;
        if (fs::create_directories(path, error))
            ++m_folders;
        m_made.insert(path.native());
    }

    fs::path m_home;
    std::mt19937_64 m_random;
    std::set<std::string> m_made;
    std::uint64_t m_files = 0;
    std::uint64_t m_bytes = 0;
    std::uint64_t m_folders = 0;
};

void buildHome(HomeBuilder& home, std::uint64_t total)
{
    constexpr std::uint64_t KiB = 1024;
    constexpr std::uint64_t MiB = 1024 * KiB;
    auto share = [&](double fraction) {
        return static_cast<std::uint64_t>(static_cast<double>(total) * fraction);
    };

    // Browser caches: many entries of a few KiB to a few hundred.
    home.cache(".cache/google-chrome/Default/Cache/Cache_Data", share(0.08), 2 * KiB, 512 * KiB, 1);
    home.cache(".cache/google-chrome/Default/Code Cache/js", share(0.02), 1 * KiB, 64 * KiB, 1);
    home.cache(".cache/mozilla/firefox/x1y2z3.default-release/cache2/entries", share(0.06), 2 * KiB,
               512 * KiB, 0);
    home.cache(".cache/chromium/Default/Cache/Cache_Data", share(0.03), 2 * KiB, 256 * KiB, 1);
    home.cache(".cache/BraveSoftware/Brave-Browser/Default/Cache/Cache_Data", share(0.02), 2 * KiB, 256 * KiB,
               1);

    // Package caches: lots of small files.
    home.cache(".npm/_cacache/content-v2/sha512", share(0.08), 512, 64 * KiB, 2);
    home.cache(".npm/_cacache/index-v5", share(0.005), 256, 2 * KiB, 2);
    home.cache(".cache/pip/http-v2", share(0.04), 4 * KiB, 2 * MiB, 3, "", 16);
    home.cache(".cargo/registry/src/index.crates.io-6f17d22bba15001f", share(0.05), 256, 48 * KiB, 2, ".rs",
               40);
    home.cache(".cargo/registry/cache/index.crates.io-6f17d22bba15001f", share(0.03), 8 * KiB, 2 * MiB, 0,
               ".crate");
    home.cache("go/pkg/mod/github.com", share(0.04), 512, 32 * KiB, 3, ".go", 10);
    home.cache(".cache/go-build", share(0.03), 1 * KiB, 512 * KiB, 1, "-d", 256);
    home.cache(".gradle/caches/modules-2/files-2.1", share(0.04), 32 * KiB, 8 * MiB, 2, ".jar", 32);
    home.cache(".m2/repository/org", share(0.03), 16 * KiB, 4 * MiB, 3, ".jar", 8);
    home.cache(".cache/yarn/v6", share(0.02), 512, 32 * KiB, 1);

    // Messaging and media applications.
    home.cache(".config/Slack/Cache/Cache_Data", share(0.015), 2 * KiB, 512 * KiB, 0);
    home.cache(".config/discord/Cache/Cache_Data", share(0.015), 2 * KiB, 512 * KiB, 0);
    home.cache(".cache/spotify/Data", share(0.03), 64 * KiB, 4 * MiB, 1, ".file");

    // Other application caches.
    home.cache(".cache/thumbnails/normal", share(0.02), 4 * KiB, 64 * KiB, 0, ".png");
    home.cache(".cache/thumbnails/large", share(0.02), 16 * KiB, 256 * KiB, 0, ".png");
    home.cache(".cache/mesa_shader_cache", share(0.01), 1 * KiB, 128 * KiB, 1, "", 256);
    home.cache(".cache/huggingface/hub/models--tiny/blobs", share(0.03), 8 * MiB, 256 * MiB, 0);
    home.cache(".cache/fontconfig", share(0.001), 4 * KiB, 64 * KiB, 0, ".cache-9");

    // Logs.
    home.cache(".config/Code/logs/20240101T000000", share(0.005), 1 * KiB, 1 * MiB, 0, ".log");
    home.file(".xsession-errors", 2 * MiB);
    home.file(".local/share/xorg/Xorg.0.log", 64 * KiB);

    // Downloads: old and new files and installers, a few folders.
    for (std::uint64_t used = 0, i = 0; used < share(0.16); ++i) {
        const auto bytes = home.spread(100 * KiB, std::clamp(share(0.02), 200 * KiB, 600 * MiB));
        const char* extensions[] = {".zip", ".pdf", ".tar.gz", ".deb", ".rpm", ".mp4", ".iso", ".AppImage"};
        home.file(fs::path("Downloads") / ("download-" + std::to_string(i) + extensions[i % 8]), bytes,
                  static_cast<int>(home.uniform(0, 400)));
        used += bytes;
    }
    for (int i = 0; i < 6; ++i) {
        const fs::path project = fs::path("Downloads") / ("project-" + std::to_string(i));
        home.cache(project, share(0.003), 512, 64 * KiB, 1, ".txt", 12);
        home.age(project, static_cast<int>(home.uniform(0, 400)));
    }

    // The Trash: files and folders, each with its info file.
    for (std::uint64_t used = 0, i = 0; used < share(0.06); ++i) {
        const std::string name = "trashed-" + std::to_string(i) + (i % 3 ? ".bin" : "");
        std::uint64_t bytes = 0;
        if (i % 3 == 0) {
            bytes = share(0.004);
            home.cache(fs::path(".local/share/Trash/files") / name, bytes, 1 * KiB, 256 * KiB, 1, "", 12);
        } else {
            bytes = home.spread(1 * MiB, std::clamp(share(0.01), 2 * MiB, 200 * MiB));
            home.file(fs::path(".local/share/Trash/files") / name, bytes);
        }
        home.text(fs::path(".local/share/Trash/info") / (name + ".trashinfo"),
                  "[Trash Info]\nPath=/home/user/Documents/" + name + "\nDeletionDate=2024-05-01T10:00:00\n");
        used += bytes;
    }

    // Screenshots and installers on the Desktop.
    const int screenshots = static_cast<int>(std::max<std::uint64_t>(20, share(0.02) / (2 * MiB)));
    for (int i = 0; i < screenshots; ++i) {
        const auto folder = i % 2 ? fs::path("Pictures/Screenshots") : fs::path("Desktop");
        home.file(folder / ("Screenshot from 2024-01-" + std::to_string(i) + ".png"),
                  home.spread(200 * KiB, 4 * MiB), static_cast<int>(home.uniform(0, 200)));
    }
    home.file("Desktop/tool.deb", 40 * MiB);
}

} // namespace

int cleanupScan(const std::vector<std::string>& args)
{
    std::optional<fs::path> home;
    int threads = SystemCleaner::defaultThreads();
    for (std::size_t i = 1; i < args.size(); ++i) {
        if (args[i] == "--home")
            home = fs::absolute(value(args, i));
        else if (args[i] == "--threads")
            threads = static_cast<int>(number(args, i));
        else
            throw std::invalid_argument("unknown option " + args[i]);
    }
    // The running AI tools' places lie in the home folder that is scanned.
    if (home)
        qputenv("HOME", QByteArray::fromStdString(home->native()));
    SystemCleaner cleaner(home ? std::optional(CleanupLocations::defaults(*home)) : std::nullopt,
                          &QDateTime::currentDateTimeUtc, threads);
    const auto started = std::chrono::steady_clock::now();
    const auto result = cleaner.scan({}, std::stop_token());
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();

    QJsonArray categories;
    qint64 items = 0;
    for (const auto& category : result.categories) {
        QJsonArray list;
        std::vector<const CleanupItem*> members;
        for (const auto& item : category.items) {
            QJsonObject entry{{"name", item.name},
                              {"path", shown(item.url)},
                              {"level", rawValue(item.safetyLevel)},
                              {"size", static_cast<qint64>(item.size)},
                              {"frees", static_cast<qint64>(item.freedBytes)}};
            if (item.lockedBy)
                entry.insert("lockedBy", *item.lockedBy);
            list.append(entry);
            members.push_back(&item);
        }
        items += static_cast<qint64>(category.items.size());
        const auto together = CleanupItem::together(members);
        categories.append(QJsonObject{{"name", category.name},
                                      {"level", rawValue(category.safetyLevel)},
                                      {"size", static_cast<qint64>(together.bytes)},
                                      {"frees", static_cast<qint64>(together.freedBytes)},
                                      {"items", list}});
    }
    struct rusage usage
    {};
    ::getrusage(RUSAGE_SELF, &usage);
    print({{"categories", categories},
           {"items", items},
           {"totalCleanableSize", static_cast<qint64>(result.totalCleanableSize)},
           {"threads", threads},
           {"seconds", seconds},
           {"peakRssKiB", static_cast<qint64>(usage.ru_maxrss)}});
    return 0;
}

int cleanupHome(const std::vector<std::string>& args)
{
    if (args.size() < 2)
        throw std::invalid_argument("cleanup-home needs a folder");
    double gib = -1;
    std::uint64_t seed = 1;
    for (std::size_t i = 2; i < args.size(); ++i) {
        if (args[i] == "--gib")
            gib = std::stod(value(args, i));
        else if (args[i] == "--seed")
            seed = static_cast<std::uint64_t>(number(args, i));
        else
            throw std::invalid_argument("unknown option " + args[i]);
    }
    if (gib <= 0)
        throw std::invalid_argument("cleanup-home needs --gib N");
    HomeBuilder home(fs::absolute(args[1]), seed);
    buildHome(home, static_cast<std::uint64_t>(gib * 1024 * 1024 * 1024));
    print({{"path", shown(home.home())},
           {"files", static_cast<qint64>(home.files())},
           {"folders", static_cast<qint64>(home.folders())},
           {"bytes", static_cast<qint64>(home.bytes())}});
    return 0;
}

namespace {
const CommandRegistration registrations[] = {
    CommandRegistration{
        {"cleanup-scan", "cleanup-scan [--home DIR] [--threads N]", Needs::coreApplication,
         [](int, char**, const std::vector<std::string>& args) { return cleanupScan(args); }}},
    CommandRegistration{
        {"cleanup-home", "cleanup-home DIR --gib N [--seed S]", Needs::coreApplication,
         [](int, char**, const std::vector<std::string>& args) { return cleanupHome(args); }}},
};
} // namespace

} // namespace brimvale::bench
