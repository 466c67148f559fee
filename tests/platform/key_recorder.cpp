// A small X client for hotkey tests: maps a window, gives it the input focus, prints "ready" and
// then one line per key event it receives ("press 0x31 8" = keysym and modifier state), so a test
// can see which key events reach the focused window.

#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>

#include <poll.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

int main() {
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    if (!c || xcb_connection_has_error(c)) return 2;

    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    const xcb_window_t w = xcb_generate_id(c);
    const std::uint32_t mask = XCB_CW_BACK_PIXEL | XCB_CW_EVENT_MASK;
    const std::uint32_t values[] = {
        screen->white_pixel, XCB_EVENT_MASK_KEY_PRESS | XCB_EVENT_MASK_KEY_RELEASE | XCB_EVENT_MASK_EXPOSURE |
                                 XCB_EVENT_MASK_FOCUS_CHANGE};
    xcb_create_window(c, XCB_COPY_FROM_PARENT, w, screen->root, 10, 10, 300, 200, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, mask, values);
    xcb_map_window(c, w);
    xcb_flush(c);
    xcb_key_symbols_t* syms = xcb_key_symbols_alloc(c);
    bool ready = false;
    // A window manager that has only just started may drop the first map request: ask again
    // until the window is shown and focused.
    const int fd = xcb_get_file_descriptor(c);
    while (!xcb_connection_has_error(c)) {
        xcb_generic_event_t* ev = xcb_poll_for_event(c);
        if (!ev) {
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 250) == 0 && !ready) {
                xcb_map_window(c, w);
                xcb_set_input_focus(c, XCB_INPUT_FOCUS_POINTER_ROOT, w, XCB_CURRENT_TIME);
                xcb_flush(c);
            }
            continue;
        }
        const std::uint8_t type = ev->response_type & 0x7f;
        if (type == XCB_EXPOSE && !ready) {
            xcb_set_input_focus(c, XCB_INPUT_FOCUS_POINTER_ROOT, w, XCB_CURRENT_TIME);
            xcb_flush(c);
        } else if (type == XCB_FOCUS_IN && !ready) {
            ready = true;
            std::printf("ready\n");
            std::fflush(stdout);
        } else if (type == XCB_KEY_PRESS || type == XCB_KEY_RELEASE) {
            auto* k = reinterpret_cast<xcb_key_press_event_t*>(ev);
            const xcb_keysym_t sym = xcb_key_symbols_get_keysym(syms, k->detail, 0);
            std::printf("%s 0x%x %u\n", type == XCB_KEY_PRESS ? "press" : "release", sym, k->state);
            std::fflush(stdout);
        }
        std::free(ev);
    }
    return 0;
}
