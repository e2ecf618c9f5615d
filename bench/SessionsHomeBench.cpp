// brimvale-bench sessions-home: a synthetic home folder with Codex and Claude Code session stores.
//
//   sessions-home DIR --sessions N [--seed S]
//
// Makes DIR/.codex (title index, "sessions" by date, a tenth in "archived_sessions") and DIR/.claude/projects
// (one store folder per project, a session index in each, agent transcripts below "subagents") with N
// transcripts per tool, and DIR/work holding the projects they ran in (most of them Git work trees).
// Transcript sizes follow a log-normal spread around 40 KB (about 95 KB on average, at most 64 MB): the head
// lines are written, the rest of each file is allocated without being written. Prints what it made.

#include "AIBenchSupport.h"

#include <QFile>
#include <algorithm>
#include <cmath>
#include <fcntl.h>
#include <random>
#include <system_error>
#include <unistd.h>

namespace brimvale::bench {
namespace {

// Wraps one seeded 64-bit Mersenne Twister so that every random choice in the made home comes from
// a single stream; with the same seed and session count, makeCodex and makeClaude draw in the same
// order and make the same tree.
class Generator
{
public:
    explicit Generator(std::uint64_t seed) : m_random(seed) {}

    std::uint64_t next() { return m_random(); }
    // Gives a value in [0, bound) by modulo. Bound must not be zero, and the callers ensure this:
    // projects always holds at least one folder, and ids and mainSessions are checked for
    // emptiness first.
    std::size_t below(std::size_t bound) { return static_cast<std::size_t>(m_random() % bound); }
    // Draws uniformly in [0, 1), so chance(0.1) is true about one time in ten.
    bool chance(double probability)
    {
        return std::uniform_real_distribution<double>(0, 1)(m_random) < probability;
    }

    // Gives 32 random hex digits with a dash placed before digits 8, 12, 16 and 20, which yields
    // the 8-4-4-4-12 layout of 36 characters.
    std::string uuid()
    {
        static const char* hex = "0123456789abcdef";
        std::string text;
        for (int i = 0; i < 32; ++i) {
            if (i == 8 || i == 12 || i == 16 || i == 20)
                text.push_back('-');
            text.push_back(hex[m_random() % 16]);
        }
        return text;
    }

