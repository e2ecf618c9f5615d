/*
 * Tests the XDG folder lookups under a temporary home: the application data folder is created with
 * owner-only permissions, and a relative XDG_CONFIG_HOME gives way to the home's .config folder.
 */
#include "platform/XdgFolders.h"

#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace brimvale;

TEST(XdgFolders, ApplicationFolderIsCreatedPrivate)
{
    test::TempHome home;
    // Removed first, so that applicationDataFolder must create the folder, and the mode checked
    // below is the one it set.
    std::filesystem::remove_all(home.dataHome());
    const auto folder = applicationDataFolder();
    EXPECT_EQ(folder, home.dataHome() / "Brimvale");
    struct stat info {};
    ASSERT_EQ(::stat(folder.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
}

TEST(XdgFolders, RelativeValuesAreIgnored)
{
    test::TempHome home;
    ::setenv("XDG_CONFIG_HOME", "relative", 1);
    EXPECT_EQ(xdgConfigHome(), home.home() / ".config");
    ::unsetenv("XDG_RUNTIME_DIR");
    EXPECT_TRUE(xdgRuntimeDir().empty());
}
