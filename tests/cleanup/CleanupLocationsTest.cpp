/*
 * Checks how CleanupLocations finds each base folder: defaults under the home, the user folders
 * from user-dirs.dirs, and overrides from an injected environment lookup. A relative value is
 * ignored and the default kept, while an absolute one that is outside the home or is the home
 * itself leaves that base with no folder at all. Derived bases follow their parents, so the build
 * cache moves with the cache home.
 */
#include "cleanup/CleanupLocations.h"

#include "CleanupFixture.h"

#include <gtest/gtest.h>
#include <map>

namespace fs = std::filesystem;
namespace test = brimvale::test;
using brimvale::CleanupBase;
using Locations = brimvale::CleanupLocations;

namespace {

// The map moves into the lambda, so it outlives this call; a name missing from the map reads as
// unset.
Locations::Environment environmentOf(std::map<std::string, std::string> values)
{
    return [values = std::move(values)](const char* name) -> std::optional<std::string> {
        const auto found = values.find(name);
        return found == values.end() ? std::nullopt : std::optional(found->second);
    };
}

} // namespace

class CleanupLocations : public test::TempHomeTest
{
protected:
    fs::path home() const { return tempHome.home(); }
};

TEST_F(CleanupLocations, DefaultsLieInTheHomeFolder)
{
    const auto locations = Locations::defaults(home());
    EXPECT_EQ(locations.folder(CleanupBase::cacheHome), home() / ".cache");
    EXPECT_EQ(locations.folder(CleanupBase::configHome), home() / ".config");
    EXPECT_EQ(locations.folder(CleanupBase::dataHome), home() / ".local/share");
    EXPECT_EQ(locations.folder(CleanupBase::downloads), home() / "Downloads");
    EXPECT_EQ(locations.folder(CleanupBase::desktop), home() / "Desktop");
    EXPECT_EQ(locations.folder(CleanupBase::pictures), home() / "Pictures");
    EXPECT_EQ(locations.folder(CleanupBase::cargoHome), home() / ".cargo");
    EXPECT_EQ(locations.folder(CleanupBase::gradleHome), home() / ".gradle");
    EXPECT_EQ(locations.folder(CleanupBase::goModuleCache), home() / "go/pkg/mod");
    // Derived from the cache home rather than set on its own.
    EXPECT_EQ(locations.folder(CleanupBase::goBuildCache), home() / ".cache/go-build");
}

TEST_F(CleanupLocations, UserFoldersComeFromUserDirsDirs)
{
    test::writeFile(home() / ".config/user-dirs.dirs",
                    "# written by xdg-user-dirs-update\n"
                    "XDG_DESKTOP_DIR=\"$HOME/\"\n" // "none": the home itself, not used
                    "XDG_DOWNLOAD_DIR=\"$HOME/Téléchargements\"\n"
                    "XDG_DOWNLOAD_DIR=\"$HOME/Later \\\"wins\\\"\"\n" // the last line wins; escapes undone
                    "XDG_PICTURES_DIR=\"/elsewhere/Pictures\"\n"      // outside the home: not used
                    "XDG_MUSIC_DIR=$HOME/unquoted\n");
    const auto locations = Locations::defaults(home());
    // Of the two download lines only the last counts, and its backslash escapes become plain
    // quotes.
    EXPECT_EQ(locations.folder(CleanupBase::downloads), home() / "Later \"wins\"");
    // An empty optional: the base is unavailable, not replaced by the default Desktop folder.
    EXPECT_FALSE(locations.folder(CleanupBase::desktop));
    EXPECT_FALSE(locations.folder(CleanupBase::pictures));
}

TEST_F(CleanupLocations, EnvironmentIsHonouredOnlyStrictlyInsideTheHome)
{
    const auto locations = Locations::resolve(
        home(), environmentOf({{"XDG_CACHE_HOME", (home() / "var/cache/").string()},
                               {"XDG_CONFIG_HOME", "relative/config"}, // relative: ignored
                               {"XDG_DATA_HOME", home().string()},     // the home itself: not used
                               {"CARGO_HOME", "/opt/cargo"},           // outside: not used
                               {"GOPATH", (home() / "gopath").string() + ":/other"},
                               {"GRADLE_USER_HOME", (home() / "a/../gradle").string()}}));
    // The trailing slash of the override is dropped.
    EXPECT_EQ(locations.folder(CleanupBase::cacheHome), home() / "var/cache");
    // The build cache follows the overridden cache home.
    EXPECT_EQ(locations.folder(CleanupBase::goBuildCache), home() / "var/cache/go-build");
    EXPECT_EQ(locations.folder(CleanupBase::configHome), home() / ".config");
    EXPECT_FALSE(locations.folder(CleanupBase::dataHome));
    EXPECT_FALSE(locations.folder(CleanupBase::cargoHome));
    // Only the first entry of the colon-separated GOPATH is used, with pkg/mod appended.
    EXPECT_EQ(locations.folder(CleanupBase::goModuleCache), home() / "gopath/pkg/mod");
    // ".." is resolved lexically, so a/../gradle becomes gradle directly under the home.
    EXPECT_EQ(locations.folder(CleanupBase::gradleHome), home() / "gradle");
    EXPECT_EQ(locations.folder(CleanupBase::home), home());
}
