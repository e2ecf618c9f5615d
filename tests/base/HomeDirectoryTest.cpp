/*
 * Checks how the real home folder is found: a container home below Library/Containers maps back to
 * the folder that holds Library, and an absolute HOME variable is taken as it stands.
 */
#include "base/HomeDirectory.h"

#include "support/TempHome.h"

#include <gtest/gtest.h>

using namespace brimvale;

TEST(HomeDirectory, MapsAContainerHomeToTheFolderOutsideIt)
{
    EXPECT_EQ(homeOutsideContainer("/Users/x/Library/Containers/com.example/Data"),
              std::filesystem::path("/Users/x"));
    EXPECT_EQ(homeOutsideContainer("/Users/x"), std::nullopt);
    // The same Library/Containers tail below /home does not map, so the mapping needs more than
    // the suffix.
    EXPECT_EQ(homeOutsideContainer("/home/x/Library/Containers/y"), std::nullopt);
}

TEST(HomeDirectory, AnAbsoluteHomeVariableWins)
{
    test::TempHome home;
    EXPECT_EQ(realHomeDirectory(), home.home());
    ::setenv("HOME", "relative/path", 1);
    EXPECT_TRUE(realHomeDirectory().is_absolute());
}
