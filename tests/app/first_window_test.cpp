// The first-run rule against real settings files and model folders, and the first-window choice.

#include "app/first_window.h"
#include "base/atomic_file.h"
#include "base/settings.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>

namespace kh {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

// Parentheses matter: they give 64 times the letter a, the length of a SHA-256 in hex, while
// braces would make a string of two characters. It is not the digest of the "junk" written below.
const std::string kDigest(64, 'a');

// Builds the manifest text with the names exactly as given, so a case can also pass a name that
// climbs out of the folder. Starting from Json::array() makes an empty list come out as [] and not
// as null.
std::string manifest(const std::string& version, const std::vector<std::string>& names) {
    Json files = Json::array();
    for (const auto& n : names)
        files.push_back(
            {{"name", n}, {"url", "https://models.example/" + n}, {"sha256", kDigest}, {"size", 4}});
    return Json{{"version", version}, {"files", files}}.dump();
}

// Runs the rule on a store in memory and a model folder inside a temporary home. The folder does
// not exist until a helper writes to it, so a test starts with no flag and no trace.
class FirstRunRuleTest : public ::testing::Test {
protected:
    fs::path models() const { return home.path() / "models"; }
    // A failed ASSERT leaves only this helper, not the calling test, and needs a function
    // returning void; the same holds for writeModelFile.
    void writeManifest(const std::string& text) {
        fs::create_directories(models());
        ASSERT_TRUE(writeFileAtomically(models() / "manifest.json", text, 0600).ok);
    }
    void writeModelFile(const std::string& name) {
        // Model files lie in a folder named after the version, beside manifest.json. A name may
        // hold a folder of its own, such as sub/tokens.json, so the parent of the whole path is
        // created.
        const fs::path p = models() / FirstRunSetupState::kOfflineModelVersion / name;
        fs::create_directories(p.parent_path());
        ASSERT_TRUE(writeFileAtomically(p, "junk", 0600).ok);  // contents are not checked
    }
    // Asking can change the store: when a trace is found the rule records completion, and a later
    // call then answers from that flag.
    bool show(bool local = false, bool keys = false) {
        return FirstRunSetupState::shouldShowSetup(settings, local, keys, models());
    }

