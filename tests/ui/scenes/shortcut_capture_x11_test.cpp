// The shortcut capture field on a private X server with openbox: real key presses from xdotool
// become the stored key code, bits and label, and a captured shortcut replayed through the real
// XTest injection reaches the field as the same keys.

#include <gtest/gtest.h>

#include <QProcess>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

#include <functional>
#include <memory>

#include "platform/clipboard.h"
#include "platform/synthetic_input.h"
#include "support/wait_until.h"
#include "support/xvfb_test_main.h"
#include "ui/kit/ui_kit.h"
#include "ui/scenes/scene_ai_maker_model.h"
#include "ui/scenes/scene_texts.h"
#include "ui/scenes/shortcut_capture_area.h"

namespace kh {
// Drives a real ShortcutField window with key presses sent through the X server and checks what
// its captured signal reports. main hands gDisplay to the runner; while it is null the tests skip.
// SetUp builds the window and waits until the field is focused and armed, then press sends one
// chord and waits for the capture count to rise. The clipboard test needs no window: it copies
// through the model and reads back with xclip.
test::XvfbDisplay* gDisplay = nullptr;

namespace {

using namespace std::chrono_literals;

// The code starts at -1 because 0 is a real key code, that of A.
struct Capture {
    int keyCode = -1;
    std::uint64_t modifiers = 0;
    std::string label;
};

// Blocks until xdotool exits, so Qt handles the resulting events only in a later wait. A crash or
// a failed start gives a negative result and counts as false.
bool xdotool(const QStringList& args) {
    return QProcess::execute(QStringLiteral("xdotool"), args) == 0;
}

class ShortcutCaptureX11Test : public ::testing::Test {
protected:
    void SetUp() override {
        if (!gDisplay) GTEST_SKIP() << "Xvfb or openbox is not installed";
        if (QProcess::execute(QStringLiteral("sh"),
                              {QStringLiteral("-c"), QStringLiteral("command -v xdotool >/dev/null")}) != 0)
            GTEST_SKIP() << "xdotool is not installed";
        ASSERT_TRUE(gDisplay->ok()) << gDisplay->error();
        installViewKit(engine);
        QQmlComponent component(&engine);
        component.setData(R"(
            import QtQuick
            import Kh.Scenes
            Window {
                width: 300; height: 80; visible: true; title: "capture-test"
                ShortcutField { x: 20; y: 20; label: "Record" }
            })",
                          QUrl::fromLocalFile(QStringLiteral("/capture-test/Capture.qml")));
        ASSERT_TRUE(component.isReady()) << component.errorString().toStdString();
        window.reset(qobject_cast<QQuickWindow*>(component.create()));
        ASSERT_TRUE(window) << component.errorString().toStdString();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        area = window->findChild<ShortcutCaptureArea*>(QStringLiteral("shortcutCapture"));
        ASSERT_NE(area, nullptr);
        // The bits arrive as a double, which holds integers exactly up to 2^53, far above the
        // largest mask here, 0x1E0000.
        QObject::connect(area, &ShortcutCaptureArea::captured,
                         [this](int code, double bits, const QString& label) {
                             ++count;
                             last = {code, std::uint64_t(bits), label.toStdString()};
                         });
        const QString wid = QString::number(window->winId());
        ASSERT_TRUE(xdotool({QStringLiteral("windowactivate"), QStringLiteral("--sync"), wid}));
        ASSERT_TRUE(test::waitUntil([&] { return window->isActive(); }, 10s));
        // The click lands at 60,30 in the window, 40 right and 10 down from the field's corner at
        // 20,20.
        ASSERT_TRUE(
            xdotool({QStringLiteral("mousemove"), QStringLiteral("--window"), wid, QStringLiteral("60"),
                     QStringLiteral("30"), QStringLiteral("click"), QStringLiteral("1")}));
        ASSERT_TRUE(test::waitUntil([&] { return area->hasActiveFocus() && area->armed(); }, 10s));
    }

    // The capture that `send` brings.
    Capture press(const std::function<bool()>& send) {
        // Taken before sending, since a new capture may equal the last one and only the count
        // shows that it came. On a timeout the test fails, but the old capture is still returned.
        const int before = count;
        EXPECT_TRUE(send());
        EXPECT_TRUE(test::waitUntil([&] { return count > before; }, 10s));
        return last;
    }
    // Sends nothing until press calls it. Only the pointer is kept, so chord must outlive the
    // call; the literals used here do.
    std::function<bool()> keys(const char* chord) {
        return [chord] { return xdotool({QStringLiteral("key"), QString::fromLatin1(chord)}); };
    }

