/*
 * Checks, over a table of cases, when a ScanResult notes that its logical total passes the
 * volume's physical capacity. The note needs a root that standardises to "/" and a capacity that
 * is known and not zero.
 */
#include "scan/ScanResult.h"

#include <gtest/gtest.h>

using namespace brimvale;

TEST(ScanResult, CapacityNoteNeedsAWholeDiskAboveItsThreshold)
{
    constexpr std::int64_t GiB = std::int64_t{1} << 30;
    struct Case
    {
        const char* root;
        std::optional<std::int64_t> capacity;
        std::int64_t total;
        bool note;
    };
    // At 10 GiB, 5 % is only 0.5 GiB, so the 1 GiB floor puts the line at 11 GiB. At 100 GiB the 5
    // GiB margin puts it at 105 GiB. One byte more gives the note.
    const Case cases[] = {
        {"/", 10 * GiB, 11 * GiB, false}, // the 1 GiB floor: exactly at the threshold
        {"/", 10 * GiB, 11 * GiB + 1, true},
        {"/", 100 * GiB, 105 * GiB, false}, // 5 % of 100 GiB
        {"/", 100 * GiB, 105 * GiB + 1, true},
        {"/usr/..", 100 * GiB, 200 * GiB, true}, // standardised to "/"
        {"/home", 10 * GiB, 100 * GiB, false},
        {"/", std::nullopt, 100 * GiB, false},
        {"/", 0, 100 * GiB, false},
    };
    for (const auto& c : cases) {
        ScanResult result;
        result.rootPath = c.root;
        result.volumeCapacity = c.capacity;
        result.totalSize = c.total;
        const auto note = result.capacityNote();
        EXPECT_EQ(note.has_value(), c.note) << c.root << " " << c.total;
        if (note) {
            EXPECT_TRUE(note->startsWith("The logical file map exceeds this volume's physical capacity."));
        }
    }
}
