// The private X server helper: a server with a window manager comes up, two helpers never share a
// display, and the server is gone after destruction.

#include "support/xvfb_display.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <xcb/xcb.h>

namespace kh::test {
namespace {

bool canConnect(const std::string& display) {
    xcb_connection_t* c = xcb_connect(display.c_str(), nullptr);
    const bool ok = !xcb_connection_has_error(c);
    xcb_disconnect(c);
    return ok;
}

TEST(XvfbDisplay, StartsWithWindowManagerOnPrivateDisplaysAndStops) {
    if (!XvfbDisplay::installed()) GTEST_SKIP() << "Xvfb or openbox is not installed";
    std::string first;
    pid_t server = -1;
    {
        XvfbDisplay a;
        XvfbDisplay b({.windowManager = false});
        ASSERT_TRUE(a.ok()) << a.error();
        ASSERT_TRUE(b.ok()) << b.error();
        EXPECT_NE(a.display(), b.display());
        EXPECT_EQ(a.display(), ":" + std::to_string(a.number()));
        EXPECT_TRUE(canConnect(a.display()));
        EXPECT_TRUE(canConnect(b.display()));
        first = a.display();
        server = a.serverPid();
    }
    EXPECT_NE(kill(server, 0), 0);  // reaped, not left running
}

}  // namespace
}  // namespace kh::test
