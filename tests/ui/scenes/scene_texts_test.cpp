// The instruction for an AI chat (golden text), the names of inputs and actions, and the XDG
// desktop entries an application is picked from.

#include "ui/scenes/scene_texts.h"

#include <gtest/gtest.h>

#include <fstream>

#include "support/temp_home.h"
#include "ui/scenes/desktop_applications.h"
#include "ui/scenes/scene_file_picker.h"

namespace kh {
namespace {

namespace fs = std::filesystem;

// Compares the scene editor's text and folder helpers with fixed results. The instruction is
// checked whole against kGolden, whose adjacent literals join, so only an escaped line feed ends a
// line of text. The desktop entry tests write small files through writeEntry in a temporary
// folder, pass the data folders to desktopApplications in order of precedence and compare the ids
// and names returned. A table of folders does the same for sceneDialogFolder.
const char* const kGolden =
    "Create a KestreliaHost scene-mode JSON file for this request:\n"
    "B opens the terminal, dial scrolls\n"
    "\n"
    "Return JSON only. Root format:\n"
    "{\"schemaVersion\":1,\"modes\":[{\"id\":\"NEW "
    "UUID\",\"builtInKind\":null,\"isEnabled\":true,\"order\":0,\n"
    "\"copy\":{\"english\":{\"title\":\"\",\"lines\":[\"B ...\",\"C ...\",\"D ...\"]},\n"
    "\"simplifiedChinese\":{\"title\":\"\",\"lines\":[\"B ...\",\"C ...\",\"D ...\"]},\n"
    "\"traditionalChinese\":{\"title\":\"\",\"lines\":[\"B ...\",\"C ...\",\"D ...\"]}},\n"
    "\"appBindings\":[{\"bundleIdentifier\":\"...\",\"appName\":\"...\"}],\"actions\":{}}]}\n"
    "Allowed action keys: buttonBTap, buttonBDoubleTap, buttonBHold, buttonBRepeat, buttonCTap, "
    "buttonCDoubleTap, buttonCHold, buttonCRepeat, dialClockwise, dialCounterClockwise.\n"
    "Allowed actions are {\"kind\":\"none\"}, {\"kind\":\"semantic\",\"semantic\":\"ACTION\"},\n"
    "{\"kind\":\"keyStroke\",\"keyCode\":NUMBER,\"modifiers\":NUMBER,\"displayName\":\"...\"}, or\n"
    "{\"kind\":\"activateApp\",\"bundleIdentifier\":\"...\",\"displayName\":\"...\"}.\n"
    "Allowed semantic ACTION values: up, down, left, right, pageUp, pageDown, backspace, undo, "
    "chatGPTNextChat, chatGPTPreviousChat, chatGPTNewChat, chatGPTNewTemporaryChat, chatGPTToggleSidebar, "
    "chatGPTArchiveChat, volumeDown, volumeUp, playPause, nextTrack, previousTrack.\n"
    "Keep title within 24 UTF-8 bytes and each of exactly three lines within 48 UTF-8 bytes.\n"
    "A is reserved for voice. D press exits and D hold switches modes; do not configure them.";

TEST(SceneTextsTest, TheInstructionIsTheGoldenSixteenLinesWithoutFinalLineFeed) {
    const std::string text = sceneModeInstruction("B opens the terminal, dial scrolls");
    EXPECT_EQ(text, kGolden);
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 15);
    EXPECT_NE(text.back(), '\n');
}

TEST(SceneTextsTest, AMultiLineRequestIsCopiedAsTypedBeforeTheEmptyLine) {
    const std::string text = sceneModeInstruction("  one\ntwo\nthree  ");
    // The request's outer spaces and inner line feeds must survive; the text adds one line feed to
    // end it and one more for the empty line.
    EXPECT_EQ(text.substr(0, text.find("Return JSON")),
              "Create a KestreliaHost scene-mode JSON file for this request:\n  one\ntwo\nthree  \n\n");
}

TEST(SceneTextsTest, NineteenActionsAreOfferedAndThreeNamesStayUntranslated) {
    // Matches the nineteen names in the golden text's semantic list. A mismatch stops the test
    // before front() could meet an empty list.
    ASSERT_EQ(offeredSemanticActions().size(), 19u);
    EXPECT_EQ(offeredSemanticActions().front(), DeviceSemanticAction::up);
    EXPECT_EQ(semanticActionName(DeviceSemanticAction::backspace), "Delete");
    EXPECT_EQ(semanticActionName(DeviceSemanticAction::pageUp), "Page Up");
    // Not in the golden list; its expected name is its bare identifier.
    EXPECT_EQ(semanticActionName(DeviceSemanticAction::cycleSceneMode), "cycleSceneMode");
    EXPECT_EQ(normalizedTitle(" \t写代码\n"), "写代码");
}

// Makes parent folders first, since entries may lie in subfolders. The temporary stream closes at
// the end of its statement, so a later scan reads the full text.
void writeEntry(const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file) << text;
}

