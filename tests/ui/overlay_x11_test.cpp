// The overlay on a real X server (Xvfb with openbox): the EWMH window focus adapter reports and
// changes the active window; the real panels, run in a child process on that display, keep the
// user's focus with the capsule, take it with the editor, hold Return during an input-method
// pre-edit, and hand the focus back before the submitted text goes out.

#include "base/process_runner.h"
#include "platform/window_focus.h"
#include "support/temp_home.h"
#include "support/xvfb_display.h"

#include <gtest/gtest.h>
#include <xcb/xcb.h>
#include <QTest>

#include <cstring>
#include <fstream>
#include <map>
#include <sstream>

namespace kh {
namespace {

struct X11Window {
    xcb_window_t id;
};

xcb_window_t makeWindow(xcb_connection_t* c, const char* cls, std::size_t clsSize, uint32_t pid) {
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    const xcb_window_t w = xcb_generate_id(c);
    xcb_create_window(c, XCB_COPY_FROM_PARENT, w, screen->root, 50, 50, 300, 200, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8,
                        static_cast<uint32_t>(clsSize), cls);
    auto cookie = xcb_intern_atom(c, 0, 11, "_NET_WM_PID");
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(c, cookie, nullptr);
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, reply->atom, XCB_ATOM_CARDINAL, 32, 1, &pid);
    free(reply);
    xcb_map_window(c, w);
    xcb_flush(c);
    return w;
}

TEST(OverlayX11Test, EwmhFocusReportsAndMovesTheActiveWindow) {
    if (!test::XvfbDisplay::installed()) GTEST_SKIP() << "Xvfb or openbox is not installed";
    test::XvfbDisplay x;
    ASSERT_TRUE(x.ok()) << x.error();
    test::ScopedDisplayEnv env(x.display());
    xcb_connection_t* c = xcb_connect(x.display().c_str(), nullptr);
    ASSERT_FALSE(xcb_connection_has_error(c));
    static const char editorClass[] = "editor\0EditorApp";
    static const char termClass[] = "term\0TermApp";
    const xcb_window_t a = makeWindow(c, editorClass, sizeof editorClass, 1111);
    const xcb_window_t b = makeWindow(c, termClass, sizeof termClass, 2222);

    auto focus = makeWindowFocus();
    ASSERT_TRUE(focus->available());
    std::vector<FocusedWindow> seen;
    const int handle = focus->addActivationObserver([&](const FocusedWindow& w) { seen.push_back(w); });

    for (const xcb_window_t target : {a, b, a}) {
        const bool active = QTest::qWaitFor(
            [&] {
                focus->activate(FocusedWindow{target, 0, {}});
                const auto now = focus->activeWindow();
                return now && now->windowId == target && !seen.empty() && seen.back().windowId == target;
            },
            10000);
        ASSERT_TRUE(active) << "window " << target;
    }
    const auto now = focus->activeWindow();
    ASSERT_TRUE(now);
    EXPECT_EQ(now->pid, 1111);
    EXPECT_EQ(now->appId, "EditorApp");
    EXPECT_TRUE(seen.back().sameApplication(FocusedWindow{0, 1111, {}}));
    bool sawB = false;
    for (const auto& w : seen)
        sawB |= w.windowId == b && w.appId == "TermApp" && w.pid == 2222;
    EXPECT_TRUE(sawB);

    focus->removeActivationObserver(handle);
    const std::size_t count = seen.size();
    focus->activate(FocusedWindow{b, 0, {}});
    QTest::qWait(500);
    EXPECT_EQ(seen.size(), count) << "a removed observer hears nothing";
    xcb_disconnect(c);
}

TEST(OverlayX11Test, RealPanelsKeepOrTakeTheFocusAndReturnWaitsForThePreEdit) {
    if (!test::XvfbDisplay::installed()) GTEST_SKIP() << "Xvfb or openbox is not installed";
    test::XvfbDisplay x;
    ASSERT_TRUE(x.ok()) << x.error();
    test::TempDir dir;
    const std::string log = (dir.path() / "debug.log").string();
    ProcessOptions options;
    options.timeout = std::chrono::seconds(90);
    // Qt Quick draws in software: the test is about focus and keys, and Mesa's GL renderer is
    // slow under the sanitisers and leaves allocations behind in its unloaded driver.
    options.environment = {{"DISPLAY", x.display()},
                           {"QT_QPA_PLATFORM", "xcb"},
                           {"QT_QUICK_BACKEND", "software"},
                           {"QT_XCB_GL_INTEGRATION", "none"},
                           {"WAYLAND_DISPLAY", std::nullopt}};
    const ProcessResult r =
        runProcess({std::string(KH_BINARY_DIR) + "/tests/ui/kh_overlay_x11_probe", log}, options);
    ASSERT_TRUE(r.started) << r.error;
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    std::map<std::string, std::string> said;
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);)
        if (const auto eq = line.find('='); eq != std::string::npos)
            said[line.substr(0, eq)] = line.substr(eq + 1);

    EXPECT_EQ(said["focus-available"], "1");
    EXPECT_EQ(said["user-active"], "1");
    EXPECT_EQ(said["user-described"], "999999/ProbeApp");
    EXPECT_EQ(said["capsule-visible"], "1");
    EXPECT_EQ(said["capsule-keeps-focus"], "1") << "the capsule never takes the focus";
    EXPECT_EQ(said["editor-focused"], "1");
    EXPECT_EQ(said["focus-object"], "editorField");
    EXPECT_EQ(said["submitted-during-preedit"], "0");
    EXPECT_EQ(said["text-during-preedit"], "你好");
    EXPECT_EQ(said["submitted"], "你好世界");
    EXPECT_EQ(said["user-active-after-submit"], "1");
    EXPECT_EQ(said["editor-visible-after-submit"], "0");

    std::ifstream in(log);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_NE(text.str().find("[inject] submit captured=ProbeApp"), std::string::npos) << text.str();
    // The window manager may hand the focus back before the gate looks; either way the text goes
    // out only once the application is in front again, never at the time-out.
    const bool viaNotification =
        text.str().find("[inject] gate fired via notification frontmost=ProbeApp") != std::string::npos;
    const bool alreadyFront = text.str().find("[inject] target already frontmost") != std::string::npos;
    EXPECT_TRUE(viaNotification || alreadyFront) << text.str();
    EXPECT_EQ(text.str().find("gate fired via timeout"), std::string::npos) << text.str();
}

}  // namespace
}  // namespace kh