    test::TempDir home;
    SettingsStore settings{fs::path()};  // in memory
};

// An empty optional means that the key is not stored, which the rule treats differently from a
// stored false. In completedAfter it means that the key must still be missing after the call.
struct FlagCase {
    const char* name;
    std::optional<Json> skipped;
    std::optional<Json> completed;
    bool keys;  // a legacy trace is present
    bool shows;
    std::optional<Json> completedAfter;
};

class FirstRunFlagsTest : public FirstRunRuleTest, public ::testing::WithParamInterface<FlagCase> {};

TEST_P(FirstRunFlagsTest, StoredFlagsDecideBeforeTheTraces) {
    const FlagCase& c = GetParam();
    if (c.skipped) settings.set("hasSkippedFirstRunSetup", *c.skipped);
    if (c.completed) settings.set("hasCompletedFirstRunSetup", *c.completed);
    EXPECT_EQ(show(false, c.keys), c.shows);
    // Read after show(), since the call itself may have written the flag.
    EXPECT_EQ(settings.raw("hasCompletedFirstRunSetup"), c.completedAfter);
}

// The order the cases pin down is skip, then completed, then traces, and only real booleans count
// as flags. Skip true hides the set-up over a stored false, and a stored false shows it even with
// keys present. The text "yes" is passed over: with a trace it is replaced by true, without one
// the set-up shows and the text stays as it was.
INSTANTIATE_TEST_SUITE_P(
    Table, FirstRunFlagsTest,
    ::testing::Values(FlagCase{"freshNoTrace", {}, {}, false, true, std::nullopt},
                      FlagCase{"freshWithTraceRecordsCompletion", {}, {}, true, false, Json(true)},
                      FlagCase{"skipWinsOverStoredFalse", Json(true), Json(false), false, false, Json(false)},
                      FlagCase{"storedFalseShowsDespiteKeys", {}, Json(false), true, true, Json(false)},
                      FlagCase{"storedTrueHides", {}, Json(true), false, false, Json(true)},
                      FlagCase{"textFlagCountsAsAbsent", {}, Json("yes"), true, false, Json(true)},
                      FlagCase{"textFlagWithoutTraceShows", {}, Json("yes"), false, true, Json("yes")},
                      FlagCase{"skipAsTextIsNoSkip", Json("true"), {}, false, true, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(FirstRunRuleTest, RememberedDeviceCountsOnlyWhenNotBlank) {
    settings.set("lastConnectedBLEDeviceUUID", " \t\n");
    // A value of nothing but white space is no device. Had this call recorded completion, the next
    // one would answer false whatever the identifier was.
    EXPECT_TRUE(show());
    settings.set("lastConnectedBLEDeviceUUID", "5E1D0A77-3C2B-4F61-9B0E-8A4D2C6F1E01");
    EXPECT_FALSE(show());
    EXPECT_EQ(settings.raw("hasCompletedFirstRunSetup"), Json(true));
}

TEST_F(FirstRunRuleTest, PublishedLocalRecognitionIsATrace) {
    EXPECT_FALSE(show(true, false));
    EXPECT_EQ(settings.raw("hasCompletedFirstRunSetup"), Json(true));
}

// The manifest and the files on disk are given separately, so a case can list a file that is not
// there.
struct ModelCase {
    const char* name;
    std::string manifest;  // empty: no manifest file
    std::vector<std::string> present;
    bool trace;
};

class LocalModelTraceTest : public FirstRunRuleTest, public ::testing::WithParamInterface<ModelCase> {};

TEST_P(LocalModelTraceTest, ManifestAndFilesOnDisk) {
    const ModelCase& c = GetParam();
    if (!c.manifest.empty()) writeManifest(c.manifest);
    for (const auto& name : c.present)
        writeModelFile(name);
    // Asks about the folder alone; show() then has no flag, device or key to go by, so its answer
    // must be the exact opposite.
    EXPECT_EQ(FirstRunSetupState::hasLocalASRAvailableTrace(models()), c.trace);
    EXPECT_EQ(show(), !c.trace);
}

// A trace needs a readable manifest of the expected version and each listed file on disk. An empty
// list counts, as nothing is missing from it; otherVersion has an empty list too, so only its
// version makes it fail. The literal version has to match kOfflineModelVersion, or allFilesPresent
// fails.
INSTANTIATE_TEST_SUITE_P(
    Table, LocalModelTraceTest,
    ::testing::Values(ModelCase{"noManifest", "", {}, false},
                      ModelCase{"allFilesPresent",
                                manifest("seaco-paraformer-zh-2024-2", {"model.onnx", "sub/tokens.json"}),
                                {"model.onnx", "sub/tokens.json"},
                                true},
                      ModelCase{"oneFileMissing",
                                manifest("seaco-paraformer-zh-2024-2", {"model.onnx", "am.mvn"}),
                                {"model.onnx"},
                                false},
                      ModelCase{"emptyFileList", manifest("seaco-paraformer-zh-2024-2", {}), {}, true},
                      ModelCase{"otherVersion", manifest("seaco-paraformer-zh-2023-1", {}), {}, false},
                      ModelCase{"notJson", "{not json", {}, false},
                      ModelCase{"nameLeavingTheFolder",
                                manifest("seaco-paraformer-zh-2024-2", {"../../etc/passwd"}),
                                {},
                                false}),
    [](const auto& info) { return std::string(info.param.name); });

// Without the cloud keys: the flags and the traces on disk decide at once; only a start with no
// flag and no other trace waits for the keys.
TEST_F(FirstRunRuleTest, DecisionWithoutKeysLeavesOnlyTheKeylessCaseOpen) {
    // No value means that the keys must be waited for, true that the set-up shows, false that it
    // does not. The steps below share one store and build on each other, so their order matters.
    const auto decide = [&](bool local = false) {
        return FirstRunSetupState::decisionWithoutKeys(settings, local, models());
    };
    EXPECT_EQ(decide(), std::nullopt);
    // An open answer must leave no flag behind, or the later decision with the keys would find one
    // and not look at them.
    EXPECT_FALSE(settings.contains("hasCompletedFirstRunSetup"));
    settings.set("hasCompletedFirstRunSetup", "true");  // text: not a flag
    EXPECT_EQ(decide(), std::nullopt);
    settings.set("lastConnectedBLEDeviceUUID", " \n ");
    EXPECT_EQ(decide(), std::nullopt);
    // The local trace settles it without the keys, and completion is recorded over the text stored
    // above.
    EXPECT_EQ(decide(true), std::optional<bool>(false));
    EXPECT_EQ(settings.raw("hasCompletedFirstRunSetup"), Json(true));
    settings.set("hasCompletedFirstRunSetup", false);
    // A stored false outweighs the same local trace that gave the opposite answer before.
    EXPECT_EQ(decide(true), std::optional<bool>(true));
    settings.set("hasSkippedFirstRunSetup", true);
    // The skip flag wins although completed is still stored as false.
    EXPECT_EQ(decide(), std::optional<bool>(false));
}

// The first argument says whether the set-up is due, the second whether the process is trusted for
// Accessibility; trust makes a difference only when no set-up is due.
TEST(FirstWindowChoice, WizardThenTrustDecides) {
    EXPECT_EQ(chooseFirstWindow(true, true), FirstWindow::setupWizard);
    EXPECT_EQ(chooseFirstWindow(true, false), FirstWindow::setupWizard);
    EXPECT_EQ(chooseFirstWindow(false, true), FirstWindow::mainContent);
    EXPECT_EQ(chooseFirstWindow(false, false), FirstWindow::accessibilityRepair);
}

TEST(AppDelegateReopen, ShowsOnlyWithoutVisibleWindowsAndAlwaysAnswersFalse) {
    AppDelegate delegate;
    // showMainWindow is still unset here, so the delegate has to check it before calling.
    EXPECT_FALSE(delegate.applicationShouldHandleReopen(false));  // no callback yet: nothing
    int shows = 0;
    delegate.showMainWindow = [&shows] { ++shows; };
    // A window is already visible, so the callback must not run; the count stays 0 until the call
    // that reports none.
    EXPECT_FALSE(delegate.applicationShouldHandleReopen(true));
    EXPECT_EQ(shows, 0);
    EXPECT_FALSE(delegate.applicationShouldHandleReopen(false));
    EXPECT_EQ(shows, 1);
}

}  // namespace
}  // namespace kh