TEST(SceneTextsTest, DesktopEntriesGiveIdsAndLocalisedNamesWithTheFirstFolderWinning) {
    test::TempDir dir;
    const fs::path home = dir.path() / "home", system = dir.path() / "usr";
    writeEntry(system / "applications/org.gnome.Terminal.desktop",
               "[Desktop Entry]\nType=Application\nName=Terminal\nName[zh_CN]=终端\nExec=gnome-terminal\n");
    // The subfolder joins the id with a dash: kde/org.kde.kate.desktop gives kde-org.kde.kate.
    // Name[zh] names no country, yet must serve zh_CN.
    writeEntry(system / "applications/kde/org.kde.kate.desktop",
               "[Desktop Entry]\nName=Kate\nName[zh]=Kate 编辑器\nType=Application\n");
    writeEntry(system / "applications/hidden.desktop",
               "[Desktop Entry]\nType=Application\nName=Hidden\nNoDisplay=true\n");
    writeEntry(system / "applications/link.desktop", "[Desktop Entry]\nType=Link\nName=Site\n");
    // The Name in the second group belongs to an action and must not replace Firefox, as the
    // English scan checks.
    writeEntry(system / "applications/firefox.desktop",
               "[Desktop Entry]\nType=Application\nName=Firefox\n"
               "[Desktop Action new]\nName=New Window\n");
    // The user's own copy hides the system's entry.
    writeEntry(home / "applications/firefox.desktop",
               "[Desktop Entry]\nType=Application\nHidden=true\nName=Firefox\n");
    // Home comes first, so its firefox.desktop decides for that id and Hidden=true removes it. Of
    // five system entries hidden, link and firefox drop out, leaving two.
    const auto zh = desktopApplications({home, system}, "zh_CN");
    ASSERT_EQ(zh.size(), 2u);
    EXPECT_EQ(zh[0], (SceneModeAppReference{"kde-org.kde.kate", "Kate 编辑器"}));
    EXPECT_EQ(zh[1], (SceneModeAppReference{"org.gnome.Terminal", "终端"}));
    // Without the home folder the system's Firefox is back, making three; no Name[...] fits en_US,
    // so the plain Name is used.
    const auto en = desktopApplications({system}, "en_US");
    ASSERT_EQ(en.size(), 3u);
    EXPECT_EQ(en[0].appName, "Firefox");
    EXPECT_EQ(en[2], (SceneModeAppReference{"org.gnome.Terminal", "Terminal"}));
}

// A name that is not UTF-8 could not be stored in a mode (its document is JSON) nor started by id:
// such files and folders are not offered; a Name that is not UTF-8 is repaired; a link to the
// folder itself is not followed.
TEST(SceneTextsTest, EntriesWhoseFileNamesAreNotUtf8AreLeftOut) {
    test::TempDir dir;
    const fs::path data = dir.path() / "data";
    // In UTF-8 the byte e9 opens a three-byte sequence, so a dot after it makes the name invalid.
    writeEntry(data / "applications/caf\xe9.desktop", "[Desktop Entry]\nType=Application\nName=Cafe\n");
    // The file name is plain ASCII, but the id would carry the folder's name.
    writeEntry(data / "applications/k\xe9/editor.desktop", "[Desktop Entry]\nType=Application\nName=Ed\n");
    writeEntry(data / "applications/latin.desktop", "[Desktop Entry]\nType=Application\nName=Caf\xe9\n");
    // Points at applications itself; a scan that followed it would meet latin.desktop again under
    // loop, and so on deeper.
    fs::create_directory_symlink(".", data / "applications/loop");
    const auto apps = desktopApplications({data}, "en");
    EXPECT_EQ(apps, (std::vector<SceneModeAppReference>{{"latin", "Caf\uFFFD"}}));
}

// The import and export panels start in the folder last used while it exists, else in the
// documents folder, else at home; never in the process's working folder.
TEST(SceneTextsTest, TheFilePanelsStartInTheLastFolderOrTheDocuments) {
    test::TempDir dir;
    // gone is not created and stands for a removed folder.
    const std::filesystem::path home = dir.path() / "home", documents = home / "Documents",
                                last = home / "backups", gone = home / "removed";
    std::filesystem::create_directories(documents);
    std::filesystem::create_directories(last);
    const struct {
        // No value means no earlier panel; an empty path is a separate case, tried in the last
        // row, and must also fall back to home.
        std::optional<std::filesystem::path> last;
        std::filesystem::path documents;
        std::filesystem::path expected;
    } cases[] = {
        {std::nullopt, documents, documents},  // the first panel
        {last, documents, last},               // then where the last one was used
        {gone, documents, documents},          // a last folder since removed
        {std::nullopt, home / "Missing", home},
        {std::filesystem::path(), std::filesystem::path(), home},
    };
    for (const auto& c : cases)
        EXPECT_EQ(sceneDialogFolder(c.last, c.documents, home), c.expected)
            << (c.last ? c.last->string() : "none") << " " << c.documents;
}

}  // namespace
}  // namespace kh
