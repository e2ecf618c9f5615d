// libFuzzer entry for the archive manifest reader and verifier; built by scripts/fuzz.

#include "ManifestFuzzTarget.h"

#include <QTemporaryDir>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static QTemporaryDir scratch;
    static const auto archive = brimvale::fuzz::prepareArchive(scratch.path().toStdString());
    brimvale::fuzz::verifyManifestInput(archive, data, size);
    return 0;
}
