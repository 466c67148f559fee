// Whether some client holds the passive grab of Left Alt+1 on the root window: our own grab of it
// fails with BadAccess then (a grab we did get is given back at once).

#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <string>

namespace kh::test {
namespace {

int gGrabError = 0;
int recordGrabError(Display*, XErrorEvent* e) {
    gGrabError = e->error_code;
    return 0;
}

}  // namespace

bool hotkeyGrabbed(const std::string& display) {
    Display* d = XOpenDisplay(display.c_str());
    if (!d) return false;
    const KeyCode one = XKeysymToKeycode(d, XK_1);
    gGrabError = 0;
    auto* old = XSetErrorHandler(recordGrabError);
    XGrabKey(d, one, Mod1Mask, DefaultRootWindow(d), False, GrabModeAsync, GrabModeAsync);
    XSync(d, False);
    const bool taken = gGrabError == BadAccess;
    if (gGrabError == 0) {
        XUngrabKey(d, one, Mod1Mask, DefaultRootWindow(d));
        XSync(d, False);
    }
    XSetErrorHandler(old);
    XCloseDisplay(d);
    return taken;
}

}  // namespace kh::test