    /// Transcript bytes: log-normal around 40 KB, at least 2 KB, at most 64 MB.
    std::int64_t transcriptSize()
    {
        // Scales 40,000 by e^(1.3·z) for a standard normal z. For example, z = 0 gives the median
        // of 40,000 bytes, z = 1 about 147,000 and z = −1 about 10,900; the mean factor e^(0.845)
        // ≈ 2.33 puts the average near 93 KB before clamping.
        const double size = 40'000.0 * std::exp(1.3 * std::normal_distribution<double>(0, 1)(m_random));
        // The bounds are 2,048 bytes and 64 << 20 = 67,108,864 bytes, so an extreme draw can
        // neither leave an empty-looking file nor fill the disk.
        return std::clamp<std::int64_t>(static_cast<std::int64_t>(size), 2'048, 64LL << 20);
    }

    /// Prose-like filler of `length` bytes, safe inside a JSON string.
    std::string words(std::size_t length)
    {
        // Every word is lowercase letters only, with no quote or backslash, so the filler can sit
        // inside a JSON string without escaping.
        static const char* vocabulary[] = {"the",        "build", "fails",    "because",  "module",
                                           "import",     "test",  "refactor", "function", "returns",
                                           "value",      "when",  "error",    "config",   "update",
                                           "dependency", "cache", "path",     "agent"};
        std::string text;
        while (text.size() < length) {
            text += vocabulary[m_random() % std::size(vocabulary)];
            text.push_back(' ');
        }
        // The loop can overshoot by up to one word and a space. Trimming makes the result exactly
        // `length` bytes, so words(30) always gives 30 characters, possibly ending mid-word.
        text.resize(length);
        return text;
    }

private:
    std::mt19937_64 m_random;
};

// Formats a UTC ISO-8601 stamp with a random month, day, hour, minute, second and milliseconds.
// Days stop at 28 so that every month gets a valid date.
std::string timestamp(Generator& random)
{
    // The formatted stamp is 24 characters, so 40 bytes leaves room for the terminator.
    char text[40];
    std::snprintf(text, sizeof text, "2025-%02zu-%02zuT%02zu:%02zu:%02zu.%03zuZ", 1 + random.below(12),
                  1 + random.below(28), random.below(24), random.below(60), random.below(60),
                  random.below(1000));
    return text;
}

// Wraps the native path in double quotes to make a JSON string value; no character inside the path
// is escaped.
std::string quoted(const std::filesystem::path& path)
{
    return "\"" + path.native() + "\"";
}

// Writes `head` and allocates the file up to `size` bytes.
void writeTranscript(const std::filesystem::path& file, const std::string& head, std::int64_t size)
{
    std::filesystem::create_directories(file.parent_path());
    // O_TRUNC makes a rerun into the same folder replace any earlier file, and mode 0600 makes the
    // file readable by its owner only.
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        throw std::system_error(errno, std::generic_category(), file.native());
    // A short write counts as a failure, just as an error does.
    bool ok = ::write(fd, head.data(), head.size()) == static_cast<ssize_t>(head.size());
    // With mode 0, fallocate reserves blocks up to `size` and extends the file length, so the tail
    // reads as zeros and costs disk space but no write time. It is skipped when the head already
    // reaches `size`, as it always does for writeText, which passes 0.
    if (ok && size > static_cast<std::int64_t>(head.size()))
        ok = ::fallocate(fd, 0, 0, size) == 0;
    ::close(fd);
    // The descriptor is already closed here, so a failure throws without leaving it open.
    if (!ok)
        throw std::system_error(errno, std::generic_category(), file.native());
}

// Passes a size of 0 to writeTranscript, so only `text` is written and nothing is preallocated.
void writeText(const std::filesystem::path& file, const std::string& text)
{
    std::filesystem::create_directories(file.parent_path());
    writeTranscript(file, text, 0);
}

// Running totals for one tool. The bytes field adds each transcript's allocated size, not just its
// head, and index files are not counted.
struct Made
{
    qint64 files = 0;
    qint64 bytes = 0;
};

void makeCodex(const std::filesystem::path& home, const std::vector<std::filesystem::path>& projects,
               std::int64_t count, Generator& random, Made& made)
{
    const auto codex = home / ".codex";
    std::string index;
    std::vector<std::string> ids;
    for (std::int64_t i = 0; i < count; ++i) {
        const std::string id = random.uuid();
        const auto& project = projects[random.below(projects.size())];
        // A quarter of the sessions report a cwd two levels inside their project, so the analysis
        // has to map subfolders back to the project.
        const auto cwd = random.chance(0.25) ? project / "src" / "app" : project;
        std::string source = R"("source":"cli")";
        // About 15% become subagent sessions naming an already written session as their parent.
        // Because ids starts empty, the first session is always a plain cli one.
        if (random.chance(0.15) && !ids.empty())
            source = R"("source":{"subagent":{"thread_spawn":{"parent_thread_id":")" +
                     ids[random.below(ids.size())] + R"(","agent_nickname":"worker"}}})";
        std::string head = R"({"timestamp":")" + timestamp(random) +
                           R"(","type":"session_meta","payload":{"id":")" + id + R"(","timestamp":")" +
                           timestamp(random) + R"(","cwd":)" + quoted(cwd) +
                           R"(,"originator":"codex_cli_rs","cli_version":"0.58.0",)" + source +
                           R"(,"instructions":")" + random.words(3'000 + random.below(9'000)) + "\"}}\n";
        for (int line = 0; line < 20; ++line)
            head += R"({"type":"response_item","payload":{"type":"message","content":")" +
                    random.words(200 + random.below(2'000)) + "\"}}\n";
        const bool archived = random.chance(0.1);
        // Archived transcripts lie flat in archived_sessions; the others go into year/month/day
        // folders, whose month and day numbers are not zero-padded.
        const auto file = archived ? codex / "archived_sessions" / ("rollout-" + id + ".jsonl")
                                   : codex / "sessions" / "2025" / std::to_string(1 + random.below(12)) /
                                         std::to_string(1 + random.below(28)) / ("rollout-" + id + ".jsonl");
        // Allocating at least the head's length means a small size draw never truncates the head,
        // and made.bytes matches the file's length.
        const auto size =
            std::max<std::int64_t>(random.transcriptSize(), static_cast<std::int64_t>(head.size()));
        writeTranscript(file, head, size);
        ++made.files;
        made.bytes += size;
        ids.push_back(id);
        // About 70% of sessions get a title line in the index; the rest have none.
        if (random.chance(0.7))
            index += R"({"id":")" + id + R"(","thread_name":")" + random.words(30) + R"(","updated_at":")" +
                     timestamp(random) + "\"}\n";
    }
    // The index is written once at the end, even when empty: with a count of 0, the file is empty.
    writeText(codex / "session_index.jsonl", index);
}

