// The keyboard simulator on a real X server: XTEST keys typed into a Qt text window in another
// process, and pasting through the real X clipboard with the user's contents put back.

#include <gtest/gtest.h>
#include <QApplication>
#include <QProcess>

#include <filesystem>
#include <memory>

#include "base/settings.h"
#include "routing/keyboard_simulator.h"
#include "support/temp_home.h"
#include "support/test_files.h"
#include "support/wait_until.h"
#include "support/xvfb_display.h"
#include "support/xvfb_test_main.h"

namespace kh {
namespace {

using namespace std::chrono_literals;

test::XvfbDisplay* gDisplay = nullptr;

bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s) {
    return test::waitUntil(done, limit);
}

// A clipboard that loses the text it is given, as when another program grabs the selection.
class LosingClipboard final : public Clipboard {
public:
    explicit LosingClipboard(Clipboard& real) : real_(real) {}
    bool available() const override { return real_.available(); }
    ClipboardSnapshot snapshot() const override { return real_.snapshot(); }
    void restore(const ClipboardSnapshot& s) override { real_.restore(s); }
    bool setText(const std::string&) override {
        real_.restore(ClipboardSnapshot{});
        return false;
    }
    std::optional<std::string> text() const override { return real_.text(); }
    std::uint64_t changeCount() const override { return real_.changeCount(); }

private:
    Clipboard& real_;
};

class KeyboardOnX : public ::testing::Test {
protected:
    void SetUp() override {
        if (!gDisplay) GTEST_SKIP() << "Xvfb or openbox is not installed";
        ASSERT_TRUE(gDisplay->ok()) << gDisplay->error();
        input_ = makeSyntheticInput();
        ASSERT_TRUE(input_->available());
        clipboard_ = makeClipboard();
        window_.setProgram(QString::fromUtf8(KH_TEXT_WINDOW));
        window_.setArguments({QString::fromStdString(out().string())});
        window_.start();
        ASSERT_TRUE(waitFor([&] { return std::filesystem::exists(out().string() + ".ready"); }))
            << "the text window did not become active";
    }
    void TearDown() override {
        window_.kill();
        window_.waitForFinished(5000);
    }
    std::filesystem::path out() const { return dir_.path() / "window.txt"; }
    std::string windowText() const { return test::readFile(out()); }
    bool windowShows(const std::string& expected) {
        return waitFor([&] { return windowText() == expected; });
    }

    test::TempDir dir_;
    SettingsStore settings_{std::filesystem::path{}};
    std::unique_ptr<SyntheticInput> input_;
    std::unique_ptr<Clipboard> clipboard_;
    QProcess window_;
};

TEST_F(KeyboardOnX, TypesCjkEmojiAtAChunkEdgeAndAscii) {
    KeyboardSimulator keyboard(*input_, *clipboard_, settings_);
    // 19 letters then an emoji: the pair would straddle units 20 and 21, so it moves whole into
    // the second chunk.
    const std::string text = "abcdefghijklmnopqrs😀 修复登录页的 bug，谢谢！ Fix #42.";
    keyboard.typeText(text);
    keyboard.waitIdle();
    EXPECT_TRUE(windowShows(text)) << windowText();
    keyboard.pressEnter();
    keyboard.typeText("次の行");
    keyboard.waitIdle();
    EXPECT_TRUE(windowShows(text + "\n次の行")) << windowText();
}

TEST_F(KeyboardOnX, PastesAndRestoresATwoFormatClipboard) {
    KeyboardSimulator keyboard(*input_, *clipboard_, settings_);
    ClipboardSnapshot user;
    user.items = {{"text/plain", "the user's text"}, {"text/html", "<b>the user's text</b>"}};
    clipboard_->restore(user);
    keyboard.typeText("first ");
    keyboard.typeTextViaClipboard("粘贴的文本 with ASCII");
    keyboard.waitIdle();
    EXPECT_TRUE(windowShows("first 粘贴的文本 with ASCII")) << windowText();
    const auto back = clipboard_->snapshot();
    for (const auto& item : user.items)
        EXPECT_NE(std::find(back.items.begin(), back.items.end(), item), back.items.end()) << item.first;
}

TEST_F(KeyboardOnX, AFailedSetRestoresTheClipboardAndPastesNothing) {
    LosingClipboard losing(*clipboard_);
    KeyboardSimulator keyboard(*input_, losing, settings_);
    ClipboardSnapshot user;
    user.items = {{"text/plain", "keep me"}, {"text/html", "<i>keep me</i>"}};
    clipboard_->restore(user);
    keyboard.typeText("x");
    keyboard.typeTextViaClipboard("lost");
    keyboard.typeText("y");
    keyboard.waitIdle();
    EXPECT_TRUE(windowShows("xy")) << windowText();
    waitFor([] { return false; }, 300ms);
    EXPECT_EQ(windowText(), "xy");  // no paste of the restored contents either
    const auto back = clipboard_->snapshot();
    for (const auto& item : user.items)
        EXPECT_NE(std::find(back.items.begin(), back.items.end(), item), back.items.end()) << item.first;
}

}  // namespace
}  // namespace kh

int main(int argc, char** argv) {
    return kh::test::runTestsOnPrivateDisplay(argc, argv, kh::gDisplay);
}
