// The installers' files under the rule for owned files. The status line's install state (it holds
// the user's own status-line command) that cannot be read, is too large or does not decode is moved
// aside or left as it is, never written over or deleted. Claude Code's settings.json is another
// program's file: one that cannot be used is never moved or written, and the user is told.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "agents/hooks/hook_installer.h"
#include "agents/hooks/status_line_installer.h"
#include "support/owned_store_check.h"

namespace kh {
namespace {

namespace fs = std::filesystem;
using Kind = OwnedFileProblem::Kind;

constexpr const char* kStateName = "statusline-state.json";

StatusLineInstallerOptions lineOptions(const fs::path& folder) {
    return {folder / "home", folder / kStateName};
}

// The user has a status-line command of their own; installing wraps it and records it.
void installOverTheUsersCommand(const fs::path& folder) {
    test::writeFile(folder / "home" / ".claude" / "settings.json",
                    R"({"statusLine":{"type":"command","command":"ccline"}})");
    StatusLineInstaller::installIfNeeded(lineOptions(folder));
}

const std::vector<test::OwnedStore>& stores() {
    static const std::vector<test::OwnedStore> all = {
        {"StatusLineState", kStateName, 1u << 20, R"({"wrappedCommand":"ccline"})",
         installOverTheUsersCommand},
    };
    return all;
}

class InstallerFiles : public ::testing::TestWithParam<test::OwnedStoreCase> {
protected:
    void TearDown() override { OwnedFileProblems::clearForTesting(); }
};

TEST_P(InstallerFiles, AreNeverWrittenOverWhenTheyCannotBeUsed) {
    test::checkOwnedStore(*GetParam().store, GetParam().damage);
}

INSTANTIATE_TEST_SUITE_P(Stores, InstallerFiles, ::testing::ValuesIn(test::ownedStoreCases(stores())),
                         test::ownedStoreCaseName);

class InstallerFilesTest : public ::testing::Test {
protected:
    void SetUp() override { OwnedFileProblems::clearForTesting(); }
    void TearDown() override { OwnedFileProblems::clearForTesting(); }
    test::TempDir dir;
    fs::path folder = dir.path() / "data";
};

// Uninstalling while the state cannot be read: the state, with the user's command, stays.
TEST_F(InstallerFilesTest, UninstallKeepsAStateThatCouldNotBeRead) {
    installOverTheUsersCommand(folder);
    const fs::path state = folder / kStateName;
    const std::string recorded = test::readFile(state);
    ASSERT_NE(recorded.find("ccline"), std::string::npos);
    ASSERT_EQ(::chmod(state.c_str(), 0), 0);
    for (const fs::path& p : {dir.path(), folder, state})
        test::handToReader(p);
    EXPECT_TRUE(test::asReader([&] {
        StatusLineInstaller::uninstall(lineOptions(folder));
        return test::reported(state, Kind::unreadable, false);
    }));
    ASSERT_EQ(::chmod(state.c_str(), 0600), 0);
    EXPECT_EQ(test::readFile(state), recorded);
}

// Starting again with the wrapper in place and a state that does not decode (or is too large): the
// state is moved aside, and the user's own command keeps running from its script.
TEST_F(InstallerFilesTest, AStateThatCannotBeUsedLeavesTheUsersScript) {
    installOverTheUsersCommand(folder);
    const fs::path original = folder / "home" / ".claude" / ".kestreliahost" / "statusline-original.sh";
    ASSERT_EQ(test::readFile(original), "#!/bin/sh\nccline\n");
    for (const std::string& damaged : {std::string("{not json"), std::string((1u << 20) + 1, ' ')}) {
        test::writeFile(folder / kStateName, damaged);
        EXPECT_FALSE(StatusLineInstaller::installIfNeeded(lineOptions(folder)).ok);
        EXPECT_EQ(test::readFile(original), "#!/bin/sh\nccline\n") << damaged.size();
        EXPECT_EQ(test::movedAside(folder, kStateName).size(), damaged.size() > 100 ? 2u : 1u);
    }
}

// Claude Code's settings that the installers cannot use: left exactly as they are and reported,
// once for both installers, as not moved.
TEST_F(InstallerFilesTest, ClaudeSettingsThatCannotBeUsedAreLeftAndReported) {
    const fs::path settings = folder / "home" / ".claude" / "settings.json";
    const std::string broken = R"({"hooks": {)";
    test::writeFile(settings, broken);
    HookInstallerOptions hooks{folder / "home", std::nullopt, [] { return std::string("python3"); }};
    EXPECT_FALSE(HookInstaller::installIfNeeded(hooks).ok);
    EXPECT_FALSE(StatusLineInstaller::installIfNeeded(lineOptions(folder)).ok);
    EXPECT_EQ(test::readFile(settings), broken);
    ASSERT_EQ(OwnedFileProblems::all().size(), 1u);
    EXPECT_EQ(OwnedFileProblems::all()[0].file, settings);
    EXPECT_EQ(OwnedFileProblems::all()[0].kind, Kind::undecodable);
    EXPECT_TRUE(OwnedFileProblems::all()[0].movedTo.empty());

    // One that cannot be read at all.
    const std::string users = R"({"model": "mine"})";
    test::writeFile(settings, users);
    ASSERT_EQ(::chmod(settings.c_str(), 0), 0);
    for (const fs::path& p : {dir.path(), folder, folder / "home", settings.parent_path(), settings})
        test::handToReader(p);
    EXPECT_TRUE(test::asReader([&] {
        return !HookInstaller::installIfNeeded(hooks).ok && test::reported(settings, Kind::unreadable, false);
    }));
    ASSERT_EQ(::chmod(settings.c_str(), 0600), 0);
    EXPECT_EQ(test::readFile(settings), users);
}

}  // namespace
}  // namespace kh