void makeClaude(const std::filesystem::path& home, const std::vector<std::filesystem::path>& projects,
                std::int64_t count, Generator& random, Made& made)
{
    const auto root = home / ".claude" / "projects";
    std::vector<std::string> indexes(projects.size());
    std::vector<std::vector<std::string>> mainSessions(projects.size());
    for (std::int64_t i = 0; i < count; ++i) {
        const std::size_t p = random.below(projects.size());
        const auto& project = projects[p];
        std::string folderName = project.native();
        std::replace(folderName.begin(), folderName.end(), '/', '-');
        const auto store = root / folderName;
        // The size is drawn before the branch, so main and agent transcripts alike take one draw
        // from the stream.
        const auto size = random.transcriptSize();
        std::filesystem::path file;
        std::string head;
        // A subagent transcript can only go below a main session of the same project that already
        // exists.
        if (random.chance(0.15) && !mainSessions[p].empty()) {
            const auto& parent = mainSessions[p][random.below(mainSessions[p].size())];
            file = store / parent / "subagents" / ("agent-" + random.uuid().substr(0, 8) + ".jsonl");
            head = R"({"type":"user","isSidechain":true,"message":")" + random.words(2'000) + "\"}\n";
        } else {
            const std::string id = random.uuid();
            file = store / (id + ".jsonl");
            if (random.chance(0.3))
                head += R"({"type":"summary","summary":")" + random.words(80) + "\"}\n";
            const auto cwd = random.chance(0.2) ? project / "src" : project;
            const std::string stamp = timestamp(random);
            head += R"({"parentUuid":null,"isSidechain":false,"userType":"external","cwd":)" + quoted(cwd) +
                    R"(,"sessionId":")" + id + R"(","version":"2.0.14","gitBranch":"main","type":"user",)" +
                    R"("message":{"role":"user","content":")" + random.words(300 + random.below(2'000)) +
                    R"("},"timestamp":")" + stamp + "\"}\n";
            for (int line = 0; line < 40; ++line)
                head += R"({"type":"assistant","sessionId":")" + id + R"(","message":{"content":")" +
                        random.words(200 + random.below(3'000)) + "\"}}\n";
            mainSessions[p].push_back(id);
            // About 80% of main sessions get an index entry. Entries are joined with commas here
            // and wrapped into a JSON array after the loop.
            if (random.chance(0.8)) {
                if (!indexes[p].empty())
                    indexes[p] += ",";
                indexes[p] += R"({"sessionId":")" + id + R"(","fullPath":)" + quoted(file) +
                              R"(,"fileMtime":1760000000000,"firstPrompt":")" + random.words(60) +
                              R"(","messageCount":)" + std::to_string(2 + random.below(400)) +
                              R"(,"created":")" + stamp + R"(","modified":")" + timestamp(random) +
                              R"(","gitBranch":"main","projectPath":)" + quoted(project) +
                              R"(,"isSidechain":false})";
            }
        }
        const auto allocated = std::max<std::int64_t>(size, static_cast<std::int64_t>(head.size()));
        writeTranscript(file, head, allocated);
        ++made.files;
        made.bytes += allocated;
    }
    // Only projects with at least one index entry get a sessions-index.json; others keep only
    // their transcripts.
    for (std::size_t p = 0; p < projects.size(); ++p) {
        if (indexes[p].empty())
            continue;
        std::string folderName = projects[p].native();
        std::replace(folderName.begin(), folderName.end(), '/', '-');
        writeText(root / folderName / "sessions-index.json",
                  R"({"version":1,"entries":[)" + indexes[p] + "]}");
    }
}

int sessionsHome(const std::vector<std::string>& args)
{
    if (args.size() < 2)
        throw std::invalid_argument("sessions-home needs a folder");
    const std::filesystem::path home = std::filesystem::absolute(args[1]);
    // −1 marks that --sessions is missing. Zero is accepted and gives empty stores with a single
    // project.
    std::int64_t sessions = -1;
    std::uint64_t seed = 1;
    for (std::size_t i = 2; i < args.size(); ++i) {
        if (args[i] == "--sessions")
            sessions = optionNumber(args, i);
        else if (args[i] == "--seed")
            seed = static_cast<std::uint64_t>(optionNumber(args, i));
        else
            throw std::invalid_argument("unknown option " + args[i]);
    }
    if (sessions < 0)
        throw std::invalid_argument("sessions-home needs --sessions");

    Generator random(seed);
    // About one project per 40 sessions; four in five are Git work trees.
    std::vector<std::filesystem::path> projects;
    // For example, 1,000 sessions give 25 projects, 79 give 1, and fewer than 40 would give 0
    // before the floor of 1.
    const auto projectCount = std::max<std::int64_t>(1, sessions / 40);
    for (std::int64_t i = 0; i < projectCount; ++i) {
        const auto project = home / "work" / ("project-" + std::to_string(i));
        // src/app is always made, so that both cwd choices in makeCodex and the src choice in
        // makeClaude name real folders.
        std::filesystem::create_directories(project / "src" / "app");
        if (random.chance(0.8))
            std::filesystem::create_directories(project / ".git");
        projects.push_back(project);
    }
    Made codex;
    Made claude;
    // Codex is made before Claude because both draw from the one generator; swapping them would
    // change the tree a seed makes.
    makeCodex(home, projects, sessions, random, codex);
    makeClaude(home, projects, sessions, random, claude);
    // decodeName turns the local 8-bit path into a QString for the JSON output.
    print({{"path", QFile::decodeName(QByteArray::fromStdString(home.native()))},
           {"projects", static_cast<qint64>(projects.size())},
           {"codexFiles", codex.files},
           {"claudeFiles", claude.files},
           {"bytes", codex.bytes + claude.bytes}});
    return 0;
}

const CommandRegistration registration{
    {"sessions-home", "sessions-home DIR --sessions N [--seed S]", Needs::coreApplication,
     [](int, char**, const std::vector<std::string>& args) { return sessionsHome(args); }}};

} // namespace

} // namespace brimvale::bench
