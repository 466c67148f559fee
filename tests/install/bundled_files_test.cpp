// Where the programs find the files shipped beside them: under the prefix they are installed in,
// wherever that prefix was moved; in the checkout only for a program in the build tree.

#include <gtest/gtest.h>

#include <filesystem>

#include "base/bundled_files.h"
#include "support/temp_home.h"
#include "support/test_files.h"

namespace kh {
namespace {

namespace fs = std::filesystem;

TEST(BundledFiles, FoundUnderThePrefixOfTheProgram) {
    test::TempDir prefix;
    test::writeFile(prefix.path() / "share/kestreliahost/hooks/moorpanel-hook.py",
                    "#!/usr/bin/env python3\n");
    const auto found = bundledFile(prefix.path() / "bin", "hooks/moorpanel-hook.py");
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(*found, fs::canonical(prefix.path() / "share/kestreliahost/hooks/moorpanel-hook.py"));
    EXPECT_EQ(installedDataDir(prefix.path() / "bin"), prefix.path() / "share/kestreliahost");

    // The same copy moved to another prefix finds its files there.
    test::TempDir other;
    fs::rename(prefix.path() / "share", other.path() / "share");
    fs::create_directories(other.path() / "bin");
    EXPECT_FALSE(bundledFile(prefix.path() / "bin", "hooks/moorpanel-hook.py").has_value());
    EXPECT_TRUE(bundledFile(other.path() / "bin", "hooks/moorpanel-hook.py").has_value());
}

TEST(BundledFiles, OnlyBuildTreeProgramsLookInTheCheckout) {
    const fs::path inCheckout = fs::path(KH_SOURCE_DIR) / "resources/hooks/moorpanel-hook.py";
    ASSERT_TRUE(fs::exists(inCheckout));
    test::TempDir prefix;
    fs::create_directories(prefix.path() / "bin");
    EXPECT_FALSE(bundledFile(prefix.path() / "bin", "hooks/moorpanel-hook.py").has_value());
    EXPECT_FALSE(bundledFile(fs::path("/usr/bin"), "hooks/no-such-script.py").has_value());

    const auto fromBuildTree = bundledFile(fs::path(KH_BINARY_DIR) / "src/app", "hooks/moorpanel-hook.py");
    ASSERT_TRUE(fromBuildTree.has_value());
    EXPECT_EQ(*fromBuildTree, fs::canonical(inCheckout));
    EXPECT_TRUE(bundledFile("moorpty/moorpty.py").has_value());  // this test program lies in the build tree
}

struct TreeCase {
    std::string dir;
    bool inside;
};

TEST(BundledFiles, TellsBuildTreeFolders) {
    const std::string build = fs::weakly_canonical(KH_BINARY_DIR).string();
    for (const TreeCase& c :
         {TreeCase{build, true}, TreeCase{build + "/src/app", true},
          TreeCase{build + "/src/app/../../tests", true}, TreeCase{build + "-other/bin", false},
          TreeCase{build + "/..", false}, TreeCase{"/usr/bin", false}, TreeCase{"", false}})
        EXPECT_EQ(isBuildTreeProgramDir(c.dir), c.inside) << c.dir;
}

}  // namespace
}  // namespace kh
