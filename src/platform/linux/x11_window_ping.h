#pragma once
// Tells when the client behind a window has taken every event sent to it before a point off its
// queue. A _NET_WM_PING client message sent to its top-level window comes back (to the root
// window) once the client has handled every earlier event, key presses included: a toolkit turns
// a key press into its character no later than it handles the next event. Qt and GTK name the
// ping in WM_PROTOCOLS and answer it; Tk answers it without naming it. Only those windows are
// pinged: a client may take any WM_PROTOCOLS message for a request to close (xterm does).
//
// Runs on a connection of its own (xcb: a window that went away is an error reply, not the end of
// the process). The caller makes sure the server has carried out its key presses before it sends
// a ping (XSync on its connection), so that the ping reaches the client after them.

#include <X11/X.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>

struct xcb_connection_t;

namespace kh {

class X11WindowPing {
public:
    static std::unique_ptr<X11WindowPing> open(const char* name);
    ~X11WindowPing();
    X11WindowPing(const X11WindowPing&) = delete;
    X11WindowPing& operator=(const X11WindowPing&) = delete;

    // The top-level window of the client that has `focus` (the one its window manager knows it
    // by), or None.
    Window topLevelOf(Window focus);
    // The window may be pinged: it names _NET_WM_PING among its protocols, or it is Tk's (its
    // WM_CLASS class is "Tk"; Tk handles the ping on every top-level window).
    bool takesPings(Window top);
    // Sends the next ping to `top`; its number, or 0 when the window is gone.
    std::uint32_t send(Window top);
    // The client has answered ping `number` (and every one before it).
    bool answered(Window top, std::uint32_t number);
    // The client has answered any ping.
    bool answersPings(Window top);
    // The first ping sent to `top`, or 0.
    std::uint32_t firstSent(Window top) const;
    // Waits until the client answered ping `number`, at most `limit`. True when it has, or when
    // the window is gone (nothing is left to be looked up there).
    bool waitFor(Window top, std::uint32_t number, std::chrono::milliseconds limit);

private:
    X11WindowPing() = default;
    void drain();
    bool exists(Window window);
    std::uint32_t atom(const char* name);

    xcb_connection_t* connection_ = nullptr;
    Window root_ = None;
    std::uint32_t protocols_ = 0, ping_ = 0, wmState_ = 0;
    std::uint32_t sent_ = 0;
    std::map<Window, std::uint32_t> firstSent_;
    std::map<Window, std::uint32_t> answered_;  // per window: the highest number that came back
};

}  // namespace kh
