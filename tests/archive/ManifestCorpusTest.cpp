#include "ManifestFuzzTarget.h"
#include "support/TempHome.h"

#include <fstream>
#include <gtest/gtest.h>
#include <iterator>

namespace fs = std::filesystem;

// Every input the manifest fuzzer kept runs again here as an ordinary test, so a crash found once stays
// fixed. The valid seed must pass, or the fixture archive and the seeds have drifted apart.
TEST(ArchiveVerifierCorpus, ReplaysTheKeptManifestFuzzInputs)
{
    brimvale::test::TempHome home;
    const auto archive = brimvale::fuzz::prepareArchive(home.scratch());
    const fs::path corpus = BRIMVALE_FUZZ_CORPUS_DIR;
    int inputs = 0;
    for (const auto& entry : fs::directory_iterator(corpus)) {
        std::ifstream in(entry.path(), std::ios::binary);
        const std::string bytes{std::istreambuf_iterator<char>(in), {}};
        SCOPED_TRACE(entry.path().filename().string());
        brimvale::fuzz::verifyManifestInput(archive, reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                            bytes.size());
        ++inputs;
    }
    EXPECT_GT(inputs, 0) << corpus;

    std::ifstream in(corpus / "valid.json", std::ios::binary);
    const std::string valid{std::istreambuf_iterator<char>(in), {}};
    fs::copy_file(corpus / "valid.json", archive / "Brimvale-Archive-Manifest.json",
                  fs::copy_options::overwrite_existing);
    const auto report = brimvale::ArchiveVerifier().verify(archive / "Brimvale-Archive-Manifest.json", {});
    EXPECT_EQ(report.checkedFiles, 4);
    EXPECT_TRUE(report.failures.empty());

    // The seed of the path encoding finds its name that is not UTF-8.
    fs::copy_file(corpus / "percent-encoded.json", archive / "Brimvale-Archive-Manifest.json",
                  fs::copy_options::overwrite_existing);
    const auto encoded = brimvale::ArchiveVerifier().verify(archive / "Brimvale-Archive-Manifest.json", {});
    EXPECT_EQ(encoded.checkedFiles, 2);
    EXPECT_TRUE(encoded.failures.empty()) << encoded.failures.front().toStdString();
}