    // Declared before window, so it is destroyed after it.
    QQmlEngine engine;
    std::unique_ptr<QQuickWindow> window;
    ShortcutCaptureArea* area = nullptr;
    int count = 0;
    Capture last;
};

TEST_F(ShortcutCaptureX11Test, RealKeyPressesStoreTheKeyCodeBitsAndLabel) {
    Capture c = press(keys("ctrl+shift+k"));
    EXPECT_EQ(c.keyCode, 40);
    EXPECT_EQ(c.modifiers, 0x120000u);
    EXPECT_EQ(c.label, "Ctrl+Shift+K");
    EXPECT_TRUE(area->hasActiveFocus());  // the next press replaces the capture

    c = press(keys("F1"));
    EXPECT_EQ(c.keyCode, 122);
    EXPECT_EQ(c.modifiers, 0u);
    EXPECT_EQ(c.label, "0x7A");

    // Sent as super then alt, yet the label has Alt first: its order is fixed, not that of the
    // chord. 0x80000 for Alt and 0x40000 for Super give 0xC0000.
    c = press(keys("super+alt+Escape"));
    EXPECT_EQ(c.keyCode, 53);
    EXPECT_EQ(c.modifiers, 0xC0000u);
    EXPECT_EQ(c.label, "Alt+Super+Esc");
}

TEST_F(ShortcutCaptureX11Test, CapsLockChangesNothing) {
    ASSERT_TRUE(xdotool({QStringLiteral("key"), QStringLiteral("Caps_Lock")}));
    const Capture on = press(keys("ctrl+k"));
    // With the lock on, Shift yields a lower-case k, yet the label must still show K and the Shift
    // bit.
    const Capture shifted = press(keys("ctrl+shift+k"));
    // The lock belongs to the X server the tests share, so it is released before later tests run.
    ASSERT_TRUE(xdotool({QStringLiteral("key"), QStringLiteral("Caps_Lock")}));
    EXPECT_EQ(on.keyCode, 40);
    EXPECT_EQ(on.modifiers, 0x100000u);
    EXPECT_EQ(on.label, "Ctrl+K");
    EXPECT_EQ(shifted.keyCode, 40);
    EXPECT_EQ(shifted.modifiers, 0x120000u);
    EXPECT_EQ(shifted.label, "Ctrl+Shift+K");
}

TEST_F(ShortcutCaptureX11Test, ACapturedShortcutReplayedThroughXTestArrivesAsTheSameKeys) {
    const Capture recorded = press(keys("ctrl+shift+k"));
    ASSERT_EQ(recorded.keyCode, 40);
    const auto injection = makeXTestSyntheticInput();
    ASSERT_TRUE(injection->available());
    // The added rows are Super with 1, Alt with Up, and A with all four modifiers, where 0x100000
    // + 0x80000 + 0x40000 + 0x20000 = 0x1E0000. Code 0 must not be taken for no key.
    const struct {
        std::uint16_t code;
        std::uint64_t bits;
    } replays[] = {
        {std::uint16_t(recorded.keyCode), recorded.modifiers}, {18, 0x40000}, {126, 0x80000}, {0, 0x1E0000}};
    for (const auto& r : replays) {
        const Capture replayed = press([&] { return injection->postKey(r.code, r.bits); });
        EXPECT_EQ(replayed.keyCode, r.code);
        EXPECT_EQ(replayed.modifiers, r.bits) << r.code;
    }
}

// The AI maker's copy lands on the real CLIPBOARD selection, as another program reads it.
TEST(SceneClipboardX11Test, TheCopiedInstructionIsWhatXclipReads) {
    if (!gDisplay) GTEST_SKIP() << "Xvfb or openbox is not installed";
    if (QProcess::execute(QStringLiteral("sh"),
                          {QStringLiteral("-c"), QStringLiteral("command -v xclip >/dev/null")}) != 0)
        GTEST_SKIP() << "xclip is not installed";
    const auto clipboard = makeClipboard();
    ASSERT_TRUE(clipboard->available());
    SceneAIMakerModel maker(*clipboard, {});
    maker.setRequest(QStringLiteral("  B 打开终端\n旋钮滚动  "));
    ASSERT_TRUE(maker.copyInstruction());
    QProcess xclip;
    // Started without blocking: QProcess::execute would stop the event loop that has to answer
    // xclip.
    xclip.start(QStringLiteral("xclip"),
                {QStringLiteral("-o"), QStringLiteral("-selection"), QStringLiteral("clipboard")});
    // The clipboard is served by this process's event loop while xclip reads it.
    ASSERT_TRUE(test::waitUntil([&] { return xclip.state() == QProcess::NotRunning; }, 10s));
    EXPECT_EQ(xclip.exitCode(), 0);
    const std::string read = xclip.readAllStandardOutput().toStdString();
    EXPECT_EQ(read, sceneModeInstruction("  B 打开终端\n旋钮滚动  "));
    // The instruction ends in a full stop, so this shows that no line feed was added on the way.
    EXPECT_EQ(read.back(), '.');
}

}  // namespace
}  // namespace kh

int main(int argc, char** argv) {
    return kh::test::runTestsOnPrivateDisplay(argc, argv, kh::gDisplay);
}
