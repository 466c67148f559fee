// The file manager as the update uses it: xdg-open (a stand-in on PATH that records its
// arguments) is handed the update folder and nothing else; a file, a link or a relative path at
// that place is refused before anything starts.

#include "platform/file_manager.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "support/temp_home.h"
#include "support/test_files.h"

namespace kh {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class XdgFileManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        const fs::path bin = tmp.path() / "bin";
        test::writeFile(bin / "xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" + record.string() + "'\n");
        fs::permissions(bin / "xdg-open", fs::perms::owner_all);
        const char* path = std::getenv("PATH");
        savedPath = path ? path : "";
        ::setenv("PATH", (bin.string() + ":" + savedPath).c_str(), 1);
    }
    void TearDown() override { ::setenv("PATH", savedPath.c_str(), 1); }

    // What the stand-in recorded, once it has run (it runs in a session of its own).
    std::string recorded() {
        for (int i = 0; i < 200 && !fs::exists(record); ++i)
            std::this_thread::sleep_for(25ms);
        return test::readFile(record);
    }

    test::TempDir tmp;
    fs::path record = tmp.path() / "xdg-open.args";
    std::string savedPath;
};

TEST_F(XdgFileManagerTest, OnlyAnExistingFolderIsHandedToXdgOpen) {
    const fs::path updates = tmp.path() / "Updates";
    fs::create_directories(updates);
    test::writeFile(updates / "KestreliaHost-v1.4.0.tar.gz", "archive");
    fs::create_directory_symlink(updates, tmp.path() / "link-to-updates");
    auto files = makeFileManager();

    EXPECT_FALSE(files->revealFolder(updates / "KestreliaHost-v1.4.0.tar.gz"));
    EXPECT_FALSE(files->revealFolder(tmp.path() / "link-to-updates"));
    EXPECT_FALSE(files->revealFolder(tmp.path() / "missing"));
    EXPECT_FALSE(files->revealFolder("Updates"));
    std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(fs::exists(record));

    ASSERT_TRUE(files->revealFolder(updates));
    EXPECT_EQ(recorded(), updates.string() + "\n");
}

}  // namespace
}  // namespace kh
