// Whether some client holds the passive grab of Left Alt+1 on the root window or on the window that
// has the input focus (the application keeps its grab on the focus window): our own grab of it
// there fails with BadAccess then (a grab we did get is given back at once).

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

namespace {

bool grabbedOn(Display* d, Window window, KeyCode key) {
    gGrabError = 0;
    XGrabKey(d, key, Mod1Mask, window, False, GrabModeAsync, GrabModeAsync);
    XSync(d, False);
    const bool taken = gGrabError == BadAccess;
    if (gGrabError == 0) {
        XUngrabKey(d, key, Mod1Mask, window);
        XSync(d, False);
    }
    return taken;
}

}  // namespace

bool hotkeyGrabbed(const std::string& display) {
    Display* d = XOpenDisplay(display.c_str());
    if (!d) return false;
    const KeyCode one = XKeysymToKeycode(d, XK_1);
    auto* old = XSetErrorHandler(recordGrabError);
    bool taken = grabbedOn(d, DefaultRootWindow(d), one);
    Window focus = None;
    int revert = 0;
    XGetInputFocus(d, &focus, &revert);
    if (!taken && focus != None && focus != PointerRoot && focus != DefaultRootWindow(d))
        taken = grabbedOn(d, focus, one);
    XSetErrorHandler(old);
    XCloseDisplay(d);
    return taken;
}

}  // namespace kh::test
